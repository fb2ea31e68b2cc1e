// Winsock on the IPv4 loopback address. The lean windows.h of system_error.hpp leaves out the old
// winsock.h, so winsock2.h may follow it.
#include "system_error.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include "tembry/platform/socket.hpp"

namespace tembry::platform {
namespace {

constexpr std::intptr_t closed = -1;

SOCKET socket_of(std::intptr_t handle) {
    return static_cast<SOCKET>(handle);
}

// Winsock's codes are not among the file-system ones: the kinds callers decide on are mapped
// here.
Error socket_error(int code) {
    ErrorKind kind = ErrorKind::other;
    switch (code) {
        case WSAEWOULDBLOCK:
            kind = ErrorKind::would_block;
            break;
        case WSAETIMEDOUT:
            kind = ErrorKind::timed_out;
            break;
        case WSAEACCES:
            kind = ErrorKind::access_denied;
            break;
        case WSAEADDRINUSE:
            kind = ErrorKind::in_use;
            break;
        default:
            break;
    }
    return Error::system(kind, code, windows::system_text(static_cast<DWORD>(code)));
}

Error last_socket_error() {
    return socket_error(::WSAGetLastError());
}

// Winsock is started once for the process and stays up until it ends.
Status start_winsock() {
    static std::once_flag once;
    static int started = 0;
    std::call_once(once, [] {
        WSADATA data{};
        started = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (started != 0) {
        return fail(socket_error(started));
    }
    return {};
}

// A socket that child processes do not inherit, as every other handle of the launcher. Only a
// socket made for overlapped use honours the read and write time limits (SO_RCVTIMEO,
// SO_SNDTIMEO); without the flag a blocking read on a silent peer waits forever. Accepted
// sockets take the flag from their listener.
Result<SOCKET> new_socket() {
    if (auto started = start_winsock(); !started) {
        return fail(std::move(started.error()));
    }
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        return fail(last_socket_error());
    }
    return s;
}

void close_handle(std::intptr_t& handle) {
    if (handle != closed) {
        ::closesocket(socket_of(handle));
        handle = closed;
    }
}

Status set_nonblocking_socket(SOCKET s, bool nonblocking) {
    u_long mode = nonblocking ? 1 : 0;
    if (::ioctlsocket(s, FIONBIO, &mode) != 0) {
        return fail(last_socket_error());
    }
    return {};
}

Status set_time_limit(SOCKET s, int option, std::chrono::milliseconds limit) {
    // Winsock takes the limit as a DWORD of milliseconds, not a timeval.
    const DWORD value = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(
        limit.count(), 0, std::numeric_limits<DWORD>::max()));
    if (::setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value) !=
        0) {
        return fail(last_socket_error());
    }
    return {};
}

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : handle_(std::exchange(other.handle_, closed)) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
        close_handle(handle_);
        handle_ = std::exchange(other.handle_, closed);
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
    return set_nonblocking_socket(socket_of(handle_), nonblocking);
}

Status TcpConnection::set_read_timeout(std::chrono::milliseconds limit) {
    return set_time_limit(socket_of(handle_), SO_RCVTIMEO, limit);
}

Status TcpConnection::set_write_timeout(std::chrono::milliseconds limit) {
    return set_time_limit(socket_of(handle_), SO_SNDTIMEO, limit);
}

Result<std::size_t> TcpConnection::read(std::span<char> out) {
    const int size = static_cast<int>(std::min<std::size_t>(out.size(), 1u << 30));
    const int n = ::recv(socket_of(handle_), out.data(), size, 0);
    if (n == SOCKET_ERROR) {
        return fail(last_socket_error());
    }
    return static_cast<std::size_t>(n);
}

Result<bool> TcpConnection::wait_readable(std::chrono::milliseconds limit) {
    WSAPOLLFD entry{};
    entry.fd = socket_of(handle_);
    entry.events = POLLRDNORM;
    const int n = ::WSAPoll(&entry, 1, static_cast<INT>(limit.count()));
    if (n == SOCKET_ERROR) {
        return fail(last_socket_error());
    }
    // An error or hang-up shows as readable too: the read then reports it.
    return n > 0;
}

Status TcpConnection::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 30));
        const int n = ::send(socket_of(handle_), bytes.data(), size, 0);
        if (n == SOCKET_ERROR) {
            return fail(last_socket_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Status TcpConnection::shutdown_write() {
    if (::shutdown(socket_of(handle_), SD_SEND) != 0) {
        return fail(last_socket_error());
    }
    return {};
}

TcpListener::TcpListener(TcpListener&& other) noexcept
    : handle_(std::exchange(other.handle_, closed)) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
    if (this != &other) {
        close_handle(handle_);
        handle_ = std::exchange(other.handle_, closed);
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
    auto s = new_socket();
    if (!s) {
        return fail(std::move(s.error()));
    }
    TcpListener listener(static_cast<std::intptr_t>(*s));
    // Without it, Windows lets another program bind the same port with SO_REUSEADDR and take the
    // connections meant for this one.
    const BOOL exclusive = TRUE;
    if (::setsockopt(*s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                     sizeof exclusive) != 0) {
        return fail(last_socket_error());
    }
    const sockaddr_in address = loopback_address(port);
    if (::bind(*s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(*s, SOMAXCONN) != 0) {
        return fail(last_socket_error());
    }
    return listener;
}

Status TcpListener::set_nonblocking(bool nonblocking) {
    return set_nonblocking_socket(socket_of(handle_), nonblocking);
}

Result<std::uint16_t> TcpListener::local_port() const {
    sockaddr_in address{};
    int length = sizeof address;
    if (::getsockname(socket_of(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return fail(last_socket_error());
    }
    return ::ntohs(address.sin_port);
}

Result<TcpConnection> TcpListener::accept() {
    const SOCKET s = ::accept(socket_of(handle_), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        return fail(last_socket_error());
    }
    TcpConnection connection(static_cast<std::intptr_t>(s));
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return connection;
}

Result<TcpConnection> connect_to_loopback(std::uint16_t port) {
    auto s = new_socket();
    if (!s) {
        return fail(std::move(s.error()));
    }
    TcpConnection connection(static_cast<std::intptr_t>(*s));
    const sockaddr_in address = loopback_address(port);
    if (::connect(*s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return fail(last_socket_error());
    }
    return connection;
}

}  // namespace tembry::platform
