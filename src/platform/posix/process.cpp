/*
 * Starts child programs with posix_spawn, optionally piping their error output back, and collects
 * their exit codes. start_process hands the process id and the pipe's read end to a move-only
 * ChildProcess, which owns the pipe from then on. A caller that pipes output should drain it with
 * read_error_output before wait, since a child blocked on a full pipe never exits. The destructor
 * closes the pipe without waiting for the child, so wait or detach has to be called for its exit
 * status to be collected.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <thread>

#include "system_error.hpp"
#include "tembry/platform/process.hpp"

extern char** environ;

namespace tembry::platform {
namespace {

void close_fd(std::intptr_t& fd) {
    if (fd >= 0) {
        ::close(static_cast<int>(fd));
        fd = -1;
    }
}

// The caller's environment with the spec's changes applied, as "NAME=value" strings.
std::vector<std::string> environment_for(const ProcessSpec& spec) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) {
            // Splitting at the first '=' keeps later ones in the value: "A=b=c" gives A and "b=c".
            // For a name listed twice, emplace keeps the first entry.
            vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
        }
    }
    for (const auto& [name, value] : spec.environment) {
        // An empty optional removes the variable, whereas an empty string sets it to nothing.
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) {
        out.push_back(name + "=" + value);
    }
    return out;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(other.process_), error_output_(other.error_output_) {
    other.process_ = -1;
    other.error_output_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        close_fd(error_output_);
        process_ = other.process_;
        error_output_ = other.error_output_;
        other.process_ = -1;
        other.error_output_ = -1;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    close_fd(error_output_);
}

Result<std::string> ChildProcess::read_error_output() {
    return read_error_output(std::string::npos);
}

// Reads until each copy of the pipe's write end is closed, including those inherited by the
// child's own children. Success closes the pipe, so a second call fails; after an error it stays
// open until the object lets go of it.
Result<std::string> ChildProcess::read_error_output(std::size_t keep_last) {
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(error_output_), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(posix::last_error());
        }
        if (n == 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
        // Cut only once twice the tail has gathered, so that each byte is moved about once.
        if (out.size() / 2 > keep_last) {
            out.erase(0, out.size() - keep_last);
        }
    }
    if (out.size() > keep_last) {
        out.erase(0, out.size() - keep_last);
    }
    close_fd(error_output_);
    return out;
}

// Without WUNTRACED, waitpid reports only children that have ended, so a status that is no normal
// exit means a signal: SIGKILL, number 9, gives 137.
Result<int> ChildProcess::wait() {
    int status = 0;
    while (::waitpid(static_cast<pid_t>(process_), &status, 0) < 0) {
        if (errno != EINTR) {
            return fail(posix::last_error());
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // A program killed by a signal ends the way a shell reports it.
    return 128 + WTERMSIG(status);
}

void ChildProcess::detach() {
    close_fd(error_output_);
    const auto pid = static_cast<pid_t>(std::exchange(process_, -1));
    // A pid of -1 would make waitpid collect any child of this process. The thread captures the
    // number by value, so this object may be destroyed first.
    if (pid > 0) {
        // Someone has to collect the exit status, or the ended program stays behind as a zombie
        // for as long as this process runs.
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
}

Result<ChildProcess> start_process(const ProcessSpec& spec) {
    int pipe_fds[2] = {-1, -1};
    if (spec.pipe_error_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return fail(posix::last_error());
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (spec.pipe_error_output) {
        // The pipe's own descriptors close on exec, while the copies made by dup2 stay open in the
        // child.
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
        if (spec.output_into_error_pipe) {
            posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        }
    }

    const std::string program = spec.program.native();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : spec.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> env = environment_for(spec);
    std::vector<char*> envp;
    // envp points into the strings of env, so env must stay unchanged until the spawn call
    // returns.
    for (auto& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc =
        spec.search_path
            ? ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data())
            : ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or reading the pipe would never come to an end.
    if (spec.pipe_error_output) {
        ::close(pipe_fds[1]);
    }
    if (rc != 0) {
        if (spec.pipe_error_output) {
            ::close(pipe_fds[0]);
        }
        // posix_spawn returns its error number instead of setting errno, so last_error would be
        // wrong here.
        return fail(posix::errno_error(rc));
    }
    return ChildProcess(pid, spec.pipe_error_output ? pipe_fds[0] : -1);
}

void end_process(int exit_code) {
    // _exit writes out no buffers, so both the C++ streams and the C ones are flushed first.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // _exit skips atexit handlers and static destructors; the other threads end with the process.
    ::_exit(exit_code);
}

}  // namespace tembry::platform
