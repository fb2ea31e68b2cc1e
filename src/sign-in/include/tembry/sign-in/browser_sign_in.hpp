// Signing in with Discord through the user's browser: the OAuth 2.0 authorization code flow with
// PKCE (S256) and a loopback redirect. The browser goes to Discord's authorization page and comes
// back to a small HTTP server of ours on 127.0.0.1 with the code, which the Tembry service then
// exchanges for tokens; the launcher holds no Discord secret.
//
// Calling order: prepare_browser_sign_in, publish the cancel flag to the window,
// open_sign_in_page, show the URL (with the opening error, if any), finish_browser_sign_in,
// withdraw the cancel flag.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "tembry/core/error.hpp"
#include "tembry/platform/socket.hpp"
#include "tembry/sign-in/service.hpp"
#include "tembry/sign-in/sign_in_outcome.hpp"

namespace tembry {

struct BrowserSignIn {
    std::string authorization_url;  // the Discord page the browser is sent to
    std::string redirect_uri;       // "http://127.0.0.1:{port}/callback"
    std::string code_verifier;      // PKCE, 43 characters
    std::string state;              // must come back unchanged, 43 characters
    SignInService service;
    platform::TcpListener listener;  // on 127.0.0.1, non-blocking; closed when the wait ends
    // Set by the window thread to abandon the wait.
    std::shared_ptr<std::atomic<bool>> cancel;
};

// The limits of the wait. Tests shorten them; the launcher uses these values.
struct CallbackLimits {
    std::chrono::milliseconds deadline{std::chrono::minutes(5)};
    std::chrono::milliseconds poll_interval{100};  // between looks when no browser is connecting
    std::chrono::milliseconds read_limit{std::chrono::seconds(5)};  // per read of a connection
    // for the whole request of one connection, however its bytes trickle in
    std::chrono::milliseconds request_limit{std::chrono::seconds(10)};
    std::chrono::milliseconds write_limit{std::chrono::seconds(5)};  // per write of an answer
};

struct AuthorizationCode {
    std::string code;  // not empty
};

using CallbackOutcome = std::variant<AuthorizationCode, Cancelled>;

// Opens the listener and makes the verifier, the state and the authorization URL. `another_account`
// asks Discord to show its consent page, so that the user can switch accounts.
Result<BrowserSignIn> prepare_browser_sign_in(const SignInService& service, bool another_account);

namespace detail {
// Fills the buffer with random bytes, or fails.
using RandomSource = std::function<Status(std::span<std::uint8_t>)>;
// prepare_browser_sign_in with the verifier and the state drawn from `random`.
Result<BrowserSignIn> prepare_browser_sign_in(const SignInService& service, bool another_account,
                                              const RandomSource& random);
}  // namespace detail

// Asks the system to open the authorization URL in the default browser. A failure leaves the
// sign-in usable: the user can open the URL by hand.
Status open_sign_in_page(const BrowserSignIn& sign_in);

// Serves the browser's connections one at a time until one brings this sign-in's callback, the
// cancel flag is set, or the deadline passes; then closes the listener.
Result<CallbackOutcome> wait_for_callback(BrowserSignIn& sign_in,
                                          const CallbackLimits& limits = {});

// Waits for the browser, closes the listener, and hands an arrived code to the service's code
// exchange (exchange_code) with the service, the code, the code verifier and the redirect URI.
Result<SignInOutcome> finish_browser_sign_in(BrowserSignIn& sign_in,
                                             const CallbackLimits& limits = {});

// The same with another exchange in place of the service's (tests). Its result is a
// Result<Outcome> whose Outcome can be made from Cancelled.
template <class ExchangeCode>
auto finish_browser_sign_in(BrowserSignIn& sign_in, ExchangeCode&& exchange_code,
                            const CallbackLimits& limits = {})
    -> std::invoke_result_t<ExchangeCode&, const SignInService&, const std::string&,
                            const std::string&, const std::string&> {
    auto waited = wait_for_callback(sign_in, limits);
    sign_in.listener.close();
    if (!waited) {
        return fail(std::move(waited.error()));
    }
    if (std::holds_alternative<Cancelled>(*waited)) {
        return Cancelled{};
    }
    return exchange_code(sign_in.service, std::get<AuthorizationCode>(*waited).code,
                         sign_in.code_verifier, sign_in.redirect_uri);
}

// The pieces of the authorization URL.

// Letters, digits and "-._~" stay; every other byte becomes "%XX" with upper-case hex digits.
std::string percent_encode(std::string_view text);
// base64url (no padding) of the SHA-256 of the verifier's ASCII bytes.
std::string code_challenge(std::string_view code_verifier);
std::string redirect_uri_for(std::uint16_t port);
// "{origin}/oauth2/authorize?response_type=code&client_id=...&scope=identify&redirect_uri=...
// &code_challenge=...&code_challenge_method=S256&state=..." and, for another account,
// "&prompt=consent"; each inserted value percent-encoded.
std::string authorization_url(std::string_view discord_origin, std::string_view client_id,
                              std::string_view redirect_uri, std::string_view challenge,
                              std::string_view state, bool another_account);

}  // namespace tembry
