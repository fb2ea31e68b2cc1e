/*
 * Does nothing on this platform and reports success.
 */
#include "tembry/platform/start_mitigations.hpp"

namespace tembry::platform {

Status start_mitigations() {
    return {};
}

}  // namespace tembry::platform
