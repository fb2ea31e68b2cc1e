// A stand-in for the client program tembry-gui.exe: everything the launcher relies on and nothing
// more. While it runs it holds the exclusive lock on release.lock in its own folder. What it does
// is chosen through its environment:
//   TEMBRY_STAND_IN_STDERR       text written to the error output as it is
//   TEMBRY_STAND_IN_STDERR_FILE  a file whose bytes are written to the error output
//   TEMBRY_STAND_IN_SLEEP_MS     milliseconds to wait, holding the lock, before ending
//   TEMBRY_STAND_IN_EXIT_CODE    the exit code (0 when unset)
//   TEMBRY_STAND_IN_RECORD       a file to write the arguments into exactly as the system gave them
//                                (bytes on POSIX, UTF-16LE code units on Windows), each followed
//                                by a NUL unit
//   TEMBRY_STAND_IN_READY        a file created once the lock is held
//   TEMBRY_STAND_IN_HOLD_UNTIL   a file whose appearance the program waits for, holding the lock,
//                                before ending (after the sleep, if both are given)
//   TEMBRY_STAND_IN_STARTED      a file to write the moment the program started into: nanoseconds
//                                of the system clock since 1970, in decimal (for benchmarks that
//                                time a start up to the client)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "tembry/core/text.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/lock.hpp"
#include "tembry/platform/program.hpp"

namespace {

const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

bool write_file(const char* path, const std::string& bytes) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tembry;
    // Taken before anything else, so that it is as close to the start as the program can see.
    const auto started = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
#ifdef _WIN32
    // The error output carries the bytes it is given: no line feed becomes CR LF on the way.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    auto program = platform::running_program_path();
    if (!program) {
        std::fprintf(stderr, "stand-in client: %s\n", program.error().to_string().c_str());
        return 2;
    }
    const auto lock_path = program->parent_path() / names::release_lock;
    auto lock = platform::FileLock::open(lock_path);
    if (!lock || !lock->lock()) {
        std::fprintf(stderr, "stand-in client: cannot lock %s\n", path_text(lock_path).c_str());
        return 2;
    }
    if (const char* file = variable("TEMBRY_STAND_IN_STARTED")) {
        write_file(file, std::to_string(started) + "\n");
    }
    if (const char* ready = variable("TEMBRY_STAND_IN_READY")) {
        write_file(ready, "");
    }

    const auto arguments = platform::program_arguments(argc, argv);
    if (const char* record = variable("TEMBRY_STAND_IN_RECORD")) {
        std::string bytes;
        for (const auto& argument : arguments) {
            const auto* units = reinterpret_cast<const char*>(argument.c_str());
            bytes.append(units, (argument.size() + 1) * sizeof(argument[0]));
        }
        write_file(record, bytes);
    }
    if (arguments.size() >= 2 && arguments[0] == std::filesystem::path("--release").native()) {
        std::printf("Tembry Developer stand-in client, release %s\n",
                    path_text(arguments[1]).c_str());
        std::fflush(stdout);
    }
    if (const char* text = variable("TEMBRY_STAND_IN_STDERR")) {
        std::fputs(text, stderr);
    }
    if (const char* file = variable("TEMBRY_STAND_IN_STDERR_FILE")) {
        if (auto bytes = platform::read_file(file)) {
            std::fwrite(bytes->data(), 1, bytes->size(), stderr);
        }
    }
    std::fflush(stderr);
    if (const char* ms = variable("TEMBRY_STAND_IN_SLEEP_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms)));
    }
    if (const char* until = variable("TEMBRY_STAND_IN_HOLD_UNTIL")) {
        while (!std::filesystem::exists(std::filesystem::path(until))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    const char* code = variable("TEMBRY_STAND_IN_EXIT_CODE");
    return code != nullptr ? std::atoi(code) : 0;
}
