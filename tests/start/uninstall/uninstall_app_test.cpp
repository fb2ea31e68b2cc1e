// The uninstall window's pages and frames drawn without a display, and the session that the window
// and the `uninstall` thread share.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tembry/start/uninstall/uninstall_app.hpp"
#include "tembry/test/gui.hpp"

namespace tembry {
namespace {

namespace state = uninstall_state;

// Keeps the thread's body instead of running it, so that a test decides when the work ends.
struct HeldThread {
    std::string name;
    std::move_only_function<void()> body;
};

// A session whose work records the choices it was started with and ends with `outcome`. It stays
// where it was made: the work and the thread starter point back at it.
struct TestSession {
    TestSession(const TestSession&) = delete;
    TestSession& operator=(const TestSession&) = delete;

    // The work reads `outcome` when it runs, not when the session is made, so a test can set
    // another end between two starts.
    explicit TestSession(UninstallOutcome end = state::Done{})
        : outcome(std::move(end)),
          session(std::make_shared<UninstallSession>(
              [this](UninstallChoice choice) {
                  choices.push_back(choice);
                  return this->outcome;
              },
              [this](std::string name, std::move_only_function<void()> body) -> Status {
                  // The empty Status tells the session that its thread started, though nothing has
                  // run yet. A second start would replace a body that is still held.
                  held = HeldThread{std::move(name), std::move(body)};
                  return {};
              })) {}

    // The held thread runs to its end.
    void finish() {
        ASSERT_TRUE(held);
        // The body is taken out and `held` emptied before the call, so afterwards `held` is set
        // only if the body itself started another thread.
        auto body = std::move(held->body);
        held.reset();
        body();
    }

    UninstallOutcome outcome;
    std::vector<UninstallChoice> choices;
    std::optional<HeldThread> held;
    std::shared_ptr<UninstallSession> session;
};

// The texts of a page from top to bottom, button labels last.
std::vector<std::string> texts_of(const page::Page& page) {
    std::vector<std::string> out;
    for (const auto& element : page.elements) {
        // An element of another kind adds nothing to the list. A check box gets the same "[ ]"
        // mark whether it is ticked or not.
        if (const auto* title = std::get_if<page::Title>(&element)) {
            out.push_back(title->text);
        } else if (const auto* note = std::get_if<page::Note>(&element)) {
            out.push_back(note->text);
        } else if (const auto* box = std::get_if<page::Checkbox>(&element)) {
            out.push_back("[ ] " + box->label);
        } else if (const auto* row = std::get_if<page::ButtonRow>(&element)) {
            // Secondary buttons come before the primary one, which gives "(Cancel)" and then
            // "(Uninstall)" in the expected rows.
            for (const auto& b : row->secondary) {
                out.push_back("(" + b.label + ")");
            }
            if (row->primary) {
                out.push_back("(" + row->primary->label + ")");
            }
        }
    }
    return out;
}

TEST(UninstallPage, EveryStateShowsItsTexts) {
    struct Row {
        UninstallState state;
        std::vector<std::string> texts;
        bool error_title;
    };
    const Row rows[] = {
        {state::Confirm{},
         {"Uninstall Tembry Developer?",
          "Removes the program and its Start menu entry, and signs this PC out.",
          "[ ] Also delete my game accounts, scripts and settings on this PC", "(Cancel)",
          "(Uninstall)"},
         false},
        {state::Working{}, {"Signing out and removing"}, false},
        {state::SignOutFailed{"refresh: refused"},
         {"Sign-out failed", "refresh: refused",
          "Uninstalling anyway forgets the sign-in on this PC.", "(Cancel)", "(Uninstall anyway)"},
         true},
        {state::Stopped{"remove x: gone"},
         {"Uninstall stopped", "remove x: gone", "(Close)"},
         true},
        {state::Done{}, {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state.index());
        const page::Page page = uninstall_page(row.state);
        EXPECT_EQ(texts_of(page), row.texts);
        // Done has an empty page, where front() would be undefined. On the other pages std::get
        // throws if the first element is not a title, so this also checks that the title leads.
        if (!page.elements.empty()) {
            const auto& title = std::get<page::Title>(page.elements.front());
            const theme::Colour error = theme::colour::error;
            const bool in_error_colour =
                title.colour.r == error.r && title.colour.g == error.g && title.colour.b == error.b;
            EXPECT_EQ(in_error_colour, row.error_title);
        }
        EXPECT_EQ(page.animated(), std::holds_alternative<state::Working>(row.state));
    }
}

class UninstallAppTest : public ::testing::Test {
  protected:
    // Brings the session to `initial`, then makes the app and draws one frame, so that `buttons`
    // is filled before the first click. Confirm is where a new session stands and needs no start.
    // SignOutFailed and Stopped are reached by running the held work to its end, and Working by
    // leaving it held.
    void open(UninstallState initial) {
        if (!std::holds_alternative<state::Confirm>(initial)) {
            // Only the session's own moves reach other states; the test sets them through its work.
            test->outcome = std::visit(
                [](auto s) -> UninstallOutcome {
                    // std::visit compiles this lambda for every state, including those that an
                    // UninstallOutcome cannot hold. These give Done, which for Working is only the
                    // end that the held work would have.
                    if constexpr (std::is_constructible_v<UninstallOutcome, decltype(s)>) {
                        return s;
                    } else {
                        return state::Done{};
                    }
                },
                initial);
            // This start is recorded in `choices` too, so a test that opens in a later state
            // already has one entry before it clicks anything.
            test->session->start({});
            if (!std::holds_alternative<state::Working>(initial)) {
                test->finish();
            }
        }
        app.emplace(test->session);
        frame();
    }

    // Draws one frame with the given input. Buttons and check boxes go into one list, so that
    // click() finds either by its label, at the place where this frame drew it.
    UninstallApp::Frame frame(int key = -1, float x = -1, float y = -1, bool down = false) {
        gui.begin_frame(key, x, y, down);
        auto result = app->update();
        gui.end_frame();
        buttons = result.buttons;
        buttons.insert(buttons.end(), result.checkboxes.begin(), result.checkboxes.end());
        return result;
    }

    // Points at the item, presses and releases it over three frames; gives the last frame.
    UninstallApp::Frame click(const std::string& label) {
        // The label is looked up among the items of the last frame drawn. If it is missing, the
        // test fails here and gets an empty Frame, and the end iterator is not read.
        const auto it = std::find_if(buttons.begin(), buttons.end(),
                                     [&](const page::DrawnButton& b) { return b.label == label; });
        EXPECT_NE(it, buttons.end()) << label;
        if (it == buttons.end()) {
            return {};
        }
        // The middle of the item: edges at 100 and 180 give 140.
        const float x = (it->left + it->right) / 2;
        const float y = (it->top + it->bottom) / 2;
        frame(-1, x, y, false);
        frame(-1, x, y, true);
        return frame(-1, x, y, false);
    }

    std::unique_ptr<TestSession> test = std::make_unique<TestSession>();
    test::HeadlessGui gui;
    std::optional<UninstallApp> app;
    std::vector<page::DrawnButton> buttons;
};

TEST_F(UninstallAppTest, UninstallStartsTheThreadWithTheCheckBoxesValue) {
    open(state::Confirm{});
    EXPECT_FALSE(app->delete_data());
    click("Also delete my game accounts, scripts and settings on this PC");
    EXPECT_TRUE(app->delete_data());
    click("Uninstall");
    EXPECT_EQ(test->session->state(), UninstallState(state::Working{}));
    ASSERT_TRUE(test->held);
    EXPECT_EQ(test->held->name, "uninstall");
    test->finish();
    // Opening in Confirm starts nothing, so the one entry comes from the click. It asks for the
    // sign-out although the test never chose it.
    EXPECT_EQ(test->choices, (std::vector{UninstallChoice{.sign_out = true, .delete_data = true}}));
    // The state changed outside a frame, so it takes another update for the app to see Done and
    // ask to close.
    EXPECT_TRUE(frame().close);
    EXPECT_EQ(test->session->exit_code(), 0);
}

TEST_F(UninstallAppTest, UninstallAnywayGoesOnWithoutTheSignOut) {
    open(state::SignOutFailed{"refresh: refused"});
    // Set before the click, because the work would otherwise end with the SignOutFailed that
    // open() left in `outcome`.
    test->outcome = state::Done{};
    click("Uninstall anyway");
    test->finish();
    // The first entry belongs to the start made by open(), and the last one to the button.
    EXPECT_EQ(test->choices.back(), (UninstallChoice{.sign_out = false, .delete_data = false}));
    EXPECT_EQ(test->session->state(), UninstallState(state::Done{}));
}

TEST_F(UninstallAppTest, EscapeAndTheButtonsCloseEveryStateButWorking) {
    struct Row {
        UninstallState state;
        const char* button;  // closes the window, or nothing
    };
    const Row rows[] = {
        {state::Confirm{}, "Cancel"},
        {state::SignOutFailed{"x"}, "Cancel"},
        {state::Stopped{"x"}, "Close"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.button);
        test = std::make_unique<TestSession>();
        open(row.state);
        EXPECT_TRUE(frame(ImGuiKey_Escape).close);
        // Each way of closing gets a session of its own, so the click is not tested on a window
        // that Escape has already closed.
        test = std::make_unique<TestSession>();
        open(row.state);
        // The count is 0 for Confirm and 1 for the other two, whose state open() reached through a
        // start. Comparing with it shows that the button added none.
        const auto started = test->choices.size();
        EXPECT_TRUE(click(row.button).close);
        EXPECT_EQ(test->choices.size(), started);  // closing starts nothing
        EXPECT_FALSE(test->held);
    }

    test = std::make_unique<TestSession>();
    open(state::Working{});
    // The held work keeps the session in Working for this frame, so Escape meets an uninstall that
    // is under way.
    const auto working = frame(ImGuiKey_Escape);
    EXPECT_FALSE(working.close);
    EXPECT_TRUE(working.keep_open);
    EXPECT_TRUE(working.animating);
    EXPECT_TRUE(buttons.empty());
}

// Only Stopped gives exit code 1. A failed sign-out leaves it at 0, and so does work that has not
// ended yet, even if it is going to stop.
TEST(UninstallSession, OutcomesBecomeTheStateAndStoppedEndsWithOne) {
    TestSession signed_out(state::SignOutFailed{"x"});
    signed_out.session->start({});
    signed_out.finish();
    EXPECT_EQ(signed_out.session->state(), UninstallState(state::SignOutFailed{"x"}));
    EXPECT_EQ(signed_out.session->exit_code(), 0);

    TestSession stopped(state::Stopped{"remove x: gone"});
    stopped.session->start({});
    EXPECT_EQ(stopped.session->exit_code(), 0);
    stopped.finish();
    EXPECT_EQ(stopped.session->state(), UninstallState(state::Stopped{"remove x: gone"}));
    EXPECT_EQ(stopped.session->exit_code(), 1);
}

// The starter refuses, so the work never runs and its Done is never seen. The session puts the
// name of the step before the starter's error and ends as Stopped, without a call to finish
// anything.
TEST(UninstallSession, AThreadThatCannotStartStops) {
    auto session = std::make_shared<UninstallSession>(
        [](UninstallChoice) -> UninstallOutcome { return state::Done{}; },
        [](std::string, std::move_only_function<void()>) -> Status {
            return fail("no threads left");
        });
    session->start({});
    EXPECT_EQ(session->state(),
              UninstallState(state::Stopped{"start the uninstall thread: no threads left"}));
    EXPECT_EQ(session->exit_code(), 1);
}

TEST(UninstallSession, TheRealThreadEndsTheWaitAndAsksForARedraw) {
    std::mutex mutex;
    std::condition_variable redrawn;
    int redraws = 0;
    // No thread starter is passed here, so the session uses its own, and the work runs while the
    // test waits.
    auto session =
        std::make_shared<UninstallSession>([](UninstallChoice choice) -> UninstallOutcome {
            return state::Stopped{choice.delete_data ? "with data" : "without"};
        });
    // Attached before the start, so that the change to Working is counted as well. The callback
    // may run on the session's thread, hence the lock around the counter.
    session->attach_redraw(RedrawHandle([&] {
        std::lock_guard lock(mutex);
        ++redraws;
        redrawn.notify_all();
    }));
    session->start({.delete_data = true});
    EXPECT_EQ(session->wait_while_working(), UninstallState(state::Stopped{"with data"}));
    // Working, then the outcome.
    std::unique_lock lock(mutex);
    // The wait above may end before the second redraw has been counted, so the count is awaited
    // for up to 10 seconds instead of being read at once.
    EXPECT_TRUE(redrawn.wait_for(lock, std::chrono::seconds(10), [&] { return redraws == 2; }));
}

}  // namespace
}  // namespace tembry
