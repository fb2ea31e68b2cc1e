/*
 * Builds and sends the GET requests to the service, with time limits kept in one process-wide slot
 * behind a mutex. Each request gets its own copy of the limits before it is sent, so a later
 * change does not affect it.
 */
#include "service_get.hpp"

#include <chrono>
#include <mutex>

namespace tembry {
namespace {

using namespace std::chrono_literals;

struct LimitsSlot {
    std::mutex mutex;
    HeadTimeLimits limits{.connect = 30s, .head = 60s, .silence = 60s};
};

LimitsSlot& limits_slot() {
    // Constructed once, on first use, even when several threads make that first call together.
    static LimitsSlot slot;
    return slot;
}

}  // namespace

namespace detail {

HeadTimeLimits service_time_limits() {
    auto& slot = limits_slot();
    std::lock_guard lock(slot.mutex);
    return slot.limits;
}

void set_service_time_limits(const HeadTimeLimits& limits) {
    auto& slot = limits_slot();
    std::lock_guard lock(slot.mutex);
    slot.limits = limits;
}

}  // namespace detail

Result<HttpAnswer> get_from_service(const std::string& url, const SecretString& access_token) {
    HttpRequest request;
    request.url = url;
    request.max_redirects = 0;
    request.time_limit = detail::service_time_limits();
    SecretString authorization("Bearer ");
    authorization.append(access_token.reveal());
    request.headers.push_back({"Authorization", std::move(authorization)});
    return with_context(send_http_request(request), [&] { return "reach " + url; });
}

}  // namespace tembry
