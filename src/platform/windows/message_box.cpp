#include "tembry/platform/message_box.hpp"
#include "system_error.hpp"

namespace tembry::platform {

// Windows has a message box of its own; a window supplied for other systems is not needed.
void set_error_box_window(ErrorBoxWindow) {}

void show_error_box(std::string_view caption, std::string_view text) {
    // A launcher started from a console or a script has an error output: the message goes there
    // too, so that it is not lost when nobody is at the screen.
    const HANDLE error_output = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error_output != nullptr && error_output != INVALID_HANDLE_VALUE) {
        std::string out;
        out.append(caption).append("\n").append(text).append("\n");
        DWORD written = 0;
        ::WriteFile(error_output, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    }
    const std::wstring wide_caption = windows::to_wide(caption);
    const std::wstring wide_text = windows::to_wide(text);
    ::MessageBoxW(nullptr, wide_text.c_str(), wide_caption.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace tembry::platform
