// With OpenSSL, curl has loaded the system's trust store into each connection's TLS context; the
// extra certificate authority is added beside it.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>

#include "extra_certificates.hpp"
#include "tembry/settings.hpp"

namespace tembry {
namespace {

std::string openssl_error_text() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "no certificates";
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

CURLcode on_ssl_context(CURL*, void* ssl_context, void* user) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
    const std::string path(settings::extra_ca_file);
    if (X509_STORE_load_file(store, path.c_str()) != 1) {
        *static_cast<std::optional<Error>*>(user) =
            Error::message(openssl_error_text()).context("load the extra certificates " + path);
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

}  // namespace

// curl gives OpenSSL both the system's bundle of certificate authorities and its folder of the same
// certificates, named by the hashes of their subjects. The bundle is parsed whole (about 140
// certificates, 25–50 ms here) for every connection, whereas from the folder OpenSSL reads only the
// certificate of the issuer it looks for. Where curl knows such a folder, the bundle is left out:
// the same authorities are trusted.
CURLcode trust_system_certificates(CURL* easy) {
    char* folder = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &folder) != CURLE_OK || folder == nullptr ||
        *folder == '\0') {
        return CURLE_OK;
    }
    // An https:// proxy is checked against the same folder.
    CURLcode code = curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    if (code == CURLE_OK) {
        code = curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
    }
    return code;
}

CURLcode trust_extra_certificates(CURL* easy, std::optional<Error>& failure) {
    CURLcode code = curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
    if (code == CURLE_OK) {
        code = curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, static_cast<void*>(&failure));
    }
    return code;
}

}  // namespace tembry
