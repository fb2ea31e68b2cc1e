// TCP sockets on the IPv4 loopback address, shaped after Winsock: a listener bound to 127.0.0.1,
// a non-blocking accept, and connections with per-read and per-write time limits. The socket is
// closed when its object goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "tembry/core/error.hpp"

namespace tembry::platform {

class TcpConnection {
  public:
    TcpConnection(TcpConnection&& other) noexcept;
    TcpConnection& operator=(TcpConnection&& other) noexcept;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;
    ~TcpConnection();

    // Switches the connection between non-blocking and blocking mode (ioctlsocket FIONBIO).
    // Windows hands out accepted connections in the listener's mode, so a server sets it.
    Status set_nonblocking(bool nonblocking);
    // Limits for each single read and write of a blocking connection (SO_RCVTIMEO, SO_SNDTIMEO).
    Status set_read_timeout(std::chrono::milliseconds limit);
    Status set_write_timeout(std::chrono::milliseconds limit);

    // Reads what has arrived, at most out.size() bytes, waiting for at least one; 0 means the
    // peer ended the stream. A read time limit that runs out is an error of the kind timed_out or
    // would_block (POSIX reports it as EAGAIN).
    Result<std::size_t> read(std::span<char> out);
    // Waits at most `limit` for something to read (bytes, or the peer's end of the stream):
    // true when a read would not wait (Windows WSAPoll; POSIX poll). The connection stays
    // usable when the limit runs out, which a read time limit does not promise on Windows.
    Result<bool> wait_readable(std::chrono::milliseconds limit);
    // Writes every byte, in as many sends as it takes.
    Status write_all(std::string_view bytes);
    // Ends the sending direction; the peer reads the end of the stream.
    Status shutdown_write();

    void close();

  private:
    friend class TcpListener;
    friend Result<TcpConnection> connect_to_loopback(std::uint16_t port);
    explicit TcpConnection(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

class TcpListener {
  public:
    TcpListener(TcpListener&& other) noexcept;
    TcpListener& operator=(TcpListener&& other) noexcept;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;
    ~TcpListener();

    // A listening socket bound to 127.0.0.1 and the port (0: the system picks a free one).
    static Result<TcpListener> listen_on_loopback(std::uint16_t port = 0);

    Status set_nonblocking(bool nonblocking);
    // The port the listener is bound to.
    Result<std::uint16_t> local_port() const;
    // Takes one waiting connection, in blocking mode on POSIX. A non-blocking listener with none
    // waiting gives a would_block error.
    Result<TcpConnection> accept();

    bool is_open() const { return handle_ >= 0; }
    void close();

  private:
    explicit TcpListener(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

// A connection to 127.0.0.1 and the port, in blocking mode (tests and tools play the browser
// with it).
Result<TcpConnection> connect_to_loopback(std::uint16_t port);

}  // namespace tembry::platform
