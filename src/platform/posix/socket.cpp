/*
 * TCP over IPv4 that stays on this machine: both the listener and outgoing connections use the
 * loopback address. TcpListener and TcpConnection each own one descriptor, kept in handle_, with
 * -1 meaning none; moving transfers it, and close may be called repeatedly. A server goes from
 * listen_on_loopback to accept, a client calls connect_to_loopback, and both end up with the same
 * TcpConnection type. Calls interrupted by a signal while reading, polling, sending or accepting
 * are repeated, and other failures come back as errors built from errno.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "system_error.hpp"
#include "tembry/platform/socket.hpp"

namespace tembry::platform {
namespace {

int fd_of(std::intptr_t handle) {
    return static_cast<int>(handle);
}

void close_handle(std::intptr_t& handle) {
    if (handle >= 0) {
        ::close(fd_of(handle));
        handle = -1;
    }
}

Status set_nonblocking_fd(int fd, bool nonblocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return fail(posix::last_error());
    }
    // Only the one flag is changed and the others are written back as read; the second fcntl is
    // skipped when nothing would change.
    const int wanted = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) != 0) {
        return fail(posix::last_error());
    }
    return {};
}

// Splits the limit into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs. A limit of
// zero means no time limit to the socket, not an immediate timeout.
Status set_time_limit(int fd, int option, std::chrono::milliseconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) {
        return fail(posix::last_error());
    }
    return {};
}

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go into the structure in network byte order.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
        close_handle(handle_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

TcpConnection::~TcpConnection() {
    close_handle(handle_);
}

void TcpConnection::close() {
    close_handle(handle_);
}

Status TcpConnection::set_nonblocking(bool nonblocking) {
    return set_nonblocking_fd(fd_of(handle_), nonblocking);
}

Status TcpConnection::set_read_timeout(std::chrono::milliseconds limit) {
    return set_time_limit(fd_of(handle_), SO_RCVTIMEO, limit);
}

Status TcpConnection::set_write_timeout(std::chrono::milliseconds limit) {
    return set_time_limit(fd_of(handle_), SO_SNDTIMEO, limit);
}

// Returns after one successful recv, which may give fewer bytes than out holds. Zero for a
// non-empty buffer means the peer has finished sending. When the limit from set_read_timeout runs
// out, errno is EAGAIN, so the error's kind is would_block, not timed_out.
Result<std::size_t> TcpConnection::read(std::span<char> out) {
    for (;;) {
        const ssize_t n = ::recv(fd_of(handle_), out.data(), out.size(), 0);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            return fail(posix::last_error());
        }
    }
}

// False means the limit passed with nothing to read. A limit of zero checks and returns at once,
// and a negative one waits without end.
Result<bool> TcpConnection::wait_readable(std::chrono::milliseconds limit) {
    pollfd entry{.fd = fd_of(handle_), .events = POLLIN, .revents = 0};
    for (;;) {
        const int n = ::poll(&entry, 1, static_cast<int>(limit.count()));
        if (n >= 0) {
            // An error or hang-up shows as readable too: the read then reports it.
            return n > 0;
        }
        if (errno != EINTR) {
            return fail(posix::last_error());
        }
    }
}

// send may take only part of the bytes, so the view shrinks until it is empty. After an error some
// bytes may already have been sent, so repeating the whole call could send them twice.
Status TcpConnection::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a peer that has gone is an error here, not a SIGPIPE for the process.
        const ssize_t n = ::send(fd_of(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(posix::last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Ends only the sending direction: the peer sees the end of the stream, while its answer can still
// be read.
Status TcpConnection::shutdown_write() {
    if (::shutdown(fd_of(handle_), SHUT_WR) != 0) {
        return fail(posix::last_error());
    }
    return {};
}

TcpListener::TcpListener(TcpListener&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
    if (this != &other) {
        close_handle(handle_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

TcpListener::~TcpListener() {
    close_handle(handle_);
}

void TcpListener::close() {
    close_handle(handle_);
}

Result<TcpListener> TcpListener::listen_on_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return fail(posix::last_error());
    }
    // The listener owns the descriptor from here, so the early return below closes it.
    TcpListener listener(fd);
    const sockaddr_in address = loopback_address(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        return fail(posix::last_error());
    }
    return listener;
}

Status TcpListener::set_nonblocking(bool nonblocking) {
    return set_nonblocking_fd(fd_of(handle_), nonblocking);
}

// Needed after listening on port 0, where the system picks a free port.
Result<std::uint16_t> TcpListener::local_port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_of(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return fail(posix::last_error());
    }
    return ntohs(address.sin_port);
}

Result<TcpConnection> TcpListener::accept() {
    for (;;) {
        // On Linux the accepted socket does not inherit the listener's non-blocking mode; it has
        // to be set on the connection itself.
        const int fd = ::accept4(fd_of(handle_), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            return TcpConnection(fd);
        }
        if (errno != EINTR) {
            return fail(posix::last_error());
        }
    }
}

Result<TcpConnection> connect_to_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return fail(posix::last_error());
    }
    TcpConnection connection(fd);
    const sockaddr_in address = loopback_address(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return fail(posix::last_error());
    }
    return connection;
}

}  // namespace tembry::platform
