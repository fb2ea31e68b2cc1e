// The loopback server that the browser returns to from Discord.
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

// Serves one accepted connection; a result when the wait ends with it.
std::optional<Result<CallbackOutcome>> serve(platform::TcpConnection& connection,
                                             const BrowserSignIn& sign_in,
                                             const CallbackLimits& limits) {
    if (auto blocking = connection.set_nonblocking(false); !blocking) {
        return fail(std::move(blocking.error()).context("make the browser's connection blocking"));
    }
    if (auto read_limit = connection.set_read_timeout(limits.read_limit); !read_limit) {
        return fail(std::move(read_limit.error()).context("set the browser's read timeout"));
    }
    if (auto write_limit = connection.set_write_timeout(limits.write_limit); !write_limit) {
        return fail(std::move(write_limit.error()).context("set the browser's write timeout"));
    }
    const ReadSome read = [&connection](std::span<char> out) { return connection.read(out); };
    CallbackTurn turn = handle_callback_request(read, sign_in.state, settings::discord_origin);
    if (turn.answer != CallbackAnswer::none) {
        // Even an arrived code is lost when the browser cannot be told: the sign-in then fails.
        if (auto answered = write_answer(connection, turn.answer); !answered) {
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
    // The flag and the deadline are looked at between connections only; a connection holds the
    // loop for at most its read limit per read.
    for (;;) {
        if (sign_in.cancel->load()) {
            return Cancelled{};
        }
        if (Clock::now() >= deadline) {
            return fail("deadline elapsed waiting for the browser to return from Discord",
                        ErrorKind::timed_out);
        }
        auto connection = sign_in.listener.accept();
        if (!connection) {
            if (connection.error().kind() == ErrorKind::would_block) {
                std::this_thread::sleep_for(limits.poll_interval);
                continue;
            }
            return fail(std::move(connection.error()).context("accept the browser's connection"));
        }
        if (auto ended = serve(*connection, sign_in, limits)) {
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
