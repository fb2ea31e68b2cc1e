// clang-format off
#include "system_error.hpp"
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <limits>
#include <string>

#include "tembry/platform/random.hpp"

namespace tembry::platform {

// Fills the whole span or returns an error, after which part of it may already be filled. An empty
// span succeeds without asking the system.
Status read_system_random(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        // The length is a 32-bit ULONG, so a longer span takes several rounds.
        const auto count = static_cast<ULONG>(
            std::min<std::size_t>(out.size(), std::numeric_limits<ULONG>::max()));
        const NTSTATUS status =
            ::BCryptGenRandom(nullptr, out.data(), count, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        // Failing NTSTATUS values are negative; the message shows them unsigned, 0xC0000001 as
        // 3221225473.
        if (status < 0) {
            return fail(Error::coded("the system random source failed with status " +
                                         std::to_string(static_cast<unsigned long>(status)),
                                     ErrorKind::other, static_cast<int>(status)));
        }
        out = out.subspan(count);
    }
    return {};
}

}  // namespace tembry::platform
