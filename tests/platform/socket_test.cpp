/*
 * Runs TcpListener and TcpConnection against each other over loopback within a single thread. That
 * works because the system completes a connection and buffers small writes before the other side
 * accepts or reads. The tests cover non-blocking accept, the end of a stream, the read limit and
 * waiting for data.
 */
#include "tembry/platform/socket.hpp"

#include <gtest/gtest.h>

namespace tembry::platform {
namespace {

using namespace std::chrono_literals;

// Reads until the peer ends its side. An error also ends the loop and returns what has arrived so
// far, so a failure shows up as shortened text.
std::string read_to_end(TcpConnection& connection) {
    std::string out;
    char buffer[256];
    for (;;) {
        auto n = connection.read(buffer);
        if (!n || *n == 0) {
            return out;
        }
        out.append(buffer, *n);
    }
}

TEST(Socket, NonBlockingAcceptWouldBlockUntilAConnectionWaits) {
    auto listener = TcpListener::listen_on_loopback();
    ASSERT_TRUE(listener);
    ASSERT_TRUE(listener->set_nonblocking(true));
    auto port = listener->local_port();
    ASSERT_TRUE(port);
    EXPECT_NE(*port, 0);

    auto none = listener->accept();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), ErrorKind::would_block);

    auto client = connect_to_loopback(*port);
    ASSERT_TRUE(client);
    auto server = listener->accept();
    ASSERT_TRUE(server) << server.error().to_string();
    ASSERT_TRUE(client->write_all("ping"));
    // Ends only the client's sending side: the server's read_to_end can finish, while the client
    // can still receive "pong".
    ASSERT_TRUE(client->shutdown_write());
    EXPECT_EQ(read_to_end(*server), "ping");
    ASSERT_TRUE(server->write_all("pong"));
    server->close();
    EXPECT_EQ(read_to_end(*client), "pong");

    listener->close();
    EXPECT_FALSE(connect_to_loopback(*port));
}

TEST(Socket, ReadLimitRunsOutOnASilentPeer) {
    auto listener = TcpListener::listen_on_loopback();
    ASSERT_TRUE(listener);
    auto client = connect_to_loopback(*listener->local_port());
    ASSERT_TRUE(client);
    auto server = listener->accept();
    ASSERT_TRUE(server);
    // The limit matters only for a blocking read. A non-blocking one would fail at once with
    // would_block, which is accepted below, and the test would pass without any limit.
    ASSERT_TRUE(server->set_nonblocking(false));
    ASSERT_TRUE(server->set_read_timeout(100ms));
    char buffer[16];
    auto read = server->read(buffer);
    ASSERT_FALSE(read);
    const auto kind = read.error().kind();
    // A receive timeout is reported as EAGAIN on POSIX but as a timeout on Windows.
    EXPECT_TRUE(kind == ErrorKind::timed_out || kind == ErrorKind::would_block);
}

TEST(Socket, WaitsForSomethingToReadAndStaysUsableAfterwards) {
    auto listener = TcpListener::listen_on_loopback();
    ASSERT_TRUE(listener);
    auto client = connect_to_loopback(*listener->local_port());
    ASSERT_TRUE(client);
    auto server = listener->accept();
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->set_nonblocking(false));

    auto silent = server->wait_readable(50ms);
    ASSERT_TRUE(silent) << silent.error().to_string();
    // Running out of time is a successful result holding false, not an error.
    EXPECT_FALSE(*silent);

    ASSERT_TRUE(client->write_all("abc"));
    auto arrived = server->wait_readable(5s);
    ASSERT_TRUE(arrived) << arrived.error().to_string();
    EXPECT_TRUE(*arrived);
    char buffer[16];
    auto read = server->read(buffer);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(std::string(buffer, *read), "abc");

    client->close();
    auto ended = server->wait_readable(5s);
    ASSERT_TRUE(ended) << ended.error().to_string();
    EXPECT_TRUE(*ended) << "the peer's end is something to read";
    EXPECT_EQ(read_to_end(*server), "");
}

}  // namespace
}  // namespace tembry::platform
