// One line typed at the terminal without showing it: passphrases.
#pragma once

#include <string_view>

#include "tembry/core/error.hpp"
#include "tembry/core/secret_string.hpp"

namespace tembry::platform {

// Whether the standard input is a terminal (a console on Windows).
bool input_is_terminal();

// One line of the standard input, without its line end, into wiped memory. At a terminal the
// prompt goes to the standard error and what is typed is not shown; otherwise the line is read as
// it comes, up to its end or the end of the input, and nothing after it is read.
Result<SecretString> read_input_line(std::string_view prompt);

}  // namespace tembry::platform
