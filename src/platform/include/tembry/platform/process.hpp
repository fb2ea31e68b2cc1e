// Starting other programs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tembry/core/error.hpp"
#include "tembry/platform/native.hpp"

namespace tembry::platform {

struct ProcessSpec {
    std::filesystem::path program;
    NativeArguments arguments;  // after the program name
    // Connect the program's error output to a pipe that the caller reads; otherwise it is
    // inherited like its standard input and output.
    bool pipe_error_output = false;
    // Variables set (a value) or removed (nothing) in the program's environment; everything else
    // is inherited.
    std::vector<std::pair<std::string, std::optional<NativeString>>> environment;
    // Look a program given without a folder up in the folders of PATH, as a shell would.
    bool search_path = false;
    // With pipe_error_output: the standard output goes into the same pipe, for programs that
    // report on their standard output what the caller shows only when they fail.
    bool output_into_error_pipe = false;
};

class ChildProcess {
  public:
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    bool has_error_output() const { return error_output_ >= 0; }
    // Reads the piped error output until the program closes it.
    Result<std::string> read_error_output();
    // The same, keeping only the last `keep_last` bytes of it: a program may write to its error
    // output for as long as it runs.
    Result<std::string> read_error_output(std::size_t keep_last);
    // Waits for the program to end and gives its exit code.
    Result<int> wait();
    // Lets the program run on unwatched; the system takes care of it when it ends. Nothing can
    // be asked of this object afterwards.
    void detach();

  private:
    friend Result<ChildProcess> start_process(const ProcessSpec& spec);
    ChildProcess(std::intptr_t process, std::intptr_t error_output)
        : process_(process), error_output_(error_output) {}
    std::intptr_t process_;
    std::intptr_t error_output_;  // -1 without a pipe
};

// Starts the program with the caller's working folder.
Result<ChildProcess> start_process(const ProcessSpec& spec);

// Ends this process at once with the exit code, once the standard streams are flushed: no static
// destructor, exit handler or library cleanup runs, so that threads still at work (a transfer in
// the TLS library) are not pulled from under them. Files and other handles close with the process.
[[noreturn]] void end_process(int exit_code);

}  // namespace tembry::platform
