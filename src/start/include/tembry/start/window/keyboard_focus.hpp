// The keyboard focus of the launcher's windows. The toolkit's own keyboard navigation cannot tab
// to buttons, so the windows keep the focus themselves over the page's controls
// (launcher_pages.hpp) and the drawing rings the focused one.
#pragma once

#include <optional>
#include <vector>

#include "tembry/start/window/accessible_tree.hpp"
#include "tembry/start/window/launcher_pages.hpp"

namespace tembry::page {

// The keys a frame acts on, each pressed in this frame; read once, before the page is drawn, so
// that a key and a click in the same frame act once.
struct Keys {
    bool enter = false;  // either Enter key
    bool escape = false;
    bool space = false;
    bool tab = false;
    bool shift = false;  // held

    // The keys of the toolkit's current frame.
    static Keys read();
};

class KeyboardFocus {
  public:
    // Tab moves the focus to the next control and Shift+Tab to the one before, both wrapping round
    // and starting from nothing focused; a page whose controls differ from the last frame's starts
    // with nothing focused. A screen reader's requests are taken in order, each if the page still
    // has its control: a focus request moves the focus there, and the first request to activate
    // a control ends the turn. Gives the control that Space or Enter activates in this frame, else
    // the one a screen reader asked to activate.
    std::optional<Control> update(const std::vector<Control>& controls, const Keys& keys);

    // The focused control's place among the page's controls; absent while nothing has the focus,
    // as when the window opens, so that the page's own keys keep their meaning.
    std::optional<std::size_t> index() const { return index_; }

    // A new page: nothing has the focus on it until Tab, and requests made of the old one lapse.
    void forget() {
        index_.reset();
        requested_.clear();
    }

    // What the last frame drew, so that a screen reader's request for one of its nodes can be
    // turned into the control it names.
    void drawn(const std::vector<AccessibleNode>& nodes);

    // A screen reader's request for a node of the last frame: its control is activated in the next
    // frame, as by a click, or takes the focus there, as by Tab.
    void request(const platform::ScreenReaderRequest& request);

  private:
    std::vector<Control> controls_;
    std::optional<std::size_t> index_;
    std::vector<std::optional<Control>> drawn_;  // the control of each node of the last frame
    struct Requested {
        Control control;
        bool focus;
    };
    std::vector<Requested> requested_;
};

}  // namespace tembry::page
