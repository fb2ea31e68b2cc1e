#include "service_get.hpp"

#include <chrono>

namespace tembry {

using namespace std::chrono_literals;

Result<HttpAnswer> get_from_service(const std::string& url, const SecretString& access_token) {
    HttpRequest request;
    request.url = url;
    request.max_redirects = 0;
    request.time_limit = HeadTimeLimits{.connect = 30s, .head = 60s};
    SecretString authorization("Bearer ");
    authorization.append(access_token.reveal());
    request.headers.push_back({"Authorization", std::move(authorization)});
    return with_context(send_http_request(request), [&] { return "reach " + url; });
}

}  // namespace tembry
