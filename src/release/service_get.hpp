// The GET requests the update steps send to the service: the bearer token, no redirects followed,
// 30 seconds to connect and 60 until the answer's head, no limit on the body's duration; but a
// connection that delivers nothing for 60 seconds fails, so that a dead one does not hold the
// installation lock for ever.
#pragma once

#include <chrono>
#include <string>

#include "tembry/core/http_client.hpp"
#include "tembry/core/secret_string.hpp"

namespace tembry {

// Sends the GET; a failure to connect or to receive the head is "reach {url}".
Result<HttpAnswer> get_from_service(const std::string& url, const SecretString& access_token);

namespace detail {

// The silence limit of these GETs: 60 seconds unless a test shortened it (it holds until set
// again; set it before requests are sent).
std::chrono::milliseconds service_silence_limit();
void set_service_silence_limit(std::chrono::milliseconds limit);

}  // namespace detail
}  // namespace tembry
