#pragma once

#include <string_view>

namespace tembry::platform {

// A modal error message box with no owner window (Windows: MessageBoxW with MB_ICONERROR). On
// other platforms the caption and the text are always written to standard error as well.
void show_error_box(std::string_view caption, std::string_view text);

}  // namespace tembry::platform
