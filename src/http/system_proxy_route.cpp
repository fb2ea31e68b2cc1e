/*
 * Puts a time limit on the script engine and remembers what it said. answer_for keeps one entry
 * per origin and script settings: the first request for it starts the lookup on a detached thread,
 * and requests wait on a shared condition variable until it is done or their time is up.
 * remembered_system_proxy_route plugs answer_for into choose_system_proxy_route as the lookup and
 * turns a time-out into the route's note.
 */
#include "tembry/http/system_proxy_route.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "tembry/platform/system_proxy.hpp"

namespace tembry {

// The mutex guards the map and the fields of its entries. `ask` is set before any lookup starts
// and is called without the lock, so lookups for different keys may call it at the same time.
struct RememberedProxyLookup::Shared {
    struct Entry {
        // Once set, the entry is final: a lookup that ended without an answer is kept too and not
        // repeated.
        bool done = false;
        bool ran_out = false;  // a request stopped waiting for it
        std::optional<AutoProxyAnswer> answer;
    };

    AutoProxyLookup ask;
    std::mutex mutex;
    std::condition_variable ended;
    std::map<std::string, std::shared_ptr<Entry>> entries;
};

RememberedProxyLookup::RememberedProxyLookup(AutoProxyLookup ask)
    : shared_(std::make_shared<Shared>()) {
    shared_->ask = std::move(ask);
}

// A lookup still going keeps what it writes into alive by itself.
RememberedProxyLookup::~RememberedProxyLookup() = default;

RememberedProxyLookup::Outcome RememberedProxyLookup::answer_for(std::string_view url,
                                                                 bool auto_detect,
                                                                 std::string_view auto_config_url,
                                                                 std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Changed settings are a new question.
    std::string key = proxy_key_of(url);
    key.append(auto_detect ? "\n+" : "\n-");
    key.append(auto_config_url);

    std::unique_lock lock(shared_->mutex);
    // A new key gets a null pointer, which marks the first request for it. The reference stays
    // valid while the lock is released below, as a std::map does not move its elements when others
    // are inserted.
    auto& slot = shared_->entries[key];
    if (!slot) {
        auto entry = std::make_shared<Shared::Entry>();
        slot = entry;
        // Captures copies, since the thread may outlive this call and the text behind its views.
        const auto ask = [shared = shared_, entry, url = std::string(url), auto_detect,
                          script = std::string(auto_config_url)] {
            auto answer = shared->ask(url, auto_detect, script);
            std::lock_guard done_lock(shared->mutex);
            entry->answer = std::move(answer);
            entry->done = true;
            shared->ended.notify_all();
        };
        try {
            std::thread(ask).detach();
        } catch (const std::exception&) {
            // No thread to spare: ask here, without a bound, rather than not at all.
            lock.unlock();
            // `ask` locks the mutex itself to store the answer, so calling it with the lock held
            // would deadlock.
            ask();
            lock.lock();
        }
    }
    const std::shared_ptr<Shared::Entry> entry = slot;
    // Once one request has run out of time, later ones skip the wait. The predicate is needed
    // because `ended` is notified for any entry, not just this one.
    if (!entry->done && !entry->ran_out) {
        shared_->ended.wait_until(lock, deadline, [&] { return entry->done; });
    }
    // Tests the entry, not the result of the wait, so a lookup that ended after an earlier
    // time-out still gives its answer.
    if (entry->done) {
        return {entry->answer, false};
    }
    entry->ran_out = true;
    return {std::nullopt, true};
}

ProxyRoute remembered_system_proxy_route(std::string_view url, std::chrono::milliseconds limit,
                                         bool environment_names_a_proxy,
                                         const std::optional<SystemProxySettings>& settings,
                                         RememberedProxyLookup& lookup) {
    // Stays false when loopback, the environment or the fixed settings decide without the lookup
    // being called.
    bool ran_out = false;
    ProxyRoute route = choose_system_proxy_route(
        url, environment_names_a_proxy, settings,
        [&](std::string_view asked, bool auto_detect, std::string_view script) {
            auto outcome = lookup.answer_for(asked, auto_detect, script, limit);
            ran_out = outcome.ran_out;
            return outcome.answer;
        });
    if (ran_out) {
        route.note = "the proxy look-up for " + proxy_key_of(url) + " did not end within " +
                     std::to_string(limit.count()) + " ms; went on without its answer";
    }
    return route;
}

ProxyRoute system_proxy_route(std::string_view url, std::chrono::milliseconds limit) {
    // Kept for the life of the process: a lookup may still be going when it ends.
    static auto* const lookup = new RememberedProxyLookup(&platform::ask_proxy_script);
    // When the environment names a proxy the settings are not read at all, as the route would not
    // use them.
    const bool environment = platform::environment_names_a_proxy();
    return remembered_system_proxy_route(
        url, limit, environment, environment ? std::nullopt : platform::system_proxy_settings(),
        *lookup);
}

}  // namespace tembry
