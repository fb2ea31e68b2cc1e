// With Schannel, curl checks the server's chain itself against a CA file when it is given one, and
// against that file alone: the system's roots are not consulted for such a transfer. Only
// development and test builds have an extra CA file.
#include <string>

#include "extra_certificates.hpp"
#include "tembry/settings.hpp"

namespace tembry {

// Schannel asks the system's own certificate store, which costs a transfer nothing to set up.
CURLcode trust_system_certificates(CURL*) {
    return CURLE_OK;
}

CURLcode trust_extra_certificates(CURL* easy, std::optional<Error>&) {
    const std::string path(settings::extra_ca_file);
    // An https:// proxy is checked against the same authorities as the server.
    CURLcode code = curl_easy_setopt(easy, CURLOPT_CAINFO, path.c_str());
    if (code == CURLE_OK) {
        code = curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, path.c_str());
    }
    return code;
}

}  // namespace tembry
