#include "tembry/http/system_proxy_route.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tembry {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A script engine that answers only when the test lets it, as one waiting on a stalled network
// would; it records what it was asked.
class StalledEngine {
  public:
    AutoProxyLookup lookup() {
        return [this](std::string_view url, bool, std::string_view) {
            std::unique_lock lock(mutex_);
            asked_.emplace_back(url);
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
            ++answered_;
            changed_.notify_all();
            return std::optional<AutoProxyAnswer>(AutoProxyAnswer{"PROXY pac.corp:3128", ""});
        };
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Every lookup that was started has answered.
    void wait_until_answered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return answered_ == asked_.size(); });
    }
    std::vector<std::string> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::size_t answered_ = 0;
    std::vector<std::string> asked_;
};

TEST(RememberedProxyLookup, WaitsNoLongerThanItsLimitAndKeepsTheAnswerPerHost) {
    StalledEngine engine;
    RememberedProxyLookup lookup(engine.lookup());
    const SystemProxySettings script{false, "http://wpad.corp/proxy.pac", "", ""};

    // The engine stalls: the request goes on without it, and says so.
    auto route =
        remembered_system_proxy_route("https://service.example/v1/a", 50ms, false, script, lookup);
    EXPECT_EQ(route.way, ProxyRoute::Way::direct);
    EXPECT_EQ(route.note,
              "the proxy look-up for https://service.example:443 did not end within "
              "50 ms; went on without its answer");

    // While that lookup goes on, the host's next requests do not wait for it again.
    const auto started = Clock::now();
    const auto again =
        lookup.answer_for("https://service.example/v1/b", false, script.auto_config_url, 60s);
    EXPECT_TRUE(again.ran_out);
    EXPECT_LT(Clock::now() - started, 30s);

    // Its answer, once there, serves every later request to the host without asking again.
    engine.open();
    engine.wait_until_answered();
    // (The answer is kept an instant after the engine gave it.)
    for (int tries = 0; tries < 1000; ++tries) {
        route = remembered_system_proxy_route("https://service.example/v1/c", 50ms, false, script,
                                              lookup);
        if (route.note.empty()) {
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(route, ProxyRoute::through("pac.corp:3128"));
    EXPECT_EQ(route.note, "");
    EXPECT_EQ(engine.asked(), std::vector<std::string>{"https://service.example/v1/a"});

    // Another host, or other settings, is another question.
    EXPECT_EQ(remembered_system_proxy_route("https://files.example/x", 10s, false, script, lookup),
              ProxyRoute::through("pac.corp:3128"));
    const SystemProxySettings other_script{false, "http://wpad.corp/other.pac", "", ""};
    EXPECT_EQ(
        remembered_system_proxy_route("https://files.example/x", 10s, false, other_script, lookup),
        ProxyRoute::through("pac.corp:3128"));
    EXPECT_EQ(engine.asked().size(), 3u);
}

TEST(RememberedProxyLookup, LookupThatRunsOutLeavesTheFixedProxy) {
    StalledEngine engine;
    RememberedProxyLookup lookup(engine.lookup());
    const SystemProxySettings settings{true, {}, "fixed.corp:8080", ""};
    auto route =
        remembered_system_proxy_route("https://service.example/", 20ms, false, settings, lookup);
    EXPECT_EQ(route.way, ProxyRoute::Way::through_proxy);
    EXPECT_EQ(route.proxies, ProxyRoute::through("fixed.corp:8080").proxies);
    EXPECT_FALSE(route.note.empty());
    // Loopback and the environment's proxy never wait for the engine.
    EXPECT_EQ(remembered_system_proxy_route("https://127.0.0.1:8/", 60s, false, settings, lookup),
              ProxyRoute::direct());
    EXPECT_EQ(remembered_system_proxy_route("https://files.example/", 60s, true, settings, lookup),
              ProxyRoute::environment());
    engine.open();
    engine.wait_until_answered();
}

}  // namespace
}  // namespace tembry
