#pragma once

#include <string_view>

namespace tembry::platform {

// A modal error message box with no owner window (Windows: MessageBoxW with MB_ICONERROR). The
// caption and the text are written to standard error as well, on Windows when the process has one
// (a launcher started from a console or a script), on other platforms always.
void show_error_box(std::string_view caption, std::string_view text);

// Where the system has no message box of its own (POSIX), a program may supply a window that
// shows the caption and the text and returns when the user dismissed it, or at once when there is
// no display. `show_error_box` calls it after writing to standard error. Nothing by default.
using ErrorBoxWindow = void (*)(std::string_view caption, std::string_view text);
void set_error_box_window(ErrorBoxWindow window);

}  // namespace tembry::platform
