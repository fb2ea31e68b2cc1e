// The worker driven through its channel, observed through the shared state.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tembry/start/window/launcher_worker.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

// Waits (at most a few seconds) until the phase satisfies the test.
template <class Test>
LauncherPhase wait_for_phase(const SharedState& state, Test test) {
    for (int i = 0; i < 500; ++i) {
        const LauncherPhase phase = state.phase();
        if (test(phase)) {
            return phase;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return state.phase();
}

TEST(LauncherWorker, AFeedWithoutASignInServiceFailsEveryAttemptUntilTheWindowCloses) {
    test::ScratchFolder scratch;
    auto state = std::make_shared<SharedState>(RedrawHandle{});
    auto channel = command_channel();
    LauncherConfig config{scratch / "install", scratch / "data", "https://unknown.example",
                          std::nullopt};
    std::thread worker([&, receiver = std::move(channel.receiver)]() mutable {
        run_worker(std::move(config), state, std::move(receiver));
    });

    const auto is_failed = [](const LauncherPhase& p) {
        return std::holds_alternative<phase::Failed>(p);
    };
    auto shown = wait_for_phase(*state, is_failed);
    ASSERT_TRUE(is_failed(shown));
    // No crash-report choice: nothing is sent and the text is shown as it is.
    EXPECT_EQ(std::get<phase::Failed>(shown).details,
              "https://unknown.example has no sign-in service");

    // Commands other than Try again are dropped; Try again starts a new attempt, which fails alike.
    state->replace_phase(phase::Checking{});
    ASSERT_TRUE(channel.sender.send(WindowCommand::Cancel));
    ASSERT_TRUE(channel.sender.send(WindowCommand::TryAgain));
    shown = wait_for_phase(*state, is_failed);
    EXPECT_TRUE(is_failed(shown));

    // The window closing ends the worker.
    { CommandSender closed = std::move(channel.sender); }
    worker.join();
}

}  // namespace
}  // namespace tembry
