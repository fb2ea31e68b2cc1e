/*
 * Reads a token grant document into a TokenGrant, handing the nested account object to
 * account_reader.
 */
#include "tembry/protocol/token_grant.hpp"

namespace tembry {

using namespace strict_json;

Result<TokenGrant> read_token_grant(std::span<const std::uint8_t> document) {
    TokenGrant grant;
    // This document carries both tokens, so it goes through read_secret_document and
    // secret_string_reader instead of the plain readers used for other documents; a new secret
    // member needs the same treatment.
    auto read = read_secret_document(
        document,
        record_reader(
            "a token grant object",
            {
                {"access_token", true, [&] { return secret_string_reader(grant.access_token); }},
                {"refresh_token", true, [&] { return secret_string_reader(grant.refresh_token); }},
                {"expires_in", true, [&] { return u64_reader(grant.expires_in); }},
                {"account", false,
                 [&] { return optional_reader<Account>(grant.account, account_reader); }},
            }));
    if (!read) {
        return fail(std::move(read.error()));
    }
    return grant;
}

}  // namespace tembry
