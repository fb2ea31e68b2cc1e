// Threads that run beside the main thread and are never joined.
#pragma once

#include <functional>
#include <string>

#include "tembry/core/error.hpp"

namespace tembry::platform {

// Starts a thread under the given name (shown by debuggers and process viewers; Windows:
// CreateThread and SetThreadDescription) running `body`, and lets it go: nobody waits for it, and
// the process may end while it runs. Fails with the system's error when no thread can be started.
Status start_detached_thread(std::string name, std::move_only_function<void()> body);

}  // namespace tembry::platform
