#include "system_error.hpp"
// The shell's headers need windows.h first.
#include <objbase.h>
#include <shellapi.h>

#include "tembry/platform/browser.hpp"

namespace tembry::platform {

Status open_in_browser(std::string_view url) {
    // The shell may hand the address to an extension that needs COM on this thread; a thread
    // that already runs COM in another apartment works as it is.
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring address = windows::to_wide(url);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No error box of the shell's own: the caller reports the failure in its own words.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = address.c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL opened = ::ShellExecuteExW(&info);
    const DWORD error = opened ? ERROR_SUCCESS : ::GetLastError();
    if (SUCCEEDED(com)) {
        ::CoUninitialize();
    }
    if (!opened) {
        return fail(windows::code_error(error).context("open the default browser"));
    }
    return {};
}

}  // namespace tembry::platform
