// The launcher window: 480 x 300 points, titled "Tembry Developer", showing the launcher's pages
// while its worker thread signs in and updates.
#pragma once

#include <functional>
#include <memory>

#include "tembry/core/error.hpp"
#include "tembry/start/launcher_config.hpp"
#include "tembry/start/window/accessible_tree.hpp"
#include "tembry/start/window/frame_pixels.hpp"
#include "tembry/start/worker/command_channel.hpp"
#include "tembry/start/worker/launcher_phase.hpp"

namespace tembry {

// The worker's thread body: given the configuration, the shared state and the receiving end of the
// command channel, it runs until it set `Done` or the channel closed.
using WorkerBody = std::function<void(LauncherConfig config, std::shared_ptr<SharedState> state,
                                      CommandReceiver commands)>;

// For screenshots, measurements and tests: sees every frame once drawn, with the phase it showed
// and what a screen reader reads of it, and may close the window as the user would by returning
// true.
using LauncherFrameHook = std::function<bool(
    const LauncherPhase& drawn, const page::AccessibleTree& accessible, const ReadPixels& pixels)>;

// Reads the crash-report choice of the install folder (its error is returned as it is, before
// any window opens), opens the window, starts the worker on the thread `launcher` and runs the
// window until the worker reaches `Done` or the user closes it. The window is gone when this
// returns. Gives true only when the worker reached `Done`: the client may be started. Errors of
// the window system, and a worker thread that cannot start ("start the launcher thread"), come as
// "run the launcher window: {error}".
Result<bool> run_window(LauncherConfig config, WorkerBody worker, LauncherFrameHook hook = {});

}  // namespace tembry
