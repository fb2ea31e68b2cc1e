// Files and folders. Every failure is a system error whose kind tells "not found", "access denied"
// (Windows error 5) and "in use" (Windows error 32) apart; callers add their own context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tembry/core/error.hpp"
#include "tembry/platform/native.hpp"

namespace tembry::platform {

// The canonical absolute path, every link followed. A missing path is a not_found error.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// The names of a folder's entries, "." and ".." left out, in no particular order.
Result<std::vector<NativeString>> list_folder(const std::filesystem::path& folder);

// Removes one file or link (never a folder): a symbolic link or junction to a folder goes itself,
// never what it points to. A file that another program holds open for a moment (on Windows a virus
// scanner, the search indexer or a backup tool: errors 5, 32 and 33) is tried again for up to about
// 2 seconds before the error is given, as renames and folder removals are.
Status remove_file(const std::filesystem::path& path);

// The same, but a busy file gives its error at once: for callers that take the refusal itself as
// the answer (a program still running from the file). POSIX never refuses for that reason.
Status remove_file_without_waiting(const std::filesystem::path& path);

// Creates a folder and its missing parents; an existing folder is fine.
Status create_folders(const std::filesystem::path& path);

// An open file, closed when the object goes.
class File {
  public:
    static Result<File> open_for_reading(const std::filesystem::path& path);

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Reads until `limit` bytes are read or the file ends.
    Result<std::string> read_up_to(std::size_t limit);
    // Reads to the end.
    Result<std::string> read_to_end();
    // Reads what comes next into the buffer, at most its size; 0 bytes at the end of the file
    // (Windows ReadFile; POSIX read).
    Result<std::size_t> read_some(std::span<std::uint8_t> buffer);

    // The platform's handle (a file descriptor or a HANDLE), for the platform's own use.
    std::intptr_t native_handle() const { return handle_; }

  private:
    explicit File(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

// The whole content of a file.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace tembry::platform
