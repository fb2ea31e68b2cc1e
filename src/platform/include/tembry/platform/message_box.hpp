#pragma once

#include <string_view>

namespace tembry::platform {

// A modal error message box with no owner window (Windows: MessageBoxW with MB_ICONERROR). The
// caption and the text are written to standard error as well, on Windows when the process has one
// (a launcher started from a console or a script), on other platforms always.
void show_error_box(std::string_view caption, std::string_view text);

}  // namespace tembry::platform
