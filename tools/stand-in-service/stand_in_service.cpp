#include "tembry/stand-in-service/stand_in_service.hpp"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "state_folder.hpp"
#include "tembry/core/crypto.hpp"
#include "tembry/core/encoding.hpp"
#include "tembry/core/secret_string.hpp"
#include "tembry/core/sha256.hpp"
#include "tembry/core/text.hpp"
#include "tembry/settings.hpp"

namespace tembry::stand_in {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view default_channel = "developer";

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Letters, digits and "-._~" stay; every other byte becomes "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out += {'%', digits[byte >> 4], digits[byte & 15]};
        }
    }
    return out;
}

bool is_base64url(std::string_view text) {
    return std::ranges::all_of(text, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

// A PKCE code verifier: 43 to 128 characters of letters, digits and "-._~".
bool is_code_verifier(std::string_view text) {
    return text.size() >= 43 && text.size() <= 128 && std::ranges::all_of(text, [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
           });
}

bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Only the launcher's own loopback return: http://127.0.0.1:{port}/{path}, no fragment.
bool is_loopback_redirect(std::string_view uri) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (!uri.starts_with(prefix)) {
        return false;
    }
    uri.remove_prefix(prefix.size());
    std::size_t digits = 0;
    unsigned port = 0;
    while (digits < uri.size() && digits < 6 && uri[digits] >= '0' && uri[digits] <= '9') {
        port = port * 10 + unsigned(uri[digits] - '0');
        ++digits;
    }
    if (digits == 0 || port == 0 || port > 65535 || digits >= uri.size() || uri[digits] != '/') {
        return false;
    }
    return std::ranges::none_of(
        uri, [](char c) { return c == '#' || static_cast<unsigned char>(c) <= ' ' || c == 0x7f; });
}

std::string token_digest(std::string_view token) {
    return hex_encode(sha256(token));
}

// A new token: the prefix, then 32 random bytes as base64url.
SecretString new_token(std::string_view prefix = {}) {
    std::array<std::uint8_t, 32> bytes{};
    random_bytes(bytes);
    SecretString token(std::string(prefix) + base64url_encode(bytes));
    std::ranges::fill(bytes, std::uint8_t{0});
    return token;
}

std::string new_id() {
    std::array<std::uint8_t, 16> bytes{};
    random_bytes(bytes);
    return hex_encode(bytes);
}

void answer_problem(httplib::Response& res, int status, std::string_view code,
                    std::string_view title) {
    res.status = status;
    const ordered_json body = {{"title", title}, {"code", code}};
    res.set_content(body.dump(), "application/problem+json");
}

void answer_text(httplib::Response& res, int status, std::string_view text) {
    res.status = status;
    res.set_content(std::string(text) + "\n", "text/plain; charset=utf-8");
}

// The body as a JSON object, or nothing.
std::optional<json> json_object(const std::string& body) {
    try {
        auto value = json::parse(body);
        if (value.is_object()) {
            return value;
        }
    } catch (const json::exception&) {
    }
    return std::nullopt;
}

// The string member, or nothing when it is absent or not a string.
std::optional<std::string> string_member(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<std::string> bearer_token(const httplib::Request& req) {
    if (!req.has_header("Authorization")) {
        return std::nullopt;
    }
    const std::string value = req.get_header_value("Authorization");
    constexpr std::string_view scheme = "bearer ";
    if (value.size() <= scheme.size() ||
        !std::ranges::equal(std::string_view(value).substr(0, scheme.size()), scheme,
                            [](char a, char b) { return (a | 0x20) == b; })) {
        return std::nullopt;
    }
    return value.substr(scheme.size());
}

// "Sentry sentry_version=7, sentry_key={key}, sentry_client={client}": the pairs may come in any
// order, others may follow, none may repeat.
bool is_valid_sentry_auth(std::string_view header, std::string_view key) {
    constexpr std::string_view scheme = "Sentry ";
    if (!header.starts_with(scheme)) {
        return false;
    }
    header.remove_prefix(scheme.size());
    std::map<std::string, std::string, std::less<>> pairs;
    while (!header.empty()) {
        const auto comma = header.find(',');
        const auto piece = trim(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        const auto equals = piece.find('=');
        if (equals == std::string_view::npos ||
            !pairs.emplace(trim(piece.substr(0, equals)), trim(piece.substr(equals + 1))).second) {
            return false;
        }
    }
    const auto value = [&](std::string_view name) -> std::string_view {
        const auto it = pairs.find(name);
        return it == pairs.end() ? std::string_view() : std::string_view(it->second);
    };
    return value("sentry_version") == "7" && value("sentry_key") == key &&
           !value("sentry_client").empty();
}

ordered_json account_json(const User& user) {
    ordered_json account = {
        {"discord_id", user.discord_id},
        {"username", user.username},
        {"display_name", user.display_name},
        {"avatar", nullptr},
        {"channel", nullptr},
        {"developer", user.developer},
    };
    if (user.avatar) {
        account["avatar"] = *user.avatar;
    }
    if (user.channel) {
        account["channel"] = *user.channel;
    }
    return account;
}

const User* find_user(const std::vector<User>& users, std::string_view discord_id) {
    const auto it = std::ranges::find(users, discord_id, &User::discord_id);
    return it == users.end() ? nullptr : &*it;
}

// An authorization code handed to the browser and not yet exchanged.
struct PendingCode {
    std::string client_id;
    std::string redirect_uri;
    std::string code_challenge;
    std::string discord_id;
    Clock::time_point expires;
};

}  // namespace

struct StandInService::State {
    State(ServiceOptions given)
        : options(std::move(given)),
          folder(options.state_folder),
          server(options.certificate.c_str(), options.private_key.c_str()) {}

    ServiceOptions options;
    StateFolder folder;
    httplib::SSLServer server;
    std::thread thread;
    int port = 0;

    // Held around every read-change-write of the state files and the pending codes.
    std::mutex state_mutex;
    std::map<std::string, PendingCode> codes;  // by the code's SHA-256

    std::mutex stop_mutex;
    std::condition_variable stop_changed;
    bool stopping = false;

    void log(std::string_view line) const {
        if (options.log) {
            options.log(line);
        }
    }

    std::string issuer() const {
        return options.issuer.empty() ? "https://127.0.0.1:" + std::to_string(port)
                                      : options.issuer;
    }

    // A state file that cannot be read is the operator's fault: say so to the log and the caller.
    void answer_broken_state(httplib::Response& res, const Error& error) const {
        log("state: " + error.to_string());
        answer_text(res, 500, "stand-in service state: " + error.to_string());
    }

    // Waits the route's forced delay and gives true when its knob forces the answer as well.
    bool forced(std::string_view route, httplib::Response& res,
                std::optional<Knob>* kept = nullptr) {
        Result<std::optional<Knob>> knob;
        {
            std::lock_guard lock(state_mutex);
            knob = folder.take_knob(route);
        }
        if (!knob) {
            answer_broken_state(res, knob.error());
            return true;
        }
        if (!*knob) {
            return false;
        }
        const Knob& k = **knob;
        if (k.delay.count() > 0) {
            std::unique_lock lock(stop_mutex);
            stop_changed.wait_for(lock, k.delay, [&] { return stopping; });
        }
        if (kept != nullptr) {
            *kept = *knob;
        }
        if (k.problem) {
            answer_problem(res, k.status.value_or(400), *k.problem,
                           k.title.value_or("Forced by the stand-in service's knobs."));
            return true;
        }
        if (k.status) {
            answer_text(res, *k.status, "Forced by the stand-in service's knobs.");
            return true;
        }
        return false;
    }

    // Discord's authorization page: checks the request, then sends the browser back to the
    // loopback redirect with a code for the approving user (or with the error a knob asks for).
    void authorize(const httplib::Request& req, httplib::Response& res) {
        for (const char* name : {"client_id", "redirect_uri", "response_type", "scope", "state",
                                 "code_challenge", "code_challenge_method", "prompt"}) {
            if (req.params.count(name) > 1) {
                return answer_text(res, 400,
                                   std::string("Invalid request: repeated ") + name + ".");
            }
        }
        const auto param = [&](const char* name) -> std::optional<std::string> {
            if (!req.has_param(name)) {
                return std::nullopt;
            }
            return req.get_param_value(name);
        };
        const auto client_id = param("client_id").value_or("");
        Result<std::vector<std::string>> known;
        {
            std::lock_guard lock(state_mutex);
            known = folder.client_ids(options.default_client_ids);
        }
        if (!known) {
            return answer_broken_state(res, known.error());
        }
        if (std::ranges::find(*known, client_id) == known->end()) {
            return answer_text(
                res, 400,
                "Unknown application: no client id " + quoted_text(client_id) + " is registered.");
        }
        // Nothing may be sent back to a redirect that is not the launcher's loopback return.
        const auto redirect_uri = param("redirect_uri").value_or("");
        if (!is_loopback_redirect(redirect_uri)) {
            return answer_text(res, 400,
                               "Invalid redirect URI " + quoted_text(redirect_uri) +
                                   ": only http://127.0.0.1:{port}/{path} is accepted.");
        }
        const auto state = param("state").value_or("");
        if (state.empty()) {
            return answer_text(res, 400, "Invalid request: no state.");
        }

        const std::string back =
            redirect_uri + (redirect_uri.find('?') == std::string::npos ? "?" : "&");
        const auto send_back_error = [&](std::string_view error) {
            res.set_redirect(back + "error=" + percent_encode(error) + "&state=" +
                                 percent_encode(state) + "&iss=" + percent_encode(issuer()),
                             302);
        };
        if (param("response_type") != "code") {
            return send_back_error("unsupported_response_type");
        }
        const auto challenge = param("code_challenge").value_or("");
        if (param("code_challenge_method") != "S256" || challenge.size() != 43 ||
            !is_base64url(challenge)) {
            return send_back_error("invalid_request");
        }
        const auto scope = param("scope").value_or("");
        if (std::string(" " + scope + " ").find(" identify ") == std::string::npos) {
            return send_back_error("invalid_scope");
        }

        std::optional<Knob> knob;
        if (forced("authorize", res, &knob)) {
            return;
        }
        if (knob && knob->error) {
            return send_back_error(*knob->error);
        }
        std::lock_guard lock(state_mutex);
        auto users = folder.users();
        if (!users) {
            return answer_broken_state(res, users.error());
        }
        const User* user = nullptr;
        if (knob && knob->user) {
            user = find_user(*users, *knob->user);
        } else if (!users->empty()) {
            user = &users->front();
        }
        if (user == nullptr) {
            return answer_text(res, 500, "The stand-in service has no such user to approve.");
        }
        const auto now = Clock::now();
        std::erase_if(codes, [&](const auto& entry) { return entry.second.expires <= now; });
        const SecretString code = new_token();
        codes[token_digest(code.reveal())] = {client_id, redirect_uri, challenge, user->discord_id,
                                              now + options.code_lifetime};
        res.set_redirect(back + "code=" + percent_encode(code.reveal()) +
                             "&state=" + percent_encode(state) + "&iss=" + percent_encode(issuer()),
                         302);
    }

    // Opens a session for the user and answers its token grant. Holds the state lock.
    void grant(httplib::Response& res, std::vector<Session>& sessions, Session& session,
               const User& user) {
        const SecretString access = new_token(options.token_prefix);
        const SecretString refresh = new_token(options.token_prefix);
        const auto now = unix_now();
        session.access_token_sha256 = token_digest(access.reveal());
        session.refresh_token_sha256 = token_digest(refresh.reveal());
        session.access_expires_at = now + options.access_token_lifetime.count();
        session.refreshed_at = now;
        if (auto saved = folder.save_sessions(sessions); !saved) {
            return answer_broken_state(res, saved.error());
        }
        const ordered_json body = {
            {"access_token", access.reveal()},
            {"refresh_token", refresh.reveal()},
            {"expires_in", options.access_token_lifetime.count()},
            {"account", account_json(user)},
        };
        res.status = 200;
        res.set_content(body.dump(), "application/json");
    }

    void exchange_code(const httplib::Request& req, httplib::Response& res) {
        if (forced("discord", res)) {
            return;
        }
        const auto body = json_object(req.body);
        const auto code = body ? string_member(*body, "code") : std::nullopt;
        const auto verifier = body ? string_member(*body, "code_verifier") : std::nullopt;
        const auto redirect_uri = body ? string_member(*body, "redirect_uri") : std::nullopt;
        if (!code || !verifier || !redirect_uri) {
            return answer_problem(res, 400, "invalid_request",
                                  "The body needs the strings code, code_verifier and "
                                  "redirect_uri.");
        }
        std::lock_guard lock(state_mutex);
        // A code is good for one attempt, whatever its outcome.
        const auto found = codes.find(token_digest(*code));
        if (found == codes.end()) {
            return answer_problem(res, 400, "discord_rejected",
                                  "Discord did not accept the authorization code.");
        }
        const PendingCode pending = std::move(found->second);
        codes.erase(found);
        const auto challenge = base64url_encode(sha256(*verifier));
        if (pending.expires <= Clock::now() || pending.redirect_uri != *redirect_uri ||
            !is_code_verifier(*verifier) ||
            !constant_time_equal(as_bytes(challenge), as_bytes(pending.code_challenge))) {
            return answer_problem(res, 400, "discord_rejected",
                                  "Discord did not accept the authorization code.");
        }
        auto users = folder.users();
        auto sessions = folder.sessions();
        if (!users || !sessions) {
            return answer_broken_state(res, !users ? users.error() : sessions.error());
        }
        const User* user = find_user(*users, pending.discord_id);
        if (user == nullptr) {
            return answer_problem(res, 400, "discord_rejected",
                                  "Discord did not accept the authorization code.");
        }
        if (!user->member) {
            return answer_problem(res, 403, "not_a_member",
                                  "This Discord account is not in the Tembry Discord server.");
        }
        // A user without the role still signs in: the launcher tells them what is missing.
        Session& session = sessions->emplace_back();
        session.id = new_id();
        session.discord_id = user->discord_id;
        session.client_id = pending.client_id;
        session.created_at = unix_now();
        grant(res, *sessions, session, *user);
    }

    void refresh(const httplib::Request& req, httplib::Response& res) {
        if (forced("refresh", res)) {
            return;
        }
        const auto body = json_object(req.body);
        const auto token = body ? string_member(*body, "refresh_token") : std::nullopt;
        if (!token) {
            return answer_problem(res, 400, "invalid_request",
                                  "The body needs the string refresh_token.");
        }
        const auto digest = token_digest(*token);
        std::lock_guard lock(state_mutex);
        auto users = folder.users();
        auto sessions = folder.sessions();
        if (!users || !sessions) {
            return answer_broken_state(res, !users ? users.error() : sessions.error());
        }
        // A refresh token is good once: the answer's pair replaces it.
        const auto session = std::ranges::find_if(*sessions, [&](const Session& s) {
            return !s.ended_at && s.refresh_token_sha256 == digest;
        });
        const User* user =
            session == sessions->end() ? nullptr : find_user(*users, session->discord_id);
        if (user == nullptr) {
            return answer_problem(res, 401, "session_ended", "This sign-in has ended.");
        }
        if (!user->member) {
            return answer_problem(res, 403, "not_a_member",
                                  "This Discord account is not in the Tembry Discord server.");
        }
        if (!user->developer) {
            return answer_problem(res, 403, "no_access",
                                  "Tembry Developer needs the Scripter role.");
        }
        grant(res, *sessions, *session, *user);
    }

    // The live session of the request's bearer token, or nothing.
    std::vector<Session>::iterator session_of(const httplib::Request& req,
                                              std::vector<Session>& sessions) {
        const auto token = bearer_token(req);
        if (!token) {
            return sessions.end();
        }
        const auto digest = token_digest(*token);
        const auto now = unix_now();
        return std::ranges::find_if(sessions, [&](const Session& s) {
            return !s.ended_at && s.access_token_sha256 == digest && now < s.access_expires_at;
        });
    }

    void sign_out(const httplib::Request& req, httplib::Response& res) {
        if (forced("sign_out", res)) {
            return;
        }
        std::lock_guard lock(state_mutex);
        auto sessions = folder.sessions();
        if (!sessions) {
            return answer_broken_state(res, sessions.error());
        }
        const auto session = session_of(req, *sessions);
        if (session == sessions->end()) {
            res.set_header("WWW-Authenticate", "Bearer");
            return answer_problem(res, 401, "invalid_token", "The access token is not valid.");
        }
        session->ended_at = unix_now();
        session->ended_by = "sign-out";
        if (auto saved = folder.save_sessions(*sessions); !saved) {
            return answer_broken_state(res, saved.error());
        }
        res.status = 204;
    }

    // The developer the request's bearer token belongs to; without one the answer is given here.
    std::optional<User> authorized_developer(const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(state_mutex);
        auto users = folder.users();
        auto sessions = folder.sessions();
        if (!users || !sessions) {
            answer_broken_state(res, !users ? users.error() : sessions.error());
            return std::nullopt;
        }
        const auto session = session_of(req, *sessions);
        const User* user =
            session == sessions->end() ? nullptr : find_user(*users, session->discord_id);
        if (user == nullptr) {
            res.set_header("WWW-Authenticate", "Bearer");
            answer_problem(res, 401, "invalid_token", "The access token is not valid.");
            return std::nullopt;
        }
        if (!user->member || !user->developer) {
            answer_problem(res, 403, "no_access", "Tembry Developer needs the Scripter role.");
            return std::nullopt;
        }
        return *user;
    }

    void manifest(const httplib::Request& req, httplib::Response& res) {
        if (forced("manifest", res)) {
            return;
        }
        const auto user = authorized_developer(req, res);
        if (!user) {
            return;
        }
        const auto channel = user->channel.value_or(std::string(default_channel));
        const auto path = folder.index_file(channel);
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            return answer_problem(res, 404, "not_found",
                                  "Nothing is published on channel " + channel + ".");
        }
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        res.status = 200;
        res.set_content(std::move(bytes), "application/json");
    }

    void archive(const httplib::Request& req, httplib::Response& res) {
        if (forced("files", res)) {
            return;
        }
        if (!authorized_developer(req, res)) {
            return;
        }
        const std::string digest = req.matches[1];
        auto file = std::make_shared<std::ifstream>();
        if (is_sha256_hex(digest)) {
            file->open(folder.archive_file(digest), std::ios::binary | std::ios::ate);
        }
        if (!file->is_open()) {
            return answer_problem(res, 404, "not_found", "No such file.");
        }
        const auto size = static_cast<std::size_t>(file->tellg());
        res.status = 200;
        res.set_content_provider(
            size, "application/gzip",
            [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                std::array<char, 65536> chunk{};
                file->seekg(static_cast<std::streamoff>(offset));
                file->read(chunk.data(),
                           static_cast<std::streamsize>(std::min(length, chunk.size())));
                const auto got = static_cast<std::size_t>(file->gcount());
                return got > 0 && sink.write(chunk.data(), got);
            });
    }

    void crash_report(const httplib::Request& req, httplib::Response& res) {
        if (forced("envelope", res)) {
            return;
        }
        if (req.matches[1] != options.crash_report_project_id) {
            return answer_text(res, 404, "Unknown project.");
        }
        if (!is_valid_sentry_auth(req.get_header_value("X-Sentry-Auth"),
                                  options.crash_report_public_key)) {
            return answer_text(res, 401, "Missing or invalid X-Sentry-Auth.");
        }
        if (req.body.empty()) {
            return answer_text(res, 400, "Empty envelope.");
        }
        auto stored = folder.store_report(req.body);
        if (!stored) {
            return answer_broken_state(res, stored.error());
        }
        res.status = 200;
        res.set_content(json{{"id", new_id()}}.dump(), "application/json");
    }
};

Result<std::unique_ptr<StandInService>> StandInService::start(ServiceOptions options) {
    // Everything this serves is for the local machine only.
    if (options.host != "127.0.0.1") {
        return fail("the stand-in service listens on 127.0.0.1 only, not " +
                    quoted_text(options.host));
    }
    if (options.default_client_ids.empty()) {
        options.default_client_ids = {std::string(settings::production_discord_client_id),
                                      std::string(settings::staging_discord_client_id)};
    }
    if (options.crash_report_project_id.empty()) {
        options.crash_report_project_id = settings::crash_report_project_id;
    }
    if (options.crash_report_public_key.empty()) {
        options.crash_report_public_key = settings::crash_report_public_key;
    }
    const StateFolder folder(options.state_folder);
    if (auto prepared = folder.prepare(); !prepared) {
        return fail(std::move(prepared.error()).context("prepare the state folder"));
    }
    auto state = std::make_unique<State>(std::move(options));
    auto& server = state->server;
    if (!server.is_valid()) {
        return fail("use the certificate " + path_text(state->options.certificate) + " and key " +
                    path_text(state->options.private_key));
    }
    server.set_payload_max_length(std::size_t{1} << 20);
    // The head and the body go in separate writes; without this each answer waits for an ACK.
    server.set_tcp_nodelay(true);
    server.set_logger(
        [state = state.get()](const httplib::Request& req, const httplib::Response& res) {
            // The path alone: queries and bodies carry codes and tokens.
            state->log(req.method + " " + req.path + " " + std::to_string(res.status));
        });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            answer_text(res, 500, "The stand-in service failed.");
        });
    State* s = state.get();
    const auto route = [s](void (State::*handler)(const httplib::Request&, httplib::Response&)) {
        return [s, handler](const httplib::Request& req, httplib::Response& res) {
            (s->*handler)(req, res);
        };
    };
    server.Get("/oauth2/authorize", route(&State::authorize));
    server.Post("/v1/auth/discord", route(&State::exchange_code));
    server.Post("/v1/auth/refresh", route(&State::refresh));
    server.Post("/v1/auth/sign-out", route(&State::sign_out));
    server.Get("/v1/developer/manifest", route(&State::manifest));
    server.Get(R"(/v1/files/([^/]*))", route(&State::archive));
    server.Post(R"(/api/([^/]+)/envelope/)", route(&State::crash_report));

    const auto requested = state->options.port;
    state->port = requested == 0 ? server.bind_to_any_port("127.0.0.1")
                                 : (server.bind_to_port("127.0.0.1", requested) ? requested : -1);
    if (state->port <= 0) {
        return fail("listen on 127.0.0.1:" + std::to_string(requested));
    }
    state->thread = std::thread([&server] { server.listen_after_bind(); });
    // stop() does nothing until the accept loop runs.
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::unique_ptr<StandInService>(new StandInService(std::move(state)));
}

StandInService::StandInService(std::unique_ptr<State> state) : state_(std::move(state)) {}

StandInService::~StandInService() {
    stop();
}

std::uint16_t StandInService::port() const {
    return static_cast<std::uint16_t>(state_->port);
}

std::string StandInService::origin() const {
    return "https://127.0.0.1:" + std::to_string(state_->port);
}

void StandInService::stop() {
    {
        std::lock_guard lock(state_->stop_mutex);
        state_->stopping = true;
    }
    state_->stop_changed.notify_all();
    state_->server.stop();
    if (state_->thread.joinable()) {
        state_->thread.join();
    }
}

}  // namespace tembry::stand_in
