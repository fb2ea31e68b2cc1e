/*
 * Gives a null handle for every window, without looking at it.
 */
#include "native_handle.hpp"

namespace tembry {

void* native_handle(GLFWwindow*) {
    return nullptr;
}

}  // namespace tembry
