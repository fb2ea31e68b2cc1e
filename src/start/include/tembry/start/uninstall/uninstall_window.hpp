// The uninstall window: 480 x 300 points, titled "Tembry Developer", in the launcher's toolkit and
// theme.
#pragma once

#include <functional>
#include <memory>

#include "tembry/core/error.hpp"
#include "tembry/start/uninstall/uninstall_state.hpp"
#include "tembry/start/window/frame_pixels.hpp"

namespace tembry {

// For screenshots: sees every frame once drawn, with the state it showed, and may close the window
// as the user would by returning true.
using UninstallFrameHook =
    std::function<bool(const UninstallState& drawn, const ReadPixels& pixels)>;

// Opens the window in the session's state and runs it until the uninstall is done or the user
// closes it; the window is gone when this returns. An error carries the window system's own
// description.
Status run_uninstall_window(const std::shared_ptr<UninstallSession>& session);
Status run_uninstall_window(const std::shared_ptr<UninstallSession>& session,
                            const UninstallFrameHook& hook);

}  // namespace tembry
