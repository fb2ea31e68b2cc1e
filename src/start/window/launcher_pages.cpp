/*
 * Turns a launcher phase into a page, a plain list of titles, notes, bars and buttons, and draws
 * nothing itself. launcher_page picks the builder for the phase and makes the page anew from the
 * phase and the time passed in, so no state is kept between calls. The same page then answers two
 * more questions: animated tells whether it moves without a change of phase, and controls lists
 * what can take the keyboard focus, in drawing order.
 */
#include "tembry/start/window/launcher_pages.hpp"

#include <cstdio>

#include "tembry/edition/edition.hpp"
#include "tembry/settings.hpp"

namespace tembry::page {
namespace {

using theme::colour::error;
using theme::colour::text;

// The host of Discord's web site, as the browser's address bar will show it.
std::string_view discord_web_host() {
    std::string_view origin = settings::discord_origin;
    // With the scheme "https" the separator is found at 5, so 5 + 3 = 8 characters are dropped. An
    // origin without a separator is returned whole.
    if (const auto scheme = origin.find("://"); scheme != std::string_view::npos) {
        origin.remove_prefix(scheme + 3);
    }
    return origin;
}

Page sign_in_page(const phase::SignIn& p) {
    Page page;
    if (p.message) {
        // The error colour does more than tint the title: the drawing code takes it as the sign to
        // mark the text as an alert and to announce the note that follows.
        page.elements.push_back(Title{*p.message, error});
    } else {
        page.elements.push_back(
            Title{"Sign in with Discord to start " + std::string(edition.display_name), text});
    }
    page.elements.push_back(Note{"Opens " + std::string(discord_web_host()) +
                                 " in your browser. Tembry never sees your Discord password."});
    page.elements.push_back(Space{theme::size::heading_space});
    page.elements.push_back(Checkbox{"Send crash and error reports"});
    page.elements.push_back(
        Note{"The error, where it happened and the app version go to Sentry in the EU. Never your "
             "account names, passwords or game data."});
    page.elements.push_back(ButtonRow{
        {},
        p.message ? Button{"Use another account", Action::use_another_account}
                  : Button{"Sign in with Discord", Action::sign_in},
    });
    return page;
}

Page waiting_page(const phase::WaitingForBrowser& p) {
    Page page;
    // The third value names the spinner for screen readers. Being non-empty, it also makes the
    // page count as animated.
    page.elements.push_back(
        Title{"Waiting for sign-in in your browser", text, "Waiting for the browser"});
    if (p.browser_error) {
        page.elements.push_back(
            Note{"The browser did not open (" + *p.browser_error + "); copy the link into it."});
    } else {
        page.elements.push_back(
            Note{"Check the Discord account named on the page before you click Authorize. Gives "
                 "up after 5 minutes."});
    }
    page.elements.push_back(Space{theme::size::note_space});
    page.elements.push_back(UrlRow{p.url});
    page.elements.push_back(ButtonRow{{Button{"Cancel", Action::cancel}}, std::nullopt});
    return page;
}

Page downloading_page(const phase::Downloading& p, std::chrono::steady_clock::time_point now) {
    // A total of 0 would divide by zero, so it shows an empty bar. The division is done in double
    // because a float cannot hold large byte counts exactly; 150,000,000 of 600,000,000 gives
    // 0.25. The result is not limited here; the bar is clamped when drawn.
    const float fraction =
        p.total == 0
            ? 0.0f
            : static_cast<float>(static_cast<double>(p.received) / static_cast<double>(p.total));
    const std::string title = "Downloading " + std::string(edition.display_name) + " " + p.version;
    Page page;
    page.elements.push_back(Title{title, text});
    page.elements.push_back(ProgressBar{title, fraction});
    page.elements.push_back(Note{download_note(p.received, p.total, now - p.started)});
    return page;
}

}  // namespace

// Bars that show a fraction do not count: they change only when the page is built from new
// numbers, not with the passing of time.
bool Page::animated() const {
    for (const auto& element : elements) {
        if (const auto* title = std::get_if<Title>(&element); title && !title->spinner.empty()) {
            return true;
        }
        if (const auto* bar = std::get_if<ProgressBar>(&element); bar && bar->animated) {
            return true;
        }
    }
    return false;
}

Page launcher_page(const LauncherPhase& phase, std::chrono::steady_clock::time_point now) {
    // std::visit needs an overload for each alternative, so a phase added without one does not
    // compile.
    struct Visitor {
        std::chrono::steady_clock::time_point now;

        Page operator()(const phase::SignIn& p) const { return sign_in_page(p); }
        Page operator()(const phase::WaitingForBrowser& p) const { return waiting_page(p); }
        Page operator()(const phase::Checking&) const {
            const std::string title = "Checking for updates";
            // The fraction of 0 leaves the bar unfilled, so only the sweeping piece shows.
            return Page{{Title{title, text}, ProgressBar{title, 0.0f, true}}};
        }
        Page operator()(const phase::Downloading& p) const { return downloading_page(p, now); }
        Page operator()(const phase::Installing& p) const {
            const std::string title =
                "Installing " + std::string(edition.display_name) + " " + p.version;
            return Page{{
                Title{title, text},
                ProgressBar{title, 1.0f},
                Note{"Checking every file against the signed release"},
            }};
        }
        Page operator()(const phase::Failed& p) const {
            return Page{{
                Title{"Stopped", error},
                Note{p.details},
                ButtonRow{{Button{"Copy details", Action::copy_details}},
                          Button{"Try again", Action::try_again}},
            }};
        }
        // An empty page: nothing to draw and no controls.
        Page operator()(const phase::Done&) const { return Page{}; }
    };
    return std::visit(Visitor{now}, phase);
}

// The order must match the order of drawing, because the drawing code counts controls as it goes
// and compares that count with the focus index. A button row therefore gives its secondary buttons
// before the primary one. On the sign-in page the check box is 0 and the button 1.
std::vector<Control> controls(const Page& page) {
    std::vector<Control> out;
    for (const auto& element : page.elements) {
        if (const auto* box = std::get_if<Checkbox>(&element)) {
            out.push_back({box->label, std::nullopt});
        } else if (std::holds_alternative<UrlRow>(element)) {
            out.push_back({std::string(copy_url_label), Action::copy_url});
        } else if (const auto* row = std::get_if<ButtonRow>(&element)) {
            for (const auto& b : row->secondary) {
                out.push_back({b.label, b.action});
            }
            if (row->primary) {
                out.push_back({row->primary->label, row->primary->action});
            }
        }
    }
    return out;
}

std::string download_note(std::uint64_t received, std::uint64_t total,
                          std::chrono::nanoseconds elapsed) {
    const double received_mb = static_cast<double>(received) / 1'000'000.0;
    const double total_mb = static_cast<double>(total) / 1'000'000.0;
    // The rate is the average since the start, not the current speed: 150,000,000 of 600,000,000
    // bytes after 30 seconds reads "150 of 600 MB, 5.0 MB/s". If no time has passed, the rate is 0
    // instead of a division by zero.
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double rate = seconds > 0 ? received_mb / seconds : 0.0;
    char note[128];
    std::snprintf(note, sizeof note, "%.0f of %.0f MB, %.1f MB/s", received_mb, total_mb, rate);
    return note;
}

}  // namespace tembry::page
