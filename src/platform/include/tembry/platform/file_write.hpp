// Writing files that must reach the disk whole: files created anew, written and flushed, then
// renamed over their target. Every failure is a system error whose kind tells "already exists",
// "not found", "access denied" and "in use" apart; callers add their own context.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "tembry/core/error.hpp"

namespace tembry::platform {

// A file created for writing; closed when the object goes.
class NewFile {
  public:
    // Creates the file, which must not exist yet (an existing name is an already_exists error).
    // It is open for writing and shared for reading, writing and deletion (Windows CreateFileW
    // with CREATE_NEW; POSIX open with O_CREAT | O_EXCL).
    static Result<NewFile> create(const std::filesystem::path& path);

    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    // Writes every byte; a write that makes no progress is an error.
    Status write_all(std::span<const std::uint8_t> bytes);
    // Flushes the file's data to the disk (Windows FlushFileBuffers; POSIX fsync).
    Status flush();
    // Closes the file now, reporting what closing reports.
    Status close();

  private:
    explicit NewFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

// Renames a file onto the target name, replacing an existing target file in one step (Windows
// MoveFileExW with MOVEFILE_REPLACE_EXISTING; POSIX rename).
Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes the data of an existing file, written earlier by anyone, to the disk (Windows
// FlushFileBuffers on a handle opened for writing; POSIX fsync).
Status flush_file(const std::filesystem::path& path);

// Asks the system to start writing a file just written to the disk, and returns without waiting:
// a later flush_file then finds most of it done, so the disk works while the caller does other
// things. Only a hint, which changes no contents and whose failures are dropped (Linux
// sync_file_range; nothing elsewhere: Windows' cache writes changed pages by itself).
void start_writing_back(const std::filesystem::path& path);

// Makes the folder's entries, such as a file just renamed into it, survive a power cut. POSIX
// file systems need the folder itself flushed (fsync); Windows records a rename in the file
// system's journal and has nothing to do here.
Status flush_folder(const std::filesystem::path& folder);

}  // namespace tembry::platform
