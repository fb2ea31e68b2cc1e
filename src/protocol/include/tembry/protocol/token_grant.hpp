// The tokens of a sign-in, as the service answers a code exchange or a refresh.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tembry/core/error.hpp"
#include "tembry/core/secret_string.hpp"
#include "tembry/protocol/account.hpp"

namespace tembry {

struct TokenGrant {
    SecretString access_token;     // sent as "Bearer {token}" on calls for the signed-in user
    SecretString refresh_token;    // kept in the credential store, replaced by every refresh
    std::uint64_t expires_in = 0;  // the access token's lifetime in seconds; not acted on
    std::optional<Account> account;
};

// A token grant object: unknown members are skipped; a missing required member, a repeated member
// or a value of the wrong type is refused, and so is an "expires_in" that is negative or not a
// whole number. "account" may be missing or null. Messages never quote the document's bytes.
Result<TokenGrant> read_token_grant(std::span<const std::uint8_t> document);

}  // namespace tembry
