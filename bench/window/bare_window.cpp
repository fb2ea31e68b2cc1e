// The floor of the launcher window's start: a bare GLFW window with an OpenGL 3 context of the
// same size and hints, cleared and swapped once. bench/launcher-window runs it beside the
// launcher window and prints the launcher's first frame as a multiple of this one.
//   tembry_bare_window_bench
// TEMBRY_BENCH_START_NS, when set, is the moment the process was started, in nanoseconds of the
// system clock (the script takes it just before it starts the program).
#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "since_start.hpp"
#include "tembry/theme/theme.hpp"

int main() {
    if (glfwInit() != GLFW_TRUE) {
        std::fprintf(stderr, "tembry_bare_window_bench: the window system cannot start\n");
        return 1;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(static_cast<int>(tembry::theme::size::window_width),
                                          static_cast<int>(tembry::theme::size::window_height),
                                          "bare", nullptr, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "tembry_bare_window_bench: the window cannot be created\n");
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Taken where the launcher's frame hook takes them: the frame drawn, before it is shown.
    const double first_frame_ms = since_start_ms();
    const double first_frame_cpu_ms = 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
    glfwShowWindow(window);
    glfwSwapBuffers(window);
    std::printf("first_frame_ms %.1f\n", first_frame_ms);
    std::printf("first_frame_cpu_ms %.1f\n", first_frame_cpu_ms);
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
