// What the system's script engine is asked to do for one look-up (WinHTTP's auto-proxy options).
#pragma once

#include "system_error.hpp"  // windows.h as the backend includes it
// After windows.h.
#include <winhttp.h>

#include <string>

namespace tembry::platform::windows {

// Discovery (WPAD) when `auto_detect`, the configured script at `script` when it is not empty
// (the text must outlive the options). The script's server gets the user's own sign-on only when
// discovery is off: with discovery on, the system tries it first, so the script may be one that
// whoever answers discovery on the local network named, and its server would get an NTLM answer
// that can be cracked offline.
inline WINHTTP_AUTOPROXY_OPTIONS auto_proxy_options(bool auto_detect, const std::wstring& script) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (auto_detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!script.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script.c_str();
    }
    options.fAutoLogonIfChallenged = auto_detect ? FALSE : TRUE;
    return options;
}

}  // namespace tembry::platform::windows
