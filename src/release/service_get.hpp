// The GET requests the update steps send to the service: the bearer token, no redirects followed,
// 30 seconds to connect and 60 until the answer's head, no limit on the body.
#pragma once

#include <string>

#include "tembry/core/http_client.hpp"
#include "tembry/core/secret_string.hpp"

namespace tembry {

// Sends the GET; a failure to connect or to receive the head is "reach {url}".
Result<HttpAnswer> get_from_service(const std::string& url, const SecretString& access_token);

}  // namespace tembry
