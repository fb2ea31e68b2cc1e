#include <cstdio>
#include <string>

#include "tembry/platform/message_box.hpp"

namespace tembry::platform {

void show_error_box(std::string_view caption, std::string_view text) {
    std::string out;
    out.append(caption).append("\n").append(text).append("\n");
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

}  // namespace tembry::platform
