/*
 * Lists folders, removes files, creates folders and reads files through POSIX calls. File owns one
 * descriptor, with -1 for none, and closes it when it goes. Its whole-file reads go through
 * read_up_to, while read_some hands single reads to the caller. Reads interrupted by a signal are
 * repeated and other failures become errors.
 */
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "system_error.hpp"
#include "tembry/platform/files.hpp"

namespace tembry::platform {

// realpath follows links and needs the whole path to exist. Given a null buffer it allocates the
// result with malloc, hence the free deleter.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) {
        return fail(posix::last_error());
    }
    return std::filesystem::path(resolved.get());
}

// Gives bare names without the folder's path, in the order readdir returns them, which is not
// sorted.
Result<std::vector<NativeString>> list_folder(const std::filesystem::path& folder) {
    struct CloseDir {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
    if (!dir) {
        return fail(posix::last_error());
    }
    std::vector<NativeString> names;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared before each call so that an older value is not taken for a failure.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return fail(posix::last_error());
            }
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    return names;
}

Status remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) {
        const int err = errno;
        // A folder is not a file to remove: Windows' DeleteFileW refuses it as access denied, and
        // so does this call, so that callers see the same kind on both platforms.
        if (err == EISDIR) {
            return fail(Error::system(ErrorKind::access_denied, err, "Is a directory"));
        }
        return fail(posix::errno_error(err));
    }
    return {};
}

// unlink has no waiting to leave out, so this is the plain removal.
Status remove_file_without_waiting(const std::filesystem::path& path) {
    return remove_file(path);
}

Status create_folders(const std::filesystem::path& path) {
    std::error_code ec;
    // Folders that already exist are not an error.
    std::filesystem::create_directories(path, ec);
    if (ec) {
        return fail(posix::errno_error(ec.value()));
    }
    return {};
}

Result<File> File::open_for_reading(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(posix::last_error());
    }
    // Opening a folder read-only succeeds on POSIX and only a later read would fail, so a folder
    // is refused here.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail(posix::errno_error(EISDIR));
    }
    return File(fd);
}

File::File(File&& other) noexcept : handle_(other.handle_) {
    // The source gives up the descriptor, so that only one object closes it.
    other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) {
            ::close(static_cast<int>(handle_));
        }
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

File::~File() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

// Stops at the limit or at the end of the file, and a longer file is cut without an error. After a
// read error the bytes gathered so far are dropped.
Result<std::string> File::read_up_to(std::size_t limit) {
    std::string out;
    char buffer[65536];
    while (out.size() < limit) {
        // A limit of 100000 asks for at most 65536 bytes, then 34464 if that read was full. A
        // short read just leads to another round.
        const std::size_t want = std::min(sizeof buffer, limit - out.size());
        const ssize_t n = ::read(static_cast<int>(handle_), buffer, want);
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
    }
    return out;
}

// One successful read, which may fill only part of the buffer; 0 means the end of the file, or an
// empty buffer.
Result<std::size_t> File::read_some(std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            return fail(posix::last_error());
        }
    }
}

Result<std::string> File::read_to_end() {
    // The largest size_t serves as the limit, so in practice the end of the file ends the loop.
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
