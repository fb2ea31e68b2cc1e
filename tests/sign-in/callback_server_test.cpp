// The loopback server over real sockets: request bytes in, answer bytes and the wait's outcome out.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tembry/platform/socket.hpp"
#include "tembry/settings.hpp"
#include "tembry/sign-in/browser_sign_in.hpp"
#include "tembry/sign-in/callback_request.hpp"

namespace tembry {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const SignInService service{"https://tembry.example", "1000000000000000001"};

// Limits that keep the tests quick while staying in order: one read may take 500 ms, a whole
// request 1 s. The 60 s deadline lies far beyond both, so a wait ends for the reason under test
// unless a test lowers it.
CallbackLimits short_limits() {
    CallbackLimits limits;
    limits.deadline = 60s;
    limits.poll_interval = 5ms;
    limits.read_limit = 500ms;
    limits.request_limit = 1s;
    limits.write_limit = 2s;
    return limits;
}

// A prepared sign-in whose wait runs on its own thread.
class WaitingSignIn {
  public:
    // The port is copied before the thread starts. From then on the listener belongs to the wait,
    // which closes it at its end, yet tests still need the number to check that nothing listens
    // there.
    explicit WaitingSignIn(CallbackLimits limits = short_limits())
        : sign_in_(prepare()), port_(*sign_in_.listener.local_port()) {
        thread_ = std::thread([this, limits] {
            // The wait runs without the mutex, so outcome() can give up after its own time limit
            // instead of blocking on the lock for as long as the wait lasts.
            auto outcome = wait_for_callback(sign_in_, limits);
            std::lock_guard lock(mutex_);
            outcome_.emplace(std::move(outcome));
            ended_.notify_all();
        });
    }
    // Cancelling first keeps a test that returns early from sitting out the 60 s deadline. The
    // join must come before the members go, since the thread uses them and destroying a joinable
    // std::thread ends the process.
    ~WaitingSignIn() {
        sign_in_.cancel->store(true);
        thread_.join();
    }

    std::uint16_t port() const { return port_; }
    const BrowserSignIn& sign_in() const { return sign_in_; }
    void cancel() { sign_in_.cancel->store(true); }

    // The outcome, once the wait has ended.
    Result<CallbackOutcome> outcome() {
        std::unique_lock lock(mutex_);
        // The predicate covers a wait that ended before this call, whose notification nobody
        // heard. The 20 s lie below the 60 s deadline, so a stuck wait shows up as this exception.
        if (!ended_.wait_for(lock, 20s, [&] { return outcome_.has_value(); })) {
            throw std::runtime_error("the wait did not end");
        }
        // Returns a copy, so the stored outcome stays in place for another call.
        return *outcome_;
    }

  private:
    // Failures are thrown because the ASSERT macros work only in functions that return void, and
    // this one has to give a value.
    static BrowserSignIn prepare() {
        auto prepared = prepare_browser_sign_in(service, false);
        if (!prepared) {
            throw std::runtime_error(prepared.error().to_string());
        }
        return std::move(*prepared);
    }

    BrowserSignIn sign_in_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable ended_;
    // Empty until the wait ends, and guarded by mutex_.
    std::optional<Result<CallbackOutcome>> outcome_;
    std::thread thread_;
};

// The ways of falling silent matter to the server. The same callback without its final empty line
// is served under sends_then_ends, where the stream ends, but fails under sends_then_idles, where
// the server runs into its read limit.
enum class Browser {
    sends,             // sends the request and reads the answer
    sends_then_ends,   // the same, ending its sending direction after the request
    sends_then_idles,  // sends the bytes and then nothing more
    idles,             // connects and sends nothing
    closes_at_once,    // connects and closes
};

// Plays the browser on one connection and gives everything the server sent back.
std::string play_browser(std::uint16_t port, Browser how, std::string_view request) {
    auto connection = platform::connect_to_loopback(port);
    if (!connection) {
        throw std::runtime_error(connection.error().to_string());
    }
    if (how == Browser::closes_at_once) {
        // The connection closes as it leaves scope, before a byte has been sent.
        return "";
    }
    if (how != Browser::idles && !connection->write_all(request)) {
        throw std::runtime_error("cannot send the request");
    }
    if (how == Browser::sends_then_ends && !connection->shutdown_write()) {
        throw std::runtime_error("cannot end the request");
    }
    (void)connection->set_read_timeout(10s);
    std::string answer;
    char buffer[4096];
    for (;;) {
        auto n = connection->read(buffer);
        // Reading goes on until the server closes, so surplus bytes after an answer would be seen
        // too. A connection dropped without an answer gives an empty string, which is what
        // answer_bytes gives for CallbackAnswer::none.
        if (!n || *n == 0) {
            return answer;
        }
        answer.append(buffer, *n);
    }
}

std::string answer_bytes(CallbackAnswer answer) {
    const auto bytes = callback_answer_bytes(answer);
    return std::string(bytes.head) + std::string(bytes.body);
}

// {S}: the sign-in's state, {W}: a state of the same length differing in one byte, {I}: the
// issuer as it comes in the query, {O}: the issuer as it reads.
std::string fill(std::string text, const BrowserSignIn& sign_in) {
    std::string wrong_state = sign_in.state;
    // Only the last character changes: a state ending in A gets B, and one with another ending
    // gets A. The result is sure to differ and keeps its length, so the length alone cannot give
    // the mismatch away.
    wrong_state.back() = wrong_state.back() == 'A' ? 'B' : 'A';
    const std::pair<std::string_view, std::string> values[] = {
        {"{S}", sign_in.state},
        {"{W}", wrong_state},
        {"{I}", percent_encode(settings::discord_origin)},
        {"{O}", std::string(settings::discord_origin)},
    };
    for (const auto& [placeholder, value] : values) {
        // The search resumes behind the inserted value, so inserted text is never scanned again
        // and the loop must end, whatever the value holds.
        for (auto at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size())) {
            text.replace(at, placeholder.size(), value);
        }
    }
    return text;
}

// How the wait should stand after a row's request. With goes_on the request must leave it running,
// and text stays empty.
struct Outcome {
    enum { goes_on, code, error } what;
    std::string text;  // the code, or the outermost message of the error
};
Outcome goes_on() {
    return {Outcome::goes_on, ""};
}
Outcome code(std::string c) {
    return {Outcome::code, std::move(c)};
}
Outcome error(std::string message) {
    return {Outcome::error, std::move(message)};
}

// One request with both of its effects: the bytes the browser gets back and what the wait reports
// to the program. They are checked separately, since a 404 answer, for example, leaves the wait
// running.
struct Row {
    const char* name;
    Browser browser;
    std::string request;
    CallbackAnswer answer;
    Outcome outcome;
};

// Ends after the request line, so a row can choose its own headers. These constants must stay
// above the table, which copies them at start-up: globals in one file are initialised in the order
// they are defined.
const std::string ok_callback = "GET /callback?code=abc&state={S}&iss={I} HTTP/1.1\r\n";
const std::string headers = "Host: 127.0.0.1\r\nAccept: text/html\r\n\r\n";

// Requests are templates because the state exists only once a sign-in is prepared. A peer that
// stalls within the request line is dropped and the wait goes on, but once a callback line is
// complete, stalled headers end it with an error. A wrong state outranks an error field, so an
// unrelated error is not reported as Discord's. In the long error row the decoded value is cut to
// 64 characters: a, the line feed, the escape character and 61 of the 100 e's, with the control
// characters written as escapes.
const Row rows[] = {
    {"callback with code, state and issuer", Browser::sends, ok_callback + headers,
     CallbackAnswer::ok, code("abc")},
    {"fields in any order, other fields ignored, bare line feeds", Browser::sends,
     "GET /callback?&iss={I}&state={S}&&code=abc&error_description=x HTTP/1.1\nHost: h\n\n",
     CallbackAnswer::ok, code("abc")},
    {"request that ends without the empty line", Browser::sends_then_ends,
     ok_callback + "Host: 127.0.0.1\r\n", CallbackAnswer::ok, code("abc")},
    {"plus is a space, %2B a plus", Browser::sends,
     "GET /callback?code=a+b%2Bc%2f&state={S}&iss={I} HTTP/1.1\r\n\r\n", CallbackAnswer::ok,
     code("a b+c/")},
    {"Unicode white space between the pieces", Browser::sends,
     "GET\xC2\xA0/callback?code=abc&state={S}&iss={I}\xE2\x80\x83HTTP/1.1\r\n\r\n",
     CallbackAnswer::ok, code("abc")},

    {"favicon", Browser::sends, "GET /favicon.ico HTTP/1.1\r\n" + headers,
     CallbackAnswer::not_found, goes_on()},
    {"POST to /callback", Browser::sends,
     "POST /callback?code=abc&state={S}&iss={I} HTTP/1.1\r\n" + headers, CallbackAnswer::not_found,
     goes_on()},
    {"trailing slash", Browser::sends, "GET /callback/?code=abc&state={S}&iss={I} HTTP/1.1\r\n\r\n",
     CallbackAnswer::not_found, goes_on()},
    {"path in other case", Browser::sends, "GET /Callback?code=abc HTTP/1.1\r\n\r\n",
     CallbackAnswer::not_found, goes_on()},
    {"idle connection is dropped after the read limit", Browser::idles, "", CallbackAnswer::none,
     goes_on()},
    {"connection closed at once", Browser::closes_at_once, "", CallbackAnswer::none, goes_on()},
    {"request line that never ends", Browser::sends_then_idles, "GET /callback?code=ab",
     CallbackAnswer::none, goes_on()},

    {"headers that never end", Browser::sends_then_idles, ok_callback + "Host: 127.0.0.1\r\n",
     CallbackAnswer::none, error("read the browser's request headers")},
    {"request line not UTF-8", Browser::sends, "GET /callback?code=\xFF HTTP/1.1\r\n\r\n",
     CallbackAnswer::none, error("decode the browser's request line")},
    {"request line of one piece", Browser::sends, "GET\r\n\r\n", CallbackAnswer::bad_request,
     error("browser sent a malformed request line")},

    {"state twice, both right", Browser::sends,
     "GET /callback?code=abc&state={S}&iss={I}&state={S} HTTP/1.1\r\n\r\n",
     CallbackAnswer::bad_request, error("callback repeats state")},
    {"error with the right state", Browser::sends,
     "GET /callback?error=access_denied&state={S}&iss={I} HTTP/1.1\r\n\r\n",
     CallbackAnswer::bad_request, error("sign-in on Discord ended with \"access_denied\"")},
    {"error that carries control characters, at length", Browser::sends,
     "GET /callback?error=a%0A%1B" + std::string(100, 'e') + "&state={S}&iss={I} HTTP/1.1\r\n\r\n",
     CallbackAnswer::bad_request,
     error("sign-in on Discord ended with \"a\\n\\u{1b}" + std::string(61, 'e') + "\"...")},
    {"error with a wrong state", Browser::sends,
     "GET /callback?error=access_denied&state={W}&iss={I} HTTP/1.1\r\n\r\n",
     CallbackAnswer::bad_request, error("callback state does not match this sign-in")},
    {"no state", Browser::sends, "GET /callback?code=abc&iss={I} HTTP/1.1\r\n\r\n",
     CallbackAnswer::bad_request, error("callback has no state")},
    {"state of another length", Browser::sends,
     "GET /callback?code=abc&state={S}x&iss={I} HTTP/1.1\r\n\r\n", CallbackAnswer::bad_request,
     error("callback state does not match this sign-in")},
    {"error twice", Browser::sends,
     "GET /callback?state={S}&error=a&error=b&iss={I} HTTP/1.1\r\n\r\n",
     CallbackAnswer::bad_request, error("callback repeats error")},
    {"no issuer", Browser::sends, "GET /callback?code=abc&state={S} HTTP/1.1\r\n\r\n",
     CallbackAnswer::bad_request, error("callback has no issuer")},
    {"wrong issuer", Browser::sends,
     "GET /callback?code=abc&state={S}&iss=https%3A%2F%2Fevil.example HTTP/1.1\r\n\r\n",
     CallbackAnswer::bad_request,
     error("callback issuer is \"https://evil.example\", expected {O}")},
    {"empty code", Browser::sends, "GET /callback?code=&state={S}&iss={I} HTTP/1.1\r\n\r\n",
     CallbackAnswer::bad_request, error("callback has no code")},
    {"no code", Browser::sends, "GET /callback?state={S}&iss={I} HTTP/1.1\r\n\r\n",
     CallbackAnswer::bad_request, error("callback has no code")},

    // Field decoding fails before any field is looked at.
    {"value ends inside an escape", Browser::sends, "GET /callback?code=a%2 HTTP/1.1\r\n\r\n",
     CallbackAnswer::bad_request, error("callback field \"a%2\" ends inside an escape")},
    {"name with an invalid escape", Browser::sends,
     "GET /callback?state={W}&%zz=1 HTTP/1.1\r\n\r\n", CallbackAnswer::bad_request,
     error("callback field \"%zz\" has an invalid escape")},
    {"name that is not UTF-8", Browser::sends, "GET /callback?%FF HTTP/1.1\r\n\r\n",
     CallbackAnswer::bad_request, error("callback field \"%FF\" is not UTF-8")},

    // Nothing past 16,384 bytes is read: the state after the padding never arrives.
    {"request line over the limit", Browser::sends,
     "GET /callback?code=abc&iss={I}&pad=" + std::string(20000, 'x') +
         "&state={S} HTTP/1.1\r\n\r\n",
     CallbackAnswer::bad_request, error("callback has no state")},
    {"headers over the limit", Browser::sends,
     ok_callback + "X-Pad: " + std::string(20000, 'p') + "\r\n\r\n", CallbackAnswer::ok,
     code("abc")},
};

TEST(CallbackServer, AnswersAndEndsTheWaitAsEachRequestDeserves) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own sign-in, because a callback that ends the wait also closes its
        // port.
        WaitingSignIn waiting;
        const auto& sign_in = waiting.sign_in();
        // play_browser returns once the server has closed the connection, so for dropped peers
        // this line lasts as long as the read limit.
        EXPECT_EQ(play_browser(waiting.port(), row.browser, fill(row.request, sign_in)),
                  answer_bytes(row.answer));

        if (row.outcome.what == Outcome::goes_on) {
            // The wait is still there: a proper callback afterwards ends it.
            EXPECT_EQ(
                play_browser(
                    waiting.port(), Browser::sends,
                    fill("GET /callback?code=next&state={S}&iss={I} HTTP/1.1\r\n\r\n", sign_in)),
                answer_bytes(CallbackAnswer::ok));
        }
        // Rows that expect a code or an error send nothing further, so their single request must
        // have ended the wait by itself.
        auto outcome = waiting.outcome();
        if (row.outcome.what == Outcome::error) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().message(), fill(row.outcome.text, sign_in));
        } else {
            ASSERT_TRUE(outcome) << outcome.error().to_string();
            ASSERT_TRUE(std::holds_alternative<AuthorizationCode>(*outcome));
            // The follow-up callback carries the code "next". If the ignored POST with code=abc
            // had been taken after all, the outcome would hold "abc" and the check would fail.
            EXPECT_EQ(std::get<AuthorizationCode>(*outcome).code,
                      row.outcome.what == Outcome::code ? row.outcome.text : "next");
        }
        // Whatever ended it, the listener is gone.
        EXPECT_FALSE(platform::connect_to_loopback(waiting.port()));
    }
}

// Content-Length must change together with the body text, and it counts the final line feed: "Not
// found." is 10 characters, so the header says 11.
TEST(CallbackServer, AnswersHaveTheirExactBytes) {
    EXPECT_EQ(answer_bytes(CallbackAnswer::ok),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 67\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\n"
              "Signed in to Discord. You can close this tab and return to Tembry.\n");
    EXPECT_EQ(answer_bytes(CallbackAnswer::bad_request),
              "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Content-Length: 53\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"
              "Sign-in did not finish. Return to Tembry to see why.\n");
    EXPECT_EQ(answer_bytes(CallbackAnswer::not_found),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Content-Length: 11\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"
              "Not found.\n");
    EXPECT_EQ(answer_bytes(CallbackAnswer::none), "");
}

TEST(CallbackServer, CancelEndsTheWaitAtTheNextPollAndClosesThePort) {
    CallbackLimits limits;  // the real 100 ms polling
    limits.deadline = 60s;
    WaitingSignIn waiting(limits);
    // Gives the thread time to get into its wait, so that the flag is noticed by polling and not
    // by a first check at the start.
    std::this_thread::sleep_for(50ms);
    waiting.cancel();
    const auto cancelled_at = Clock::now();
    auto outcome = waiting.outcome();
    // One poll interval, with room for a busy machine.
    EXPECT_LT(Clock::now() - cancelled_at, 1s);
    // Cancelling is a normal outcome, not an error.
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(std::holds_alternative<Cancelled>(*outcome));
    EXPECT_FALSE(platform::connect_to_loopback(waiting.port()));
}

TEST(CallbackServer, DeadlineEndsTheWait) {
    CallbackLimits limits = short_limits();
    limits.deadline = 300ms;
    // Taken before the wait can start, so the measured time includes all of it and the lower bound
    // of 300 ms holds even if the thread starts late.
    const auto started = Clock::now();
    WaitingSignIn waiting(limits);
    auto outcome = waiting.outcome();
    EXPECT_GE(Clock::now() - started, 300ms);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(),
              "deadline elapsed waiting for the browser to return from Discord");
    EXPECT_EQ(outcome.error().kind(), ErrorKind::timed_out);
}

// A peer that connects and sends one byte of a request line at every gap, each well within the
// read limit, until it is told to stop or the server drops it.
class TricklingPeer {
  public:
    // Connects in the constructor, not on the thread, so the peer already stands in the server's
    // queue when a test opens its next connection.
    TricklingPeer(std::uint16_t port, std::chrono::milliseconds gap) {
        auto connection = platform::connect_to_loopback(port);
        if (!connection) {
            throw std::runtime_error(connection.error().to_string());
        }
        thread_ = std::thread([this, gap, connection = std::move(*connection)]() mutable {
            // 19 bytes of request plus 16,384 of padding, with no line end. At one byte every 100
            // ms this would take about 27 minutes, so in these tests the server or the destructor
            // stops the peer, never the end of the text.
            const std::string line = "GET /callback?code=" + std::string(16384, 'x');
            std::unique_lock lock(mutex_);
            for (char byte : line) {
                // wait_for serves as a sleep that can be cut short: it gives false when the gap
                // has passed and true once stopping_ is set, and then nothing more is written. A
                // failed write means that the server has dropped the connection.
                if (stop_.wait_for(lock, gap, [&] { return stopping_; }) ||
                    !connection.write_all(std::string_view(&byte, 1))) {
                    return;
                }
            }
        });
    }
    ~TricklingPeer() {
        {
            // Setting the flag under the mutex keeps the thread from missing it between checking
            // the predicate and going to sleep.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stop_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

// Bytes 100 ms apart never reach the 500 ms read limit, so only the limit for the whole request
// can drop this peer. Without it the real callback would be stuck behind the slow one.
TEST(CallbackServer, SlowPeerIsDroppedAfterTheRequestLimitAndTheCallbackIsServed) {
    WaitingSignIn waiting;  // 1 s for a whole request, 500 ms for each read
    TricklingPeer slow(waiting.port(), 100ms);
    // Lets the server take up the slow connection before the browser arrives.
    std::this_thread::sleep_for(100ms);
    const auto started = Clock::now();
    EXPECT_EQ(play_browser(waiting.port(), Browser::sends,
                           fill("GET /callback?code=abc&state={S}&iss={I} HTTP/1.1\r\n\r\n",
                                waiting.sign_in())),
              answer_bytes(CallbackAnswer::ok));
    // Allows the 1 s request limit and a margin for a busy machine.
    EXPECT_LT(Clock::now() - started, 5s);
    auto outcome = waiting.outcome();
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(std::get<AuthorizationCode>(*outcome).code, "abc");
}

TEST(CallbackServer, CancelAndDeadlineEndAReadInProgress) {
    CallbackLimits limits = short_limits();
    // Puts the request limit out of the way, so that only the cancel flag or the deadline can end
    // the read within the time the test allows.
    limits.request_limit = 60s;
    {
        WaitingSignIn waiting(limits);
        TricklingPeer slow(waiting.port(), 100ms);
        // By now a few bytes have come in, so the cancel falls into the middle of a request line
        // rather than between connections.
        std::this_thread::sleep_for(300ms);
        waiting.cancel();
        const auto cancelled_at = Clock::now();
        auto outcome = waiting.outcome();
        EXPECT_LT(Clock::now() - cancelled_at, 1s);
        ASSERT_TRUE(outcome) << outcome.error().to_string();
        EXPECT_TRUE(std::holds_alternative<Cancelled>(*outcome));
    }
    {
        // Lowered only for the second half, since the first must not run into a deadline while it
        // tests cancelling.
        limits.deadline = 500ms;
        const auto started = Clock::now();
        WaitingSignIn waiting(limits);
        TricklingPeer slow(waiting.port(), 100ms);
        auto outcome = waiting.outcome();
        // Far below the 60 s request limit, so a deadline checked only between requests would fail
        // here.
        EXPECT_LT(Clock::now() - started, 2s);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().to_string(),
                  "deadline elapsed waiting for the browser to return from Discord");
        EXPECT_EQ(outcome.error().kind(), ErrorKind::timed_out);
    }
}

TEST(CallbackServer, PeerThatLeavesBeforeItsAnswerDoesNotEndTheWait) {
    WaitingSignIn waiting;
    // An idle peer keeps the server busy while the next one sends a request and leaves, so that
    // its answer goes to a closed connection.
    auto idle = platform::connect_to_loopback(waiting.port());
    ASSERT_TRUE(idle);
    // Lets the server accept the idle peer first, so that the next connection has to queue behind
    // it.
    std::this_thread::sleep_for(50ms);
    {
        // The system completes the connection while the server is still busy, so the request can
        // be written before anyone accepts it. The block then closes the connection with the
        // request still unanswered.
        auto leaving = platform::connect_to_loopback(waiting.port());
        ASSERT_TRUE(leaving);
        ASSERT_TRUE(leaving->write_all("GET /favicon.ico HTTP/1.1\r\n\r\n"));
    }
    // Frees the server before the idle peer's 500 ms read limit, and it turns to the request of
    // the peer that has left.
    idle->close();
    // Time for the server to try that answer, so the callback below meets a wait that has already
    // been through the failed connection.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(play_browser(waiting.port(), Browser::sends,
                           fill("GET /callback?code=abc&state={S}&iss={I} HTTP/1.1\r\n\r\n",
                                waiting.sign_in())),
              answer_bytes(CallbackAnswer::ok));
    auto outcome = waiting.outcome();
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(std::get<AuthorizationCode>(*outcome).code, "abc");
}

// Holds the arguments the exchange was called with, so the test can compare them after
// finish_browser_sign_in returns.
struct Exchanged {
    SignInService service;
    std::string code;
    std::string code_verifier;
    std::string redirect_uri;
};
using ExchangeOutcome = std::variant<Exchanged, Cancelled>;

TEST(FinishBrowserSignIn, HandsTheCodeToTheExchangeAndClosesTheListener) {
    auto prepared = prepare_browser_sign_in(service, false);
    ASSERT_TRUE(prepared);
    const auto port = *prepared->listener.local_port();
    // The browser needs a thread of its own because finish_browser_sign_in blocks until the
    // callback comes. It can connect at once, since the listener has been open since the sign-in
    // was prepared.
    std::thread browser([&, state = prepared->state] {
        play_browser(port, Browser::sends,
                     "GET /callback?code=the-code&state=" + state +
                         "&iss=" + percent_encode(settings::discord_origin) + " HTTP/1.1\r\n\r\n");
    });
    auto outcome = finish_browser_sign_in(
        *prepared,
        [](const SignInService& s, const std::string& c, const std::string& v,
           const std::string& r) -> Result<ExchangeOutcome> {
            return Exchanged{s, c, v, r};
        },
        short_limits());
    // Joined before the checks: a failing ASSERT returns from the test, and destroying a joinable
    // thread would end the whole process.
    browser.join();
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    const auto& exchanged = std::get<Exchanged>(*outcome);
    EXPECT_EQ(exchanged.service, service);
    EXPECT_EQ(exchanged.code, "the-code");
    // The verifier never travels through the browser, so it must come from the prepared sign-in,
    // while the code comes from the callback.
    EXPECT_EQ(exchanged.code_verifier, prepared->code_verifier);
    EXPECT_EQ(exchanged.redirect_uri, prepared->redirect_uri);
    EXPECT_FALSE(prepared->listener.is_open());
}

TEST(FinishBrowserSignIn, CancelledOrFailedWaitNeverExchanges) {
    bool exchanged = false;
    const auto exchange = [&](const SignInService&, const std::string&, const std::string&,
                              const std::string&) -> Result<ExchangeOutcome> {
        exchanged = true;
        return Cancelled{};
    };

    auto cancelled = prepare_browser_sign_in(service, false);
    ASSERT_TRUE(cancelled);
    // Set before the wait begins, so it must end without a browser and well ahead of its 60 s
    // deadline.
    cancelled->cancel->store(true);
    auto outcome = finish_browser_sign_in(*cancelled, exchange, short_limits());
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(std::holds_alternative<Cancelled>(*outcome));

    auto late = prepare_browser_sign_in(service, false);
    ASSERT_TRUE(late);
    CallbackLimits limits = short_limits();
    // The time is up from the start, which makes the wait fail without any connection.
    limits.deadline = 0ms;
    auto failed = finish_browser_sign_in(*late, exchange, limits);
    ASSERT_FALSE(failed);
    // A failed wait closes the listener too, so the port does not stay open until the sign-in is
    // destroyed.
    EXPECT_FALSE(late->listener.is_open());
    EXPECT_FALSE(exchanged);
}

}  // namespace
}  // namespace tembry
