/*
 * Takes URLs apart with curl's own parser and puts origins together from the parts. origin_of
 * builds on url_parts, and url_host gives an IPv6 address back the brackets that url_parts
 * removes. Whatever curl allocates is held by a unique_ptr with curl's matching release function,
 * so early returns do not leak.
 */
#include "url_parts.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace tembry {
namespace {

struct UrlCloser {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct TextFreer {
    void operator()(char* text) const { curl_free(text); }
};

// nullopt when the URL lacks the part or curl reports an error; the callers do not tell the two
// apart.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || raw == nullptr) {
        return std::nullopt;
    }
    // Takes ownership before the copy is made, so curl's text is freed even if building the string
    // throws.
    const std::unique_ptr<char, TextFreer> owned(raw);
    return std::string(raw);
}

std::string lowered(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return text;
}

}  // namespace

std::optional<UrlParts> url_parts(std::string_view text) {
    const std::unique_ptr<CURLU, UrlCloser> url(curl_url());
    if (!url) {
        return std::nullopt;
    }
    // curl reads C strings: a NUL inside would cut the text short unseen.
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string terminated(text);
    // The flag admits schemes curl cannot transfer. No flag lets curl guess a missing scheme, so a
    // bare "example.com" is refused.
    if (curl_url_set(url.get(), CURLUPART_URL, terminated.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = part(url.get(), CURLUPART_SCHEME);
    auto host = part(url.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) {
        return std::nullopt;
    }
    UrlParts parts;
    parts.scheme = lowered(std::move(*scheme));
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
        *host = host->substr(1, host->size() - 2);
    }
    parts.host = lowered(std::move(*host));
    parts.port_given = part(url.get(), CURLUPART_PORT).has_value();
    if (const auto port = part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
        std::from_chars(port->data(), port->data() + port->size(), parts.port);
    }
    parts.has_user_info = part(url.get(), CURLUPART_USER).has_value() ||
                          part(url.get(), CURLUPART_PASSWORD).has_value() ||
                          part(url.get(), CURLUPART_OPTIONS).has_value();
    return parts;
}

// Expects the host without brackets, as UrlParts holds it; a colon is what marks an IPv6 address.
std::string url_host(std::string_view host) {
    if (host.find(':') == std::string_view::npos) {
        return std::string(host);
    }
    std::string bracketed("[");
    bracketed.append(host);
    bracketed.push_back(']');
    return bracketed;
}

std::optional<std::string> origin_of(std::string_view url) {
    const auto parts = url_parts(url);
    if (!parts) {
        return std::nullopt;
    }
    return parts->scheme + "://" + url_host(parts->host) + ":" + std::to_string(parts->port);
}

}  // namespace tembry
