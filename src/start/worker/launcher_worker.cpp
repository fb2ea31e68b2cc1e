/*
 * Runs the launcher's sign-in and update sequence as a blocking loop, publishing phases to a
 * SharedState and taking the user's choices from a command channel. One pass obtains an access
 * token, from the store or through the browser, fetches the update index with it, and installs the
 * offered release when there is no current one or it is older. A token the service refuses removes
 * the stored sign-in and starts another pass, while a failure is reported and waits for the user
 * to retry. The pending sign-in message outlives a pass and decides whether the next one asks the
 * store at all.
 */
#include "tembry/start/worker/launcher_worker.hpp"

#include <chrono>

#include "tembry/core/text.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/platform/file_tree.hpp"
#include "tembry/release-format/version.hpp"
#include "tembry/release/update_index.hpp"
#include "tembry/release/update_installation.hpp"
#include "tembry/sign-in/stored_sign_in.hpp"
#include "tembry/start/reports/report_failure.hpp"

namespace tembry {
namespace {

// How an attempt ended when it did not fail.
enum class AttemptEnd { done, again, channel_closed };

class Worker {
  public:
    Worker(LauncherConfig config, std::shared_ptr<SharedState> state, CommandReceiver commands,
           BrowserSignInSteps browser)
        : config_(std::move(config)),
          state_(std::move(state)),
          commands_(std::move(commands)),
          browser_(std::move(browser)) {}

    // An attempt that ends with `again` matches no branch and loops at once, because attempt() has
    // already removed the refused sign-in and set or cleared message_ for the next pass. A closed
    // channel returns without setting a last phase.
    void run() {
        for (;;) {
            auto end = attempt();
            if (end && *end == AttemptEnd::done) {
                set_phase(*state_, phase::Done{});
                return;
            }
            if (end && *end == AttemptEnd::channel_closed) {
                return;
            }
            if (!end) {
                state_->clear_cancel_flag();
                const std::string shown =
                    report_failure(config_.install_folder, end.error().to_string());
                set_phase(*state_, phase::Failed{shown});
                // message_ survives the wait. A retry after a failure on the sign-in page
                // therefore returns to that page if a message is pending, and asks the store again
                // if not.
                if (!wait_for(WindowCommand::TryAgain)) {
                    return;
                }
            }
        }
    }

  private:
    // Receives until the wanted command; others are dropped. False when the channel closed.
    bool wait_for(WindowCommand wanted) {
        for (;;) {
            auto command = commands_.receive();
            if (!command) {
                return false;
            }
            if (*command == wanted) {
                return true;
            }
        }
    }

    // Only "not found" means not installed. Other inspection errors are passed on, since reading
    // them as false would start an installation over a folder that could not be examined. An entry
    // of any kind counts as installed.
    Result<bool> has_current() const {
        const auto current = config_.install_folder / names::current;
        auto kind = platform::entry_kind(current);
        if (!kind) {
            if (is_not_found(kind.error())) {
                return false;
            }
            return fail(std::move(kind.error()).context("inspect " + path_text(current)));
        }
        return true;
    }

    // Dereferences sign_in_service, so it may run only after attempt() has checked that one is
    // configured.
    Status remove_stored_sign_in() { return StoredSignIn(*config_.sign_in_service).remove(); }

    // Signs in through the browser until the user is signed in; nothing when the channel closed.
    Result<std::optional<SecretString>> interactive_sign_in() {
        for (;;) {
            set_phase(*state_, phase::SignIn{message_});
            std::optional<WindowCommand> command;
            // Commands other than the two sign-in ones are dropped here, so a stray TryAgain does
            // not open the browser.
            do {
                command = commands_.receive();
                if (!command) {
                    return std::optional<SecretString>{};
                }
            } while (*command != WindowCommand::SignIn &&
                     *command != WindowCommand::UseAnotherAccount);

            // Works on a copy, so browser_ keeps the steps it was given for the next round. The
            // two callbacks set below replace whatever the caller supplied for them; the other
            // steps stay as they were.
            BrowserSignInSteps steps = browser_;
            steps.prepared = [this](const BrowserSignIn& sign_in) {
                state_->put_cancel_flag(sign_in.cancel);
            };
            steps.waiting = [this](const BrowserSignIn& sign_in,
                                   const std::optional<std::string>& browser_error) {
                set_phase(*state_,
                          phase::WaitingForBrowser{sign_in.authorization_url, browser_error});
            };
            auto step = sign_in_with_browser(*config_.sign_in_service,
                                             *command == WindowCommand::UseAnotherAccount, steps);
            // Cleared before the result is examined, so that success, failure and another round
            // all leave no flag of a finished sign-in behind.
            state_->clear_cancel_flag();
            if (!step) {
                return fail(std::move(step.error()));
            }
            if (auto* signed_in = std::get_if<SignedInWithToken>(&*step)) {
                message_.reset();
                return std::optional<SecretString>(std::move(signed_in->access_token));
            }
            message_ = std::get<GoToSignInPage>(*step).message;
        }
    }

    Result<AttemptEnd> attempt() {
        set_phase(*state_, phase::Checking{});
        if (!config_.sign_in_service) {
            return fail(config_.feed_address + " has no sign-in service");
        }
        std::optional<SecretString> access_token;
        // With a message pending the store is skipped, so the user sees the message and can choose
        // another account. Without one, the store may answer with a token and no page is shown.
        if (!message_) {
            auto step = sign_in_from_store(*config_.sign_in_service, config_.data_folder);
            if (!step) {
                return fail(std::move(step.error()));
            }
            if (auto* signed_in = std::get_if<SignedInWithToken>(&*step)) {
                access_token = std::move(signed_in->access_token);
            } else {
                message_ = std::get<GoToSignInPage>(*step).message;
            }
        }
        if (!access_token) {
            auto signed_in = interactive_sign_in();
            if (!signed_in) {
                return fail(std::move(signed_in.error()));
            }
            // Two layers: the Result carries failure, and the empty optional inside it means the
            // channel closed, which must end the worker without being reported.
            if (!*signed_in) {
                return AttemptEnd::channel_closed;
            }
            access_token = std::move(**signed_in);
        }

        // Set again because an interactive sign-in leaves the phase at SignIn or
        // WaitingForBrowser.
        set_phase(*state_, phase::Checking{});
        auto answer =
            fetch_update_index(config_.install_folder, config_.feed_address, *access_token);
        if (!answer) {
            return fail(std::move(answer.error()));
        }
        if (std::holds_alternative<UpdateIndexAnswer::Forbidden>(answer->outcome) ||
            std::holds_alternative<UpdateIndexAnswer::Unauthorized>(answer->outcome)) {
            // Must happen before the next pass. After Unauthorized no message is pending, so that
            // pass asks the store first, and a sign-in left there could be refused again and
            // again.
            if (auto removed = remove_stored_sign_in(); !removed) {
                return fail(std::move(removed.error()));
            }
            if (std::holds_alternative<UpdateIndexAnswer::Forbidden>(answer->outcome)) {
                message_ = std::string(no_access_message);
            } else {
                message_.reset();
            }
            return AttemptEnd::again;
        }
        auto installed = has_current();
        if (!installed) {
            return fail(std::move(installed.error()));
        }
        // A channel without a release is a failure only when nothing is installed; otherwise the
        // existing installation is good enough to finish with.
        if (std::holds_alternative<UpdateIndexAnswer::NotFound>(answer->outcome)) {
            if (!*installed) {
                return fail("no release is published on your channel yet");
            }
            return AttemptEnd::done;
        }
        // Refers into `answer`, which has to stay alive and unchanged until update_installation()
        // returns.
        const Index& index = std::get<Index>(answer->outcome);
        if (*installed) {
            auto current = read_current(config_.install_folder);
            if (!current) {
                return fail(std::move(current.error()));
            }
            auto offered = parse_release_version(index.version);
            if (!offered) {
                return fail(std::move(offered.error()));
            }
            auto have = parse_release_version(*current);
            if (!have) {
                return fail(std::move(have.error()));
            }
            // An equal or newer installed version ends the attempt, so the launcher never
            // downgrades to an older offer.
            if (*have >= *offered) {
                return AttemptEnd::done;
            }
        }
        const ProgressSink progress(state_, index.version, std::chrono::steady_clock::now());
        auto updated = update_installation(config_.install_folder, config_.feed_address,
                                           *access_token, index, progress);
        if (!updated) {
            return fail(std::move(updated.error()));
        }
        return AttemptEnd::done;
    }

    LauncherConfig config_;
    std::shared_ptr<SharedState> state_;
    CommandReceiver commands_;
    BrowserSignInSteps browser_;
    std::optional<std::string> message_;  // the pending sign-in message
};

}  // namespace

void run_worker(LauncherConfig config, std::shared_ptr<SharedState> state,
                CommandReceiver commands) {
    run_worker(std::move(config), std::move(state), std::move(commands), BrowserSignInSteps{});
}

// Blocks the calling thread until an attempt finishes or the command channel closes.
void run_worker(LauncherConfig config, std::shared_ptr<SharedState> state, CommandReceiver commands,
                BrowserSignInSteps browser) {
    Worker(std::move(config), std::move(state), std::move(commands), std::move(browser)).run();
}

}  // namespace tembry
