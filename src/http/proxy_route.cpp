/*
 * Works out how a request reaches its server from proxy settings, a script's answer and the URL.
 * choose_system_proxy_route settles loopback, environment and unreadable settings first and hands
 * the rest to choose_proxy_route, which prefers a script's answer to the fixed list. Both kinds of
 * list go through route_through, where https_proxies_in turns the text into servers and
 * bypass_list_matches may still send the request directly. Nothing here keeps state, and URLs are
 * taken apart by url_parts, so hosts arrive in lower case and without IPv6 brackets.
 */
#include "tembry/http/proxy_route.hpp"

#include "url_parts.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace tembry {
namespace {

// ASCII only, so the result does not depend on the process's locale and bytes of UTF-8 text pass
// unchanged.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), lower);
    return out;
}

bool is_separator(char c) {
    return c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Runs of separators yield no empty entries: "a; b" gives "a" and "b". The entries are views into
// the list, so its text must outlive them.
std::vector<std::string_view> split_list(std::string_view list) {
    std::vector<std::string_view> entries;
    std::size_t at = 0;
    while (at < list.size()) {
        while (at < list.size() && is_separator(list[at])) {
            ++at;
        }
        std::size_t end = at;
        while (end < list.size() && !is_separator(list[end])) {
            ++end;
        }
        if (end > at) {
            entries.push_back(list.substr(at, end - at));
        }
        at = end;
    }
    return entries;
}

// Strict decimal: empty text, a sign, trailing characters ("80a") and anything above 65535 give
// nullopt. is_loopback_url also uses it for the numbers of an IPv4 address.
std::optional<unsigned> port_number(std::string_view text) {
    unsigned port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port > 65535) {
        return std::nullopt;
    }
    return port;
}

// "host", "host:port", "[v6]", "[v6]:port" split into the host (without brackets) and the port
// text (empty when none is given).
std::pair<std::string_view, std::string_view> split_host_port(std::string_view authority) {
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return {authority.substr(1), {}};
        }
        std::string_view rest = authority.substr(close + 1);
        return {authority.substr(1, close - 1), rest.starts_with(':') ? rest.substr(1) : ""};
    }
    // Only a single colon separates a port. With more than one, as in "fe80::1", the text is an
    // IPv6 address without brackets and is the host as a whole.
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(':') == colon) {
        return {authority.substr(0, colon), authority.substr(colon + 1)};
    }
    return {authority, {}};
}

// A pattern whose only special character is "*", any run of characters; both in lower case.
bool glob_matches(std::string_view pattern, std::string_view text) {
    // Greedy matching that goes back only to the latest star. For "*ab" against "aab", the star
    // first takes nothing and "a" matches, but "b" fails on the second "a"; the star then takes
    // one character and "ab" matches the rest.
    std::size_t p = 0;
    std::size_t t = 0;
    std::optional<std::size_t> star;
    std::size_t star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star) {
            p = *star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    // The text is used up, so what is left of the pattern may only be stars, which match nothing
    // at all.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool entry_matches(std::string_view entry, const UrlParts& url) {
    std::string pattern = lowered(entry);
    if (pattern == "<local>") {
        // The colon keeps IPv6 addresses out: they have no dot either, and the host comes without
        // its brackets.
        return url.host.find_first_of(".:") == std::string::npos;
    }
    std::string_view rest = pattern;
    if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
        if (rest.substr(0, scheme_end) != url.scheme) {
            return false;
        }
        rest.remove_prefix(scheme_end + 3);
    }
    // The port is compared with the URL's effective one, so an entry ending in ":443" also matches
    // an https URL that writes no port. A port that is no valid number makes the entry match
    // nothing.
    auto [host, port] = split_host_port(rest);
    if (!port.empty()) {
        const auto number = port_number(port);
        if (!number || *number != url.port) {
            return false;
        }
    }
    // ".example.com" is every host under example.com. (Built by appending: GCC 12 at -O3 warns
    // falsely about overlapping copies in an insert at the front or a concatenation.)
    std::string host_pattern;
    // The dot stays in the pattern: ".example.com" becomes "*.example.com", which matches
    // "a.example.com" but not "example.com" itself.
    if (host.starts_with('.')) {
        host_pattern.push_back('*');
    }
    host_pattern.append(host);
    return !host_pattern.empty() && glob_matches(host_pattern, url.host);
}

// Serves both a script's keywords ("PROXY", "SOCKS5") and the scheme in front of "://". A bare
// "socks" means version 4.
std::optional<ProxyServer::Protocol> protocol_named(std::string_view name) {
    using Protocol = ProxyServer::Protocol;
    const std::string lower = lowered(name);
    if (lower == "http" || lower == "proxy") {
        return Protocol::http;
    }
    if (lower == "https") {
        return Protocol::https;
    }
    if (lower == "socks" || lower == "socks4" || lower == "socks4a") {
        return Protocol::socks4;
    }
    if (lower == "socks5" || lower == "socks5h") {
        return Protocol::socks5;
    }
    return std::nullopt;
}

std::string_view usual_port(ProxyServer::Protocol protocol) {
    switch (protocol) {
        case ProxyServer::Protocol::http:
            return "80";
        case ProxyServer::Protocol::https:
            return "443";
        case ProxyServer::Protocol::socks4:
        case ProxyServer::Protocol::socks5:
            return "1080";
    }
    return "80";
}

// One entry's proxy: "host[:port]" or "scheme://host[:port][/]", spoken in `protocol` unless the
// entry names its own. nullopt for an unknown scheme or no host. User information
// ("user:secret@host") is dropped: no password from the settings is ever sent, and the entry's
// text goes into error messages.
std::optional<ProxyServer> proxy_server(std::string_view entry, ProxyServer::Protocol protocol) {
    if (const auto scheme_end = entry.find("://"); scheme_end != std::string_view::npos) {
        const auto named = protocol_named(entry.substr(0, scheme_end));
        if (!named) {
            return std::nullopt;
        }
        protocol = *named;
        entry.remove_prefix(scheme_end + 3);
    }
    // Read as curl reads a URL's authority, whatever the proxy's own protocol.
    std::string as_url("http://");
    as_url.append(entry);
    const auto parts = url_parts(as_url);
    if (!parts) {
        return std::nullopt;
    }
    std::string address = url_host(parts->host);
    address.push_back(':');
    address.append(parts->port_given ? std::to_string(parts->port) : usual_port(protocol));
    return ProxyServer{protocol, std::move(address)};
}

// Shared by the fixed settings and a script's answer. An empty list, one with no usable entry and
// a lone "DIRECT" all end as a direct route, so a through_proxy route from here has at least one
// proxy.
ProxyRoute route_through(std::string_view proxy_list, std::string_view bypass_list,
                         std::string_view url) {
    ProxyList list = https_proxies_in(proxy_list);
    if (list.proxies.empty() || bypass_list_matches(bypass_list, url)) {
        return ProxyRoute::direct();
    }
    return ProxyRoute::through(std::move(list.proxies), list.then_direct);
}

}  // namespace

std::string ProxyServer::url() const {
    switch (protocol) {
        case Protocol::http:
            return "http://" + address;
        case Protocol::https:
            return "https://" + address;
        case Protocol::socks4:
            return "socks4://" + address;
        case Protocol::socks5:
            return "socks5://" + address;
    }
    return address;
}

// Sorts the entries into three lists in one pass and then returns the first that applies. "PROXY
// a:8080; SOCKS5 b; DIRECT" gives an HTTP proxy a:8080, a SOCKS5 proxy b:1080 and then_direct.
ProxyList https_proxies_in(std::string_view proxy_list) {
    // A script's entries are two words ("PROXY host:port"), the system's one ("https=host:port").
    const std::vector<std::string_view> words = split_list(proxy_list);
    std::vector<ProxyServer> for_https;
    std::vector<ProxyServer> plain;
    std::vector<ProxyServer> socks;
    bool then_direct = false;
    // DIRECT ends the reading: entries after it are ignored.
    for (std::size_t i = 0; i < words.size() && !then_direct; ++i) {
        const std::string_view word = words[i];
        if (lowered(word) == "direct") {
            then_direct = true;
            continue;
        }
        const auto keyword = protocol_named(word);
        // A keyword takes the next word as its address, and ++i uses that word up even when it
        // names no usable proxy, so that it is not read again as an entry of its own. A keyword
        // that is the last word falls through and is read as a host name.
        if (keyword && i + 1 < words.size()) {
            if (auto server = proxy_server(words[++i], *keyword)) {
                plain.push_back(std::move(*server));
            }
            continue;
        }
        const auto equals = word.find('=');
        if (equals == std::string_view::npos) {
            if (auto server = proxy_server(word, ProxyServer::Protocol::http)) {
                plain.push_back(std::move(*server));
            }
            continue;
        }
        // Only "https" and "socks" are looked for below; entries for other schemes, such as
        // "http=" or "ftp=", are dropped.
        const std::string scheme = lowered(word.substr(0, equals));
        const std::string_view value = word.substr(equals + 1);
        if (scheme == "https") {
            if (auto server = proxy_server(value, ProxyServer::Protocol::http)) {
                for_https.push_back(std::move(*server));
            }
        } else if (scheme == "socks") {
            if (auto server = proxy_server(value, ProxyServer::Protocol::socks4)) {
                socks.push_back(std::move(*server));
            }
        }
    }
    if (!for_https.empty()) {
        return {std::move(for_https), false};
    }
    // A lone DIRECT counts as an answer: it gives an empty list, which route_through turns into a
    // direct route.
    if (!plain.empty() || then_direct) {
        return {std::move(plain), then_direct};
    }
    return {std::move(socks), false};
}

bool bypass_list_matches(std::string_view bypass_list, std::string_view url) {
    const auto parts = url_parts(url);
    // A URL that cannot be read matches no entry, so the bypass list never sends it directly.
    if (!parts) {
        return false;
    }
    return std::ranges::any_of(split_list(bypass_list), [&](std::string_view entry) {
        return entry_matches(entry, *parts);
    });
}

bool is_loopback_url(std::string_view url) {
    const auto parts = url_parts(url);
    if (!parts) {
        return false;
    }
    const std::string& host = parts->host;
    // The comparisons rely on url_parts for lower case and for "::1" without brackets.
    if (host == "localhost" || host.ends_with(".localhost") || host == "::1") {
        return true;
    }
    // 127.0.0.0/8 written as four decimal numbers.
    if (!host.starts_with("127.")) {
        return false;
    }
    int numbers = 0;
    std::string_view rest = host;
    for (;;) {
        const auto dot = rest.find('.');
        // Without another dot, substr takes the rest as the last number. "127.example.com" fails
        // here at "example", so a host name that merely starts with "127." is not taken for
        // loopback.
        const auto number = port_number(rest.substr(0, dot));
        if (!number || *number > 255) {
            return false;
        }
        ++numbers;
        if (dot == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    return numbers == 4;
}

std::string proxy_key_of(std::string_view url) {
    return origin_of(url).value_or(std::string());
}

ProxyRoute choose_proxy_route(const SystemProxySettings& settings, std::string_view url,
                              const AutoProxyLookup& lookup) {
    if (is_loopback_url(url)) {
        return ProxyRoute::direct();
    }
    // An empty std::function throws when called, so a missing lookup is treated like one without
    // an answer: the fixed settings apply.
    if ((settings.auto_detect || !settings.auto_config_url.empty()) && lookup) {
        // Any answer is final, even one that names no usable proxy: the route is then direct and
        // the fixed proxy is not tried.
        if (auto answer = lookup(url, settings.auto_detect, settings.auto_config_url)) {
            ProxyRoute route = route_through(answer->proxy, answer->bypass, url);
            // The system tries discovery before a configured script, so with discovery on, the
            // answer may be a discovered script's.
            if (settings.auto_detect && route.way == ProxyRoute::Way::through_proxy) {
                route.sign_on = false;
            }
            return route;
        }
    }
    return route_through(settings.proxy, settings.bypass, url);
}

ProxyRoute choose_system_proxy_route(std::string_view url, bool environment_names_a_proxy,
                                     const std::optional<SystemProxySettings>& settings,
                                     const AutoProxyLookup& lookup) {
    // choose_proxy_route makes the same test, but the two branches below can return before it
    // runs, and a proxy named by the environment must not get loopback requests.
    if (is_loopback_url(url)) {
        return ProxyRoute::direct();
    }
    if (environment_names_a_proxy) {
        return ProxyRoute::environment();
    }
    if (!settings) {
        return ProxyRoute::direct();
    }
    return choose_proxy_route(*settings, url, lookup);
}

}  // namespace tembry
