// The forgetting file system (tests/support/forgetting_fs) mounted for one test: a folder whose
// files forget, on a power cut, whatever was not flushed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tembry::test {

class ForgettingFs {
  public:
    // What the file system counted since the last sync or cut.
    struct Status {
        std::uint64_t operations = 0;
        bool stopped = false;
        // One letter per changing operation, in order (see forgetting_fs.cpp).
        std::string log;
    };

    // Mounts it on `mountpoint` (created when missing); fails the test when it cannot.
    explicit ForgettingFs(std::filesystem::path mountpoint);
    ~ForgettingFs();
    ForgettingFs(const ForgettingFs&) = delete;
    ForgettingFs& operator=(const ForgettingFs&) = delete;

    // Whether this machine can mount it at all (/dev/fuse usable).
    static bool available();

    const std::filesystem::path& root() const { return root_; }

    // Everything durable, counting from 0.
    void sync() { command("sync"); }
    // The process making the operation after the next `count` changing ones is killed, and every
    // change fails until the cut.
    void stop_after(std::uint64_t count) { command("stop-after " + std::to_string(count)); }
    // The power cut, with the model's open choices taken from `seed`.
    void cut(std::uint64_t seed) { command("cut " + std::to_string(seed)); }

    // When a rename between two folders becomes durable: once either folder is flushed (the
    // default), or only once both are, with no order kept between it and the folders' other
    // changes until then.
    enum class RenameRule { either_folder, both_folders };
    void set_rename_rule(RenameRule rule) {
        command(rule == RenameRule::both_folders ? "renames both" : "renames either");
    }
    // A killed run, with the power on: the process making the first changing operation once
    // `path` (from the root) exists is killed, and that operation fails.
    void kill_when_exists(const std::string& path) { command("kill-when-exists " + path); }
    // The folder flush after the next `count` ones fails with EIO and makes nothing durable.
    void fail_folder_flush(std::uint64_t count) {
        command("fail-folder-flush " + std::to_string(count));
    }
    Status status() const;

  private:
    void command(const std::string& text) const;

    std::filesystem::path root_;
    int pid_ = -1;
};

}  // namespace tembry::test
