#include "tembry/http/proxy_route.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tembry {
namespace {

using Protocol = ProxyServer::Protocol;

ProxyServer http(std::string address) {
    return {Protocol::http, std::move(address)};
}

TEST(ProxyRoute, ProxyListNamesTheHttpsProxiesInOrder) {
    struct Case {
        const char* name;
        const char* list;
        std::vector<ProxyServer> proxies;
        bool then_direct = false;
    };
    const Case cases[] = {
        {"one proxy for every scheme", "proxy.corp:8080", {http("proxy.corp:8080")}},
        {"no port is port 80", "proxy.corp", {http("proxy.corp:80")}},
        {"a scheme written before the host", "http://proxy.corp:3128/", {http("proxy.corp:3128")}},
        {"the https entry wins", "http=web:80;https=secure:443;ftp=files:21", {http("secure:443")}},
        {"scheme names in any case", "HTTP=web:80;HTTPS=secure:8443", {http("secure:8443")}},
        {"only http named: none for https", "http=web:80", {}},
        {"the plain entry when no https entry", "http=web:80;all:3128", {http("all:3128")}},
        {"separated by blanks", "  http=web:80   https=secure:443 ", {http("secure:443")}},
        {"an IPv6 proxy", "[fd00::1]:8080", {http("[fd00::1]:8080")}},
        {"empty", "", {}},
        {"an empty https entry", "https=", {}},
        {"the system's list keeps its order",
         "p1:8080;p2:8080",
         {http("p1:8080"), http("p2:8080")}},
        {"a script's list keeps its order",
         "PROXY p1:8080; PROXY p2:8080",
         {http("p1:8080"), http("p2:8080")}},
        {"a script's list ending in DIRECT", "PROXY p1:8080; DIRECT", {http("p1:8080")}, true},
        {"DIRECT first: nothing else is reached", "DIRECT; PROXY p1:8080", {}, true},
        {"an https proxy stays https",
         "https://secure-proxy.corp:8443",
         {{Protocol::https, "secure-proxy.corp:8443"}}},
        {"an https proxy without a port",
         "https=https://secure-proxy.corp",
         {{Protocol::https, "secure-proxy.corp:443"}}},
        {"a script's HTTPS and SOCKS5 entries",
         "HTTPS secure:8443; SOCKS5 socks.corp:1080; PROXY plain:3128",
         {{Protocol::https, "secure:8443"},
          {Protocol::socks5, "socks.corp:1080"},
          http("plain:3128")}},
        {"a script's SOCKS is version 4",
         "SOCKS socks.corp",
         {{Protocol::socks4, "socks.corp:1080"}}},
        {"a SOCKS-only setting is used, not dropped",
         "socks=socks.corp:1081",
         {{Protocol::socks4, "socks.corp:1081"}}},
        {"SOCKS after the http and https entries",
         "http=web:80;socks=socks.corp:1080;https=secure:443",
         {http("secure:443")}},
        {"a socks5 scheme in the system's notation",
         "socks5://socks.corp",
         {{Protocol::socks5, "socks.corp:1080"}}},
        {"an unknown scheme is left out", "ftp://files:21;next:3128", {http("next:3128")}},
        // A password in the settings is never sent, and the entry's text goes into errors.
        {"user information is dropped", "user:secret@proxy.corp:8080", {http("proxy.corp:8080")}},
        {"user information after a scheme",
         "https=https://user:secret@secure.corp",
         {{Protocol::https, "secure.corp:443"}}},
        {"a user name alone", "https=user@secure:8443", {http("secure:8443")}},
        {"a script's entry with user information",
         "PROXY user:secret@p1:8080; DIRECT",
         {http("p1:8080")},
         true},
        {"a port out of range is left out", "p1:65536;p2:8080", {http("p2:8080")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProxyList list = https_proxies_in(c.list);
        EXPECT_EQ(list.proxies, c.proxies);
        EXPECT_EQ(list.then_direct, c.then_direct);
    }
}

// The key a host's proxy is looked up under is its origin as curl reads the URL, which is where
// curl then connects.
TEST(ProxyRoute, ProxyKeyIsTheOriginAsCurlReadsTheUrl) {
    struct Case {
        const char* url;
        const char* key;
    };
    const Case cases[] = {
        {"https://Service.Example/v1/developer/manifest?x=1#f", "https://service.example:443"},
        {"https://user:secret@service.example:8443/", "https://service.example:8443"},
        {"https://evil.example@good.example/", "https://good.example:443"},
        {"https://[FD00::1]/v1", "https://[fd00::1]:443"},
        {"https://127.0.0.1:47613/v1", "https://127.0.0.1:47613"},
        {"https://service.example:65536/", ""},
        {"service.example/v1", ""},
        {"https://", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(proxy_key_of(c.url), c.key);
    }
}

TEST(ProxyRoute, ProxyServerUrlKeepsItsProtocol) {
    EXPECT_EQ(http("p:80").url(), "http://p:80");
    EXPECT_EQ((ProxyServer{Protocol::https, "p:443"}.url()), "https://p:443");
    EXPECT_EQ((ProxyServer{Protocol::socks4, "s:1080"}.url()), "socks4://s:1080");
    EXPECT_EQ((ProxyServer{Protocol::socks5, "[fd00::1]:1080"}.url()), "socks5://[fd00::1]:1080");
}

TEST(ProxyRoute, BypassListNamesHosts) {
    struct Case {
        const char* name;
        const char* bypass;
        const char* url;
        bool bypassed;
    };
    const Case cases[] = {
        {"<local> takes a name without a dot", "<local>", "https://intranet/x", true},
        {"<local> leaves a dotted name", "<local>", "https://service.example/x", false},
        {"<local> leaves an address", "<local>", "https://10.0.0.1/x", false},
        {"<local> in any case", "<LOCAL>", "https://intranet/", true},
        {"exact host", "service.example", "https://service.example/v1", true},
        {"exact host in other case", "Service.Example", "https://SERVICE.example/v1", true},
        {"exact host is not a suffix", "example", "https://service.example/", false},
        {"wildcard domain", "*.corp.example", "https://a.b.corp.example/", true},
        {"wildcard domain leaves the domain", "*.corp.example", "https://corp.example/", false},
        {"leading dot", ".corp.example", "https://a.corp.example/", true},
        {"address prefix", "10.*", "https://10.1.2.3:8443/", true},
        {"address prefix leaves others", "10.*", "https://110.1.2.3/", false},
        {"one of several", "a.example; *.corp.example ;<local>", "https://x.corp.example/", true},
        {"comma separated", "a.example,b.example", "https://b.example/", true},
        {"port must match", "service.example:8443", "https://service.example:8443/", true},
        {"port differs", "service.example:8443", "https://service.example/", false},
        {"default port counts", "service.example:443", "https://service.example/", true},
        {"scheme must match", "http://service.example", "https://service.example/", false},
        {"scheme matches", "https://service.example", "https://service.example/", true},
        {"user part is not the host", "evil.example", "https://evil.example@good.example/", false},
        {"IPv6 literal", "[fd00::1]", "https://[fd00::1]:8443/", true},
        {"empty list", "", "https://intranet/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bypass_list_matches(c.bypass, c.url), c.bypassed);
    }
}

TEST(ProxyRoute, LoopbackIsAlwaysDirect) {
    const SystemProxySettings settings{false, {}, "proxy.corp:8080", {}};
    for (const char* url : {"https://127.0.0.1:47613/v1", "https://127.9.8.7/", "https://[::1]:1/",
                            "https://localhost/", "https://LOCALHOST:8/", "https://a.localhost/"}) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(is_loopback_url(url));
        EXPECT_EQ(choose_proxy_route(settings, url, nullptr), ProxyRoute::direct());
    }
    for (const char* url : {"https://127.0.0.1.example/", "https://128.0.0.1/",
                            "https://127.0.0.256/", "https://notlocalhost/"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(is_loopback_url(url));
    }
}

TEST(ProxyRoute, ChoosesFromTheSettingsForEachUrl) {
    struct Lookup {
        std::string url;
        bool auto_detect;
        std::string script;
    };
    struct Case {
        const char* name;
        SystemProxySettings settings;
        // What the script engine answers; nullopt: no script found.
        std::optional<AutoProxyAnswer> script_answer;
        const char* url;
        ProxyRoute route;
        bool asks_the_script;
    };
    const Case cases[] = {
        {"nothing set", {}, {}, "https://service.example/", ProxyRoute::direct(), false},
        {"fixed proxy",
         {false, {}, "proxy.corp:8080", "<local>"},
         {},
         "https://service.example/",
         ProxyRoute::through("proxy.corp:8080"),
         false},
        {"fixed proxy, bypassed host",
         {false, {}, "proxy.corp:8080", "<local>;*.example"},
         {},
         "https://service.example/",
         ProxyRoute::direct(),
         false},
        {"fixed proxy for http only",
         {false, {}, "http=proxy.corp:8080", ""},
         {},
         "https://service.example/",
         ProxyRoute::direct(),
         false},
        {"script says proxy",
         {false, "http://wpad.corp/proxy.pac", "fixed.corp:1", ""},
         AutoProxyAnswer{"pac.corp:3128;backup.corp:3128", ""},
         "https://service.example/",
         ProxyRoute::through({http("pac.corp:3128"), http("backup.corp:3128")}),
         true},
        {"script's list ending in DIRECT",
         {false, "http://wpad.corp/proxy.pac", "", ""},
         AutoProxyAnswer{"PROXY pac.corp:3128; DIRECT", ""},
         "https://service.example/",
         ProxyRoute::through({http("pac.corp:3128")}, true),
         true},
        {"SOCKS-only fixed setting",
         {false, {}, "socks=socks.corp:1080", ""},
         {},
         "https://service.example/",
         ProxyRoute::through({{Protocol::socks4, "socks.corp:1080"}}),
         false},
        {"discovery names a proxy: no sign-on",
         {true, {}, "fixed.corp:1", ""},
         AutoProxyAnswer{"wpad-answer.corp:3128", ""},
         "https://service.example/",
         ProxyRoute::through_without_sign_on("wpad-answer.corp:3128"),
         true},
        {"discovery beside a configured script: no sign-on",
         {true, "http://wpad.corp/proxy.pac", "fixed.corp:1", ""},
         AutoProxyAnswer{"pac.corp:3128", ""},
         "https://service.example/",
         ProxyRoute::through_without_sign_on("pac.corp:3128"),
         true},
        {"script says direct",
         {false, "http://wpad.corp/proxy.pac", "fixed.corp:1", ""},
         AutoProxyAnswer{"", ""},
         "https://service.example/",
         ProxyRoute::direct(),
         true},
        {"discovery finds nothing: the fixed proxy",
         {true, {}, "fixed.corp:1", ""},
         std::nullopt,
         "https://service.example/",
         ProxyRoute::through("fixed.corp:1"),
         true},
        {"discovery finds nothing and nothing fixed",
         {true, {}, "", ""},
         std::nullopt,
         "https://service.example/",
         ProxyRoute::direct(),
         true},
        {"loopback never asks the script",
         {true, "http://wpad.corp/proxy.pac", "fixed.corp:1", ""},
         AutoProxyAnswer{"pac.corp:3128", ""},
         "https://127.0.0.1:47613/v1",
         ProxyRoute::direct(),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Lookup> lookups;
        const AutoProxyLookup lookup = [&](std::string_view asked, bool detect,
                                           std::string_view script) {
            lookups.push_back({std::string(asked), detect, std::string(script)});
            return c.script_answer;
        };
        EXPECT_EQ(choose_proxy_route(c.settings, c.url, lookup), c.route);
        ASSERT_EQ(lookups.size(), c.asks_the_script ? 1u : 0u);
        if (c.asks_the_script) {
            EXPECT_EQ(lookups[0].url, c.url);
            EXPECT_EQ(lookups[0].auto_detect, c.settings.auto_detect);
            EXPECT_EQ(lookups[0].script, c.settings.auto_config_url);
        }
    }
}

// Where the environment and the Internet settings both have a say (Windows), loopback comes first:
// a proxy in https_proxy would otherwise get the requests to the local sign-in callback and
// stand-in services.
TEST(ProxyRoute, SystemRouteTakesLoopbackDirectlyThenTheEnvironmentThenTheSettings) {
    const SystemProxySettings fixed{false, {}, "proxy.corp:8080", {}};
    struct Case {
        const char* name;
        const char* url;
        bool environment_names_a_proxy;
        std::optional<SystemProxySettings> settings;
        ProxyRoute route;
    };
    const Case cases[] = {
        {"loopback address, environment proxy", "https://127.0.0.1:47613/v1", true, fixed,
         ProxyRoute::direct()},
        {"localhost, environment proxy", "https://localhost:8/", true, std::nullopt,
         ProxyRoute::direct()},
        {"IPv6 loopback, environment proxy", "https://[::1]:1/", true, std::nullopt,
         ProxyRoute::direct()},
        {"other host, environment proxy", "https://service.example/", true, fixed,
         ProxyRoute::environment()},
        {"other host, settings proxy", "https://service.example/", false, fixed,
         ProxyRoute::through("proxy.corp:8080")},
        {"settings unreadable", "https://service.example/", false, std::nullopt,
         ProxyRoute::direct()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            choose_system_proxy_route(c.url, c.environment_names_a_proxy, c.settings, nullptr),
            c.route);
    }
}

}  // namespace
}  // namespace tembry
