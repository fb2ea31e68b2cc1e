/*
 * Resolves, lists, removes, creates and reads files and folders through Win32 calls, giving system
 * failures back as error values. Removals run inside retry_while_busy, and their two public forms
 * differ only in whether a busy file is waited for. A File owns one handle from open_for_reading
 * until its destructor closes it, and a move passes that ownership on. Whole-file reads end in the
 * loop of read_up_to, while read_some makes a single system call.
 */
#include <algorithm>

#include "busy_retry.hpp"
#include "folder_search.hpp"
#include "long_path.hpp"
#include "system_error.hpp"
#include "tembry/platform/files.hpp"

namespace tembry::platform {

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    // The system resolves every link and junction on the way to the opened file or folder; the
    // handle's final path is then the canonical one, in the spelling stored on disk.
    windows::UniqueHandle handle(
        ::CreateFileW(windows::system_path(path).c_str(), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) {
        return fail(windows::last_error());
    }
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(handle.get(), buffer.data(),
                                                    static_cast<DWORD>(buffer.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) {
            return fail(windows::last_error());
        }
        // A result that does not fit is the size needed, never below the buffer's: a path of 300
        // characters gives 301 for the first 260, then 300 against a buffer of 301, which ends the
        // loop.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(windows::without_long_path_prefix(std::move(buffer)));
        }
        buffer.resize(n);  // the size needed, terminator included
    }
}

Result<std::vector<NativeString>> list_folder(const std::filesystem::path& folder) {
    std::vector<NativeString> names;
    auto matched = windows::for_each_entry(folder, [&](const WIN32_FIND_DATAW& data) -> Status {
        names.emplace_back(data.cFileName);
        return Status{};
    });
    if (!matched) {
        return fail(std::move(matched.error()));
    }
    // An ordinary empty folder still matches "." and "..", so it comes here as true with no names
    // and skips this check.
    if (!*matched) {
        // An empty drive root matches nothing; a missing folder is a not-found error of its own.
        const DWORD attributes = ::GetFileAttributesW(windows::system_path(folder).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return fail(windows::code_error(ERROR_FILE_NOT_FOUND));
        }
    }
    return names;
}

namespace {

// The attributes are read once, before the first try. When they cannot be read, as for a missing
// file, DeleteFileW runs anyway and its own error is what the caller gets.
Status remove_one_file(const std::filesystem::path& path, windows::WhenBusy when_busy) {
    const std::wstring name = windows::system_path(path);
    // A symbolic link or junction to a folder is removed as a folder, which removes the link alone;
    // DeleteFileW would refuse it with error 5 on every try.
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    const bool folder_link = attributes != INVALID_FILE_ATTRIBUTES &&
                             (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                             (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (folder_link) {
        return windows::retry_while_busy(when_busy,
                                         [&] { return ::RemoveDirectoryW(name.c_str()); });
    }
    // DeleteFileW refuses a folder, or a read-only file, with error 5, the kind callers expect for
    // "not ours to remove"; neither passes with time.
    return windows::retry_while_busy(
        when_busy, [&] { return ::DeleteFileW(name.c_str()); },
        [&](DWORD code) {
            // Error 5 on a read-only file ends the tries at once, while error 32 on the same file
            // is still tried again under WhenBusy::retry.
            return code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
                   (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
        });
}

}  // namespace

Status remove_file(const std::filesystem::path& path) {
    return remove_one_file(path, windows::WhenBusy::retry);
}

Status remove_file_without_waiting(const std::filesystem::path& path) {
    return remove_one_file(path, windows::WhenBusy::fail);
}

// Tries the deepest folder first and climbs only on ERROR_PATH_NOT_FOUND: for one\two\three where
// only "one" exists, "three" fails, the nested call makes "two", and "three" is tried again. A
// folder already there is success, a file in its place an error.
Status create_folders(const std::filesystem::path& path) {
    const std::wstring name = windows::system_path(path);
    if (::CreateDirectoryW(name.c_str(), nullptr)) {
        return {};
    }
    const DWORD err = ::GetLastError();
    if (err == ERROR_ALREADY_EXISTS) {
        const DWORD attributes = ::GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return {};
        }
        return fail(windows::code_error(err));
    }
    if (err != ERROR_PATH_NOT_FOUND) {
        return fail(windows::code_error(err));
    }
    const std::filesystem::path parent = path.parent_path();
    // Ends the climb: a relative name of one part has an empty parent, and a root is its own
    // parent.
    if (parent.empty() || parent == path) {
        return fail(windows::code_error(err));
    }
    if (auto made = create_folders(parent); !made) {
        return made;
    }
    // Another process may have made the folder since the first try, so ERROR_ALREADY_EXISTS is
    // accepted.
    if (!::CreateDirectoryW(name.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return fail(windows::last_error());
    }
    return {};
}

Result<File> File::open_for_reading(const std::filesystem::path& path) {
    auto handle = windows::open_shared(path, GENERIC_READ, OPEN_EXISTING);
    if (!handle) {
        return fail(std::move(handle.error()));
    }
    return File(*handle);
}

// -1 marks a File without a handle, so the moved-from object's destructor closes nothing and the
// handle is closed once.
File::File(File&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) {
            ::CloseHandle(windows::as_handle(handle_));
        }
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

File::~File() {
    if (handle_ != -1) {
        ::CloseHandle(windows::as_handle(handle_));
    }
}

// Reaching the limit is not an error, so a result of exactly `limit` bytes does not tell whether
// more follows. Bytes read before an error are dropped.
Result<std::string> File::read_up_to(std::size_t limit) {
    std::string out;
    char buffer[65536];
    while (out.size() < limit) {
        // With a limit of 100000 the first request is 65536 bytes and, once that is filled, the
        // next 34464.
        const auto want = static_cast<DWORD>(std::min(sizeof buffer, limit - out.size()));
        DWORD n = 0;
        if (!::ReadFile(windows::as_handle(handle_), buffer, want, &n, nullptr)) {
            const DWORD err = ::GetLastError();
            // A pipe whose writer has closed reports ERROR_BROKEN_PIPE, which is the end of the
            // data and keeps what was read.
            if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) {
                break;
            }
            return fail(windows::code_error(err));
        }
        if (n == 0) {
            break;
        }
        out.append(buffer, n);
    }
    return out;
}

// Fewer bytes than asked for is normal, so callers go on until 0, which means the end unless the
// buffer was empty.
Result<std::size_t> File::read_some(std::span<std::uint8_t> buffer) {
    // ReadFile counts in 32 bits; a larger buffer is filled in part, as a short read may be.
    const auto want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(windows::as_handle(handle_), buffer.data(), want, &n, nullptr)) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) {
            return 0;
        }
        return fail(windows::code_error(err));
    }
    return static_cast<std::size_t>(n);
}

Result<std::string> File::read_to_end() {
    return read_up_to(static_cast<std::size_t>(-1));
}

Result<std::string> read_file(const std::filesystem::path& path) {
    auto file = File::open_for_reading(path);
    if (!file) {
        return fail(std::move(file.error()));
    }
    return file->read_to_end();
}

}  // namespace tembry::platform
