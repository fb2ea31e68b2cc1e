// The GET requests the update steps send to the service: the bearer token, no redirects followed,
// 30 seconds to connect and 60 until the answer's head, no limit on the body's duration; but a
// connection that delivers nothing for 60 seconds after the request went out fails, so that a
// dead one does not hold the installation lock for ever.
#pragma once

#include <chrono>
#include <string>

#include "tembry/core/secret_string.hpp"
#include "tembry/http/http_client.hpp"

namespace tembry {

// Sends the GET; a failure to connect or to receive the head is "reach {url}".
Result<HttpAnswer> get_from_service(const std::string& url, const SecretString& access_token);

namespace detail {

// The time limits of these GETs: 30 s to connect, 60 s until the head, 60 s of silence, unless a
// test shortened them (they hold until set again; set them before requests are sent).
HeadTimeLimits service_time_limits();
void set_service_time_limits(const HeadTimeLimits& limits);

}  // namespace detail
}  // namespace tembry
