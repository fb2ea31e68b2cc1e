/*
 * Answers questions about the running process from /proc, the arguments of main and getpid.
 */
#include <unistd.h>

#include "system_error.hpp"
#include "tembry/platform/program.hpp"

namespace tembry::platform {

Result<std::filesystem::path> running_program_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return fail(posix::errno_error(ec.value()));
    }
    return path;
}

NativeArguments program_arguments(int argc, char** argv) {
    NativeArguments arguments;
    // Starts at 1 because argv[0] is the program's name; an argc of 0 or 1 gives an empty list.
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return arguments;
}

unsigned long current_process_id() {
    return static_cast<unsigned long>(::getpid());
}

}  // namespace tembry::platform
