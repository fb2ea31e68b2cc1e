// The scripted browser between the launcher's own sign-in code and the stand-in service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tembry/http/http_client.hpp"
#include "tembry/platform/process.hpp"
#include "tembry/settings.hpp"
#include "tembry/sign-in/browser_sign_in.hpp"
#include "tembry/stand-in-service/stand_in_service.hpp"
#include "tembry/test/https_server.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

using namespace std::chrono_literals;

// What one pass through run() leaves behind. browser_exit stays -1 when the exit code can't be
// had. exchange_status stays empty unless a code came back, and then holds the HTTP status as
// text, or "unreachable" if the request itself failed.
struct BrowserRun {
    Result<CallbackOutcome> outcome;
    int browser_exit = -1;
    std::string exchange_status;
};

class ScriptedBrowserTest : public testing::Test {
  protected:
    void SetUp() override {
        stand_in::ServiceOptions options;
        options.state_folder = scratch_ / "state";
        const auto identity = test::development_server_identity();
        options.certificate = identity.certificate;
        options.private_key = identity.private_key;
        // What the launcher was built to expect from Discord.
        options.issuer = settings::discord_origin;
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so run() can
        // rely on service_ being set.
        auto started = stand_in::StandInService::start(options);
        ASSERT_TRUE(started) << started.error().to_string();
        service_ = std::move(*started);
    }

    // The launcher's sign-in with the scripted browser as the user's browser.
    BrowserRun run() {
        const SignInService tembry{service_->origin(),
                                   std::string(settings::production_discord_client_id)};
        auto sign_in = prepare_browser_sign_in(tembry, false);
        EXPECT_TRUE(sign_in);
        // The launcher's page is at the built-in Discord origin; this service has a port of its
        // own.
        const auto url =
            authorization_url(service_->origin(), tembry.discord_client_id, sign_in->redirect_uri,
                              code_challenge(sign_in->code_verifier), sign_in->state, false);
        // The browser has to be running before wait_for_callback blocks this thread, because it is
        // what opens the page and follows the redirect to the sign-in's redirect_uri.
        auto browser = platform::start_process(
            {test::programs_folder() / "tembry-scripted-browser", {url}, false, {}, false});
        EXPECT_TRUE(browser) << browser.error().to_string();

        CallbackLimits limits;
        limits.deadline = 30s;
        BrowserRun run{wait_for_callback(*sign_in, limits), -1, ""};
        // The exit code is collected after the callback, since it depends on the launcher's
        // answer: waiting for the browser first would leave its request to the redirect URI
        // unanswered.
        run.browser_exit = browser->wait().value_or(-1);
        if (run.outcome && std::holds_alternative<AuthorizationCode>(*run.outcome)) {
            // The verifier and redirect URI must be those the authorization URL was built from,
            // because the service refuses a code that is offered with others.
            const nlohmann::json body = {{"code", std::get<AuthorizationCode>(*run.outcome).code},
                                         {"code_verifier", sign_in->code_verifier},
                                         {"redirect_uri", sign_in->redirect_uri}};
            HttpRequest request;
            request.method = "POST";
            request.url = service_->origin() + "/v1/auth/discord";
            request.body = SecretString(body.dump());
            request.time_limit = CallTimeLimit{10s};
            auto answer = send_http_request(request);
            run.exchange_status = answer ? std::to_string(answer->status()) : "unreachable";
        }
        return run;
    }

    // Members are destroyed in reverse order, so the service is gone before the folder that holds
    // its state.
    test::ScratchFolder scratch_;
    std::unique_ptr<stand_in::StandInService> service_;
};

TEST_F(ScriptedBrowserTest, ApprovesAndBringsTheCodeBackToTheLauncher) {
    const auto run = this->run();
    ASSERT_TRUE(run.outcome) << run.outcome.error().to_string();
    ASSERT_TRUE(std::holds_alternative<AuthorizationCode>(*run.outcome));
    EXPECT_EQ(run.browser_exit, 0);
    EXPECT_EQ(run.exchange_status, "200");
}

TEST_F(ScriptedBrowserTest, ADenialEndsTheSignInAndTheBrowserFails) {
    // SetUp has already started the service, which picks the knob up from its state folder without
    // a restart. A denial carries no code, so run() skips the exchange.
    test::write_file(scratch_ / "state" / "knobs.json",
                     R"({"authorize": {"error": "access_denied"}})");
    const auto run = this->run();
    ASSERT_FALSE(run.outcome);
    EXPECT_EQ(run.outcome.error().to_string(), "sign-in on Discord ended with \"access_denied\"");
    EXPECT_EQ(run.browser_exit, 1);  // the launcher answered 400
}

}  // namespace
}  // namespace tembry
