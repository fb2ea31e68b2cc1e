/*
 * Returns the HWND that GLFW holds, without taking ownership of it.
 */
#include "native_handle.hpp"

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

namespace tembry {

void* native_handle(GLFWwindow* window) {
    return glfwGetWin32Window(window);
}

}  // namespace tembry
