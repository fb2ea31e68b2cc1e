/*
 * Draws the launcher page for the current phase and turns clicks, keys and screen reader requests
 * into commands for the worker. The worker reports back by changing the phase in the shared state,
 * which the next update reads. The crash report choice is saved before a sign-in command goes out;
 * if saving fails, the window shows a failure page of its own and remembers the sign-in for a
 * retry.
 */
#include "tembry/start/window/launcher_app.hpp"

#include <imgui.h>

#include "page_drawing.hpp"
#include "tembry/edition/edition.hpp"
#include "tembry/start/reports/crash_report_choice.hpp"
#include "tembry/start/window/keyboard_focus.hpp"

namespace tembry {

LauncherApp::LauncherApp(CommandSender sender, std::filesystem::path install_folder,
                         std::shared_ptr<SharedState> state, bool send_reports,
                         std::shared_ptr<LaunchFlag> launch, float scale)
    : sender_(std::move(sender)),
      install_folder_(std::move(install_folder)),
      state_(std::move(state)),
      send_reports_(send_reports),
      launch_(std::move(launch)),
      scale_(scale) {}

LauncherApp::Frame LauncherApp::update(std::chrono::steady_clock::time_point now) {
    Frame frame;
    // The whole frame works from this one copy. The worker may change the phase meanwhile, and the
    // std::get calls below rely on it matching the page drawn.
    frame.drawn = state_->phase();
    const LauncherPhase& phase = frame.drawn;
    // The flag is set under its mutex before the close is asked for, and the frame returns with no
    // page drawn.
    if (std::holds_alternative<phase::Done>(phase)) {
        std::lock_guard lock(launch_->mutex);
        launch_->launch = true;
        frame.close = true;
        return frame;
    }
    // unsaved_ counts only while the phase is still the failure this window set itself.
    if (unsaved_ && phase != LauncherPhase(unsaved_->shown)) {
        unsaved_.reset();  // the worker has moved on; the failure page is gone
    }

    // focus_.update alone would keep the focus across two phases whose controls are equal.
    if (phase != shown_) {
        focus_.forget();
        shown_ = phase;
    }
    const page::Keys keys = page::Keys::read();
    const page::Page page = page::launcher_page(phase, now);
    const std::optional<page::Control> activated = focus_.update(page::controls(page), keys);
    // Enter and Space keep the page's own meaning while no control has the focus.
    const bool page_keys = !focus_.index();

    const auto* sign_in = std::get_if<phase::SignIn>(&phase);
    // An activated control without an action is the check box. Space also toggles it on the
    // sign-in page when nothing has the focus.
    if ((sign_in && keys.space && page_keys) || (activated && !activated->action)) {
        send_reports_ = !send_reports_;  // before the check box is drawn
    }

    frame.animating = page.animated();
    page::begin_panel(scale_);
    page::DrawnPage drawn = page::draw_page(page, send_reports_, scale_, true, focus_.index());
    page::end_panel();
    frame.accessible =
        page::AccessibleTree{std::string(edition.display_name), std::move(drawn.nodes)};
    focus_.drawn(frame.accessible.nodes);
    frame.buttons = std::move(drawn.buttons);
    if (drawn.heading) {
        frame.layout.push_back(*drawn.heading);
    }
    frame.layout.insert(frame.layout.end(), drawn.boxes.begin(), drawn.boxes.end());
    frame.missing_glyphs = std::move(drawn.missing_glyphs);

    // An activated control wins over a click, and the page's own keys come last. Enter needs the
    // focus to be nowhere; Escape cancels the browser wait even when a control has it.
    std::optional<page::Action> action = drawn.clicked;
    if (activated && activated->action) {
        action = activated->action;
    } else if (keys.enter && page_keys && sign_in) {
        action = sign_in->message ? page::Action::use_another_account : page::Action::sign_in;
    } else if (keys.enter && page_keys && std::holds_alternative<phase::Failed>(phase)) {
        action = page::Action::try_again;
    } else if (keys.escape && std::holds_alternative<phase::WaitingForBrowser>(phase)) {
        action = page::Action::cancel;
    }
    if (!action) {
        return frame;
    }
    switch (*action) {
        // sign_in is null outside the SignIn phase, so only that page may offer this action or the
        // next one.
        case page::Action::sign_in:
            start_sign_in(*sign_in, WindowCommand::SignIn);
            break;
        case page::Action::use_another_account:
            start_sign_in(*sign_in, WindowCommand::UseAnotherAccount);
            break;
        case page::Action::cancel:
            state_->cancel_pending_sign_in();
            send(WindowCommand::Cancel);
            break;
        // std::get throws in any other phase, so this button belongs on the browser page alone;
        // copy_details is tied to Failed in the same way.
        case page::Action::copy_url:
            ImGui::SetClipboardText(std::get<phase::WaitingForBrowser>(phase).url.c_str());
            break;
        case page::Action::copy_details:
            ImGui::SetClipboardText(std::get<phase::Failed>(phase).details.c_str());
            break;
        case page::Action::try_again:
            try_again();
            break;
        case page::Action::ok:
        case page::Action::uninstall:
        case page::Action::uninstall_anyway:
        case page::Action::close:
            break;
    }
    return frame;
}

// On a failed save no command is sent. The failure is copied into unsaved_ before it is moved into
// the state, since update compares the two.
void LauncherApp::start_sign_in(const phase::SignIn& page, WindowCommand command) {
    auto saved = write_crash_report_choice(install_folder_, send_reports_);
    if (!saved) {
        phase::Failed failed{saved.error().to_string()};
        unsaved_ = UnsavedSignIn{page, command, failed};
        set_phase(*state_, std::move(failed));
        return;
    }
    send(command);
}

// A failure from the worker is passed back as TryAgain. After a failed save, the save is repeated
// and the remembered command resumes: UseAnotherAccount, save fails, Try again, save works, the
// sign-in page returns and UseAnotherAccount is sent.
void LauncherApp::try_again() {
    if (!unsaved_) {
        send(WindowCommand::TryAgain);
        return;
    }
    auto saved = write_crash_report_choice(install_folder_, send_reports_);
    if (!saved) {
        phase::Failed failed{saved.error().to_string()};
        // Must follow the new failure; if its text differed from the old one, the next update
        // would discard unsaved_ and the sign-in to resume.
        unsaved_->shown = failed;
        set_phase(*state_, std::move(failed));
        return;
    }
    // Moved to a local first, because unsaved_ is cleared before the page and command are used.
    UnsavedSignIn resumed = std::move(*unsaved_);
    unsaved_.reset();
    // Only the window's own failure page is taken down; whatever the worker set since stays.
    if (state_->replace_phase_if(resumed.shown, resumed.page)) {
        state_->redraw().request();
    }
    send(resumed.command);
}

void LauncherApp::send(WindowCommand command) {
    if (!sender_.send(command)) {
        show_failure("launcher thread ended");
    }
}

// Clears unsaved_ so that Try again on this page sends TryAgain instead of resuming an earlier
// sign-in.
void LauncherApp::show_failure(std::string details) {
    unsaved_.reset();
    set_phase(*state_, phase::Failed{std::move(details)});
}

}  // namespace tembry
