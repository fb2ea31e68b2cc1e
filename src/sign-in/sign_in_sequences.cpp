/*
 * Runs the three sequences that use the stored refresh token: signing in from the store, signing
 * in through the browser, and signing out at the uninstall. The store and uninstall sequences
 * share one shape: take the refresh lock, read the token, trade it at the service, then update the
 * store by the outcome. A system or service failure comes back as an error, while a refusal
 * becomes a step back to the sign-in page, with a message where there is something to explain.
 */
#include "tembry/sign-in/sign_in_sequences.hpp"

#include "tembry/sign-in/sign_in_calls.hpp"
#include "tembry/sign-in/stored_sign_in.hpp"

namespace tembry {
namespace {

GoToSignInPage page_with(std::string_view message) {
    return GoToSignInPage{std::string(message)};
}

}  // namespace

std::string not_a_developer_message(std::string_view username) {
    return "Tembry Developer needs the Scripter role; " + std::string(username) +
           " does not have it.";
}

Result<SignInStep> sign_in_from_store(const SignInService& service,
                                      const std::filesystem::path& data_folder) {
    // Held from the read to the rewrite or deletion, so that two launchers (or a launcher and the
    // uninstaller) never trade the same refresh token; the token's copy goes before the lock.
    auto lock = lock_sign_in_refresh(data_folder);
    if (!lock) {
        return fail(std::move(lock.error()));
    }
    const StoredSignIn stored(service);
    auto token = stored.read();
    if (!token) {
        return fail(std::move(token.error()));
    }
    // Nothing stored is no failure: the page opens without a message.
    if (!*token) {
        return GoToSignInPage{};
    }
    // A failed trade returns below with the stored token untouched; only an answer from the
    // service changes the store.
    auto refreshed = refresh_sign_in(service, **token);
    if (!refreshed) {
        return fail(std::move(refreshed.error()));
    }
    if (auto* grant = std::get_if<Refreshed>(&*refreshed)) {
        // The new refresh token replaces the stored one before the access token is handed out, so
        // a failed write fails the whole sign-in.
        if (auto written = stored.write(grant->grant.refresh_token); !written) {
            return fail(std::move(written.error()));
        }
        return SignedInWithToken{std::move(grant->grant.access_token)};
    }
    // Every outcome other than a fresh grant drops the stored token, so the next start does not
    // try it again. The removal comes before the reason is looked at, and its failure hides that
    // reason.
    if (auto removed = stored.remove(); !removed) {
        return fail(std::move(removed.error()));
    }
    if (std::holds_alternative<NotAMember>(*refreshed)) {
        return page_with(not_a_member_message);
    }
    if (std::holds_alternative<NoAccess>(*refreshed)) {
        return page_with(no_access_message);
    }
    return GoToSignInPage{};  // the session ended
}

// The hooks run in a fixed order: prepared, open_page, waiting, and then the wait for the outcome.
// Unset prepared and waiting hooks are skipped.
Result<SignInStep> sign_in_with_browser(const SignInService& service, bool another_account,
                                        const BrowserSignInSteps& steps) {
    auto sign_in = prepare_browser_sign_in(service, another_account);
    if (!sign_in) {
        return fail(std::move(sign_in.error()));
    }
    if (steps.prepared) {
        steps.prepared(*sign_in);
    }
    const auto open_page = steps.open_page ? steps.open_page : open_sign_in_page;
    std::optional<std::string> browser_error;
    // A browser that does not open does not end the sign-in: the error text goes to the waiting
    // hook and the wait starts all the same.
    if (auto opened = open_page(*sign_in); !opened) {
        browser_error = opened.error().to_string();
    }
    if (steps.waiting) {
        steps.waiting(*sign_in, browser_error);
    }
    auto outcome = finish_browser_sign_in(*sign_in, steps.limits);
    if (!outcome) {
        return fail(std::move(outcome.error()));
    }
    if (auto* signed_in = std::get_if<SignedIn>(&*outcome)) {
        TokenGrant& grant = signed_in->grant;
        if (auto written = StoredSignIn(service).write(grant.refresh_token); !written) {
            return fail(std::move(written.error()));
        }
        // The token stays stored: at the next start the sign-in from the store does not look at
        // the role, and the update index's answer decides.
        if (!grant.account->developer) {
            return page_with(not_a_developer_message(grant.account->username));
        }
        return SignedInWithToken{std::move(grant.access_token)};
    }
    // From here on nothing was granted, and the store keeps what it held before.
    if (std::holds_alternative<NotAMember>(*outcome)) {
        return page_with(not_a_member_message);
    }
    if (std::holds_alternative<NoAccess>(*outcome)) {
        return page_with(no_access_message);
    }
    if (std::holds_alternative<DiscordRejected>(*outcome)) {
        return page_with(discord_rejected_message);
    }
    return GoToSignInPage{};  // cancelled
}

Status sign_out_when_uninstalling(const SignInService& service,
                                  const std::filesystem::path& data_folder) {
    auto lock = lock_sign_in_refresh(data_folder);
    if (!lock) {
        return fail(std::move(lock.error()));
    }
    const StoredSignIn stored(service);
    auto token = stored.read();
    if (!token) {
        return fail(std::move(token.error()));
    }
    // With no token there is no sign-in to end, so this succeeds without calling the service.
    if (!*token) {
        return {};
    }
    auto refreshed = refresh_sign_in(service, **token);
    if (!refreshed) {
        return fail(std::move(refreshed.error()));
    }
    // Only the fresh access token can end the sign-in; its refresh token is dropped unstored.
    if (const auto* grant = std::get_if<Refreshed>(&*refreshed)) {
        if (auto signed_out = sign_out(service, grant->grant.access_token); !signed_out) {
            return signed_out;
        }
    }
    // Reached after a successful sign-out, and also when the trade gave no grant and so no access
    // token to sign out with. Any failure before this returns with the stored entry still in
    // place.
    return stored.remove();
}

}  // namespace tembry
