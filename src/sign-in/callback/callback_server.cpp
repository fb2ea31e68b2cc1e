// The loopback server that the browser returns to from Discord.
#include <algorithm>
#include <optional>
#include <thread>

#include "tembry/settings.hpp"
#include "tembry/sign-in/browser_sign_in.hpp"
#include "tembry/sign-in/callback_request.hpp"

namespace tembry {
namespace {

using Clock = std::chrono::steady_clock;

Status write_answer(platform::TcpConnection& connection, CallbackAnswer answer) {
    const auto bytes = callback_answer_bytes(answer);
    if (auto head = connection.write_all(bytes.head); !head) {
        return head;
    }
    return connection.write_all(bytes.body);
}

Result<CallbackOutcome> deadline_elapsed() {
    return fail("deadline elapsed waiting for the browser to return from Discord",
                ErrorKind::timed_out);
}

// The reads of one connection. Each read first waits for bytes in slices of the poll interval, so
// that between slices the cancel flag, the wait's deadline, the limit of one read and the limit of
// the whole request are looked at: a peer that trickles its bytes cannot hold the wait.
class ConnectionReads {
  public:
    ConnectionReads(platform::TcpConnection& connection, const BrowserSignIn& sign_in,
                    const CallbackLimits& limits, Clock::time_point deadline)
        : connection_(connection),
          sign_in_(sign_in),
          limits_(limits),
          deadline_(deadline),
          request_end_(Clock::now() + limits.request_limit) {}

    Result<std::size_t> operator()(std::span<char> out) {
        const auto read_end = std::min(Clock::now() + limits_.read_limit, request_end_);
        for (;;) {
            if (sign_in_.cancel->load()) {
                stopped_ = Cancelled{};
            } else if (Clock::now() >= deadline_) {
                stopped_ = deadline_elapsed();
            }
            if (stopped_) {
                return fail("the wait for the browser ended");
            }
            if (Clock::now() >= read_end) {
                return fail("the browser's request took too long", ErrorKind::timed_out);
            }
            const auto slice =
                std::min(limits_.poll_interval,
                         std::chrono::ceil<std::chrono::milliseconds>(read_end - Clock::now()));
            auto readable =
                connection_.wait_readable(std::max(slice, std::chrono::milliseconds(1)));
            if (!readable) {
                return fail(std::move(readable.error()));
            }
            if (*readable) {
                return connection_.read(out);
            }
        }
    }

    // Set when the cancel flag or the deadline ended a read: the wait ends with it.
    std::optional<Result<CallbackOutcome>>& stopped() { return stopped_; }

  private:
    platform::TcpConnection& connection_;
    const BrowserSignIn& sign_in_;
    const CallbackLimits& limits_;
    Clock::time_point deadline_;
    Clock::time_point request_end_;
    std::optional<Result<CallbackOutcome>> stopped_;
};

// Serves one accepted connection; a result when the wait ends with it.
std::optional<Result<CallbackOutcome>> serve(platform::TcpConnection& connection,
                                             const BrowserSignIn& sign_in,
                                             const CallbackLimits& limits,
                                             Clock::time_point deadline) {
    if (auto blocking = connection.set_nonblocking(false); !blocking) {
        return fail(std::move(blocking.error()).context("make the browser's connection blocking"));
    }
    // A safety net only: reads start once bytes are there.
    if (auto read_limit = connection.set_read_timeout(limits.read_limit); !read_limit) {
        return fail(std::move(read_limit.error()).context("set the browser's read timeout"));
    }
    if (auto write_limit = connection.set_write_timeout(limits.write_limit); !write_limit) {
        return fail(std::move(write_limit.error()).context("set the browser's write timeout"));
    }
    ConnectionReads reads(connection, sign_in, limits, deadline);
    const ReadSome read = [&reads](std::span<char> out) { return reads(out); };
    CallbackTurn turn = handle_callback_request(read, sign_in.state, settings::discord_origin);
    if (reads.stopped()) {
        return std::move(reads.stopped());
    }
    if (turn.answer != CallbackAnswer::none) {
        // Even an arrived code is lost when the browser cannot be told: the sign-in then fails.
        // A peer that did not bring the callback and left before its answer changes nothing.
        if (auto answered = write_answer(connection, turn.answer); !answered && turn.end) {
            return fail(std::move(answered.error()).context("answer the browser"));
        }
    }
    if (!turn.end) {
        return std::nullopt;
    }
    if (!*turn.end) {
        return fail(std::move(turn.end->error()));
    }
    return CallbackOutcome(AuthorizationCode{std::move(**turn.end)});
}

Result<CallbackOutcome> wait_on_listener(BrowserSignIn& sign_in, const CallbackLimits& limits) {
    const auto deadline = Clock::now() + limits.deadline;
    for (;;) {
        if (sign_in.cancel->load()) {
            return Cancelled{};
        }
        if (Clock::now() >= deadline) {
            return deadline_elapsed();
        }
        auto connection = sign_in.listener.accept();
        if (!connection) {
            if (connection.error().kind() == ErrorKind::would_block) {
                std::this_thread::sleep_for(limits.poll_interval);
                continue;
            }
            return fail(std::move(connection.error()).context("accept the browser's connection"));
        }
        if (auto ended = serve(*connection, sign_in, limits, deadline)) {
            return std::move(*ended);
        }
    }
}

}  // namespace

Result<CallbackOutcome> wait_for_callback(BrowserSignIn& sign_in, const CallbackLimits& limits) {
    auto outcome = wait_on_listener(sign_in, limits);
    sign_in.listener.close();
    return outcome;
}

}  // namespace tembry
