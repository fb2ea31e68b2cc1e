#include "tembry/stand-in-service/stand_in_service.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <map>
#include <mutex>

#include "tembry/core/crypto.hpp"
#include "tembry/core/encoding.hpp"
#include "tembry/core/sha256.hpp"
#include "tembry/http/http_client.hpp"
#include "tembry/settings.hpp"
#include "tembry/sign-in/browser_sign_in.hpp"
#include "tembry/test/https_server.hpp"
#include "tembry/test/support.hpp"

namespace tembry::stand_in {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string client_id(settings::production_discord_client_id);
// The three ids stand for the combinations write_users() sets up: a member with the developer
// role, a member without it, and someone who is neither.
const std::string dev_id = "200000000000000001";
const std::string roleless_id = "200000000000000002";
const std::string outsider_id = "200000000000000003";
// Nothing has to listen on this port: the tests read the Location header of the redirect and don't
// follow it.
const std::string callback = "http://127.0.0.1:50123/callback";

// The defaults double as the result of a failed request. Status 0 is no HTTP status, so a later
// comparison fails instead of passing by chance.
struct Answer {
    int status = 0;
    std::string content_type;
    std::string location;
    std::string body;
};

// Sends one request and flattens the reply. A redirect comes back as its own 302 with its
// Location, which is what the sign-in tests inspect. An absent header reads as an empty string.
Answer call(const std::string& method, const std::string& url, const std::string& body = {},
            const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.body = SecretString(body);
    request.time_limit = CallTimeLimit{10s};
    for (const auto& [name, value] : headers) {
        request.add_header(name, value);
    }
    auto answer = send_http_request(request);
    EXPECT_TRUE(answer) << answer.error().to_string();
    // EXPECT_TRUE records the failure but lets the function go on, so this return is what keeps
    // the code below from using an answer that isn't there.
    if (!answer) {
        return {};
    }
    Answer out{answer->status(), std::string(answer->header("Content-Type").value_or("")),
               std::string(answer->header("Location").value_or("")), ""};
    // 1 << 20 is 1,048,576 bytes, well above the 200,000-byte archive the download test fetches. A
    // failed read becomes a marker text, which then shows up in the failed comparison.
    out.body = answer->read_body(1 << 20).value_or("<unreadable>");
    return out;
}

std::vector<std::pair<std::string, std::string>> bearer(const std::string& token) {
    return {{"Authorization", "Bearer " + token}};
}

// The query of a redirect, decoded.
std::map<std::string, std::string> query_of(const std::string& location) {
    std::map<std::string, std::string> fields;
    const auto question = location.find('?');
    std::string query = question == std::string::npos ? "" : location.substr(question + 1);
    std::size_t at = 0;
    // For "code=ab&state=st" (16 characters) the first piece ends at 7 and the next starts at 8.
    // That one ends at 16, so at becomes 17 and the loop stops. An empty query still makes one
    // pass and leaves a single entry with an empty name.
    while (at <= query.size()) {
        const auto end = std::min(query.find('&', at), query.size());
        const auto piece = query.substr(at, end - at);
        const auto equals = piece.find('=');
        std::string value;
        // Without an equals sign, find gives npos and npos + 1 wraps to 0, so a bare "a" is stored
        // with "a" as both its name and its value.
        const std::string raw = piece.substr(equals + 1);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // Two characters must follow the percent sign: in "%20" at i = 0, 0 + 2 < 3 holds and
            // byte 32, a space, is added. A cut-off "%2" is copied as it stands. A plus sign is
            // not turned into a space, so a test can tell whether the service encoded one.
            if (raw[i] == '%' && i + 2 < raw.size()) {
                value.push_back(char(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                value.push_back(raw[i]);
            }
        }
        // A repeated name keeps its last value. Callers that index the map with an absent name get
        // an empty string, and the name is inserted by doing so.
        fields[piece.substr(0, equals)] = value;
        at = end + 1;
    }
    return fields;
}

// The two halves of one sign-in: the authorization page is given the challenge, and the exchange
// later proves itself with the verifier. Mixing halves of two pairs gets the code refused.
struct Pkce {
    std::string verifier;
    std::string challenge;
};

Pkce new_pkce() {
    // 32 bytes are 256 bits, which take 43 base64url characters without padding, the shortest
    // verifier PKCE allows.
    std::array<std::uint8_t, 32> bytes{};
    random_bytes(bytes);
    Pkce pkce{base64url_encode(bytes), ""};
    pkce.challenge = code_challenge(pkce.verifier);
    return pkce;
}

// One entry of users.json. The display name is made to differ from the username ("dev" gives "dev
// shown"), so an answer that mixed up the two would be noticed.
json user(const std::string& id, const std::string& name, bool developer, bool member) {
    return {{"discord_id", id},
            {"username", name},
            {"display_name", name + " shown"},
            {"developer", developer},
            {"member", member}};
}

// Gives each test a running service with its own state folder and the three users. Tests that need
// other options call start() again.
class StandInServiceTest : public testing::Test {
  protected:
    void SetUp() override {
        write_users(true);
        start({});
    }

    void start(ServiceOptions options) {
        // The running service is stopped before its successor starts, so two never share the state
        // folder. The folder itself is kept, with its users, knobs and sessions. URLs come from
        // service_->origin(), so one built before a restart belongs to the stopped service.
        service_.reset();
        options.state_folder = state_;
        const auto identity = test::development_server_identity();
        options.certificate = identity.certificate;
        options.private_key = identity.private_key;
        options.log = [this](std::string_view line) {
            // The service can log while the test thread reads the text, so both sides take the
            // mutex. Lines from before a restart stay in log_.
            std::lock_guard lock(log_mutex_);
            log_ += std::string(line) + "\n";
        };
        auto started = StandInService::start(std::move(options));
        ASSERT_TRUE(started) << started.error().to_string();
        service_ = std::move(*started);
    }

    // Rewrites the whole file, but only the entry for dev depends on the arguments. Calling it in
    // the middle of a test changes that user's rights while the tokens stay the same.
    void write_users(bool dev_is_member, bool dev_is_developer = true) {
        const json users = {{"users",
                             {user(dev_id, "dev", dev_is_developer, dev_is_member),
                              user(roleless_id, "roleless", false, true),
                              user(outsider_id, "outsider", false, false)}}};
        test::write_file(state_ / "users.json", users.dump());
    }

    // Replaces the whole file, so knobs set earlier and not yet used up are dropped.
    void write_knobs(const json& knobs) { test::write_file(state_ / "knobs.json", knobs.dump()); }

    std::string url(std::string_view path) const { return service_->origin() + std::string(path); }

    std::string authorize_url(const std::string& challenge, const std::string& state = "st",
                              const std::string& redirect = callback) const {
        return authorization_url(service_->origin(), client_id, redirect, challenge, state, false);
    }

    // The code of the authorization page's redirect for the user.
    std::string authorize(const std::string& who, const Pkce& pkce) {
        // The page has no login form to fill in; the knob names the user who approves. With times
        // at 1 it is spent by the request below and can't affect a later one. Any knobs a test
        // wrote before are overwritten here, so set them after signing in.
        write_knobs({{"authorize", {{"user", who}, {"times", 1}}}});
        const auto page = call("GET", authorize_url(pkce.challenge));
        EXPECT_EQ(page.status, 302);
        return query_of(page.location)["code"];
    }

    // The default redirect matches the one in authorize_url(). The service compares the two, so a
    // test that changes one without the other gets a refusal.
    Answer exchange(const std::string& code, const std::string& verifier,
                    const std::string& redirect = callback) {
        const json body = {{"code", code}, {"code_verifier", verifier}, {"redirect_uri", redirect}};
        return call("POST", url("/v1/auth/discord"), body.dump(),
                    {{"Content-Type", "application/json; charset=utf-8"}});
    }

    Answer refresh(const std::string& token) {
        return call("POST", url("/v1/auth/refresh"), json{{"refresh_token", token}}.dump(),
                    {{"Content-Type", "application/json; charset=utf-8"}});
    }

    // Signs the user in; gives the grant.
    json sign_in(const std::string& who) {
        // Each sign-in makes its own pair, so several can follow one another in a test without
        // sharing a verifier.
        const auto pkce = new_pkce();
        const auto answer = exchange(authorize(who, pkce), pkce.verifier);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::parse(answer.body, nullptr, false);
    }

    std::string log() {
        std::lock_guard lock(log_mutex_);
        return log_;
    }

    test::ScratchFolder scratch_;
    // Initialised from scratch_, which therefore has to be declared before it.
    std::filesystem::path state_ = scratch_ / "state";
    std::mutex log_mutex_;
    std::string log_;
    // Last, so that it stops first: it logs a request after the answer has gone out.
    std::unique_ptr<StandInService> service_;
};

// Checks an error answer as a problem document: status, media type, the machine-readable code and
// a title that isn't empty. A failed ASSERT inside leaves this helper but not the test that called
// it.
void expect_problem(const Answer& answer, int status, const std::string& code) {
    EXPECT_EQ(answer.status, status) << answer.body;
    EXPECT_EQ(answer.content_type, "application/problem+json");
    // With exceptions turned off, a body that isn't JSON parses to a discarded value. That is not
    // an object, so the check below reports the body instead of the test ending in an exception.
    const auto body = json::parse(answer.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << answer.body;
    EXPECT_EQ(body.value("code", ""), code);
    EXPECT_FALSE(body.value("title", "").empty());
}

TEST_F(StandInServiceTest, CodeFlowIssuesRotatesAndRevokesTokens) {
    // Tokens carry the prefix a test can look for.
    ServiceOptions options;
    options.token_prefix = "tok-";
    start(std::move(options));
    const auto pkce = new_pkce();
    // No knob has been written at this point, yet the page approves: the account checked below is
    // dev, the first entry in users.json.
    const auto page = call("GET", authorize_url(pkce.challenge, "the-state"));
    ASSERT_EQ(page.status, 302);
    auto back = query_of(page.location);
    EXPECT_TRUE(page.location.starts_with(callback + "?code="));
    EXPECT_EQ(back["state"], "the-state");
    EXPECT_EQ(back["iss"], service_->origin());
    const std::string code = back["code"];

    const auto granted = exchange(code, pkce.verifier);
    ASSERT_EQ(granted.status, 200) << granted.body;
    EXPECT_EQ(granted.content_type, "application/json");
    const auto grant = json::parse(granted.body);
    EXPECT_EQ(grant["expires_in"], 3600);
    // The extra parentheses are needed because EXPECT_EQ is a macro, and the preprocessor would
    // split its arguments at the commas between the braces.
    EXPECT_EQ(grant["account"], (json{{"discord_id", dev_id},
                                      {"username", "dev"},
                                      {"display_name", "dev shown"},
                                      {"avatar", nullptr},
                                      {"channel", nullptr},
                                      {"developer", true}}));
    const std::string access = grant["access_token"];
    const std::string refresh_token = grant["refresh_token"];
    expect_problem(exchange(code, pkce.verifier), 400, "discord_rejected");  // single use

    // Refreshing rotates both tokens: the old pair stops working.
    const auto refreshed = refresh(refresh_token);
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    const auto second = json::parse(refreshed.body);
    const std::string new_access = second["access_token"];
    EXPECT_NE(new_access, access);
    expect_problem(refresh(refresh_token), 401, "session_ended");
    for (const std::string& token : {access, refresh_token, new_access}) {
        EXPECT_TRUE(token.starts_with("tok-")) << token;
    }
    EXPECT_EQ(call("GET", url("/v1/developer/manifest"), {}, bearer(access)).status, 401);
    // 404 is the good result here: the token was accepted and there is simply no index published
    // yet. A rejected token gives 401, as the old one does in the line above.
    EXPECT_EQ(call("GET", url("/v1/developer/manifest"), {}, bearer(new_access)).status, 404);

    // Signing out ends the session for both of its tokens.
    const auto signed_out = call("POST", url("/v1/auth/sign-out"), {}, bearer(new_access));
    EXPECT_EQ(signed_out.status, 204);
    EXPECT_EQ(call("GET", url("/v1/developer/manifest"), {}, bearer(new_access)).status, 401);
    expect_problem(refresh(second["refresh_token"]), 401, "session_ended");
    expect_problem(call("POST", url("/v1/auth/sign-out"), {}, bearer(new_access)), 401,
                   "invalid_token");
    expect_problem(call("POST", url("/v1/auth/sign-out")), 401, "invalid_token");

    // The state keeps digests only, and shows the session ended.
    const std::string sessions = test::read_file(state_ / "sessions.json");
    const auto recorded = json::parse(sessions)["sessions"];
    // The exchange and the refresh after it share one record, since refreshing replaces the tokens
    // of a session instead of opening another. The digest below is therefore that of the newest
    // access token.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0]["ended_by"], "sign-out");
    EXPECT_EQ(recorded[0]["access_token_sha256"], hex_encode(sha256(new_access)));

    const std::string log_text = log();
    EXPECT_NE(log_text.find("GET /oauth2/authorize 302\n"), std::string::npos) << log_text;
    EXPECT_NE(log_text.find("POST /v1/auth/sign-out 204\n"), std::string::npos) << log_text;
    // Covers the tokens from before and after the refresh as well as the code, verifier and state.
    // The state value travels in the query, which the logged request line leaves out.
    for (const std::string& secret :
         {code, pkce.verifier, access, refresh_token, new_access,
          second["refresh_token"].get<std::string>(), std::string("the-state")}) {
        EXPECT_EQ(log_text.find(secret), std::string::npos) << "log shows a secret";
        EXPECT_EQ(sessions.find(secret), std::string::npos) << "state shows a secret";
    }
}

TEST_F(StandInServiceTest, ExchangeRefusesWhatDiscordWouldNot) {
    struct Case {
        const char* name;
        bool wrong_code;
        bool wrong_verifier;
        std::string redirect;
    };
    const Case cases[] = {
        {"unknown code", true, false, callback},
        {"verifier of another sign-in", false, true, callback},
        {"another redirect URI", false, false, "http://127.0.0.1:50124/callback"},
    };
    // Every pass signs in afresh and spoils a single value, so the refusal can be put down to that
    // value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pkce = new_pkce();
        const auto code = authorize(dev_id, pkce);
        const auto answer =
            exchange(c.wrong_code ? code + "x" : code,
                     c.wrong_verifier ? new_pkce().verifier : pkce.verifier, c.redirect);
        expect_problem(answer, 400, "discord_rejected");
        // With a wrong code the real one was not presented and is still good, so that case is left
        // out. In the others the second attempt has the right verifier and redirect, which leaves
        // the spent code as the reason for the refusal.
        if (!c.wrong_code) {  // a refused attempt uses the code up
            expect_problem(exchange(code, pkce.verifier), 400, "discord_rejected");
        }
    }
    // A malformed body gets a different code from a refused one: here the code is a number and the
    // other two fields are absent.
    expect_problem(call("POST", url("/v1/auth/discord"), "{\"code\":1}"), 400, "invalid_request");
}

TEST_F(StandInServiceTest, ExpiredCodeIsRejected) {
    ServiceOptions options;
    // A lifetime of zero makes the code stale by the time it is exchanged, without the test having
    // to sleep.
    options.code_lifetime = 0s;
    start(options);
    const auto pkce = new_pkce();
    expect_problem(exchange(authorize(dev_id, pkce), pkce.verifier), 400, "discord_rejected");
}

TEST_F(StandInServiceTest, MembershipAndRoleDecideTheAnswers) {
    {
        // The page hands a code even to someone who isn't a member; the refusal comes at the
        // exchange.
        const auto pkce = new_pkce();
        expect_problem(exchange(authorize(outsider_id, pkce), pkce.verifier), 403, "not_a_member");
    }
    // Without the role the sign-in succeeds, but nothing is served and the refresh is refused.
    const auto roleless = sign_in(roleless_id);
    EXPECT_EQ(roleless["account"]["developer"], false);
    const std::string roleless_access = roleless["access_token"];
    expect_problem(call("GET", url("/v1/developer/manifest"), {}, bearer(roleless_access)), 403,
                   "no_access");
    // No file of this name was stored, so 403 instead of 404 shows that the role is checked before
    // the file is looked up.
    EXPECT_EQ(
        call("GET", url("/v1/files/" + std::string(64, 'a')), {}, bearer(roleless_access)).status,
        403);
    expect_problem(refresh(roleless["refresh_token"]), 403, "no_access");

    // Changes to users.json count from the next request.
    const auto dev = sign_in(dev_id);
    // The same refresh token is offered three times. The two refusals must not use it up, or the
    // last call, made once membership and role are back, could not give 200.
    write_users(true, false);
    expect_problem(refresh(dev["refresh_token"]), 403, "no_access");
    write_users(false);
    expect_problem(refresh(dev["refresh_token"]), 403, "not_a_member");
    write_users(true);
    EXPECT_EQ(refresh(dev["refresh_token"]).status, 200);
}

TEST_F(StandInServiceTest, AuthorizePageChecksTheRequest) {
    const auto challenge = new_pkce().challenge;
    const auto base = authorize_url(challenge);
    // Changes the first match in a valid URL, so each case has one fault. If the text isn't found,
    // find gives npos and std::string::replace throws, so a change in how URLs are built can't
    // quietly turn a case into a test of the valid URL.
    const auto replace = [&](const std::string& from, const std::string& to) {
        std::string text = base;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* name;
        std::string url;
        std::string error;  // empty: refused on the page itself, nothing sent back
    };
    // Patterns containing %3A match inside the encoded redirect_uri and not the service's own
    // address, whose colon is plain. Port 99999 is above 65535, the highest there is.
    const Case cases[] = {
        {"unknown client id", replace("client_id=" + client_id, "client_id=1"), ""},
        {"https redirect", replace("http%3A%2F%2F", "https%3A%2F%2F"), ""},
        {"localhost redirect", replace("127.0.0.1%3A50123", "localhost%3A50123"), ""},
        {"other host starting like loopback", replace("127.0.0.1%3A", "127.0.0.1.evil%3A"), ""},
        {"redirect without port", replace("127.0.0.1%3A50123", "127.0.0.1"), ""},
        {"redirect port out of range", replace("%3A50123", "%3A99999"), ""},
        {"no state", replace("&state=st", ""), ""},
        {"empty state", replace("&state=st", "&state="), ""},
        {"two states", base + "&state=other", ""},
        {"plain PKCE", replace("method=S256", "method=plain"), "invalid_request"},
        {"no challenge", replace("code_challenge=" + challenge, "code_challenge="),
         "invalid_request"},
        {"token response", replace("response_type=code", "response_type=token"),
         "unsupported_response_type"},
        {"no identify scope", replace("scope=identify", "scope=email"), "invalid_scope"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto page = call("GET", c.url);
        // Faults in the client id, redirect URI or state are answered with 400 and no Location, as
        // there is no return address or state to rely on. The other faults go back to the callback
        // as an error together with the state.
        if (c.error.empty()) {
            EXPECT_EQ(page.status, 400);
            EXPECT_EQ(page.location, "");
        } else {
            ASSERT_EQ(page.status, 302);
            auto back = query_of(page.location);
            EXPECT_EQ(back["error"], c.error);
            EXPECT_EQ(back["state"], "st");
            // count() is used because indexing the map would insert the name and couldn't tell an
            // absent code from an empty one.
            EXPECT_EQ(back.count("code"), 0u);
        }
    }
    // The prompt of another account changes nothing here.
    EXPECT_EQ(call("GET", authorization_url(service_->origin(), client_id, callback, challenge,
                                            "st", true))
                  .status,
              302);
}

TEST_F(StandInServiceTest, AuthorizeEncodesTheReturnAndCanBeMadeToDeny) {
    const auto challenge = new_pkce().challenge;
    // "a b/é+" arrives percent-encoded and goes back encoded the same way.
    const auto page =
        call("GET", authorize_url(challenge, "a b/\xC3\xA9+", callback + "?from=launcher"));
    ASSERT_EQ(page.status, 302);
    // This redirect URI brings a query of its own, so the answer's fields are joined with an
    // ampersand and not a second question mark.
    EXPECT_NE(page.location.find("/callback?from=launcher&code="), std::string::npos)
        << page.location;
    // Each byte is encoded by itself: é is two bytes in UTF-8 and becomes %C3%A9. The space
    // becomes %20 and the plus %2B, so neither can be mistaken for the other.
    EXPECT_TRUE(page.location.ends_with("&state=a%20b%2F%C3%A9%2B&iss=" +
                                        percent_encode(service_->origin())))
        << page.location;

    write_knobs({{"authorize", {{"error", "access_denied"}}}});
    const auto denied = call("GET", authorize_url(challenge));
    ASSERT_EQ(denied.status, 302);
    EXPECT_EQ(denied.location,
              callback + "?error=access_denied&state=st&iss=" + percent_encode(service_->origin()));

    // The issuer can be set to the origin the launcher was built with.
    ServiceOptions options;
    options.issuer = settings::discord_origin;
    start(options);
    // Nothing here clears the denial knob after the restart, so this redirect may still be a
    // denial. The issuer is sent with approvals and denials alike, so the check holds for both.
    EXPECT_EQ(query_of(call("GET", authorize_url(challenge)).location)["iss"],
              settings::discord_origin);
}

TEST_F(StandInServiceTest, ServesThePublishedIndexAndArchivesToDevelopers) {
    const auto grant = sign_in(dev_id);
    const std::string access = grant["access_token"];
    const auto manifest = [&](const std::string& token) {
        return call("GET", url("/v1/developer/manifest"), {}, bearer(token));
    };
    EXPECT_EQ(call("GET", url("/v1/developer/manifest")).status, 401);
    EXPECT_EQ(manifest("unknown").status, 401);
    expect_problem(manifest(access), 404, "not_found");

    // The service must pass the index on byte for byte, including the final newline, without
    // judging its content.
    const std::string index = "{\"payload\":\"not checked here\"}\n";
    test::write_file(state_ / "releases" / "developer" / "index.json", index);
    const auto served = manifest(access);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, index);

    std::string archive(200000, '\0');
    for (std::size_t i = 0; i < archive.size(); ++i) {
        // Since 7 is odd, the pattern runs through all 256 byte values before it repeats (i = 37
        // gives 259, stored as 3). Zero bytes and line breaks in the archive would expose any
        // handling of the body as text.
        archive[i] = char(i * 7);
    }
    // Files are stored and requested under the lower-case hex SHA-256 of their content.
    const auto digest = hex_encode(sha256(archive));
    test::write_file(state_ / "files" / digest, archive);
    const auto file = call("GET", url("/v1/files/" + digest), {}, bearer(access));
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, archive);

    std::string upper = digest;
    std::ranges::transform(upper, upper.begin(), [](char c) { return char(std::toupper(c)); });
    // A digest that isn't stored, the right digest in capitals and a parent folder name are all
    // answered alike, so with a good token none of them reaches a file.
    for (const auto& name : {std::string(64, '0'), upper, std::string("..")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call("GET", url("/v1/files/" + name), {}, bearer(access)).status, 404);
    }
    EXPECT_EQ(call("GET", url("/v1/files/" + digest)).status, 401);
}

TEST_F(StandInServiceTest, KnobsForceAnswersAndCountDown) {
    const auto grant = sign_in(dev_id);
    // Each knob is named after the endpoint it affects. One with times is counted down and removed
    // when spent; manifest has none and stays in force, which is why it is asked twice below.
    write_knobs({
        {"refresh", {{"problem", "session_ended"}, {"status", 401}, {"times", 1}}},
        {"manifest", {{"status", 503}}},
        {"files", {{"delay_ms", 300}, {"status", 404}, {"times", 2}}},
    });
    expect_problem(refresh(grant["refresh_token"]), 401, "session_ended");
    // The service writes the countdown back to the file: refresh had one use and is gone, while
    // files has not been requested and still has two.
    const auto left = json::parse(test::read_file(state_ / "knobs.json"));
    EXPECT_FALSE(left.contains("refresh"));
    EXPECT_EQ(left["files"]["times"], 2);

    const auto refreshed = refresh(grant["refresh_token"]);  // the forced answer changed nothing
    ASSERT_EQ(refreshed.status, 200);
    const std::string access = json::parse(refreshed.body)["access_token"];
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(call("GET", url("/v1/developer/manifest"), {}, bearer(access)).status, 503);
    }
    // A stored file is absent here anyway, so 404 alone would prove little; the delay shows that
    // the knob was applied. The steady clock isn't moved by changes to the system time, and only a
    // lower bound is checked, so a slow machine can't fail the test.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(call("GET", url("/v1/files/" + std::string(64, 'a')), {}, bearer(access)).status,
              404);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);

    // The misspelling is deliberate. An unknown name must give a 500 that quotes it, so that a
    // typo in a test's knobs shows up instead of leaving the service to answer normally.
    write_knobs({{"refesh", {{"status", 500}}}});
    const auto broken = refresh(json::parse(refreshed.body)["refresh_token"]);
    EXPECT_EQ(broken.status, 500);
    EXPECT_NE(broken.body.find("unknown knob \"refesh\""), std::string::npos) << broken.body;
}

TEST_F(StandInServiceTest, CrashIngestChecksTheAuthHeaderAndKeepsEachEnvelope) {
    const std::string key(settings::crash_report_public_key);
    const std::string project(settings::crash_report_project_id);
    // Three lines: the envelope header, the item header and the payload. The length of 2 is the
    // size of the payload "{}".
    const std::string envelope = "{\"dsn\":\"x\"}\n{\"length\":2,\"type\":\"event\"}\n{}";
    const auto send = [&](const std::string& path, std::optional<std::string> auth) {
        std::vector<std::pair<std::string, std::string>> headers = {
            {"Content-Type", "application/x-sentry-envelope"}};
        // No value leaves the header out altogether, which is a different case from sending a
        // wrong one.
        if (auth) {
            headers.emplace_back("X-Sentry-Auth", *auth);
        }
        return call("POST", url(path), envelope, headers).status;
    };
    const std::string good =
        "Sentry sentry_version=7, sentry_key=" + key + ", sentry_client=tembry/2024.01.02.030405";
    EXPECT_EQ(send("/api/" + project + "/envelope/", good), 200);

    struct Case {
        const char* name;
        std::string path;
        std::optional<std::string> auth;
        int status;
    };
    // The first five fail on the auth header and give 401. The last sends the accepted header to
    // another project number, so its 404 comes from the path.
    const Case refused[] = {
        {"no header", "/api/" + project + "/envelope/", std::nullopt, 401},
        {"another key", "/api/" + project + "/envelope/",
         "Sentry sentry_version=7, sentry_key=" + std::string(32, '0') + ", sentry_client=t", 401},
        {"another version", "/api/" + project + "/envelope/",
         "Sentry sentry_version=6, sentry_key=" + key + ", sentry_client=t", 401},
        {"no client", "/api/" + project + "/envelope/",
         "Sentry sentry_version=7, sentry_key=" + key, 401},
        {"no scheme", "/api/" + project + "/envelope/",
         "sentry_version=7, sentry_key=" + key + ", sentry_client=t", 401},
        {"another project", "/api/" + project + "0/envelope/", good, 404},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(send(c.path, c.auth), c.status);
    }
    std::vector<std::filesystem::path> reports;
    for (const auto& entry : std::filesystem::directory_iterator(state_ / "reports")) {
        reports.push_back(entry.path());
    }
    // Seven envelopes were sent and one was accepted, so a single report shows that refused ones
    // leave nothing on disk. It is kept exactly as it was sent.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(test::read_file(reports[0]), envelope);
    EXPECT_EQ(log().find(key), std::string::npos);
}

// Uses plain TEST because the fixture would start a service of its own first, and here the start
// has to fail.
TEST(StandInService, ListensOnLoopbackOnly) {
    test::ScratchFolder scratch;
    ServiceOptions options;
    options.state_folder = scratch / "state";
    options.host = "0.0.0.0";
    const auto started = StandInService::start(options);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().to_string(),
              "the stand-in service listens on 127.0.0.1 only, not \"0.0.0.0\"");
}

}  // namespace
}  // namespace tembry::stand_in
