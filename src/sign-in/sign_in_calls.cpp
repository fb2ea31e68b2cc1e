/*
 * Turns each sign-in call into one POST and its sorted answer into a result. A 2xx answer gives a
 * grant or, for the sign-out, plain success. In the other two calls, a problem code that the user
 * can act on becomes an outcome value; other failures become errors. Nothing is kept between
 * calls, so storing a returned token is left to the caller.
 */
#include "tembry/sign-in/sign_in_calls.hpp"

#include "tembry/sign-in/call_service.hpp"

namespace tembry {

Result<SignInOutcome> exchange_code(const SignInService& service, std::string_view code,
                                    std::string_view code_verifier, std::string_view redirect_uri) {
    const std::string url = service.base_url + "/v1/auth/discord";
    auto request = sign_in_request(url);
    set_json_body(
        request,
        {{"code", code}, {"code_verifier", code_verifier}, {"redirect_uri", redirect_uri}});
    auto answer = call_service(request);
    if (!answer) {
        return fail(std::move(answer.error()));
    }
    if (auto* success = std::get_if<ServiceAnswer::Success>(&answer->value)) {
        auto grant = read_json_answer(success->answer, url, read_token_grant);
        if (!grant) {
            return fail(std::move(grant.error()));
        }
        // A grant can decode without an account, but SignedIn promises one, so a 200 lacking it
        // ends as invalid_data.
        if (!grant->account) {
            return fail(url + " answered without an account", ErrorKind::invalid_data);
        }
        return SignedIn{std::move(*grant)};
    }
    // call_service turns anything that is neither 2xx nor a problem description into an error, so
    // only Problem is left here.
    const auto& problem = std::get<ServiceAnswer::Problem>(answer->value);
    const std::string& code_given = problem.details.code;
    if (code_given == "no_access") {
        return NoAccess{};
    }
    if (code_given == "discord_rejected") {
        return DiscordRejected{};
    }
    if (code_given == "not_a_member") {
        return NotAMember{};
    }
    // The code decides, not the status: a 403 with "no_access" is an outcome, a 403 with an
    // unlisted code is this error.
    return fail(unhandled_problem(url, problem));
}

Result<RefreshOutcome> refresh_sign_in(const SignInService& service,
                                       const SecretString& refresh_token) {
    const std::string url = service.base_url + "/v1/auth/refresh";
    auto request = sign_in_request(url);
    set_json_body(request, {{"refresh_token", refresh_token.reveal()}});
    auto answer = call_service(request);
    if (!answer) {
        return fail(std::move(answer.error()));
    }
    if (auto* success = std::get_if<ServiceAnswer::Success>(&answer->value)) {
        auto grant = read_json_answer(success->answer, url, read_token_grant);
        if (!grant) {
            return fail(std::move(grant.error()));
        }
        // Unlike in exchange_code, a missing account is no error: the field is cleared either way.
        grant->account.reset();
        return Refreshed{std::move(*grant)};
    }
    const auto& problem = std::get<ServiceAnswer::Problem>(answer->value);
    const std::string& code = problem.details.code;
    // Kept apart from the errors because sign_in_from_store deletes the stored token on this
    // outcome but keeps it on an error.
    if (code == "session_ended") {
        return SessionEnded{};
    }
    if (code == "not_a_member") {
        return NotAMember{};
    }
    if (code == "no_access") {
        return NoAccess{};
    }
    return fail(unhandled_problem(url, problem));
}

Status sign_out(const SignInService& service, const SecretString& access_token) {
    const std::string url = service.base_url + "/v1/auth/sign-out";
    auto request = sign_in_request(url);
    // The header value contains the token, so it is put together as secret text.
    SecretString authorization("Bearer ");
    authorization.append(access_token.reveal());
    request.headers.push_back({"Authorization", std::move(authorization)});
    auto answer = call_service(request);
    if (!answer) {
        return fail(std::move(answer.error()));
    }
    if (const auto* problem = std::get_if<ServiceAnswer::Problem>(&answer->value)) {
        return fail(unhandled_problem(url, *problem));
    }
    // Any status from 200 to 299 is enough; the body is left unread.
    return {};
}

}  // namespace tembry
