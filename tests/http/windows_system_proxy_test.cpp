// The user's Internet settings as Windows keeps them (the connection settings record of the
// current user), read back through WinHTTP, and the route each URL gets from them. The tests
// write the record and put the one that was there back afterwards.
#ifdef _WIN32
#include "system_error.hpp"  // windows.h as the backend includes it
// After windows.h.
#include "auto_proxy_options.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tembry/http/http_client.hpp"
#include "tembry/http/system_proxy_route.hpp"
#include "tembry/platform/socket.hpp"
#include "tembry/platform/system_proxy.hpp"
#include "tembry/test/connect_proxy.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

using namespace std::chrono_literals;
using platform::system_proxy_settings;
using platform::TcpListener;

// The route with time enough for the script engine on loopback.
ProxyRoute route(std::string_view url) {
    return system_proxy_route(url, 20s);
}

constexpr const wchar_t* connections_key =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr const wchar_t* settings_value = L"DefaultConnectionSettings";

// The flags of the record, as the Internet options dialog writes them.
constexpr DWORD direct = 0x1;
constexpr DWORD fixed_proxy = 0x2;
constexpr DWORD script_url = 0x4;
constexpr DWORD discovery = 0x8;

void append_dword(std::vector<BYTE>& out, DWORD value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<BYTE>(value >> (8 * i)));
    }
}

void append_text(std::vector<BYTE>& out, const std::string& text) {
    append_dword(out, static_cast<DWORD>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// The settings record is the user's, one for every test program: CTest runs tests side by side, so
// each test holds it alone through a mutex that all of them name.
class InternetSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        owner_ = ::CreateMutexW(nullptr, FALSE, L"tembry-test-internet-settings");
        ASSERT_NE(owner_, nullptr);
        ASSERT_NE(::WaitForSingleObject(owner_, 120000), WAIT_TIMEOUT);
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, connections_key, 0, nullptr, 0,
                                    KEY_READ | KEY_WRITE, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
        DWORD size = 0;
        if (::RegQueryValueExW(key_, settings_value, nullptr, nullptr, nullptr, &size) ==
            ERROR_SUCCESS) {
            saved_.emplace(size);
            ASSERT_EQ(
                ::RegQueryValueExW(key_, settings_value, nullptr, nullptr, saved_->data(), &size),
                ERROR_SUCCESS);
        }
    }
    void TearDown() override {
        if (saved_) {
            ::RegSetValueExW(key_, settings_value, 0, REG_BINARY, saved_->data(),
                             static_cast<DWORD>(saved_->size()));
        } else {
            ::RegDeleteValueW(key_, settings_value);
        }
        ::RegCloseKey(key_);
        if (owner_ != nullptr) {
            ::ReleaseMutex(owner_);
            ::CloseHandle(owner_);
        }
    }

    void write(DWORD flags, const std::string& proxy, const std::string& bypass,
               const std::string& script) {
        std::vector<BYTE> record;
        append_dword(record, 0x46);  // the record's version
        append_dword(record, ++counter_);
        append_dword(record, flags);
        append_text(record, proxy);
        append_text(record, bypass);
        append_text(record, script);
        record.resize(record.size() + 32, 0);  // the discovery fields Windows keeps after these
        ASSERT_EQ(::RegSetValueExW(key_, settings_value, 0, REG_BINARY, record.data(),
                                   static_cast<DWORD>(record.size())),
                  ERROR_SUCCESS);
    }

    HANDLE owner_ = nullptr;
    HKEY key_ = nullptr;
    std::optional<std::vector<BYTE>> saved_;
    DWORD counter_ = 100;
};

// The script's server gets the user's own sign-on only when discovery is off: with discovery on,
// the script may be one that anybody on the local network named.
TEST(AutoProxyOptions, ScriptServerGetsSignOnOnlyWhileDiscoveryIsOff) {
    const std::wstring script = L"http://wpad.corp.example/proxy.pac";
    struct Case {
        const char* name;
        bool auto_detect;
        std::wstring script;
        DWORD flags;
        BOOL sign_on;
    };
    const Case cases[] = {
        {"configured script", false, script, WINHTTP_AUTOPROXY_CONFIG_URL, TRUE},
        {"discovery", true, L"", WINHTTP_AUTOPROXY_AUTO_DETECT, FALSE},
        {"discovery beside a configured script", true, script,
         WINHTTP_AUTOPROXY_AUTO_DETECT | WINHTTP_AUTOPROXY_CONFIG_URL, FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto options = platform::windows::auto_proxy_options(c.auto_detect, c.script);
        EXPECT_EQ(options.dwFlags, c.flags);
        EXPECT_EQ(options.fAutoLogonIfChallenged, c.sign_on);
        if (!c.script.empty()) {
            EXPECT_EQ(std::wstring(options.lpszAutoConfigUrl), c.script);
        }
    }
}

TEST_F(InternetSettings, FixedProxyServesEveryHostButTheBypassedOnes) {
    write(direct | fixed_proxy, "http=web.corp.example:80;https=proxy.corp.example:8443",
          "<local>;*.intranet.example", "");
    const auto settings = system_proxy_settings();
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->auto_detect);
    EXPECT_EQ(settings->auto_config_url, "");
    EXPECT_EQ(settings->proxy, "http=web.corp.example:80;https=proxy.corp.example:8443");
    EXPECT_EQ(settings->bypass, "<local>;*.intranet.example");

    struct Case {
        const char* url;
        ProxyRoute route;
    };
    const Case cases[] = {
        {"https://service.example/v1/developer/manifest",
         ProxyRoute::through("proxy.corp.example:8443")},
        {"https://files.intranet.example/v1/files/ab", ProxyRoute::direct()},
        {"https://intranet/", ProxyRoute::direct()},
        {"https://127.0.0.1:47613/v1/auth/refresh", ProxyRoute::direct()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(route(c.url), c.route);
    }

    // A proxy the environment names is curl's to read, as everywhere else, but loopback is still
    // reached directly.
    const test::EnvironmentVariable environment("HTTPS_PROXY", "http://127.0.0.1:3128");
    EXPECT_EQ(route("https://service.example/"), ProxyRoute::environment());
    EXPECT_EQ(route("https://127.0.0.1:47613/v1/auth/refresh"), ProxyRoute::direct());
}

TEST_F(InternetSettings, NoProxySetMeansDirect) {
    write(direct, "", "", "");
    const auto settings = system_proxy_settings();
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->auto_detect);
    EXPECT_EQ(settings->proxy, "");
    EXPECT_EQ(route("https://service.example/"), ProxyRoute::direct());
}

// A configuration script served over plain HTTP on loopback, as a company's would be; without a
// script, a stalled server that takes connections and never answers (they close when it goes).
class ScriptServer {
  public:
    explicit ScriptServer(std::optional<std::string> script) : script_(std::move(script)) {
        auto listener = TcpListener::listen_on_loopback();
        if (!listener || !listener->set_nonblocking(true)) {
            throw std::runtime_error("script server: cannot listen");
        }
        port_ = *listener->local_port();
        thread_ = std::thread([this, l = std::move(*listener)]() mutable { serve(l); });
    }
    ~ScriptServer() {
        stopping_ = true;
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/proxy.pac"; }
    int fetched() const { return fetched_; }

  private:
    void serve(TcpListener& listener) {
        std::vector<platform::TcpConnection> held;
        while (!stopping_) {
            auto connection = listener.accept();
            if (!connection) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            if (!script_) {
                held.push_back(std::move(*connection));
                ++fetched_;
                continue;
            }
            if (!connection->set_nonblocking(false) || !connection->set_read_timeout(2s)) {
                continue;
            }
            std::string head;
            char buffer[2048];
            while (head.find("\r\n\r\n") == std::string::npos) {
                auto got = connection->read(buffer);
                if (!got || *got == 0) {
                    break;
                }
                head.append(buffer, *got);
            }
            ++fetched_;
            (void)connection->write_all(
                "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                "Content-Length: " +
                std::to_string(script_->size()) + "\r\nConnection: close\r\n\r\n" + *script_);
            (void)connection->shutdown_write();
        }
    }

    std::optional<std::string> script_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> fetched_{0};
    std::thread thread_;
};

TEST_F(InternetSettings, ConfigurationScriptChoosesPerUrl) {
    ScriptServer server(
        "function FindProxyForURL(url, host) {\n"
        "  if (dnsDomainIs(host, \".service.example\") || host == \"service.example\")\n"
        "    return \"PROXY script-proxy.corp.example:3128; DIRECT\";\n"
        "  return \"DIRECT\";\n"
        "}\n");
    // The fixed proxy is only the fallback when the script gives no answer.
    write(direct | script_url, "fixed.corp.example:1", "", server.url());
    const auto settings = system_proxy_settings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->auto_config_url, server.url());

    EXPECT_EQ(route("https://service.example/v1/files/ab"),
              ProxyRoute::through("script-proxy.corp.example:3128"));
    EXPECT_EQ(route("https://elsewhere.example/"), ProxyRoute::direct());
    EXPECT_GE(server.fetched(), 1);
}

TEST_F(InternetSettings, StalledScriptHoldsNoRequestPastItsLimit) {
    using Clock = std::chrono::steady_clock;
    ScriptServer server(std::nullopt);
    write(direct | script_url, "", "", server.url());

    // WinHTTP alone would wait 10 s for the script; the route is there once the limit is up.
    auto started = Clock::now();
    const ProxyRoute first = system_proxy_route("https://stalled.example/v1/a", 500ms);
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_EQ(first.way, ProxyRoute::Way::direct);
    EXPECT_EQ(first.note,
              "the proxy look-up for https://stalled.example:443 did not end within "
              "500 ms; went on without its answer");
    EXPECT_GE(server.fetched(), 1);

    // The host's next request does not wait for the same lookup again.
    started = Clock::now();
    const ProxyRoute again = system_proxy_route("https://stalled.example/v1/b", 20s);
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_FALSE(again.note.empty());
}

TEST_F(InternetSettings, DiscoveryThatFindsNothingFallsBackToTheFixedProxy) {
    // The test machine's network has no discovery service: WinHTTP finds no script.
    write(direct | fixed_proxy | discovery, "proxy.corp.example:8080", "", "");
    const auto settings = system_proxy_settings();
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->auto_detect);
    EXPECT_EQ(route("https://service.example/"), ProxyRoute::through("proxy.corp.example:8080"));
}

TEST_F(InternetSettings, RequestsGoThroughTheProxyTheSettingsName) {
    // The named peer's host does not resolve: only the proxy knows where it is.
    const char* named = std::getenv("TEMBRY_TEST_NAMED_PEER_URL");
    const char* port = std::getenv("TEMBRY_TEST_NAMED_PEER_PORT");
    if (named == nullptr || port == nullptr) {
        GTEST_SKIP() << "no named HTTPS peer: scripts/build-windows --test starts it";
    }
    test::ConnectProxy proxy({.fallback_port = static_cast<std::uint16_t>(std::stoi(port))});
    write(direct | fixed_proxy, proxy.address(), "<local>", "");

    set_proxy_lookup(&system_proxy_route);
    HttpRequest request;
    request.url = std::string(named) + "/hello";
    request.time_limit = CallTimeLimit{20s};
    auto answer = send_http_request(request);
    set_proxy_lookup(nullptr);
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(*answer->read_body(1024), "hello from the loopback peer");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, "tembry-peer.test:" + std::string(port));
}

// A stalled configuration script costs a request no more than half its limit: it then goes
// through the fixed proxy and arrives.
TEST_F(InternetSettings, RequestArrivesWithinItsLimitPastAStalledScript) {
    const char* named = std::getenv("TEMBRY_TEST_NAMED_PEER_URL");
    const char* port = std::getenv("TEMBRY_TEST_NAMED_PEER_PORT");
    if (named == nullptr || port == nullptr) {
        GTEST_SKIP() << "no named HTTPS peer: scripts/build-windows --test starts it";
    }
    ScriptServer script(std::nullopt);
    test::ConnectProxy proxy({.fallback_port = static_cast<std::uint16_t>(std::stoi(port))});
    write(direct | fixed_proxy | script_url, proxy.address(), "<local>", script.url());

    set_proxy_lookup(&system_proxy_route);
    HttpRequest request;
    request.url = std::string(named) + "/hello";
    request.time_limit = CallTimeLimit{8s};
    auto answer = send_http_request(request);
    set_proxy_lookup(nullptr);
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(*answer->read_body(1024), "hello from the loopback peer");
    EXPECT_GE(script.fetched(), 1);
    EXPECT_EQ(proxy.requests().size(), 1u);
}

}  // namespace
}  // namespace tembry
#endif
