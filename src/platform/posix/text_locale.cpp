#include "tembry/platform/text_locale.hpp"

#include <locale.h>

namespace tembry::platform {

Utf8TextLocale::Utf8TextLocale() {
    // Only the character type matters. Built from no base locale, the other categories (numbers,
    // messages) are those of "C" while this thread uses it, not the process's own.
    locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 == static_cast<locale_t>(nullptr)) {
        utf8 = ::newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
    }
    if (utf8 == static_cast<locale_t>(nullptr)) {
        return;  // no UTF-8 locale installed: names that are not ASCII fail as before
    }
    locale_ = reinterpret_cast<std::intptr_t>(utf8);
    previous_ = reinterpret_cast<std::intptr_t>(::uselocale(utf8));
}

Utf8TextLocale::~Utf8TextLocale() {
    if (locale_ != 0) {
        ::uselocale(reinterpret_cast<locale_t>(previous_));
        ::freelocale(reinterpret_cast<locale_t>(locale_));
    }
}

// Names reach the libraries as UTF-8 here (Utf8TextLocale), never in a code page.
SystemCodePageLocale::SystemCodePageLocale() = default;
SystemCodePageLocale::~SystemCodePageLocale() = default;

}  // namespace tembry::platform
