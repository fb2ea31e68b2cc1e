// How a transfer trusts the system's certificate authorities and the development and test one (the
// extra CA file of the build settings), in the way its TLS library allows.
#pragma once

#include <curl/curl.h>

#include <optional>

#include "tembry/core/error.hpp"

namespace tembry {

// Sets up the transfer to trust the certificates of the extra CA file besides the system's, for the
// server and an https:// proxy alike. A
// failure that shows only when the connection is made is put into `failure`, which must live as
// long as the transfer.
CURLcode trust_extra_certificates(CURL* easy, std::optional<Error>& failure);

// Sets up the transfer to trust the system's certificate authorities at the least cost to it, for
// the server and an https:// proxy alike.
CURLcode trust_system_certificates(CURL* easy);

}  // namespace tembry
