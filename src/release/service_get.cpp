#include "service_get.hpp"

#include <atomic>
#include <chrono>

namespace tembry {
namespace {

using namespace std::chrono_literals;

std::atomic<std::chrono::milliseconds::rep> silence_limit_ms{
    std::chrono::milliseconds(60s).count()};

}  // namespace

namespace detail {

std::chrono::milliseconds service_silence_limit() {
    return std::chrono::milliseconds(silence_limit_ms.load());
}

void set_service_silence_limit(std::chrono::milliseconds limit) {
    silence_limit_ms.store(limit.count());
}

}  // namespace detail

Result<HttpAnswer> get_from_service(const std::string& url, const SecretString& access_token) {
    HttpRequest request;
    request.url = url;
    request.max_redirects = 0;
    request.time_limit =
        HeadTimeLimits{.connect = 30s, .head = 60s, .silence = detail::service_silence_limit()};
    SecretString authorization("Bearer ");
    authorization.append(access_token.reveal());
    request.headers.push_back({"Authorization", std::move(authorization)});
    return with_context(send_http_request(request), [&] { return "reach " + url; });
}

}  // namespace tembry
