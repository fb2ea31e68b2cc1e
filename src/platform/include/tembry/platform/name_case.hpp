// File names compared the way Windows compares them: without regard to case.
#pragma once

#include <string>
#include <string_view>

#include "tembry/core/error.hpp"

namespace tembry::platform {

// The UTF-8 name with every character put in upper case by a mapping that does not depend on the
// user's language (Windows LCMapStringEx with the invariant locale; elsewhere towupper under a
// UTF-8 locale), so that two names Windows would take for one give the same text. Fails, of kind
// unsupported, where the system offers no such mapping (no UTF-8 locale installed), so that no
// caller compares names with case by mistake; text that is not UTF-8 is invalid_data.
Result<std::string> upper_case_name(std::string_view utf8);

}  // namespace tembry::platform
