// Whole-file exclusive locks shared between processes (Windows LockFileEx; POSIX flock). The lock
// file is never written; the lock is held exactly as long as the FileLock object lives.
#pragma once

#include <cstdint>
#include <filesystem>

#include "tembry/core/error.hpp"

namespace tembry::platform {

class FileLock {
  public:
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Opens the lock file for reading and writing, creating it if missing and never truncating
    // it, shared for reading, writing and deletion. The file's folder must exist.
    static Result<FileLock> open(const std::filesystem::path& path);
    // Opens an existing lock file for reading only, never creating it (a missing file is a
    // not_found error), shared like `open`: for testing whether another process holds a lock
    // without leaving a file behind.
    static Result<FileLock> open_existing(const std::filesystem::path& path);

    // Takes the exclusive lock, waiting as long as another handle holds it.
    Status lock();
    // Takes the exclusive lock only if no other handle holds it; a held lock is a would_block
    // error.
    Status try_lock();

  private:
    explicit FileLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

}  // namespace tembry::platform
