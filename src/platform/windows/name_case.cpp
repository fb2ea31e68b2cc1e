#include "tembry/platform/name_case.hpp"

#include <windows.h>

#include "system_error.hpp"

namespace tembry::platform {

Result<std::string> upper_case_name(std::string_view utf8) {
    if (utf8.empty()) {
        return std::string();
    }
    const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                            static_cast<int>(utf8.size()), nullptr, 0);
    if (units == 0) {
        return fail("the name is not UTF-8", ErrorKind::invalid_data);
    }
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                          wide.data(), units);
    // The file system's own comparison upper-cases each UTF-16 unit with a table that does not
    // depend on the user's language; the invariant locale's mapping is that table.
    std::wstring upper(wide.size(), L'\0');
    const int mapped =
        ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), units, upper.data(),
                        static_cast<int>(upper.size()), nullptr, nullptr, 0);
    if (mapped == 0) {
        return fail(windows::last_error());
    }
    upper.resize(static_cast<std::size_t>(mapped));
    return windows::to_utf8(upper);
}

}  // namespace tembry::platform
