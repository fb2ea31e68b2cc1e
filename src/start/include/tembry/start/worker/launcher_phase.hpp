// What the launcher window and its worker thread share: the phase that says which page the window
// draws, the commands the window sends back (command_channel.hpp), and the shared state holding
// the phase and the pending sign-in's cancel flag. The worker and the download change the page
// only through `set_phase` and the progress sink.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "tembry/release/download_progress.hpp"

namespace tembry {

namespace phase {

// The sign-in page; the message, when there is one, replaces the page's heading.
struct SignIn {
    std::optional<std::string> message;
    bool operator==(const SignIn&) const = default;
};

// Waiting for the browser to come back; `browser_error` is the error chain of a failed attempt to
// open the browser, in which case the user copies the URL by hand.
struct WaitingForBrowser {
    std::string url;
    std::optional<std::string> browser_error;
    bool operator==(const WaitingForBrowser&) const = default;
};

struct Checking {
    bool operator==(const Checking&) const = default;
};

struct Downloading {
    std::string version;
    std::chrono::steady_clock::time_point started;
    std::uint64_t received = 0;  // bytes
    std::uint64_t total = 0;     // bytes
    bool operator==(const Downloading&) const = default;
};

struct Installing {
    std::string version;
    bool operator==(const Installing&) const = default;
};

struct Failed {
    std::string details;
    bool operator==(const Failed&) const = default;
};

struct Done {
    bool operator==(const Done&) const = default;
};

}  // namespace phase

using LauncherPhase =
    std::variant<phase::SignIn, phase::WaitingForBrowser, phase::Checking, phase::Downloading,
                 phase::Installing, phase::Failed, phase::Done>;

// One byte from the window to the worker.
enum class WindowCommand : std::uint8_t {
    SignIn = 0,             // the sign-in button read "Sign in with Discord"
    UseAnotherAccount = 1,  // the sign-in button read "Use another account"
    Cancel = 2,             // Cancel or Escape on the waiting page
    TryAgain = 3,           // Try again or Enter on the failure page
};

// The pending browser sign-in's cancel flag: set by the window, read by the sign-in wait.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Asks the window to draw a new frame; usable from any thread. Once the window has detached it
// (before it goes away), requests do nothing, so a worker that outlives the window is harmless.
class RedrawHandle {
  public:
    RedrawHandle() = default;  // asks nobody
    explicit RedrawHandle(std::function<void()> wake);

    void request() const;
    void detach();

  private:
    struct Target {
        std::mutex mutex;
        std::function<void()> wake;
    };
    std::shared_ptr<Target> target_;
};

// Shared by the window, the worker and the progress sink, through a shared_ptr: it lives as long
// as its last user. The phase and the cancel slot have a mutex each, held only to copy, replace or
// use what they guard and never together.
class SharedState {
  public:
    explicit SharedState(RedrawHandle redraw, LauncherPhase initial = phase::Checking{});
    SharedState(const SharedState&) = delete;
    SharedState& operator=(const SharedState&) = delete;

    LauncherPhase phase() const;
    // Replaces the phase without asking for a redraw; `set_phase` is the way to change the page.
    void replace_phase(LauncherPhase next);
    // Replaces the phase only while it is still `expected`; tells whether it did.
    bool replace_phase_if(const LauncherPhase& expected, LauncherPhase next);

    void put_cancel_flag(CancelFlag flag);
    void clear_cancel_flag();
    // Sets the pending sign-in's cancel flag, if a sign-in is pending; tells whether one was.
    bool cancel_pending_sign_in();

    const RedrawHandle& redraw() const { return redraw_; }

  private:
    mutable std::mutex phase_mutex_;
    LauncherPhase phase_;
    std::mutex cancel_mutex_;
    CancelFlag cancel_flag_;
    RedrawHandle redraw_;
};

// Replaces the phase (the old one is released) and then asks the window to redraw, so the new page
// shows without waiting for input. A phase replaced twice between two frames is drawn only in its
// last form.
void set_phase(SharedState& state, LauncherPhase next);

// How often the window is asked to draw a download's progress at most.
inline constexpr std::chrono::milliseconds progress_redraw_interval{250};

// What the download publishes its progress through: made by the worker for one update with the
// version being installed and the moment the update started.
class ProgressSink : public DownloadProgress {
  public:
    ProgressSink(std::shared_ptr<SharedState> state, std::string version,
                 std::chrono::steady_clock::time_point started);

    // `received` of `total` bytes of the archive are in: the `Downloading` page.
    void downloading(std::uint64_t received, std::uint64_t total) const override;
    // Every byte is in; the release is being checked and installed: the `Installing` page.
    void installing() const override;

    const std::string& version() const { return version_; }
    std::chrono::steady_clock::time_point started() const { return started_; }

  private:
    std::shared_ptr<SharedState> state_;
    std::string version_;
    std::chrono::steady_clock::time_point started_;
    // When the window was last asked to draw the download's progress (the download's thread only).
    mutable std::optional<std::chrono::steady_clock::time_point> last_redraw_;
};

}  // namespace tembry
