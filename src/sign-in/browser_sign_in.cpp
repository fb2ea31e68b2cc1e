/*
 * Prepares a Discord sign-in in the browser, using the OAuth authorization code flow with PKCE,
 * and opens its page. Preparation makes a random verifier and state, starts a loopback listener
 * and builds the authorization URL from them. The resulting BrowserSignIn carries what the later
 * steps need, so it is prepared first, then opened, then finished, with exchange_code passed in as
 * the call that trades the code.
 */
#include "tembry/sign-in/browser_sign_in.hpp"

#include <array>

#include "tembry/core/encoding.hpp"
#include "tembry/core/sha256.hpp"
#include "tembry/platform/browser.hpp"
#include "tembry/platform/random.hpp"
#include "tembry/settings.hpp"
#include "tembry/sign-in/sign_in_calls.hpp"

namespace tembry {
namespace {

// 32 bytes from the random source as base64url: 43 characters.
Result<std::string> random_text(const detail::RandomSource& random) {
    // 256 bits at 6 bits a character need 43 characters without padding. That is also the shortest
    // code verifier PKCE allows, so the array cannot shrink.
    std::array<std::uint8_t, 32> bytes{};
    if (auto read = random(bytes); !read) {
        return fail(std::move(read.error()).context("read the system random source"));
    }
    return base64url_encode(bytes);
}

}  // namespace

// Keeps the unreserved URL characters and escapes each other byte by itself: a colon, 0x3A,
// becomes %3A, and a two-byte UTF-8 character becomes two escapes.
std::string percent_encode(std::string_view text) {
    constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // A plain char may be signed, and a byte such as 0xC3 would then give a negative index
        // into digits.
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0x0F]);
        }
    }
    return out;
}

// Hashes the verifier's text, not the random bytes it was encoded from, as the S256 method named
// in the URL requires.
std::string code_challenge(std::string_view code_verifier) {
    return base64url_encode(sha256(code_verifier));
}

// The path must stay the one judge_request_line accepts, or the browser's return would get a 404.
std::string redirect_uri_for(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/callback";
}

std::string authorization_url(std::string_view discord_origin, std::string_view client_id,
                              std::string_view redirect_uri, std::string_view challenge,
                              std::string_view state, bool another_account) {
    std::string url(discord_origin);
    url += "/oauth2/authorize?response_type=code&client_id=";
    url += percent_encode(client_id);
    url += "&scope=identify&redirect_uri=";
    url += percent_encode(redirect_uri);
    url += "&code_challenge=";
    url += percent_encode(challenge);
    url += "&code_challenge_method=S256&state=";
    url += percent_encode(state);
    // Makes Discord ask for approval even from a user who has approved before.
    if (another_account) {
        url += "&prompt=consent";
    }
    return url;
}

Result<BrowserSignIn> prepare_browser_sign_in(const SignInService& service, bool another_account) {
    return detail::prepare_browser_sign_in(service, another_account, platform::read_system_random);
}

namespace detail {

Result<BrowserSignIn> prepare_browser_sign_in(const SignInService& service, bool another_account,
                                              const RandomSource& random) {
    // The verifier and the state are drawn separately because the state travels in the URL, while
    // the verifier must not be derivable from anything there.
    auto verifier = random_text(random);
    if (!verifier) {
        return fail(std::move(verifier.error()));
    }
    auto state = random_text(random);
    if (!state) {
        return fail(std::move(state.error()));
    }
    // Port 0 lets the system pick a free port, so the redirect URI can be built only once the
    // listener exists.
    auto listener = platform::TcpListener::listen_on_loopback(0);
    if (!listener) {
        return fail(std::move(listener.error())
                        .context("listen on 127.0.0.1 for the browser's return from Discord"));
    }
    if (auto nonblocking = listener->set_nonblocking(true); !nonblocking) {
        return fail(
            std::move(nonblocking.error()).context("make the sign-in listener nonblocking"));
    }
    auto port = listener->local_port();
    if (!port) {
        return fail(std::move(port.error()).context("read the sign-in listener's port"));
    }

    // The URL stays empty until the verifier and state have moved in, since it is built from the
    // members; the locals must not be read after this.
    BrowserSignIn sign_in{.authorization_url = {},
                          .redirect_uri = redirect_uri_for(*port),
                          .code_verifier = std::move(*verifier),
                          .state = std::move(*state),
                          .service = service,
                          .listener = std::move(*listener),
                          .cancel = std::make_shared<std::atomic<bool>>(false)};
    sign_in.authorization_url =
        authorization_url(settings::discord_origin, service.discord_client_id, sign_in.redirect_uri,
                          code_challenge(sign_in.code_verifier), sign_in.state, another_account);
    return sign_in;
}

}  // namespace detail

// The listener is already listening once a BrowserSignIn exists, so the browser may return as soon
// as the page opens.
Status open_sign_in_page(const BrowserSignIn& sign_in) {
    return with_context(platform::open_in_browser(sign_in.authorization_url),
                        "open the Discord sign-in page in a browser");
}

Result<SignInOutcome> finish_browser_sign_in(BrowserSignIn& sign_in, const CallbackLimits& limits) {
    return finish_browser_sign_in(
        sign_in,
        [](const SignInService& service, const std::string& code, const std::string& code_verifier,
           const std::string& redirect_uri) {
            return exchange_code(service, code, code_verifier, redirect_uri);
        },
        limits);
}

}  // namespace tembry
