// What a screen reader reads of the launcher window, the uninstall window and the error box, drawn
// without a display: every page and state as a table of what its frame recorded, the description
// following a page change in the same frame, and the keyboard focus that Tab moves over the
// controls.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>
#include <functional>

#include "launcher_app_fixture.hpp"
#include "tembry/settings.hpp"
#include "tembry/start/uninstall/uninstall_app.hpp"
#include "tembry/start/window/error_window.hpp"

namespace tembry {
namespace {

using namespace std::chrono_literals;
using page::AccessibleTree;

// A node as one line: "role|name" and then its states.
std::string line(const page::AccessibleNode& n) {
    static constexpr const char* roles[] = {"text", "button", "checkbox", "progress", "busy"};
    std::string out = std::string(roles[static_cast<int>(n.role)]) + "|" + n.name;
    if (n.checked) {
        out += *n.checked ? "|checked" : "|unchecked";
    }
    if (n.value) {
        out += "|" + std::to_string(std::lround(*n.value * 100)) + "%";
    }
    out += n.is_default ? "|default" : "";
    out += n.help.empty() ? "" : "|help: " + n.help;
    out += n.alert ? "|alert" : "";
    out += n.focused ? "|focused" : "";
    out += n.enabled ? "" : "|disabled";
    return out;
}

std::vector<std::string> lines(const AccessibleTree& tree) {
    std::vector<std::string> out;
    for (const auto& node : tree.nodes) {
        out.push_back(line(node));
    }
    return out;
}

// A session whose thread runs at once, on the caller's thread, and ends with `outcome`.
std::shared_ptr<UninstallSession> session_ending(UninstallOutcome outcome,
                                                 std::vector<UninstallChoice>* choices = nullptr) {
    return std::make_shared<UninstallSession>(
        [outcome, choices](UninstallChoice choice) {
            if (choices != nullptr) {
                choices->push_back(choice);
            }
            return outcome;
        },
        [](std::string, std::move_only_function<void()> body) -> Status {
            body();
            return {};
        });
}

// The names of the nodes marked as having the keyboard focus (one at most, when all is well).
std::vector<std::string> focused(const AccessibleTree& tree) {
    std::vector<std::string> out;
    for (const auto& node : tree.nodes) {
        if (node.focused) {
            out.push_back(node.name);
        }
    }
    return out;
}

class AccessibleTreeTest : public LauncherAppTest {
  protected:
    // A key pressed in one frame and let go in the next; gives what the first frame drew.
    AccessibleTree press(int key) {
        AccessibleTree tree = frame(key).accessible;
        frame();
        return tree;
    }

    AccessibleTree uninstall_tree(const std::shared_ptr<UninstallSession>& session) {
        UninstallApp uninstall(session);
        gui.begin_frame();
        auto drawn = uninstall.update();
        gui.end_frame();
        return drawn.accessible;
    }
};

std::string long_details() {
    std::string details = "check tembry-gui.exe: its SHA-256 is ";
    for (int i = 0; i < 40; ++i) {
        details += "0123456789abcdef ";
    }
    return details + "end of the details";
}

TEST_F(AccessibleTreeTest, EveryPageOfBothWindowsAndTheErrorBoxListsWhatItDraws) {
    const std::string host(
        settings::discord_origin.substr(settings::discord_origin.find("://") + 3));
    const std::string hint =
        "text|Opens " + host + " in your browser. Tembry never sees your Discord password.";
    const std::string reports_note =
        "text|The error, where it happened and the app version go to Sentry in the EU. Never your "
        "account names, passwords or game data.";
    const std::string heading = "text|Tembry Developer";
    const auto launcher = [this](LauncherPhase phase, bool send_reports = false) {
        return [this, phase, send_reports] {
            open(phase, send_reports);
            return frame().accessible;
        };
    };
    const auto uninstall = [this](std::function<std::shared_ptr<UninstallSession>()> make) {
        return [this, make] { return uninstall_tree(make()); };
    };
    const std::string error_text = "C:\\x\\tembry-gui.exe stopped with exit code 101:\n\nit broke";

    struct Case {
        const char* name;
        std::function<AccessibleTree()> draw;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"sign-in",
         launcher(phase::SignIn{}),
         {heading, "text|Sign in with Discord to start Tembry Developer", hint,
          "checkbox|Send crash and error reports|unchecked", reports_note,
          "button|Sign in with Discord|default"}},
        {"sign-in with the reports ticked and a message",
         launcher(phase::SignIn{"This Discord account is not in the Tembry Discord server."}, true),
         {heading, "text|This Discord account is not in the Tembry Discord server.|alert", hint,
          "checkbox|Send crash and error reports|checked", reports_note,
          "button|Use another account|default"}},
        {"waiting",
         launcher(phase::WaitingForBrowser{"https://d/authorize?x=1", std::nullopt}),
         {heading, "busy|Waiting for the browser", "text|Waiting for sign-in in your browser",
          "text|Check the Discord account named on the page before you click Authorize. Gives up "
          "after 5 minutes.",
          "button|Copy|help: Copies the sign-in link beside it", "text|https://d/authorize?x=1",
          "button|Cancel"}},
        {"waiting after the browser did not open",
         launcher(phase::WaitingForBrowser{"https://d/a", "open https://d/a: not found"}),
         {heading, "busy|Waiting for the browser", "text|Waiting for sign-in in your browser",
          "text|The browser did not open (open https://d/a: not found); copy the link into it.",
          "button|Copy|help: Copies the sign-in link beside it", "text|https://d/a",
          "button|Cancel"}},
        {"checking",
         launcher(phase::Checking{}),
         {heading, "text|Checking for updates", "progress|Checking for updates"}},
        // The start is taken when the case is drawn, and the download is long enough that the
        // shown rate holds for a slow frame (a slowed run drew the cases before in over 100 ms).
        {"downloading",
         [&] {
             return launcher(phase::Downloading{"2025.07.01.090000",
                                                std::chrono::steady_clock::now() - 40s, 123'456'789,
                                                850'000'000})();
         },
         {heading, "text|Downloading Tembry Developer 2025.07.01.090000",
          "progress|Downloading Tembry Developer 2025.07.01.090000|15%",
          "text|123 of 850 MB, 3.1 MB/s"}},
        {"installing",
         launcher(phase::Installing{"2025.07.01.090000"}),
         {heading, "text|Installing Tembry Developer 2025.07.01.090000",
          "progress|Installing Tembry Developer 2025.07.01.090000|100%",
          "text|Checking every file against the signed release"}},
        {"failed",
         launcher(phase::Failed{"read current release C:\\x: not found"}),
         {heading, "text|Stopped|alert", "text|read current release C:\\x: not found",
          "button|Copy details", "button|Try again|default"}},
        {"failed with details that scroll: read whole",
         launcher(phase::Failed{long_details()}),
         {heading, "text|Stopped|alert", "text|" + long_details(), "button|Copy details",
          "button|Try again|default"}},
        {"uninstall: confirm",
         uninstall([] { return session_ending(uninstall_state::Done{}); }),
         {"text|Uninstall Tembry Developer?",
          "text|Removes the program and its Start menu entry, and signs this PC out.",
          "checkbox|Also delete my game accounts, scripts and settings on this PC|unchecked",
          "button|Cancel", "button|Uninstall"}},
        {"uninstall: working",
         uninstall([] {
             auto session = std::make_shared<UninstallSession>(
                 [](UninstallChoice) { return UninstallOutcome(uninstall_state::Done{}); },
                 [](std::string, std::move_only_function<void()>) -> Status { return {}; });
             session->start({});
             return session;
         }),
         {"busy|Working", "text|Signing out and removing"}},
        {"uninstall: sign-out failed",
         uninstall([] {
             auto session = session_ending(uninstall_state::SignOutFailed{"refresh: refused"});
             session->start({});
             return session;
         }),
         {"text|Sign-out failed|alert", "text|refresh: refused",
          "text|Uninstalling anyway forgets the sign-in on this PC.", "button|Cancel",
          "button|Uninstall anyway"}},
        {"uninstall: stopped",
         uninstall([] {
             auto session = session_ending(uninstall_state::Stopped{"remove C:\\x: in use"});
             session->start({});
             return session;
         }),
         {"text|Uninstall stopped|alert", "text|remove C:\\x: in use", "button|Close"}},
        {"error box",
         [&] {
             ErrorBoxApp box("Tembry Developer", error_text);
             gui.begin_frame();
             box.update();
             gui.end_frame();
             return box.accessible();
         },
         {"text|" + error_text, "button|OK|default"}},
    };
    for (const auto& c : cases) {
        const AccessibleTree tree = c.draw();
        EXPECT_EQ(tree.window_name, "Tembry Developer") << c.name;
        EXPECT_EQ(lines(tree), c.expected) << c.name;
        // Every node has a place inside the window, and they follow each other down the page.
        float top = 0;
        for (const auto& node : tree.nodes) {
            EXPECT_GE(node.left, 0) << c.name << ": " << node.name;
            EXPECT_LE(node.right, 480) << c.name << ": " << node.name;
            EXPECT_LT(node.left, node.right) << c.name << ": " << node.name;
            EXPECT_LT(node.top, node.bottom) << c.name << ": " << node.name;
            EXPECT_LE(node.bottom, 300) << c.name << ": " << node.name;
            EXPECT_GE(node.top + 0.5f, top) << c.name << ": " << node.name;
            top = std::max(top, node.top);
        }
    }
}

TEST_F(AccessibleTreeTest, FollowsAPageChangeAndTheCheckboxInTheSameFrame) {
    open(phase::Checking{});
    EXPECT_EQ(lines(frame().accessible).back(), "progress|Checking for updates");

    set_phase(*state, phase::SignIn{});
    EXPECT_EQ(lines(frame().accessible)[3], "checkbox|Send crash and error reports|unchecked");
    EXPECT_EQ(lines(frame(ImGuiKey_Space).accessible)[3],
              "checkbox|Send crash and error reports|checked");

    set_phase(*state, phase::Failed{"x"});
    EXPECT_EQ(lines(frame().accessible)[1], "text|Stopped|alert");
    // Each button node carries what invoking it does, as a click would.
    const AccessibleTree tree = frame().accessible;
    EXPECT_EQ(tree.nodes.back().command, static_cast<int>(page::Action::try_again));
}

// No control has the focus until Tab: Enter and Space keep the page's meaning until then. Tab
// walks the controls in reading order and wraps round, Shift+Tab walks back, and Space or Enter
// act on the focused control; a new page starts again with nothing focused.
TEST_F(AccessibleTreeTest, TabMovesTheFocusInReadingOrderAndSpaceOrEnterActivate) {
    using Names = std::vector<std::string>;
    {
        open(phase::SignIn{});
        EXPECT_EQ(focused(frame().accessible), Names{});
        EXPECT_EQ(focused(press(ImGuiKey_Tab)), Names{"Send crash and error reports"});
        EXPECT_EQ(focused(press(ImGuiKey_Tab)), Names{"Sign in with Discord"});
        EXPECT_EQ(focused(press(ImGuiKey_Tab)), Names{"Send crash and error reports"});
        gui.hold_shift(true);
        EXPECT_EQ(focused(press(ImGuiKey_Tab)), Names{"Sign in with Discord"});
        EXPECT_EQ(focused(press(ImGuiKey_Tab)), Names{"Send crash and error reports"});
        gui.hold_shift(false);
        press(ImGuiKey_Space);  // the focused check box
        EXPECT_TRUE(app->send_reports());
        press(ImGuiKey_Enter);  // likewise: Enter activates it, it does not sign in
        EXPECT_FALSE(app->send_reports());
        press(ImGuiKey_Tab);
        press(ImGuiKey_Space);  // the focused sign-in button
        EXPECT_EQ(test::read_file(scratch / "crash-reports"), "off");
        EXPECT_EQ(sent(), std::vector{WindowCommand::SignIn});
    }
    {
        open(phase::Failed{"x"});
        press(ImGuiKey_Tab);
        // A new page forgets the focus, so that Enter means "Try again" on it.
        set_phase(*state, phase::Failed{"y"});
        EXPECT_EQ(focused(frame().accessible), Names{});
        set_phase(*state, phase::WaitingForBrowser{"https://d/a", std::nullopt});
        EXPECT_EQ(focused(press(ImGuiKey_Tab)), Names{"Copy"});
        EXPECT_EQ(focused(press(ImGuiKey_Tab)), Names{"Cancel"});
        press(ImGuiKey_Enter);
        EXPECT_EQ(sent(), std::vector{WindowCommand::Cancel});
    }
    {
        // Escape keeps its meaning whatever has the focus.
        open(phase::WaitingForBrowser{"https://d/a", std::nullopt});
        press(ImGuiKey_Tab);
        press(ImGuiKey_Escape);
        EXPECT_EQ(sent(), std::vector{WindowCommand::Cancel});
    }
    {
        std::vector<UninstallChoice> choices;
        UninstallApp uninstall(session_ending(uninstall_state::Done{}, &choices));
        const auto uninstall_frame = [&](int key) {
            gui.begin_frame(key);
            auto result = uninstall.update();
            gui.end_frame();
            gui.begin_frame();  // the key let go
            uninstall.update();
            gui.end_frame();
            return result;
        };
        uninstall_frame(ImGuiKey_Enter);  // nothing focused: Enter means nothing here
        EXPECT_TRUE(choices.empty());
        EXPECT_EQ(focused(uninstall_frame(ImGuiKey_Tab).accessible),
                  Names{"Also delete my game accounts, scripts and settings on this PC"});
        uninstall_frame(ImGuiKey_Space);
        EXPECT_TRUE(uninstall.delete_data());
        uninstall_frame(ImGuiKey_Tab);
        EXPECT_EQ(focused(uninstall_frame(ImGuiKey_Tab).accessible), Names{"Uninstall"});
        uninstall_frame(ImGuiKey_Enter);
        EXPECT_EQ(choices, (std::vector{UninstallChoice{.sign_out = true, .delete_data = true}}));
    }
}

// What a screen reader invokes or toggles is done in the next frame exactly as a click does it,
// and a request made of a page that has gone lapses with it.
TEST_F(AccessibleTreeTest, AScreenReadersRequestActsAsAClick) {
    const auto activate = [](std::size_t node) {
        return platform::ScreenReaderRequest{node, platform::ScreenReaderRequest::Kind::activate};
    };
    open(phase::SignIn{});
    ASSERT_EQ(frame().accessible.nodes[3].role, page::Role::checkbox);
    app->act_on(activate(3));
    EXPECT_TRUE(frame().accessible.nodes[3].checked.value_or(false));
    app->act_on(activate(5));  // "Sign in with Discord"
    frame();
    EXPECT_EQ(choice_file(), "on");
    EXPECT_EQ(sent(), std::vector{WindowCommand::SignIn});

    open(phase::Failed{"x"});
    app->act_on(
        activate(4));  // "Try again", of a page that the worker replaces before the next frame
    set_phase(*state, phase::Failed{"y"});
    frame();
    app->act_on(activate(0));  // a text: nothing to do
    frame();
    EXPECT_EQ(sent(), std::vector<WindowCommand>{});
}

// A screen reader's "move here" moves the keyboard focus as Tab does: the ring and the focused
// node follow it, Tab goes on from there and Enter acts on the control it chose rather than on
// the page's default button. A text takes no focus.
TEST_F(AccessibleTreeTest, AScreenReadersFocusRequestMovesTheFocusAsTabDoes) {
    const auto focus = [](std::size_t node) {
        return platform::ScreenReaderRequest{node, platform::ScreenReaderRequest::Kind::focus};
    };
    using Names = std::vector<std::string>;
    open(phase::WaitingForBrowser{"https://d/a", std::nullopt});
    frame();
    app->act_on(focus(1));  // the spinner: not a control
    EXPECT_EQ(focused(frame().accessible), Names{});
    app->act_on(focus(6));  // "Cancel"
    EXPECT_EQ(focused(frame().accessible), Names{"Cancel"});
    EXPECT_EQ(focused(press(ImGuiKey_Tab)), Names{"Copy"});  // wrapping round, as from Tab
    EXPECT_EQ(sent(), std::vector<WindowCommand>{});

    open(phase::Failed{"x"});
    frame();
    app->act_on(focus(3));  // "Copy details", beside the default "Try again"
    frame();
    press(ImGuiKey_Enter);
    EXPECT_EQ(sent(), std::vector<WindowCommand>{});  // Enter copied; it did not try again

    ErrorBoxApp box("Tembry Developer", "it broke");
    const auto box_frame = [&] {
        gui.begin_frame();
        const bool dismissed = box.update();
        gui.end_frame();
        return dismissed;
    };
    box_frame();
    box.act_on(focus(1));
    EXPECT_FALSE(box_frame());  // focusing OK does not dismiss the box
    EXPECT_EQ(focused(box.accessible()), Names{"OK"});
    box.act_on({1, platform::ScreenReaderRequest::Kind::activate});
    EXPECT_TRUE(box_frame());
}

}  // namespace
}  // namespace tembry
