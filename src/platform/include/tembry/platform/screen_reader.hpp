// What assistive technology reads of a window, and its hand-over to the system's screen readers:
// on Windows a UI Automation provider that answers the window's WM_GETOBJECT; on POSIX nothing
// (the Linux build is for development and tests, and its windows are not exposed to AT-SPI).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tembry::platform {

enum class AccessibleRole {
    text,
    button,
    checkbox,
    progress_bar,
    busy,  // a spinner: work goes on whose amount is not known
};

struct AccessibleNode {
    AccessibleRole role = AccessibleRole::text;
    // The text as a whole, also where the window scrolls it; a button's or check box's label; a
    // progress bar's or spinner's name.
    std::string name;
    bool enabled = true;
    // The button that Enter presses while no control has the keyboard focus.
    bool is_default = false;
    // What a control does where its name alone does not say (a "Copy" beside a link).
    std::string help;
    bool focused = false;
    // A text drawn in the error colour, which a screen reader should announce at once.
    bool alert = false;
    // A text that says what the page is about (its title, or the error it shows): announced when
    // a new page shows it.
    bool live = false;
    std::optional<bool> checked;  // check boxes only
    // How far a progress bar has come, 0 to 1; absent while the amount of work is not known.
    std::optional<float> value;
    // What invoking a button does, in the window's own numbering; -1 for everything else.
    int command = -1;
    // Where the frame drew it, in the window's pixels.
    float left = 0, top = 0, right = 0, bottom = 0;

    bool operator==(const AccessibleNode&) const = default;
};

struct AccessibleTree {
    std::string window_name;
    std::vector<AccessibleNode> nodes;

    bool operator==(const AccessibleTree&) const = default;
};

// What a screen reader asked of a node of the last frame: to act on it as a click does (Invoke,
// Toggle), or to move the keyboard focus to it as Tab does.
struct ScreenReaderRequest {
    enum class Kind { activate, focus };
    std::size_t node = 0;
    Kind kind = Kind::activate;

    bool operator==(const ScreenReaderRequest&) const = default;
};

// A window's connection to the system's screen readers. Used on the window's own thread only.
class ScreenReaderBridge {
  public:
    virtual ~ScreenReaderBridge() = default;

    // What the window's latest frame drew. A changed page is announced: its structure as changed
    // and its live texts read out; the progress at most a few times a minute.
    virtual void update(const AccessibleTree& tree) = 0;

    // What a screen reader asked of the nodes (by their place in the tree last given to `update`)
    // since the last call, in order; the window acts on them as on a click or a Tab.
    virtual std::vector<ScreenReaderRequest> take_requests() = 0;
};

// Connects the window with the given native handle (a HWND on Windows) to the system's screen
// readers until the bridge is destroyed, which must happen before the window is. Never null.
std::unique_ptr<ScreenReaderBridge> connect_screen_reader(void* native_window);

// For tests in the window's own process: the root that the window hands to UI Automation through
// WM_GETOBJECT (an IRawElementProviderSimple, with a reference for the caller), or null. Wine's UI
// Automation client reads and walks a provider, also from another process, but cannot call its
// patterns or read its rectangles, toggle states and range values.
void* screen_reader_root(void* native_window);

}  // namespace tembry::platform
