/*
 * Upper-cases a UTF-8 name character by character under a temporary UTF-8 locale, so the result
 * does not depend on the process's own locale. Input that cannot be decoded fails as a whole.
 */
#include "tembry/platform/name_case.hpp"

#include <locale.h>

#include <climits>
#include <cwchar>
#include <cwctype>

namespace tembry::platform {

Result<std::string> upper_case_name(std::string_view utf8) {
    locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) {
        locale = ::newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
    }
    if (locale == static_cast<locale_t>(nullptr)) {
        return fail("no UTF-8 locale (C.UTF-8) is installed to compare names without case",
                    ErrorKind::unsupported);
    }
    // uselocale affects this thread alone. Bad input leaves the loop by break, because the earlier
    // locale must be back before the new one is freed.
    const locale_t previous = ::uselocale(locale);
    std::string out;
    bool valid = true;
    std::mbstate_t in_state{};
    for (std::size_t i = 0; i < utf8.size();) {
        wchar_t c = 0;
        const std::size_t n = std::mbrtowc(&c, utf8.data() + i, utf8.size() - i, &in_state);
        // mbrtowc reports invalid or cut-off input as huge values, which exceed the bytes left. A
        // zero character returns 0 and is refused too.
        if (n == 0 || n > utf8.size() - i) {
            valid = false;
            break;
        }
        const auto upper = static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
        char bytes[MB_LEN_MAX];
        std::mbstate_t out_state{};
        const std::size_t m = std::wcrtomb(bytes, upper, &out_state);
        if (m == static_cast<std::size_t>(-1)) {
            // An upper-case form that cannot be encoded leaves the character's original bytes in
            // place.
            out.append(utf8.substr(i, n));
        } else {
            out.append(bytes, m);
        }
        i += n;
    }
    ::uselocale(previous);
    ::freelocale(locale);
    if (!valid) {
        return fail("the name is not UTF-8", ErrorKind::invalid_data);
    }
    return out;
}

}  // namespace tembry::platform
