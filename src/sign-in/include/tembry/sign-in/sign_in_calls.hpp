// The three service calls that create, renew and end a sign-in. Each is one call_service with the
// sign-in call conventions (15-second limit, HTTPS only, no redirects) to the service's base URL
// followed by the call's path; problems the call does not act on become errors.
#pragma once

#include <string_view>

#include "tembry/core/error.hpp"
#include "tembry/core/secret_string.hpp"
#include "tembry/sign-in/service.hpp"
#include "tembry/sign-in/sign_in_outcome.hpp"

namespace tembry {

// POST "/v1/auth/discord" with the code, the PKCE code verifier and the redirect URI exactly as it
// went into the authorization URL. Never gives Cancelled. A grant without an account is the error
// "{url} answered without an account".
Result<SignInOutcome> exchange_code(const SignInService& service, std::string_view code,
                                    std::string_view code_verifier, std::string_view redirect_uri);

// POST "/v1/auth/refresh" with the refresh token.
Result<RefreshOutcome> refresh_sign_in(const SignInService& service,
                                       const SecretString& refresh_token);

// POST "/v1/auth/sign-out" without a body, authorised with the access token. Every problem is an
// error, whatever its code.
Status sign_out(const SignInService& service, const SecretString& access_token);

}  // namespace tembry
