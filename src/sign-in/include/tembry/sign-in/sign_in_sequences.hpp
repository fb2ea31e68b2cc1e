// The sign-in sequences that decide the life of the stored refresh token: the sign-in from the
// store at the start of the launcher worker's attempt, the interactive sign-in through the browser
// when the user asks for it, and the sign-out when uninstalling. Each runs on its caller's worker
// thread and blocks it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tembry/core/error.hpp"
#include "tembry/core/secret_string.hpp"
#include "tembry/sign-in/browser_sign_in.hpp"
#include "tembry/sign-in/service.hpp"

namespace tembry {

// The messages of the sign-in page.
inline constexpr std::string_view not_a_member_message =
    "This Discord account is not in the Tembry Discord server.";
inline constexpr std::string_view no_access_message =
    "Tembry Developer needs the Scripter role in the Tembry Discord server.";
inline constexpr std::string_view discord_rejected_message =
    "Discord did not accept the sign-in. Try again.";
// "Tembry Developer needs the Scripter role; {username} does not have it."
std::string not_a_developer_message(std::string_view username);

// Signed in: the access token serves the rest of this pass of the worker.
struct SignedInWithToken {
    SecretString access_token;
};
// Not signed in: the sign-in page is shown, with this message or without one.
struct GoToSignInPage {
    std::optional<std::string> message;
};

using SignInStep = std::variant<SignedInWithToken, GoToSignInPage>;

// Under the refresh lock: reads the stored refresh token and trades it for a new grant, whose
// refresh token replaces the stored one. Nothing stored, or a sign-in the service has ended (the
// entry is then deleted), goes to the sign-in page; an error of the refresh leaves the stored
// token as it was.
Result<SignInStep> sign_in_from_store(const SignInService& service,
                                      const std::filesystem::path& data_folder);

// The caller's part in the interactive sign-in, between preparing it and waiting for the browser.
struct BrowserSignInSteps {
    // Told the prepared sign-in before its page is opened; the worker publishes the cancel flag
    // here, and withdraws it once sign_in_with_browser has returned.
    std::function<void(const BrowserSignIn&)> prepared;
    // Asks a browser to open the authorization URL: the user's default browser, or a scripted one
    // in tests.
    std::function<Status(const BrowserSignIn&)> open_page = open_sign_in_page;
    // Told, once the page was asked to open, that the wait begins; `browser_error` is the one-line
    // error chain when the browser could not be opened, so that the URL can be shown to copy.
    std::function<void(const BrowserSignIn&, const std::optional<std::string>& browser_error)>
        waiting;
    CallbackLimits limits;
};

// Prepares a browser sign-in (with Discord's consent page for `another_account`), opens the page,
// waits for the browser and exchanges the code. A grant's refresh token is stored (without the
// refresh lock), even for an account that lacks the Scripter role, which goes back to the sign-in
// page with a message naming it. A failure to open the browser does not stop the sign-in.
Result<SignInStep> sign_in_with_browser(const SignInService& service, bool another_account,
                                        const BrowserSignInSteps& steps = {});

// Under the refresh lock: trades the stored refresh token for a grant and signs that grant out,
// then deletes the entry; a sign-in the service has already ended is only deleted. Nothing stored
// is nothing to do. On an error the entry stays, and the new refresh token is never stored. The
// uninstaller deletes the entry once more after this, outside the lock.
Status sign_out_when_uninstalling(const SignInService& service,
                                  const std::filesystem::path& data_folder);

}  // namespace tembry
