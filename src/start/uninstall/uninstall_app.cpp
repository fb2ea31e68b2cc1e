/*
 * Shows the uninstall session as a window page and turns clicks and keys into calls on that
 * session. `PageOf` gives the page for a state; `update` makes one frame by taking the state,
 * applying the keyboard, drawing, and then acting on what was chosen. Removal is begun through
 * `session_->start`, and its progress is seen as the session's state in later frames. The returned
 * frame tells the caller whether to close or to stay open.
 */
#include "tembry/start/uninstall/uninstall_app.hpp"

#include <imgui.h>

#include "../window/page_drawing.hpp"
#include "tembry/edition/edition.hpp"

namespace tembry {
namespace {

using theme::colour::error;
using theme::colour::text;

// There is no catch-all overload, so a state added to `UninstallState` does not compile until it
// has a page here.
struct PageOf {
    page::Page operator()(const uninstall_state::Confirm&) const {
        const std::string name(edition.display_name);
        return page::Page{{
            page::Title{"Uninstall " + name + "?", text},
            page::Note{"Removes the program and its Start menu entry, and signs this PC out."},
            page::Space{theme::size::heading_space},
            page::Checkbox{"Also delete my game accounts, scripts and settings on this PC"},
            page::Space{theme::size::heading_space},
            page::ButtonRow{{page::Button{"Cancel", page::Action::cancel}},
                            page::Button{"Uninstall", page::Action::uninstall},
                            false},
        }};
    }
    page::Page operator()(const uninstall_state::Working&) const {
        return page::Page{{page::Title{"Signing out and removing", text, "Working"}}};
    }
    page::Page operator()(const uninstall_state::SignOutFailed& s) const {
        return page::Page{{
            page::Title{"Sign-out failed", error},
            page::Note{s.error},
            page::Note{"Uninstalling anyway forgets the sign-in on this PC."},
            page::Space{theme::size::heading_space},
            page::ButtonRow{{page::Button{"Cancel", page::Action::cancel}},
                            page::Button{"Uninstall anyway", page::Action::uninstall_anyway},
                            false},
        }};
    }
    page::Page operator()(const uninstall_state::Stopped& s) const {
        return page::Page{{
            page::Title{"Uninstall stopped", error},
            page::Note{s.error},
            page::Space{theme::size::heading_space},
            page::ButtonRow{{}, page::Button{"Close", page::Action::close}, false},
        }};
    }
    // Present because `std::visit` needs every state covered; `update` closes on `Done` before it
    // asks for a page.
    page::Page operator()(const uninstall_state::Done&) const { return page::Page{}; }
};

}  // namespace

page::Page uninstall_page(const UninstallState& state) {
    return std::visit(PageOf{}, state);
}

UninstallApp::UninstallApp(std::shared_ptr<UninstallSession> session, float scale)
    : session_(std::move(session)), scale_(scale) {}

UninstallApp::Frame UninstallApp::update() {
    Frame frame;
    // The whole frame works from this one value, so the page, the focus and the keys agree even if
    // the session moves on meanwhile.
    frame.drawn = session_->state();
    const UninstallState& state = frame.drawn;
    if (std::holds_alternative<uninstall_state::Done>(state)) {
        frame.close = true;
        return frame;
    }
    const bool working = std::holds_alternative<uninstall_state::Working>(state);
    // Another state brings other controls, so the remembered focus is dropped; kept, it could land
    // on a different button, such as `Uninstall anyway`.
    if (state != shown_) {
        focus_.forget();
        shown_ = state;
    }
    const page::Keys keys = page::Keys::read();
    const page::Page page = uninstall_page(state);
    const std::optional<page::Control> activated = focus_.update(page::controls(page), keys);
    // A control without an action is the check box: activating it flips the choice and triggers
    // nothing below.
    if (activated && !activated->action) {
        delete_data_ = !delete_data_;  // before the check box is drawn
    }

    frame.animating = page.animated();
    frame.keep_open = working;
    page::begin_panel(scale_);
    page::DrawnPage drawn = page::draw_page(page, delete_data_, scale_, false, focus_.index());
    page::end_panel();
    frame.accessible =
        page::AccessibleTree{std::string(edition.display_name), std::move(drawn.nodes)};
    // The nodes were moved out of `drawn` above, so they are read from the frame.
    focus_.drawn(frame.accessible.nodes);
    frame.buttons = std::move(drawn.buttons);
    frame.checkboxes = std::move(drawn.checkboxes);
    frame.missing_glyphs = std::move(drawn.missing_glyphs);

    // A control activated by keyboard wins over a click in the same frame, and Escape wins over a
    // click as well. While work is running Escape does nothing.
    std::optional<page::Action> action = drawn.clicked;
    if (activated && activated->action) {
        action = activated->action;
    } else if (keys.escape && !working) {
        action = page::Action::close;
    }
    if (!action) {
        return frame;
    }
    switch (*action) {
        case page::Action::cancel:
        case page::Action::close:
            frame.close = true;
            break;
        case page::Action::uninstall:
            session_->start(UninstallChoice{.sign_out = true, .delete_data = delete_data_});
            break;
        // That page has no check box, so `delete_data_` still holds the choice made on the first
        // page.
        case page::Action::uninstall_anyway:
            session_->start(UninstallChoice{.sign_out = false, .delete_data = delete_data_});
            break;
        default:
            break;
    }
    return frame;
}

}  // namespace tembry
