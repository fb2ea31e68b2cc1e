#include "tembry/test/connect_proxy.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "tembry/core/text.hpp"
#include "tembry/platform/socket.hpp"

namespace tembry::test {
namespace {

using namespace std::chrono_literals;
using platform::TcpConnection;

// Reads are short so that every thread notices the proxy going.
constexpr auto poll_interval = 50ms;

// Either kind means that no bytes have come yet, not that the connection is over: the read loops
// go round again and look at the stopping flag.
bool is_timeout(const Error& error) {
    return error.kind() == ErrorKind::timed_out || error.kind() == ErrorKind::would_block;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The threads use this through plain pointers, so it must outlive them all; the proxy's destructor
// joins them before it goes.
struct ConnectProxy::State {
    Options options;
    platform::TcpListener listener;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    // Guards `requests` and `connections`, and is not held during a read, a write or a join.
    mutable std::mutex mutex;
    // A request is added before it is answered, so a client that has its answer finds its request
    // here.
    std::vector<Request> requests;
    std::vector<std::thread> connections;

    explicit State(platform::TcpListener l) : listener(std::move(l)) {}

    // Reads one request head ("...\r\n\r\n") off the connection; nullopt when the connection
    // ends or the proxy goes first. Bytes after the head stay in `rest`.
    std::optional<std::string> read_head(TcpConnection& connection, std::string& rest) {
        char buffer[4096];
        // The search comes before the first read because `rest` may already hold the next head,
        // sent right behind the previous one.
        while (rest.find("\r\n\r\n") == std::string::npos) {
            if (stopping) {
                return std::nullopt;
            }
            auto got = connection.read(buffer);
            if (!got) {
                if (is_timeout(got.error())) {
                    continue;
                }
                return std::nullopt;
            }
            if (*got == 0) {
                return std::nullopt;
            }
            rest.append(buffer, *got);
        }
        // With "CONNECT a:1 HTTP/1.1\r\n\r\nxy" the blank line is found at 20, so `end` is 24 and
        // "xy" stays in `rest`.
        const auto end = rest.find("\r\n\r\n") + 4;
        std::string head = rest.substr(0, end);
        rest.erase(0, end);
        return head;
    }

    // Copies bytes from one side to the other until either ends or the proxy goes.
    void pump(TcpConnection& from, TcpConnection& to) {
        char buffer[16384];
        // Every way out of this loop reaches the half-close after it: the receiving side sees the
        // end of input while the opposite direction can still run.
        while (!stopping) {
            auto got = from.read(buffer);
            if (!got) {
                if (is_timeout(got.error())) {
                    continue;
                }
                break;
            }
            if (*got == 0 || !to.write_all(std::string_view(buffer, *got))) {
                break;
            }
        }
        (void)to.shutdown_write();
    }

    std::optional<std::uint16_t> target_port(std::string_view target) const {
        const auto colon = target.rfind(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        if (target.substr(0, colon) != "127.0.0.1") {
            return options.fallback_port;
        }
        std::uint16_t port_number = 0;
        const auto digits = target.substr(colon + 1);
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), port_number);
        // Both checks are needed: "70000" sets the error as out of range, while "80x" parses as 80
        // and is caught only by where the parse stopped.
        if (error != std::errc() || end != digits.data() + digits.size()) {
            return std::nullopt;
        }
        return port_number;
    }

    // Reads exactly `count` bytes, or fewer when the connection ends or the proxy goes.
    std::string read_exactly(TcpConnection& connection, std::size_t count) {
        std::string bytes;
        char buffer[512];
        while (bytes.size() < count && !stopping) {
            // Never asks for more than is missing, since there is no buffer to keep extra bytes
            // in: they must stay in the connection for the next read.
            auto got =
                connection.read(std::span(buffer, std::min(sizeof buffer, count - bytes.size())));
            if (!got) {
                if (is_timeout(got.error())) {
                    continue;
                }
                break;
            }
            if (*got == 0) {
                break;
            }
            bytes.append(buffer, *got);
        }
        return bytes;
    }

    // One SOCKS v4 CONNECT: version, command, port, address, a user id ended by a zero byte.
    void serve_socks4(TcpConnection& client) {
        const std::string head = read_exactly(client, 8);
        if (head.size() != 8 || head[0] != 4 || head[1] != 1) {
            return;
        }
        // The user id is dropped, one byte at a time, so that tunnel bytes sent right after its
        // zero are left for the pump. An empty string means the connection ended or the proxy is
        // stopping.
        for (std::string byte = read_exactly(client, 1); !byte.empty() && byte[0] != '\0';
             byte = read_exactly(client, 1)) {
        }
        // Where char is signed, a byte above 127 would turn negative and spoil the port and the
        // address.
        const auto octet = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
        // The port comes high byte first: 1 and 187 give 1 * 256 + 187 = 443.
        const std::uint16_t target_port_number =
            static_cast<std::uint16_t>(octet(2) << 8 | octet(3));
        Request request;
        request.target = std::to_string(octet(4)) + "." + std::to_string(octet(5)) + "." +
                         std::to_string(octet(6)) + "." + std::to_string(octet(7)) + ":" +
                         std::to_string(target_port_number);
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
        }
        const auto port_number = target_port(request.target);
        auto server = port_number ? platform::connect_to_loopback(*port_number)
                                  : Result<TcpConnection>(fail("no target"));
        // The read timeout lets the pump from the server notice a stop. In the replies 0x5b
        // refuses and 0x5a grants; the length is passed because the text starts with a zero byte.
        if (!server || !server->set_read_timeout(poll_interval)) {
            (void)client.write_all(std::string_view("\0\x5b\0\0\0\0\0\0", 8));
            return;
        }
        if (!client.write_all(std::string_view("\0\x5a\0\0\0\0\0\0", 8))) {
            return;
        }
        // This thread borrows `server` and `client` from the enclosing call, so it must be joined
        // before the call returns.
        std::thread back([&] { pump(*server, client); });
        pump(client, *server);
        back.join();
    }

    void serve(TcpConnection client) {
        // Blocking reads with a timeout wait for at most one poll interval; a non-blocking
        // connection would make the read loops spin.
        if (!client.set_nonblocking(false) || !client.set_read_timeout(poll_interval)) {
            return;
        }
        if (options.mode == Mode::socks4) {
            serve_socks4(client);
            return;
        }
        std::string rest;
        // Only a sign-on challenge goes round again; every other outcome returns.
        for (;;) {
            auto head = read_head(client, rest);
            if (!head) {
                return;
            }
            // "CONNECT host:port HTTP/1.1" and the header lines.
            const std::string_view text(*head);
            const auto line_end = text.find("\r\n");
            const std::string_view request_line = text.substr(0, line_end);
            Request request;
            const auto first_blank = request_line.find(' ');
            const auto second_blank = request_line.find(' ', first_blank + 1);
            const std::string_view method = request_line.substr(0, first_blank);
            // In "CONNECT a.test:443 HTTP/1.1" the blanks are at 7 and 18, which leaves the 10
            // characters between them.
            request.target =
                std::string(request_line.substr(first_blank + 1, second_blank - first_blank - 1));
            std::string_view headers = text.substr(line_end + 2);
            // The head ends with an empty line, so each search finds a line end and the last round
            // leaves nothing. If the header is repeated, the last one counts.
            while (!headers.empty()) {
                const auto end = headers.find("\r\n");
                const std::string_view line = headers.substr(0, end);
                headers.remove_prefix(end + 2);
                const auto colon = line.find(':');
                if (colon != std::string_view::npos &&
                    equal_ignoring_ascii_case(line.substr(0, colon), "Proxy-Authorization")) {
                    request.authorization = std::string(trim(line.substr(colon + 1)));
                }
            }
            {
                std::lock_guard lock(mutex);
                // Each round of a sign-on is recorded, so one tunnel can leave several entries,
                // the first of them possibly without authorization.
                requests.push_back(request);
            }

            if (method != "CONNECT" || options.mode == Mode::refuse) {
                (void)client.write_all(
                    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
            // Any value of the header passes; it is recorded, not checked.
            if (options.mode == Mode::demand_sign_on && !request.authorization) {
                std::string challenge = "HTTP/1.1 407 Proxy Authentication Required\r\n";
                for (const auto& scheme : options.sign_on_schemes) {
                    challenge += "Proxy-Authenticate: " + scheme + "\r\n";
                }
                challenge += "Content-Length: 0\r\n\r\n";
                // The connection stays open: these schemes sign on over the same connection.
                if (!client.write_all(challenge)) {
                    return;
                }
                continue;
            }
            const auto port_number = target_port(request.target);
            auto server = port_number ? platform::connect_to_loopback(*port_number)
                                      : Result<TcpConnection>(fail("no target"));
            if (!server || !server->set_read_timeout(poll_interval)) {
                (void)client.write_all(
                    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
            // Bytes the client sent right behind its head were already read into `rest`, so the
            // pump would not see them; they go to the server first to keep the order.
            if (!client.write_all("HTTP/1.1 200 Connection established\r\n\r\n") ||
                (!rest.empty() && !server->write_all(rest))) {
                return;
            }
            std::thread back([&] { pump(*server, client); });
            pump(client, *server);
            back.join();
            return;
        }
    }

    void accept_loop() {
        while (!stopping) {
            auto connection = listener.accept();
            if (!connection) {
                // The listener does not block, so an accept with nobody waiting fails at once; the
                // pause keeps the loop from spinning while it still notices a stop.
                std::this_thread::sleep_for(5ms);
                continue;
            }
            std::lock_guard lock(mutex);
            connections.emplace_back(
                [this, c = std::move(*connection)]() mutable { serve(std::move(c)); });
        }
    }
};

ConnectProxy::ConnectProxy(Options options) {
    auto listener = platform::TcpListener::listen_on_loopback();
    if (!listener || !listener->set_nonblocking(true)) {
        throw std::runtime_error("test proxy: cannot listen on 127.0.0.1");
    }
    auto port = listener->local_port();
    if (!port) {
        throw std::runtime_error("test proxy: no port");
    }
    state_ = std::make_unique<State>(std::move(*listener));
    state_->options = std::move(options);
    state_->port = *port;
    // Started last, because connections read the options as soon as they are accepted.
    state_->acceptor = std::thread([state = state_.get()] { state->accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
    // Once the acceptor is joined, no connection thread can be added, so the list taken below is
    // complete.
    state_->stopping = true;
    state_->acceptor.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(state_->mutex);
        // Taken out under the lock but joined without it: a connection thread may still need the
        // mutex to record its request, and joining while holding it would deadlock.
        connections.swap(state_->connections);
    }
    for (auto& connection : connections) {
        connection.join();
    }
}

std::uint16_t ConnectProxy::port() const {
    return state_->port;
}

std::string ConnectProxy::address() const {
    return "127.0.0.1:" + std::to_string(state_->port);
}

std::vector<ConnectProxy::Request> ConnectProxy::requests() const {
    // Returns a copy made under the lock, as connection threads may be adding to the list.
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

}  // namespace tembry::test
