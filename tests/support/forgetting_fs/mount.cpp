/*
 * Runs the forgetting-fs program as a child process on a folder and talks to it through one
 * control file at the root of the mount. The constructor spawns the child and waits for that file
 * to appear, which is the sign that the mount is up. Commands are then written to the file and the
 * status is read back from it, until the destructor ends the child and collects its exit status.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tembry/test/forgetting_fs.hpp"
#include "tembry/test/support.hpp"

extern char** environ;

namespace tembry::test {

namespace {

constexpr const char* control_name = ".forgetting-fs";

}  // namespace

bool ForgettingFs::available() {
    return ::access("/dev/fuse", R_OK | W_OK) == 0;
}

ForgettingFs::ForgettingFs(std::filesystem::path mountpoint) : root_(std::move(mountpoint)) {
    std::filesystem::create_directories(root_);
    const std::string program = (programs_folder() / "forgetting-fs").string();
    std::vector<std::string> arguments{program, root_.string()};
    std::vector<char*> argv;
    // argv points into these strings, so arguments must stay unchanged until the spawn is done.
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const int started = posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (started != 0) {
        // Keeps the destructor away from kill, where -1 would mean every process this user may
        // signal.
        pid_ = -1;
        ADD_FAILURE() << "cannot start " << program;
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(root_ / control_name)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the forgetting file system did not mount on " << root_;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ForgettingFs::~ForgettingFs() {
    if (pid_ <= 0) {
        return;
    }
    // libfuse unmounts on SIGTERM before it exits.
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

void ForgettingFs::command(const std::string& text) const {
    std::ofstream control(root_ / control_name, std::ios::binary);
    control << text << '\n';
    // Closing flushes the text, so a failed write shows in the stream before the check.
    control.close();
    ASSERT_TRUE(control) << "the forgetting file system refused " << text;
}

ForgettingFs::Status ForgettingFs::status() const {
    std::ifstream control(root_ / control_name, std::ios::binary);
    Status status;
    std::string word;
    while (control >> word) {
        if (word == "operations") {
            control >> status.operations;
        } else if (word == "stopped") {
            int stopped = 0;
            control >> stopped;
            status.stopped = stopped != 0;
        } else if (word == "log") {
            // The log is the rest of the line, blanks included: "log a b" gives "a b".
            std::getline(control, status.log);
            if (!status.log.empty() && status.log.front() == ' ') {
                status.log.erase(0, 1);
            }
        }
    }
    return status;
}

}  // namespace tembry::test
