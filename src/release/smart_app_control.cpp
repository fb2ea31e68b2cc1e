/*
 * Adds advice on Smart App Control to errors of kind blocked_by_policy, keeping their kind and
 * system code, and returns other errors unchanged.
 */
#include "tembry/release/smart_app_control.hpp"

namespace tembry {

Error with_smart_app_control_hint(Error error) {
    if (error.kind() != ErrorKind::blocked_by_policy) {
        return error;
    }
    return Error::coded(error.to_string() +
                            "; Smart App Control blocks unsigned programs, turn it off in Windows "
                            "Security under App & browser control",
                        ErrorKind::blocked_by_policy, error.system_code());
}

}  // namespace tembry
