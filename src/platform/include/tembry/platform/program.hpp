// The running program: its full path and its command line.
#pragma once

#include <filesystem>

#include "tembry/core/error.hpp"
#include "tembry/platform/native.hpp"

namespace tembry::platform {

// The full path of the running program file (Windows: GetModuleFileNameW; POSIX: /proc/self/exe).
Result<std::filesystem::path> running_program_path();

// The arguments after the program name, as raw operating-system strings in their order. On
// Windows the process's own command line is split the way the C runtime does; argc and argv are
// only used on POSIX.
NativeArguments program_arguments(int argc, char** argv);

// The id of the running process.
unsigned long current_process_id();

}  // namespace tembry::platform
