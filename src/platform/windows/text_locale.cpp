#include "tembry/platform/text_locale.hpp"

#include <clocale>
#include <mutex>

namespace tembry::platform {
namespace {

// setlocale changes the whole process here: one object at a time.
std::mutex& code_page_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

// Names pass to the libraries as UTF-16 on Windows; the C library's code page is never used.
Utf8TextLocale::Utf8TextLocale() = default;
Utf8TextLocale::~Utf8TextLocale() = default;

SystemCodePageLocale::SystemCodePageLocale() {
    code_page_mutex().lock();
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    previous_ = current != nullptr ? current : "C";
    // "" is the user's settings, whose multibyte text is the system's ANSI code page. Where the
    // runtime refuses it, "C" stays and only names within U+0000-U+00FF can be written.
    if (std::setlocale(LC_CTYPE, "") == nullptr) {
        previous_.clear();
    }
}

SystemCodePageLocale::~SystemCodePageLocale() {
    if (!previous_.empty()) {
        std::setlocale(LC_CTYPE, previous_.c_str());
    }
    code_page_mutex().unlock();
}

}  // namespace tembry::platform
