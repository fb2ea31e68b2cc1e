// The development and test certificate authority (the extra CA file of the build settings), made
// trusted by a transfer in the way its TLS library allows.
#pragma once

#include <curl/curl.h>

#include <optional>

#include "tembry/core/error.hpp"

namespace tembry {

// Sets up the transfer to trust the certificates of the extra CA file besides the system's. A
// failure that shows only when the connection is made is put into `failure`, which must live as
// long as the transfer.
CURLcode trust_extra_certificates(CURL* easy, std::optional<Error>& failure);

}  // namespace tembry
