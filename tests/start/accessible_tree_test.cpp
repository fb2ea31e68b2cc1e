// What a screen reader reads of the launcher window, the uninstall window and the error box, drawn
// without a display: every page and state as a table of what its frame recorded, the description
// following a page change in the same frame, and the keyboard focus that Tab moves over the
// controls.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>
#include <functional>

#include "tembry/settings.hpp"
#include "tembry/start/uninstall/uninstall_app.hpp"
#include "tembry/start/window/error_window.hpp"
#include "tembry/start/window/launcher_app.hpp"
#include "tembry/test/gui.hpp"
#include "tembry/test/support.hpp"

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

// The launcher window's record with the test's channel, drawn frame by frame.
struct Launcher {
    Launcher(test::HeadlessGui& toolkit, const std::filesystem::path& folder, LauncherPhase initial,
             bool send_reports = false)
        : gui(toolkit),
          state(std::make_shared<SharedState>(RedrawHandle([] {}), std::move(initial))) {
        auto channel = command_channel();
        receiver.emplace(std::move(channel.receiver));
        app.emplace(std::move(channel.sender), folder, state, send_reports,
                    std::make_shared<LaunchFlag>());
    }

    AccessibleTree frame(int key = -1) {
        gui.begin_frame(key);
        auto result = app->update(std::chrono::steady_clock::time_point{} + 4s);
        gui.end_frame();
        return result.accessible;
    }

    // A key pressed in one frame and let go in the next; gives what the first frame drew.
    AccessibleTree press(int key) {
        AccessibleTree tree = frame(key);
        frame();
        return tree;
    }

    std::vector<WindowCommand> sent() {
        app.reset();
        std::vector<WindowCommand> out;
        while (auto command = receiver->receive()) {
            out.push_back(*command);
        }
        return out;
    }

    test::HeadlessGui& gui;
    std::shared_ptr<SharedState> state;
    std::optional<CommandReceiver> receiver;
    std::optional<LauncherApp> app;
};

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

class AccessibleTreeTest : public ::testing::Test {
  protected:
    AccessibleTree uninstall_tree(const std::shared_ptr<UninstallSession>& session) {
        UninstallApp app(session);
        gui.begin_frame();
        auto frame = app.update();
        gui.end_frame();
        return frame.accessible;
    }

    test::ScratchFolder scratch;
    test::HeadlessGui gui;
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
            Launcher window(gui, scratch.path(), phase, send_reports);
            return window.frame();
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
          "button|Copy", "text|https://d/authorize?x=1", "button|Cancel"}},
        {"waiting after the browser did not open",
         launcher(phase::WaitingForBrowser{"https://d/a", "open https://d/a: not found"}),
         {heading, "busy|Waiting for the browser", "text|Waiting for sign-in in your browser",
          "text|The browser did not open (open https://d/a: not found); copy the link into it.",
          "button|Copy", "text|https://d/a", "button|Cancel"}},
        {"checking",
         launcher(phase::Checking{}),
         {heading, "text|Checking for updates", "progress|Checking for updates"}},
        {"downloading",
         launcher(phase::Downloading{"2025.07.01.090000", std::chrono::steady_clock::time_point{},
                                     12'345'678, 85'000'000}),
         {heading, "text|Downloading Tembry Developer 2025.07.01.090000",
          "progress|Downloading Tembry Developer 2025.07.01.090000|15%",
          "text|12 of 85 MB, 3.1 MB/s"}},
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
    Launcher window(gui, scratch.path(), phase::Checking{});
    EXPECT_EQ(lines(window.frame()).back(), "progress|Checking for updates");

    set_phase(*window.state, phase::SignIn{});
    EXPECT_EQ(lines(window.frame())[3], "checkbox|Send crash and error reports|unchecked");
    EXPECT_EQ(lines(window.frame(ImGuiKey_Space))[3],
              "checkbox|Send crash and error reports|checked");

    set_phase(*window.state, phase::Failed{"x"});
    EXPECT_EQ(lines(window.frame())[1], "text|Stopped|alert");
    // Each button node carries what invoking it does, as a click would.
    const AccessibleTree tree = window.frame();
    EXPECT_EQ(tree.nodes.back().action, page::Action::try_again);
}

// No control has the focus until Tab: Enter and Space keep the page's meaning until then. Tab
// walks the controls in reading order and wraps round, Shift+Tab walks back, and Space or Enter
// act on the focused control; a new page starts again with nothing focused.
TEST_F(AccessibleTreeTest, TabMovesTheFocusInReadingOrderAndSpaceOrEnterActivate) {
    const auto focused = [](const AccessibleTree& tree) {
        std::vector<std::string> out;
        for (const auto& node : tree.nodes) {
            if (node.focused) {
                out.push_back(node.name);
            }
        }
        return out;
    };
    using Names = std::vector<std::string>;
    {
        Launcher window(gui, scratch.path(), phase::SignIn{});
        EXPECT_EQ(focused(window.frame()), Names{});
        EXPECT_EQ(focused(window.press(ImGuiKey_Tab)), Names{"Send crash and error reports"});
        EXPECT_EQ(focused(window.press(ImGuiKey_Tab)), Names{"Sign in with Discord"});
        EXPECT_EQ(focused(window.press(ImGuiKey_Tab)), Names{"Send crash and error reports"});
        gui.hold_shift(true);
        EXPECT_EQ(focused(window.press(ImGuiKey_Tab)), Names{"Sign in with Discord"});
        EXPECT_EQ(focused(window.press(ImGuiKey_Tab)), Names{"Send crash and error reports"});
        gui.hold_shift(false);
        window.press(ImGuiKey_Space);  // the focused check box
        EXPECT_TRUE(window.app->send_reports());
        window.press(ImGuiKey_Enter);  // likewise: Enter activates it, it does not sign in
        EXPECT_FALSE(window.app->send_reports());
        window.press(ImGuiKey_Tab);
        window.press(ImGuiKey_Space);  // the focused sign-in button
        EXPECT_EQ(test::read_file(scratch / "crash-reports"), "off");
        EXPECT_EQ(window.sent(), std::vector{WindowCommand::SignIn});
    }
    {
        Launcher window(gui, scratch.path(), phase::Failed{"x"});
        window.press(ImGuiKey_Tab);
        // A new page forgets the focus, so that Enter means "Try again" on it.
        set_phase(*window.state, phase::Failed{"y"});
        EXPECT_EQ(focused(window.frame()), Names{});
        set_phase(*window.state, phase::WaitingForBrowser{"https://d/a", std::nullopt});
        EXPECT_EQ(focused(window.press(ImGuiKey_Tab)), Names{"Copy"});
        EXPECT_EQ(focused(window.press(ImGuiKey_Tab)), Names{"Cancel"});
        window.press(ImGuiKey_Enter);
        EXPECT_EQ(window.sent(), std::vector{WindowCommand::Cancel});
    }
    {
        // Escape keeps its meaning whatever has the focus.
        Launcher window(gui, scratch.path(), phase::WaitingForBrowser{"https://d/a", std::nullopt});
        window.press(ImGuiKey_Tab);
        window.press(ImGuiKey_Escape);
        EXPECT_EQ(window.sent(), std::vector{WindowCommand::Cancel});
    }
    {
        std::vector<UninstallChoice> choices;
        UninstallApp app(session_ending(uninstall_state::Done{}, &choices));
        const auto frame = [&](int key) {
            gui.begin_frame(key);
            auto result = app.update();
            gui.end_frame();
            gui.begin_frame();  // the key let go
            app.update();
            gui.end_frame();
            return result;
        };
        frame(ImGuiKey_Enter);  // nothing focused: Enter means nothing here
        EXPECT_TRUE(choices.empty());
        EXPECT_EQ(focused(frame(ImGuiKey_Tab).accessible),
                  Names{"Also delete my game accounts, scripts and settings on this PC"});
        frame(ImGuiKey_Space);
        EXPECT_TRUE(app.delete_data());
        frame(ImGuiKey_Tab);
        EXPECT_EQ(focused(frame(ImGuiKey_Tab).accessible), Names{"Uninstall"});
        frame(ImGuiKey_Enter);
        EXPECT_EQ(choices, (std::vector{UninstallChoice{.sign_out = true, .delete_data = true}}));
    }
}

}  // namespace
}  // namespace tembry
