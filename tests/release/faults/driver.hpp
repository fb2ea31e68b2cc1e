// The update driver (update_driver_main.cpp) as a process of its own, for the tests that end it
// anywhere on its road, and what those tests look for in the folder it leaves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "system_error.hpp"  // windows.h as the backend includes it
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

#include "tembry/core/text.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/test/support.hpp"

namespace tembry::test {

// The driver's arguments are paths and addresses in UTF-8; its error output goes nowhere unless
// TEMBRY_DRIVER_STDERR is set (and its other output nowhere at all). Ended from outside with
// SIGKILL on POSIX and with TerminateProcess on Windows, where neither lets the program do anything
// more.
class Driver {
  public:
    explicit Driver(const std::vector<std::string>& arguments) {
        const auto program = programs_folder() / "update-driver";
        const bool quiet = std::getenv("TEMBRY_DRIVER_STDERR") == nullptr;
#ifdef _WIN32
        // Every argument quoted; none of them ends in a backslash or holds a quote.
        std::wstring command_line = L"\"" + program.wstring() + L".exe\"";
        for (const auto& argument : arguments) {
            command_line += L" \"" + utf8_path(argument).value_or("").wstring() + L"\"";
        }
        // The driver gets no console and inherits nothing but its output handles. Wine keeps a
        // killed driver in its server while its sockets wait there, and with it whatever it holds
        // of the test: a share in the test's console would keep the test's console host alive,
        // and with it the output pipe CTest waits on to end the test.
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        const platform::windows::UniqueHandle nowhere(
            ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &inherited, OPEN_EXISTING, 0, nullptr));
        platform::windows::UniqueHandle error_copy;
        if (!quiet) {
            HANDLE copy = nullptr;
            if (::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(STD_ERROR_HANDLE),
                                  ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
                error_copy.reset(copy);
            }
        }
        HANDLE handed_on[] = {nowhere.get(), error_copy.get()};
        SIZE_T list_size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
        std::vector<char> list(list_size);
        auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
        ::InitializeProcThreadAttributeList(attributes, 1, 0, &list_size);
        ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed_on,
                                    (error_copy ? 2 : 1) * sizeof(HANDLE), nullptr, nullptr);
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = nowhere.get();
        startup.StartupInfo.hStdOutput = nowhere.get();
        startup.StartupInfo.hStdError = error_copy ? error_copy.get() : nowhere.get();
        startup.lpAttributeList = attributes;
        PROCESS_INFORMATION started{};
        const BOOL made = ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                           DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                           nullptr, &startup.StartupInfo, &started);
        const DWORD start_error = ::GetLastError();
        ::DeleteProcThreadAttributeList(attributes);
        EXPECT_TRUE(made) << "cannot start " << program << ": error " << start_error;
        if (made) {
            ::CloseHandle(started.hThread);
            process_ = started.hProcess;
        }
#else
        std::vector<std::string> all{program.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& argument : all) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (quiet) {
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        }
        const int started =
            posix_spawn(&pid_, all[0].c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(started, 0) << program;
#endif
    }
    Driver(const std::filesystem::path& install, const std::string& service)
        : Driver(std::vector<std::string>{path_text(install), service}) {}
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    ~Driver() {
#ifdef _WIN32
        if (process_ != nullptr) {
            ::CloseHandle(process_);
        }
#endif
    }

    // The exit code, or -1 when the process was killed.
    int wait() {
        while (running()) {
#ifdef _WIN32
            ::WaitForSingleObject(process_, INFINITE);
#else
            int status = 0;
            if (waitpid(pid_, &status, 0) == pid_) {
                end(status);
            }
#endif
        }
        return code_;
    }
    void kill() {
#ifdef _WIN32
        ::TerminateProcess(process_, killed_code);
#else
        ::kill(pid_, SIGKILL);
#endif
    }
    // True while the process runs; once it has ended, wait() gives its code.
    bool running() {
        if (ended_) {
            return false;
        }
#ifdef _WIN32
        DWORD code = 0;
        if (process_ == nullptr || ::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
            ended_ = true;
            code_ =
                process_ != nullptr && ::GetExitCodeProcess(process_, &code) && code != killed_code
                    ? static_cast<int>(code)
                    : -1;
        }
#else
        int status = 0;
        if (pid_ <= 0) {
            ended_ = true;
        } else if (waitpid(pid_, &status, WNOHANG) == pid_) {
            end(status);
        }
#endif
        return !ended_;
    }

  private:
#ifdef _WIN32
    // The exit code TerminateProcess gives, which the driver itself never returns.
    static constexpr UINT killed_code = 0xDEAD;
    HANDLE process_ = nullptr;
#else
    void end(int status) {
        ended_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid_ = -1;
#endif
    bool ended_ = false;
    int code_ = -1;
};

inline std::optional<std::string> current_of(const std::filesystem::path& install) {
    auto current = read_current(install);
    if (!current) {
        return std::nullopt;
    }
    return *current;
}

// Under Wine a program's last removals may still be under way in the wineserver when its end is
// reported; a listing that meets one is made again.
inline std::vector<std::filesystem::path> temporary_files(const std::filesystem::path& install) {
    std::vector<std::filesystem::path> found;
    for (int attempt = 0; attempt < 20; ++attempt) {
        found.clear();
        std::error_code error;
        if (!std::filesystem::exists(install, error)) {
            return found;
        }
        for (std::filesystem::recursive_directory_iterator entry(install, error), end;
             !error && entry != end; entry.increment(error)) {
            if (entry->path().filename().string().starts_with(names::temporary_prefix)) {
                found.push_back(entry->path());
            }
        }
        if (!error) {
            return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "cannot list " << install;
    return found;
}

// The next start comes later: temporary files of the ended run are then old enough to be taken
// for leftovers rather than another launcher's write in progress.
inline void age_temporary_files(const std::filesystem::path& install) {
    for (const auto& leftover : temporary_files(install)) {
        std::filesystem::last_write_time(
            leftover, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    }
}

}  // namespace tembry::test
