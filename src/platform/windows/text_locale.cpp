#include "tembry/platform/text_locale.hpp"

namespace tembry::platform {

// Names pass to the libraries as UTF-16 on Windows; the C library's code page is never used.
Utf8TextLocale::Utf8TextLocale() = default;
Utf8TextLocale::~Utf8TextLocale() = default;

}  // namespace tembry::platform
