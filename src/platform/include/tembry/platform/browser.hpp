// Opening a web address in the user's default browser (Windows: the shell's URL handler).
#pragma once

#include <string_view>

#include "tembry/core/error.hpp"

namespace tembry::platform {

// Starts the browser with the address and does not wait for it. On POSIX the browser is the first
// word of the first command in $BROWSER when that is set, else xdg-open; it is started without a
// shell, with the address as its one argument.
Status open_in_browser(std::string_view url);

}  // namespace tembry::platform
