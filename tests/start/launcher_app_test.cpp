// The launcher window's frames drawn without a display: keys and clicks fed through the toolkit's
// input state, commands read from the channel's receiving end, the choice file read from disk.
#include <gtest/gtest.h>

#include <imgui.h>

#include "launcher_app_fixture.hpp"
#include "tembry/platform/system_fonts.hpp"
#include "tembry/start/window/error_window.hpp"
#include "tembry/start/window/launcher_app.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

using namespace std::chrono_literals;

TEST_F(LauncherAppTest, EnterOnTheSignInPageSavesTheChoiceAndSignsIn) {
    open(phase::SignIn{}, true);
    frame(ImGuiKey_Enter);
    EXPECT_EQ(choice_file(), "on");
    EXPECT_EQ(sent(), std::vector{WindowCommand::SignIn});
}

TEST_F(LauncherAppTest, SpaceWithNoFocusedWidgetTogglesTheCheckbox) {
    open(phase::SignIn{}, false);
    frame(ImGuiKey_Space);
    EXPECT_TRUE(app->send_reports());
    frame(ImGuiKey_Space);
    frame(ImGuiKey_Space);
    EXPECT_TRUE(app->send_reports());
    click("Sign in with Discord");
    EXPECT_EQ(choice_file(), "on");
    EXPECT_EQ(sent(), std::vector{WindowCommand::SignIn});
}

TEST_F(LauncherAppTest, SpaceDoesNothingOnOtherPages) {
    open(phase::Failed{"x"}, false);
    frame(ImGuiKey_Space);
    EXPECT_FALSE(app->send_reports());
}

TEST_F(LauncherAppTest, AMessageOffersAnotherAccountByButtonAndByEnter) {
    open(phase::SignIn{"This Discord account is not in the Tembry Discord server."});
    EXPECT_EQ(labels(), std::vector<std::string>{"Use another account"});
    click("Use another account");
    frame(ImGuiKey_Enter);
    EXPECT_EQ(choice_file(), "off");
    EXPECT_EQ(sent(),
              (std::vector{WindowCommand::UseAnotherAccount, WindowCommand::UseAnotherAccount}));
}

TEST_F(LauncherAppTest, EscapeCancelsOnlyOnTheWaitingPage) {
    for (const LauncherPhase& other :
         {LauncherPhase(phase::SignIn{}), LauncherPhase(phase::Checking{}),
          LauncherPhase(phase::Failed{"x"}), LauncherPhase(phase::Installing{"v"})}) {
        open(other);
        frame(ImGuiKey_Escape);
        EXPECT_EQ(sent(), std::vector<WindowCommand>{}) << other.index();
    }

    open(phase::WaitingForBrowser{"https://d/a", std::nullopt});
    auto flag = std::make_shared<std::atomic<bool>>(false);
    state->put_cancel_flag(flag);
    frame(ImGuiKey_Escape);
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(sent(), std::vector{WindowCommand::Cancel});
}

TEST_F(LauncherAppTest, CancelButtonCancelsWithoutAPendingSignInToo) {
    open(phase::WaitingForBrowser{"https://d/a", std::nullopt});
    click("Cancel");
    EXPECT_EQ(sent(), std::vector{WindowCommand::Cancel});
}

TEST_F(LauncherAppTest, CopyButtonsPutTheUrlAndTheDetailsOnTheClipboard) {
    open(phase::WaitingForBrowser{"https://d/authorize?state=abc", std::nullopt});
    click("Copy");
    EXPECT_STREQ(ImGui::GetClipboardText(), "https://d/authorize?state=abc");

    open(phase::Failed{"read update index: refused"});
    EXPECT_EQ(labels(), (std::vector<std::string>{"Copy details", "Try again"}));
    click("Copy details");
    EXPECT_STREQ(ImGui::GetClipboardText(), "read update index: refused");
    EXPECT_EQ(sent(), std::vector<WindowCommand>{});
}

TEST_F(LauncherAppTest, TryAgainByButtonAndByEnter) {
    open(phase::Failed{"x"});
    click("Try again");
    frame(ImGuiKey_Enter);
    EXPECT_EQ(sent(), (std::vector{WindowCommand::TryAgain, WindowCommand::TryAgain}));
}

TEST_F(LauncherAppTest, PrimaryButtonIsRightmostAndAtLeast28PointsHigh) {
    open(phase::Failed{"x"});
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_LT(buttons[0].right, buttons[1].left);
    EXPECT_NEAR(buttons[1].right, 480 - 24, 0.5);
    for (const auto& b : buttons) {
        EXPECT_GE(b.bottom - b.top, 28) << b.label;
    }
}

// Measured between the bottom of one element and the top of the next, in a frame drawn at scale
// 1: the toolkit's own item spacing must not come on top of the given space.
TEST_F(LauncherAppTest, SpacesBetweenElementsAreExactlyAsGiven) {
    struct Case {
        const char* name;
        LauncherPhase phase;
        std::size_t above, below;  // indexes into the frame's layout: 0 is the heading line
        float points;
    };
    const Case cases[] = {
        {"after the heading line", phase::SignIn{}, 0, 1, 24},
        {"before the sign-in hint", phase::SignIn{}, 1, 2, 8},
        {"before the check box", phase::SignIn{}, 2, 4, 24},
        {"before the reports note", phase::SignIn{}, 4, 5, 8},
        {"before the waiting note", phase::WaitingForBrowser{"https://d/a", std::nullopt}, 1, 2, 8},
        {"before the URL row", phase::WaitingForBrowser{"https://d/a", std::nullopt}, 2, 4, 8},
        {"before the failure details", phase::Failed{"x"}, 1, 2, 8},
    };
    for (const auto& c : cases) {
        open(c.phase);
        const auto layout = frame().layout;
        ASSERT_GT(layout.size(), c.below) << c.name;
        EXPECT_NEAR(layout[c.below].top - layout[c.above].bottom, c.points, 0.01) << c.name;
    }
}

// A realistic failure: a file check with two digests, a cleanup error and the note that it was not
// reported, 722 characters in all, with paths that wrap badly.
std::string long_failure_details() {
    const std::string partial =
        "C:\\Users\\someone\\AppData\\Local\\Programs\\tembry-developer\\versions\\"
        "2026.12.01.120000.partial";
    return "update Tembry Developer to version 2026.12.01.120000: check the release in " + partial +
           ": check tembry-gui.exe: its SHA-256 is " + std::string(64, 'a') +
           " but the signed release manifest says " + std::string(64, 'b') + "; cleanup: remove " +
           partial +
           ": The process cannot access the file because it is being used by another process. "
           "(os error 32)\n\nThis was not reported: send the error report: connect to "
           "https://o450721000000000000.ingest.de.sentry.io: Couldn't resolve host name (os error "
           "6)";
}

TEST_F(LauncherAppTest, LongDetailsScrollAndKeepTheButtonsInTheWindow) {
    const std::string realistic = long_failure_details();
    ASSERT_EQ(realistic.size(), 722u);
    for (const std::string& details : {realistic, realistic + realistic + realistic}) {
        open(phase::Failed{details});
        ASSERT_EQ(labels(), (std::vector<std::string>{"Copy details", "Try again"}));
        for (const auto& b : buttons) {
            EXPECT_LE(b.bottom, 300 - 24 + 0.01) << b.label << " " << details.size();
            EXPECT_GE(b.top, 24) << b.label;
        }
        click("Copy details");
        EXPECT_EQ(std::string(ImGui::GetClipboardText()), details);
        click("Try again");
        EXPECT_EQ(sent(), std::vector{WindowCommand::TryAgain});
    }
}

// A user name outside the theme's fonts, in a path of the failure details: its characters come
// from a font of the system, once looked up, and no replacement mark is drawn.
TEST_F(LauncherAppTest, CharactersOutsideTheThemesFontsComeFromTheSystemsFonts) {
    const std::u32string name = U"王小明さくら김";
    if (platform::fonts_for_characters(name).empty()) {
        GTEST_SKIP() << "this system has no font for Chinese, Japanese or Korean (Wine has none)";
    }
    const std::string details =
        "check C:\\Users\\王小明さくら김\\AppData\\Local\\Tembry "
        "Developer\\versions\\2026.12.01.120000: not found";
    open(phase::Failed{details});
    const auto first = frame();
    EXPECT_EQ(first.missing_glyphs, name);
    ASSERT_TRUE(gui.add_glyphs(first.missing_glyphs));
    EXPECT_EQ(frame().missing_glyphs, U"");
    for (const char32_t c : name) {
        EXPECT_NE(ImGui::GetFont()->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
            << static_cast<unsigned>(c);
    }
    // Looked up again, nothing is added twice.
    EXPECT_FALSE(gui.add_glyphs(name));
}

TEST_F(LauncherAppTest, ASendToAnEndedWorkerShowsTheFailurePage) {
    open(phase::Failed{"x"});
    receiver.reset();
    frame(ImGuiKey_Enter);
    EXPECT_EQ(state->phase(), LauncherPhase(phase::Failed{"launcher thread ended"}));
}

TEST_F(LauncherAppTest, DoneClosesTheWindowAndAllowsTheLaunch) {
    open(phase::Checking{});
    EXPECT_FALSE(launch->get());
    set_phase(*state, phase::Done{});
    EXPECT_TRUE(frame().close);
    EXPECT_TRUE(launch->get());
}

TEST_F(LauncherAppTest, ClosingBeforeDoneLeavesTheLaunchFlagDown) {
    open(phase::Downloading{"v", std::chrono::steady_clock::now(), 1, 2});
    EXPECT_FALSE(frame().close);
    app.reset();
    EXPECT_FALSE(launch->get());
}

// Saving the choice fails (the install folder is gone): the failure page shows the error and no
// command is sent. The worker still waits on its sign-in page, so "Try again" there saves again
// and, once that works, brings the sign-in page back and sends the sign-in the user asked for.
TEST_F(LauncherAppTest, AFailedSaveShowsTheErrorAndTryAgainResumesTheSignIn) {
    const auto folder = scratch / "install";
    std::filesystem::create_directories(folder);
    state = std::make_shared<SharedState>(RedrawHandle(), phase::SignIn{"not a member"});
    auto channel = command_channel();
    receiver.emplace(std::move(channel.receiver));
    app.emplace(std::move(channel.sender), folder / "missing", state, true, launch);
    frame();
    frame(ImGuiKey_Enter);
    const std::string path = (folder / "missing" / "crash-reports").string();
    const auto failed = state->phase();
    ASSERT_TRUE(std::holds_alternative<phase::Failed>(failed));
    EXPECT_TRUE(std::get<phase::Failed>(failed).details.starts_with(
        "write the crash report choice " + path + ": "))
        << std::get<phase::Failed>(failed).details;

    frame();
    frame(ImGuiKey_Enter);  // still failing: the failure page stays, nothing is sent
    EXPECT_TRUE(std::holds_alternative<phase::Failed>(state->phase()));

    std::filesystem::create_directories(folder / "missing");
    frame();
    frame(ImGuiKey_Enter);
    EXPECT_EQ(test::read_file(folder / "missing" / "crash-reports"), "on");
    EXPECT_EQ(state->phase(), LauncherPhase(phase::SignIn{"not a member"}));
    EXPECT_EQ(sent(), std::vector{WindowCommand::UseAnotherAccount});
}

// If the worker changes the page meanwhile, the window's failure page is no longer its own:
// "Try again" then is the worker's.
TEST_F(LauncherAppTest, AFailedSaveGivesWayToTheWorkersNextPage) {
    state = std::make_shared<SharedState>(RedrawHandle(), phase::SignIn{});
    auto channel = command_channel();
    receiver.emplace(std::move(channel.receiver));
    app.emplace(std::move(channel.sender), scratch / "missing", state, false, launch);
    frame();
    frame(ImGuiKey_Enter);
    ASSERT_TRUE(std::holds_alternative<phase::Failed>(state->phase()));
    set_phase(*state, phase::Failed{"the worker's own failure"});
    frame();
    frame(ImGuiKey_Enter);
    EXPECT_EQ(state->phase(), LauncherPhase(phase::Failed{"the worker's own failure"}));
    EXPECT_EQ(sent(), std::vector{WindowCommand::TryAgain});
}

TEST(ErrorBox, ClosesOnOkEnterOrEscapeOnly) {
    test::HeadlessGui gui;
    ErrorBoxApp box("Tembry Developer", "something failed");
    const auto frame = [&](int key) {
        gui.begin_frame(key);
        const bool dismissed = box.update();
        gui.end_frame();
        return dismissed;
    };
    EXPECT_FALSE(frame(-1));
    EXPECT_FALSE(frame(ImGuiKey_Space));
    EXPECT_FALSE(frame(ImGuiKey_Tab));
    EXPECT_TRUE(frame(ImGuiKey_Enter));
    EXPECT_TRUE(frame(ImGuiKey_Escape));
}

}  // namespace
}  // namespace tembry
