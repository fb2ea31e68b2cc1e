// Windows error codes as errors of the kinds that portable code decides on, the UTF-8 and UTF-16
// conversions at the edge of the wide system calls, an owner for kernel handles and the shared
// opening of files.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "long_path.hpp"
#include "tembry/core/error.hpp"

namespace tembry::platform::windows {

// Error 4551: an application control policy (Smart App Control, WDAC) refused the program.
inline constexpr DWORD error_blocked_by_policy = 4551;

inline ErrorKind kind_of_code(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_DIRECTORY:  // a file where a folder was expected, as ENOTDIR on POSIX
        case ERROR_NOT_FOUND:
            return ErrorKind::not_found;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_PRIVILEGE_NOT_HELD:
            return ErrorKind::access_denied;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_BUSY:
            return ErrorKind::in_use;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return ErrorKind::already_exists;
        case error_blocked_by_policy:
            return ErrorKind::blocked_by_policy;
        case ERROR_TIMEOUT:
        case WAIT_TIMEOUT:
            return ErrorKind::timed_out;
        default:
            return ErrorKind::other;
    }
}

// UTF-16 from the system as UTF-8; unpaired surrogates become U+FFFD.
inline std::string to_utf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
    return out;
}

// UTF-8 as UTF-16 for the system; invalid sequences become U+FFFD.
inline std::wstring to_wide(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// The system's own text for the code, without the line break it ends with.
inline std::string system_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        return "Windows error " + std::to_string(code);
    }
    std::wstring_view text(buffer, length);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.remove_suffix(1);
    }
    std::string out = to_utf8(text);
    ::LocalFree(buffer);
    return out;
}

inline Error code_error(DWORD code) {
    return Error::system(kind_of_code(code), static_cast<int>(code), system_text(code));
}

inline Error last_error() {
    return code_error(::GetLastError());
}

// A kernel handle, closed when the owner goes.
class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE h = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return h;
    }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (*this) {
            ::CloseHandle(handle_);
        }
        handle_ = handle;
    }

  private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Opens a file that others may go on reading, writing, renaming and deleting while it is open, as
// on POSIX; the handle's value for the portable owner types.
inline Result<std::intptr_t> open_shared(const std::filesystem::path& path, DWORD access,
                                         DWORD disposition) {
    HANDLE handle = ::CreateFileW(system_path(path).c_str(), access,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return fail(last_error());
    }
    return reinterpret_cast<std::intptr_t>(handle);
}

inline HANDLE as_handle(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}
inline std::intptr_t as_value(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

}  // namespace tembry::platform::windows
