// The window system's own handle of a window, for the platform's screen-reader bridge: a HWND on
// Windows; nothing elsewhere, where no screen reader is given the window.
#pragma once

struct GLFWwindow;

namespace tembry {

void* native_handle(GLFWwindow* window);

}  // namespace tembry
