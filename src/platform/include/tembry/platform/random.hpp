// The system's cryptographic random source.
#pragma once

#include <cstdint>
#include <span>

#include "tembry/core/error.hpp"

namespace tembry::platform {

// Fills the buffer from the system's cryptographic random source (Windows BCryptGenRandom with
// the system's preferred generator; POSIX getrandom). A source that fails is an error, never an
// end of the process.
Status read_system_random(std::span<std::uint8_t> out);

}  // namespace tembry::platform
