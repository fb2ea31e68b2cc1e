#pragma once

#include <memory>

#include "tembry/sign-in/sign_in_sequences.hpp"
#include "tembry/start/launcher_config.hpp"
#include "tembry/start/worker/command_channel.hpp"
#include "tembry/start/worker/launcher_phase.hpp"

namespace tembry {

// The launcher's worker, on the thread `launcher`: signs in (from the store, or through the
// browser when the user asks), checks the update index, installs a newer release and sets `Done`;
// a failed attempt shows the failure page until the user asks to try again. Ends once `Done` is
// set or the window is gone (the channel closed).
void run_worker(LauncherConfig config, std::shared_ptr<SharedState> state,
                CommandReceiver commands);

// The same with the browser steps a test chooses (a scripted browser, shorter limits).
void run_worker(LauncherConfig config, std::shared_ptr<SharedState> state, CommandReceiver commands,
                BrowserSignInSteps browser);

}  // namespace tembry
