// Answers of a scripted Tembry service for the sign-in tests.
#pragma once

#include <string>

#include "tembry/test/https_server.hpp"

namespace tembry::test {

inline ScriptedAnswer problem_answer(int status, const std::string& code,
                                     const std::string& title = "Refused") {
    return {status,
            {{"Content-Type", "application/problem+json"}},
            R"({"type":"about:blank","title":")" + title + R"(","code":")" + code + "\"}"};
}

inline ScriptedAnswer json_answer(std::string body) {
    return {200, {{"Content-Type", "application/json"}}, std::move(body)};
}

inline std::string account_json(const std::string& username, bool developer) {
    return R"({"discord_id":"80351110224678912","username":")" + username +
           R"(","display_name":"Someone","developer":)" + (developer ? "true" : "false") + "}";
}

// A grant with the tokens and, when given, the account member's JSON text.
inline std::string grant_json(const std::string& access_token, const std::string& refresh_token,
                              const std::string& account = "") {
    return R"({"access_token":")" + access_token + R"(","refresh_token":")" + refresh_token +
           R"(","expires_in":3600)" + (account.empty() ? "" : ",\"account\":" + account) + "}";
}

}  // namespace tembry::test
