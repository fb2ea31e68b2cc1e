// The parts of a URL as curl reads it (`curl_url`), so that the host a request is routed and
// judged by is the host curl then connects to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tembry {

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // lower case; an IPv6 address without its brackets
    // The port written in the URL, else the scheme's usual one when curl knows it; 0 for neither.
    unsigned port = 0;
    bool port_given = false;
    // Whether the URL carries a user name or a password ("user:secret@host").
    bool has_user_info = false;
};

// The parts of an absolute URL with any scheme; nullopt for text that is no such URL.
std::optional<UrlParts> url_parts(std::string_view url);

// "scheme://host:port" with the port written out (an IPv6 host in brackets): where a request
// goes, whatever its user information, path, query or fragment. nullopt as above.
std::optional<std::string> origin_of(std::string_view url);

// The host as it stands in a URL: an IPv6 address in brackets.
std::string url_host(std::string_view host);

}  // namespace tembry
