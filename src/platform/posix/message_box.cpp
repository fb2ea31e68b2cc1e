/*
 * Reports an error on stderr, then passes it to a window function if one was registered. The
 * pointer is atomic, so it may be set and read from different threads.
 */
#include <atomic>
#include <cstdio>
#include <string>

#include "tembry/platform/message_box.hpp"

namespace tembry::platform {
namespace {

std::atomic<ErrorBoxWindow> error_box_window{nullptr};

}  // namespace

void set_error_box_window(ErrorBoxWindow window) {
    error_box_window.store(window);
}

void show_error_box(std::string_view caption, std::string_view text) {
    std::string out;
    out.append(caption).append("\n").append(text).append("\n");
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
    // Loaded once, so the pointer tested is the one called.
    if (const ErrorBoxWindow window = error_box_window.load()) {
        window(caption, text);
    }
}

}  // namespace tembry::platform
