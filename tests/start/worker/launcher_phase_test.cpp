// The phase, the shared state, the progress sink and the command channel between the launcher
// window and its worker.
#include <gtest/gtest.h>

#include <thread>

#include "tembry/start/worker/command_channel.hpp"
#include "tembry/start/worker/launcher_phase.hpp"

namespace tembry {
namespace {

using namespace std::chrono_literals;

TEST(SetPhase, ReplacesThePhaseAndAsksForOneRedrawEachTime) {
    int redraws = 0;
    // A new state starts in Checking. The lambda counts into a local by reference, so each redraw
    // request shows up in redraws as soon as set_phase returns.
    SharedState state(RedrawHandle([&] { ++redraws; }));
    EXPECT_EQ(state.phase(), LauncherPhase(phase::Checking{}));

    // Two changes between frames: the next frame sees only the last one.
    set_phase(state, phase::SignIn{});
    set_phase(state, phase::Failed{"boom"});
    EXPECT_EQ(state.phase(), LauncherPhase(phase::Failed{"boom"}));
    // Requests are not merged here: two set_phase calls give two redraws, even though only the
    // second phase can still be read.
    EXPECT_EQ(redraws, 2);
}

TEST(SetPhase, RedrawRequestsStopOnceTheWindowDetached) {
    int redraws = 0;
    RedrawHandle redraw([&] { ++redraws; });
    SharedState state(redraw);
    // The state was built from this handle before the detach, yet it must go quiet too, so
    // detaching has to reach the handle the state holds.
    redraw.detach();
    set_phase(state, phase::Done{});
    EXPECT_EQ(redraws, 0);
    // Detaching silences only the redraw; the phase itself is still stored.
    EXPECT_EQ(state.phase(), LauncherPhase(phase::Done{}));
}

TEST(SharedState, ReplacesThePhaseOnlyWhileItIsTheExpectedOne) {
    SharedState state{RedrawHandle()};
    // The first argument is the expected phase and the second the replacement. The state is in
    // Checking, so expecting Failed returns false and changes nothing.
    EXPECT_FALSE(state.replace_phase_if(phase::Failed{"x"}, phase::SignIn{}));
    EXPECT_EQ(state.phase(), LauncherPhase(phase::Checking{}));
    EXPECT_TRUE(state.replace_phase_if(phase::Checking{}, phase::SignIn{"m"}));
    EXPECT_EQ(state.phase(), LauncherPhase(phase::SignIn{"m"}));
}

TEST(SharedState, CancelsOnlyAPendingSignIn) {
    SharedState state{RedrawHandle()};
    EXPECT_FALSE(state.cancel_pending_sign_in());
    auto flag = std::make_shared<std::atomic<bool>>(false);
    state.put_cancel_flag(flag);
    EXPECT_TRUE(state.cancel_pending_sign_in());
    EXPECT_TRUE(flag->load());
    state.clear_cancel_flag();
    // Lowering the flag by hand lets the last check show that a cancel after clear_cancel_flag no
    // longer touches it.
    flag->store(false);
    EXPECT_FALSE(state.cancel_pending_sign_in());
    EXPECT_FALSE(flag->load());
}

TEST(ProgressSink, PublishesDownloadingAndInstallingWithItsVersionAndStart) {
    int redraws = 0;
    auto state = std::make_shared<SharedState>(RedrawHandle([&] { ++redraws; }));
    // A start three seconds in the past differs from the current time, so the phase comparison
    // below would fail if the sink stamped its own time.
    const auto started = std::chrono::steady_clock::now() - 3s;
    const ProgressSink sink(state, "2025.07.01.090000", started);
    // The first report asks for a redraw at once, and a total of 0 is accepted.
    sink.downloading(10, 0);
    EXPECT_EQ(redraws, 1);
    // Every piece replaces the phase; pieces that follow within the redraw interval do not ask
    // for another frame (the window draws the newest phase when it draws).
    for (std::uint64_t received = 20; received <= 500; received += 20) {
        // Received runs 20, 40, up to 500, so 25 reports replace the phase while redraws stays at
        // 1, provided the loop finishes within the redraw interval.
        sink.downloading(received, 1000);
    }
    EXPECT_EQ(state->phase(),
              LauncherPhase(phase::Downloading{"2025.07.01.090000", started, 500, 1000}));
    EXPECT_EQ(redraws, 1);
    std::this_thread::sleep_for(progress_redraw_interval);
    sink.downloading(520, 1000);
    EXPECT_EQ(redraws, 2);
    // This follows directly after the redraw for 520, so the third redraw shows that installing is
    // not held back by the interval.
    sink.installing();
    EXPECT_EQ(state->phase(), LauncherPhase(phase::Installing{"2025.07.01.090000"}));
    EXPECT_EQ(redraws, 3);
}

TEST(CommandChannel, DeliversInOrderAndNeverBlocksTheSender) {
    auto [sender, receiver] = command_channel();
    for (int i = 0; i < 1000; ++i) {
        // All 1001 sends happen before the first receive on the same thread, so a send that waited
        // for room would hang the test.
        ASSERT_TRUE(sender.send(WindowCommand::Cancel));
    }
    ASSERT_TRUE(sender.send(WindowCommand::TryAgain));
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(receiver.receive(), WindowCommand::Cancel);
    }
    EXPECT_EQ(receiver.receive(), WindowCommand::TryAgain);
}

TEST(CommandChannel, SendFailsOnceTheReceiverIsGone) {
    auto channel = command_channel();
    { CommandReceiver gone = std::move(channel.receiver); }
    // The inner scope destroyed the moved-out receiver, so send reports false.
    EXPECT_FALSE(channel.sender.send(WindowCommand::SignIn));
}

TEST(CommandChannel, ReceiveWaitsForACommandAndEndsWhenTheSenderIsGone) {
    auto channel = command_channel();
    std::vector<std::optional<WindowCommand>> received;
    // The worker owns the receiver, while received is shared by reference and is read by the test
    // only after join.
    std::thread worker([&, receiver = std::move(channel.receiver)]() mutable {
        for (;;) {
            auto command = receiver.receive();
            // The empty result is stored before the return, so the closing of the channel appears
            // as the final nullopt.
            received.push_back(command);
            if (!command) {
                return;
            }
        }
    });
    std::this_thread::sleep_for(20ms);  // the worker is waiting by now
    ASSERT_TRUE(channel.sender.send(WindowCommand::SignIn));
    ASSERT_TRUE(channel.sender.send(WindowCommand::UseAnotherAccount));
    { CommandSender gone = std::move(channel.sender); }
    // The sender has to be destroyed before this join, because the worker leaves its loop only on
    // an empty receive.
    worker.join();
    // Commands sent before the window went are still received, then the channel reads closed.
    EXPECT_EQ(received,
              (std::vector<std::optional<WindowCommand>>{
                  WindowCommand::SignIn, WindowCommand::UseAnotherAccount, std::nullopt}));
}

}  // namespace
}  // namespace tembry
