// The route the system gives each URL: the process's proxy lookup (set once at start).
//
// The system's script engine (automatic discovery, a configuration script) can take long: on a
// network where the discovery name answers slowly or the script's server stalls, it waits on the
// network for many seconds. So it is asked once per host in the life of the process, on a thread
// of its own, and its answer is kept for every later request to the host; a request waits for it
// no longer than the limit it is given. A lookup that runs out leaves the request to the fixed
// settings (directly, when they name no proxy), and says so in the route's note; the lookup goes
// on, and the requests after it ends take its answer. Requests to the host while a lookup that
// ran out is still going do not wait for it again.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "tembry/http/proxy_route.hpp"

namespace tembry {

// The script engine's answers, asked for once per host and kept; usable from any thread.
class RememberedProxyLookup {
  public:
    explicit RememberedProxyLookup(AutoProxyLookup ask);
    ~RememberedProxyLookup();
    RememberedProxyLookup(const RememberedProxyLookup&) = delete;
    RememberedProxyLookup& operator=(const RememberedProxyLookup&) = delete;

    struct Outcome {
        std::optional<AutoProxyAnswer> answer;  // nullopt: no answer (none, or not in time)
        bool ran_out = false;                   // the lookup did not end in time
    };
    // The answer for the URL's host under the given script settings, waiting at most `limit`.
    Outcome answer_for(std::string_view url, bool auto_detect, std::string_view auto_config_url,
                       std::chrono::milliseconds limit);

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

// The route for the URL from the environment and the user's Internet settings (Windows), the
// script engine asked through `lookup` with at most `limit` of waiting.
ProxyRoute remembered_system_proxy_route(std::string_view url, std::chrono::milliseconds limit,
                                         bool environment_names_a_proxy,
                                         const std::optional<SystemProxySettings>& settings,
                                         RememberedProxyLookup& lookup);

// The same with the system's own environment, settings and script engine, and one lookup for
// the process.
ProxyRoute system_proxy_route(std::string_view url, std::chrono::milliseconds limit);

}  // namespace tembry
