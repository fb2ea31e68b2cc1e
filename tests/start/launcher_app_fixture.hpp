// The launcher window's record drawn frame by frame without a display, with the test's end of the
// command channel and a scratch install folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "tembry/start/window/launcher_app.hpp"
#include "tembry/test/gui.hpp"
#include "tembry/test/support.hpp"

namespace tembry {

class LauncherAppTest : public ::testing::Test {
  protected:
    void open(LauncherPhase initial, bool send_reports = false) {
        state = std::make_shared<SharedState>(RedrawHandle([this] { ++redraws; }), initial);
        auto channel = command_channel();
        receiver.emplace(std::move(channel.receiver));
        app.emplace(std::move(channel.sender), scratch.path(), state, send_reports, launch);
        frame();  // the first frame lays the page out
    }

    LauncherApp::Frame frame(int key = -1, float x = -1, float y = -1, bool down = false) {
        gui.begin_frame(key, x, y, down);
        auto result = app->update();
        gui.end_frame();
        buttons = result.buttons;
        return result;
    }

    // Points at the button, presses and releases it, as the toolkit needs it over three frames.
    void click(const std::string& label) {
        const auto it = std::find_if(buttons.begin(), buttons.end(),
                                     [&](const page::DrawnButton& b) { return b.label == label; });
        ASSERT_NE(it, buttons.end()) << label;
        const float x = (it->left + it->right) / 2;
        const float y = (it->top + it->bottom) / 2;
        frame(-1, x, y, false);
        frame(-1, x, y, true);
        frame(-1, x, y, false);
    }

    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const auto& b : buttons) {
            out.push_back(b.label);
        }
        return out;
    }

    // Everything sent so far, after the window let go of the channel.
    std::vector<WindowCommand> sent() {
        app.reset();
        std::vector<WindowCommand> out;
        while (auto command = receiver->receive()) {
            out.push_back(*command);
        }
        return out;
    }

    std::string choice_file() const { return test::read_file(scratch / "crash-reports"); }

    test::ScratchFolder scratch;
    test::HeadlessGui gui;
    int redraws = 0;
    std::shared_ptr<SharedState> state;
    std::shared_ptr<LaunchFlag> launch = std::make_shared<LaunchFlag>();
    std::optional<CommandReceiver> receiver;
    std::optional<LauncherApp> app;
    std::vector<page::DrawnButton> buttons;
};

}  // namespace tembry
