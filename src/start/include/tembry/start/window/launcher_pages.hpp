// The pages of the launcher window as data: what each phase shows, from top to bottom, with its
// texts, colours and buttons. The window draws them (page_drawing.hpp); tests read them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tembry/start/worker/launcher_phase.hpp"
#include "tembry/theme/theme.hpp"

namespace tembry::page {

// What a button does; the window turns it into a command, a clipboard copy or a save.
enum class Action {
    sign_in,
    use_another_account,
    cancel,
    copy_url,
    copy_details,
    try_again,
    ok,
    // The uninstall window's own.
    uninstall,
    uninstall_anyway,
    close,
};

struct Button {
    std::string label;
    Action action;
    bool operator==(const Button&) const = default;
};

// A line of text at the title size in the given colour, wrapped at the panel's edge; with a
// spinner in the accent colour before it when `spinner` is not empty: what a screen reader says
// the spinner is waiting for.
struct Title {
    std::string text;
    theme::Colour colour;
    std::string spinner = {};
};
// Space of the note size, then the text at the body size in the secondary text colour.
struct Note {
    std::string text;
};
struct Space {
    float points;
};
// The crash-report check box, bound to the window's `send_reports`.
struct Checkbox {
    std::string label;
};
// A bar of the progress bar height across the panel; `animated` sweeps it while the amount of
// work is not known. Its name is what a screen reader calls it.
struct ProgressBar {
    std::string name;
    float fraction;
    bool animated = false;
};
// A "Copy" button and the URL beside it in the secondary text colour. The button's name alone
// does not say what it copies, so a screen reader also reads its help text.
inline constexpr std::string_view copy_url_label = "Copy";
inline constexpr std::string_view copy_url_help = "Copies the sign-in link beside it";
struct UrlRow {
    std::string url;
};
// Buttons at the right edge of the panel: the secondary ones in reading order, then the primary
// one rightmost, in the primary colours with an accent outline. `primary_is_default` says that
// Enter presses the primary button while no control has the keyboard focus.
struct ButtonRow {
    std::vector<Button> secondary;
    std::optional<Button> primary;
    bool primary_is_default = true;
};

using Element = std::variant<Title, Note, Space, Checkbox, ProgressBar, UrlRow, ButtonRow>;

struct Page {
    std::vector<Element> elements;

    // Whether something on the page moves (a spinner or a sweeping bar), so that the window
    // keeps drawing frames while it shows.
    bool animated() const;
};

// A control that takes the keyboard focus: a button, or the check box when `action` is absent.
struct Control {
    std::string name;
    std::optional<Action> action;
    bool operator==(const Control&) const = default;
};

// The page's controls in reading order, which is the order of the keyboard focus: from top to
// bottom, and a button row's buttons from left to right.
std::vector<Control> controls(const Page& page);

// The heading line every launcher page begins with.
inline constexpr std::string_view heading = "Tembry Developer";

// The page of a phase at the given moment (the download's rate depends on it). `Done` has none.
Page launcher_page(const LauncherPhase& phase, std::chrono::steady_clock::time_point now);

// "{received} of {total} MB, {rate} MB/s": megabytes of 1,000,000 bytes to the nearest whole
// number, the rate over the elapsed seconds with one decimal (0.0 when no time has passed).
std::string download_note(std::uint64_t received, std::uint64_t total,
                          std::chrono::nanoseconds elapsed);

}  // namespace tembry::page

namespace tembry::page {

// Where a button was drawn in the last frame, in the window's pixels.
struct DrawnButton {
    std::string label;
    float left, top, right, bottom;
};

// The rows of the window's pixels that one element of a page took in the last frame: from the top
// of its first item to the bottom of its last (a space: where it began, with no height).
struct DrawnBox {
    float top, bottom;
};

}  // namespace tembry::page
