// errno values as errors of the kinds that portable code decides on.
#pragma once

#include <cerrno>
#include <cstring>

#include "tembry/core/error.hpp"

namespace tembry::platform::posix {

inline ErrorKind kind_of_errno(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return ErrorKind::not_found;
        case EACCES:
        case EPERM:
        case EROFS:
            return ErrorKind::access_denied;
        case EBUSY:
        case ETXTBSY:
            return ErrorKind::in_use;
        case EEXIST:
            return ErrorKind::already_exists;
        case EWOULDBLOCK:
            return ErrorKind::would_block;
        case ETIMEDOUT:
            return ErrorKind::timed_out;
        default:
            return ErrorKind::other;
    }
}

inline Error errno_error(int err) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    const char* text = strerror_r(err, buffer, sizeof buffer);
    return Error::system(kind_of_errno(err), err, text);
}

inline Error last_error() {
    return errno_error(errno);
}

}  // namespace tembry::platform::posix
