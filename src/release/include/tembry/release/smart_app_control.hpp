#pragma once

#include "tembry/core/error.hpp"

namespace tembry {

// Windows Smart App Control refuses unsigned programs with error 4551; such a start failure gets
// a sentence telling the user where to turn it off. Any other error is returned unchanged.
Error with_smart_app_control_hint(Error error);

}  // namespace tembry
