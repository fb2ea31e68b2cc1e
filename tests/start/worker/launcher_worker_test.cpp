// The worker driven through its channel, as the window drives it, against a scripted service, a
// scripted browser and the test run's private credential store. Every page it shows is recorded
// through the redraw request that follows each change of phase.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "../../sign-in/service_answers.hpp"
#include "tembry/sign-in/stored_sign_in.hpp"
#include "tembry/start/worker/launcher_worker.hpp"
#include "tembry/test/https_server.hpp"
#include "tembry/test/release_builder.hpp"
#include "tembry/test/scripted_browser.hpp"
#include "tembry/test/secret_service.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

using namespace std::chrono_literals;
using test::account_json;
using test::grant_json;
using test::json_answer;
using test::problem_answer;

constexpr std::string_view index_path = "/v1/developer/manifest";
constexpr std::string_view role_message =
    "Tembry Developer needs the Scripter role in the Tembry Discord server.";

// A page as the tests name it: its kind, and its message or details where it has one.
std::string describe(const LauncherPhase& phase) {
    return std::visit(
        [](const auto& p) -> std::string {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, phase::SignIn>) {
                return p.message ? "SignIn: " + *p.message : "SignIn";
            } else if constexpr (std::is_same_v<P, phase::WaitingForBrowser>) {
                return "WaitingForBrowser";
            } else if constexpr (std::is_same_v<P, phase::Checking>) {
                return "Checking";
            } else if constexpr (std::is_same_v<P, phase::Downloading>) {
                return "Downloading";
            } else if constexpr (std::is_same_v<P, phase::Installing>) {
                return "Installing";
            } else if constexpr (std::is_same_v<P, phase::Failed>) {
                return "Failed: " + p.details;
            } else {
                return "Done";
            }
        },
        phase);
}

// The window's side: the shared state, the sending end of the channel, and every page the worker
// asked to have drawn, in order (downloading progress collapsed into one entry).
class Window {
  public:
    Window()
        : state_(std::make_shared<SharedState>(RedrawHandle([this] { record(); }))),
          channel_(command_channel()) {}
    ~Window() { close(); }

    void start(LauncherConfig config, BrowserSignInSteps browser) {
        worker_ = std::thread([this, config = std::move(config), browser = std::move(browser),
                               receiver = std::move(channel_.receiver)]() mutable {
            run_worker(std::move(config), state_, std::move(receiver), std::move(browser));
            std::lock_guard lock(mutex_);
            ended_ = true;
            changed_.notify_all();
        });
    }

    void send(WindowCommand command) { ASSERT_TRUE(channel_.sender.send(command)); }
    // The window's Cancel: the flag through the cancel slot, then the command.
    void cancel() {
        EXPECT_TRUE(state_->cancel_pending_sign_in());
        send(WindowCommand::Cancel);
    }

    // Waits until the pages shown include `count` that start with the text; true when they do.
    bool wait_for(std::string_view page, std::size_t count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] {
            std::size_t seen = 0;
            for (const auto& shown : pages_) {
                seen += shown.starts_with(page) ? 1 : 0;
            }
            return seen >= count;
        });
    }
    bool wait_until_ended() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return ended_; });
    }
    std::vector<std::string> pages() {
        std::lock_guard lock(mutex_);
        return pages_;
    }
    // The pages so far, one a line, for failure messages.
    std::string shown() {
        std::string text;
        for (const auto& page : pages()) {
            text += "\n  " + page;
        }
        return text;
    }

    void close() {
        if (worker_.joinable()) {
            { CommandSender closed = std::move(channel_.sender); }
            // Cancel a sign-in wait the test left pending, as closing the process would end it.
            (void)state_->cancel_pending_sign_in();
            worker_.join();
        }
    }

  private:
    void record() {
        const std::string page = describe(state_->phase());
        std::lock_guard lock(mutex_);
        if (pages_.empty() || pages_.back() != page) {
            pages_.push_back(page);
        }
        changed_.notify_all();
    }

    std::shared_ptr<SharedState> state_;
    CommandChannel channel_;
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> pages_;
    bool ended_ = false;
};

TEST(LauncherWorker, AFeedWithoutASignInServiceFailsEveryAttemptUntilTheWindowCloses) {
    test::ScratchFolder scratch;
    Window window;
    window.start({scratch / "install", scratch / "data", "https://unknown.example", std::nullopt},
                 {});
    ASSERT_TRUE(window.wait_for("Failed"));
    // No crash-report choice: nothing is sent and the text is shown as it is.
    EXPECT_EQ(window.pages(),
              (std::vector<std::string>{"Checking",
                                        "Failed: https://unknown.example has no sign-in service"}));

    // Commands other than Try again are dropped; Try again starts a new attempt, which fails alike.
    window.send(WindowCommand::Cancel);
    window.send(WindowCommand::SignIn);
    window.send(WindowCommand::TryAgain);
    ASSERT_TRUE(window.wait_for("Failed", 2));
    EXPECT_EQ(window.pages().size(), 4u);

    // The window closing ends the worker.
    window.close();
}

// Each test signs in to a scripted service of its own, whose base URL (with its port) names the
// test's own entry in the store.
class LauncherWorkerSignedIn : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(install_);  // the launcher runs from it
        auto reachable = stored_.remove();
        if (!reachable) {
            test::fail_or_skip_without_store(reachable.error().to_string());
        }
    }
    void TearDown() override {
        window_.reset();
        (void)stored_.remove();
    }

    // A new window with its worker.
    void start() {
        BrowserSignInSteps steps = test::steps_with(browser_);
        if (!browser_returns_) {
            steps.open_page = [](const BrowserSignIn&) -> Status { return {}; };
        }
        window_.reset();
        window_.emplace().start({install_, data_.path(), service_.base_url, service_},
                                std::move(steps));
    }
    Window& window() { return *window_; }

    void store(std::string_view token) { ASSERT_TRUE(stored_.write(SecretString(token))); }
    std::optional<std::string> stored_token() {
        auto token = stored_.read();
        EXPECT_TRUE(token) << token.error().to_string();
        if (!token || !*token) {
            return std::nullopt;
        }
        return std::string((*token)->reveal());
    }
    std::size_t requests_to(std::string_view path) {
        std::size_t n = 0;
        for (const auto& request : server_.requests()) {
            n += request.path == path ? 1 : 0;
        }
        return n;
    }

    // An installed release of this version named by `current`.
    void install_release(std::string_view version) {
        test::write_release_folder(
            install_ / "versions" / std::string(version),
            {.version = std::string(version), .files = test::release_files(version)});
        test::write_file(install_ / "current", std::string(version) + "\n");
    }
    void answer_refresh(bool developer = true) {
        server_.answer(
            "POST", "/v1/auth/refresh",
            json_answer(grant_json("a-stored", "r-next", account_json("nelly", developer))));
    }
    void answer_exchange(bool developer) {
        server_.answer("POST", "/v1/auth/discord",
                       json_answer(grant_json("a-1", "r-1", account_json("nelly", developer))));
    }

    test::HttpsTestServer server_;
    const SignInService service_{server_.url(""), "123"};
    const StoredSignIn stored_{service_};
    test::ScratchFolder scratch_;
    test::ScratchFolder data_;
    const std::filesystem::path install_ = scratch_ / "install";
    test::ScriptedBrowser browser_;
    bool browser_returns_ = true;
    std::optional<Window> window_;
};

TEST_F(LauncherWorkerSignedIn, StoredSignInAndAnUpToDateReleaseGoStraightToDone) {
    install_release("2025.06.30.142501");
    store("r-stored");
    answer_refresh(false);  // the store step does not look at the developer flag
    const auto release = test::build_release(
        {.version = "2025.06.30.142501", .files = test::release_files("2025.06.30.142501")});
    test::serve_release(server_, release, test::index_for(release));
    start();

    ASSERT_TRUE(window().wait_until_ended()) << window().shown();
    EXPECT_EQ(window().pages(), (std::vector<std::string>{"Checking", "Done"}));
    EXPECT_EQ(stored_token(), "r-next");
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer a-stored");
    EXPECT_EQ(requests_to("/v1/files/" + release.sha256), 0u);
}

TEST_F(LauncherWorkerSignedIn, NoStoredSignInShowsTheSignInPageThenInstallsTheOfferedRelease) {
    answer_exchange(true);
    const auto release = test::build_release(
        {.version = "2025.07.01.000000", .files = test::release_files("2025.07.01.000000")});
    test::serve_release(server_, release, test::index_for(release));
    start();

    ASSERT_TRUE(window().wait_for("SignIn"));
    EXPECT_EQ(requests_to("/v1/auth/refresh"), 0u);
    window().send(WindowCommand::SignIn);
    ASSERT_TRUE(window().wait_until_ended()) << window().shown();
    // How many Downloading pages come depends on how the bytes arrive: none when in one piece.
    auto pages = window().pages();
    std::erase(pages, "Downloading");
    EXPECT_EQ(pages, (std::vector<std::string>{"Checking", "SignIn", "WaitingForBrowser",
                                               "Checking", "Installing", "Done"}));
    EXPECT_EQ(stored_token(), "r-1");
    EXPECT_EQ(test::read_file(install_ / "current"), "2025.07.01.000000\n");
}

TEST_F(LauncherWorkerSignedIn, NothingPublishedStartsTheInstalledReleaseOrFails) {
    server_.answer("GET", std::string(index_path), {404, {}, ""});
    store("r-stored");
    answer_refresh();
    start();
    ASSERT_TRUE(window().wait_for("Failed"));
    EXPECT_EQ(window().pages().back(), "Failed: no release is published on your channel yet");

    // With a release installed, the same answer starts it as it is.
    install_release("2025.06.30.142501");
    window().send(WindowCommand::TryAgain);
    ASSERT_TRUE(window().wait_until_ended()) << window().shown();
    EXPECT_EQ(window().pages().back(), "Done");
}

TEST_F(LauncherWorkerSignedIn, CancelReturnsToTheSignInPageAndAQueuedPressStartsAgain) {
    browser_returns_ = false;  // the user never comes back from the browser
    start();
    ASSERT_TRUE(window().wait_for("SignIn"));
    // The button pressed twice quickly: the second press waits in the channel.
    window().send(WindowCommand::SignIn);
    window().send(WindowCommand::SignIn);
    ASSERT_TRUE(window().wait_for("WaitingForBrowser"));
    window().cancel();
    // The queued press starts a new browser sign-in at once; the Cancel command is dropped.
    ASSERT_TRUE(window().wait_for("WaitingForBrowser", 2));
    window().cancel();
    ASSERT_TRUE(window().wait_for("SignIn", 3));
    EXPECT_EQ(window().pages(),
              (std::vector<std::string>{"Checking", "SignIn", "WaitingForBrowser", "SignIn",
                                        "WaitingForBrowser", "SignIn"}));
    EXPECT_EQ(requests_to("/v1/auth/discord"), 0u);
}

TEST_F(LauncherWorkerSignedIn, AnAccountWithoutTheRoleKeepsItsTokenAndAFailureKeepsTheMessage) {
    answer_exchange(false);
    start();
    ASSERT_TRUE(window().wait_for("SignIn"));
    window().send(WindowCommand::SignIn);
    const std::string message =
        "SignIn: Tembry Developer needs the Scripter role; nelly does not have it.";
    ASSERT_TRUE(window().wait_for(message));
    EXPECT_EQ(stored_token(), "r-1");

    // "Use another account"; this exchange fails. Try again goes back to the sign-in page with the
    // same message and does not read the store.
    server_.answer("POST", "/v1/auth/discord", {500, {}, "down"});
    window().send(WindowCommand::UseAnotherAccount);
    ASSERT_TRUE(window().wait_for("Failed"));
    EXPECT_TRUE(browser_.url().ends_with("&prompt=consent"));
    window().send(WindowCommand::TryAgain);
    ASSERT_TRUE(window().wait_for(message, 2));
    EXPECT_EQ(requests_to("/v1/auth/refresh"), 0u);
    EXPECT_EQ(requests_to(index_path), 0u);
}

TEST_F(LauncherWorkerSignedIn, IndexRefusalsEndTheStoredSignIn) {
    // 401 reads the emptied store and shows the page without a message; 403 shows the role
    // message without trying the store again.
    struct Row {
        int status;
        std::string page;
    };
    const Row rows[] = {
        {401, "SignIn"},
        {403, "SignIn: " + std::string(role_message)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        store("r-stored");
        answer_refresh();
        server_.answer("GET", std::string(index_path), problem_answer(row.status, "refused"));
        const std::size_t before = requests_to("/v1/auth/refresh");
        start();
        ASSERT_TRUE(window().wait_for(row.page));
        EXPECT_EQ(window().pages(), (std::vector<std::string>{"Checking", row.page}));
        EXPECT_EQ(stored_token(), std::nullopt);
        EXPECT_EQ(requests_to("/v1/auth/refresh") - before, 1u);
    }
}

}  // namespace
}  // namespace tembry
