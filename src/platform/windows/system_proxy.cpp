#include "tembry/platform/system_proxy.hpp"

#include "auto_proxy_options.hpp"
#include "system_error.hpp"
// After windows.h.
#include <winhttp.h>

#include <memory>

namespace tembry::platform {
namespace {

using windows::to_utf8;
using windows::to_wide;

// Text that WinHTTP allocated for the caller.
struct GlobalText {
    explicit GlobalText(LPWSTR text) : text_(text) {}
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;
    ~GlobalText() {
        if (text_ != nullptr) {
            ::GlobalFree(text_);
        }
    }
    std::string utf8() const { return text_ != nullptr ? to_utf8(text_) : std::string(); }

  private:
    LPWSTR text_;
};

struct SessionCloser {
    void operator()(void* session) const { ::WinHttpCloseHandle(session); }
};

// One WinHTTP session for the process, so that WinHTTP keeps what discovery and the
// configuration script found between requests instead of searching the network each time.
HINTERNET auto_proxy_session() {
    static const std::unique_ptr<void, SessionCloser> session = [] {
        HINTERNET opened = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        if (opened != nullptr) {
            // Fetching the script may not hold a request up for long.
            ::WinHttpSetTimeouts(opened, 10000, 10000, 10000, 10000);
        }
        return std::unique_ptr<void, SessionCloser>(opened);
    }();
    return session.get();
}

}  // namespace

std::optional<AutoProxyAnswer> ask_proxy_script(std::string_view url, bool auto_detect,
                                                std::string_view auto_config_url) {
    HINTERNET session = auto_proxy_session();
    if (session == nullptr) {
        return std::nullopt;
    }
    const std::wstring wide_url = to_wide(url);
    const std::wstring script = to_wide(auto_config_url);
    WINHTTP_AUTOPROXY_OPTIONS options = windows::auto_proxy_options(auto_detect, script);
    WINHTTP_PROXY_INFO info{};
    if (!::WinHttpGetProxyForUrl(session, wide_url.c_str(), &options, &info)) {
        return std::nullopt;
    }
    const GlobalText proxy(info.lpszProxy);
    const GlobalText bypass(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        return AutoProxyAnswer{};
    }
    return AutoProxyAnswer{proxy.utf8(), bypass.utf8()};
}

// curl reads these itself; the names are the same in any case on Windows.
bool environment_names_a_proxy() {
    for (const wchar_t* name : {L"https_proxy", L"all_proxy"}) {
        // The size with the terminating zero: more than 1 is a value that is not empty.
        if (::GetEnvironmentVariableW(name, nullptr, 0) > 1) {
            return true;
        }
    }
    return false;
}

std::optional<SystemProxySettings> system_proxy_settings() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) {
        return std::nullopt;
    }
    const GlobalText script(config.lpszAutoConfigUrl);
    const GlobalText proxy(config.lpszProxy);
    const GlobalText bypass(config.lpszProxyBypass);
    return SystemProxySettings{config.fAutoDetect != FALSE, script.utf8(), proxy.utf8(),
                               bypass.utf8()};
}

}  // namespace tembry::platform
