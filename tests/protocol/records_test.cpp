/*
 * Feeds JSON documents to the readers of token grants and problem details and checks what they
 * return. Good documents are compared value by value; bad ones must give an error whose text names
 * the cause, which for grants must also be of the kind invalid_data. Most tests walk a table whose
 * rows are whole documents, with a trace that tells which row failed. Two tests guard secrecy:
 * whatever is wrong with a grant, the text of a token must not reach the message.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tembry/core/encoding.hpp"
#include "tembry/protocol/problem_details.hpp"
#include "tembry/protocol/token_grant.hpp"

namespace tembry {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Has the same values as the account nelly in the first test; the two must be changed together.
const std::string full_account =
    R"({"discord_id":"80351110224678912","username":"nelly","display_name":"Nelly",)"
    R"("avatar":"8342729096ea3675442027381ff50dfe","channel":"beta","developer":true})";

// The given text lands directly behind the number, so it has to be empty or begin with a comma.
// Empty gives a grant that ends in "expires_in":3600}, without an account.
std::string grant_with(const std::string& account_member) {
    return R"({"access_token":"access-1","refresh_token":"refresh-1","expires_in":3600)" +
           account_member + "}";
}

TEST(TokenGrant, ReadsTokensAndTheAccountWhenThereIsOne) {
    // No account in a row means that the grant itself is still good, just without one.
    struct Row {
        const char* name;
        std::string document;
        std::optional<Account> account;
    };
    const Account nelly{
        "80351110224678912", "nelly", "Nelly", "8342729096ea3675442027381ff50dfe", "beta", true};
    // Three rows expect this value: avatar and channel left out, both null, and both left out
    // among unknown members. Absent and null must therefore read alike. One row also has the
    // members in another order, which must not matter.
    const Account bare{"1", "bare", "Bare", std::nullopt, std::nullopt, false};
    const Row rows[] = {
        {"with an account", grant_with(",\"account\":" + full_account), nelly},
        {"without an account", grant_with(""), std::nullopt},
        {"with a null account", grant_with(",\"account\":null"), std::nullopt},
        {"account without avatar and channel",
         grant_with(R"(,"account":{"developer":false,"display_name":"Bare","username":"bare",)"
                    R"("discord_id":"1"})"),
         bare},
        {"account with null avatar and channel",
         grant_with(R"(,"account":{"discord_id":"1","username":"bare","display_name":"Bare",)"
                    R"("avatar":null,"channel":null,"developer":false})"),
         bare},
        {"unknown members at both levels are skipped",
         grant_with(R"(,"scope":["a",{"b":null}],"account":{"discord_id":"1","username":"bare",)"
                    R"("display_name":"Bare","developer":false,"roles":{"x":[1,2.5]}},"z":0)"),
         bare},
    };
    for (const auto& row : rows) {
        // Adds the row's name to each failure below, which otherwise would not tell the rows
        // apart.
        SCOPED_TRACE(row.name);
        auto grant = read_token_grant(as_bytes(row.document));
        ASSERT_TRUE(grant) << grant.error().to_string();
        EXPECT_EQ(grant->access_token.reveal(), "access-1");
        EXPECT_EQ(grant->refresh_token.reveal(), "refresh-1");
        EXPECT_EQ(grant->expires_in, 3600u);
        EXPECT_EQ(grant->account, row.account);
    }
}

TEST(TokenGrant, ExpiresInIsAnyUnsignedWholeNumber) {
    // The second value is 2^64 - 1, the largest that fits. Read by way of a double it would be
    // rounded, and the comparison as text would show the changed digits.
    for (const std::string value : {"0", "18446744073709551615"}) {
        auto grant = read_token_grant(
            as_bytes(R"({"access_token":"a","refresh_token":"r","expires_in":)" + value + "}"));
        ASSERT_TRUE(grant) << grant.error().to_string();
        EXPECT_EQ(std::to_string(grant->expires_in), value);
    }
}

// Parts of messages are compared, so the position that may follow is left open. The wording tells
// two faults apart: -1 is an integer out of range and so an invalid value, while 1.5 and "60" are
// of the wrong type.
TEST(TokenGrant, UnreadableAnswersSayWhy) {
    struct Row {
        const char* name;
        std::string document;
        std::string message_part;
    };
    // Without braces or a comma at the end, so that the rows can put their own members behind it.
    const std::string tokens = R"("access_token":"a","refresh_token":"r")";
    // A number is judged by how it is written: 60.0 is refused although it is whole. Repeated
    // members are refused and not settled by the first or the last one. The NUL row gives its
    // length, as the literal would otherwise end at the NUL and leave the document valid.
    const Row rows[] = {
        {"negative expires_in", "{" + tokens + R"(,"expires_in":-1})",
         "invalid value: integer `-1`, expected an unsigned 64-bit integer"},
        {"fractional expires_in", "{" + tokens + R"(,"expires_in":1.5})",
         "invalid type: number `1.5`, expected an unsigned 64-bit integer"},
        {"whole number written as a fraction", "{" + tokens + R"(,"expires_in":60.0})",
         "invalid type: number `60.0`"},
        {"expires_in as a string", "{" + tokens + R"(,"expires_in":"60"})",
         "invalid type: a string, expected an unsigned 64-bit integer"},
        {"missing expires_in", "{" + tokens + "}", "missing field `expires_in`"},
        {"missing refresh token", R"({"access_token":"a","expires_in":1})",
         "missing field `refresh_token`"},
        {"repeated access token",
         R"({"access_token":"a","access_token":"b","refresh_token":"r",)"
         R"("expires_in":1})",
         "duplicate field `access_token`"},
        {"token that is not a string", R"({"access_token":7,"refresh_token":"r","expires_in":1})",
         "invalid type: integer `7`, expected a string"},
        {"account without developer",
         "{" + tokens +
             R"(,"expires_in":1,"account":{"discord_id":"1","username":"u",)"
             R"("display_name":"U"}})",
         "missing field `developer`"},
        {"developer as a string",
         "{" + tokens +
             R"(,"expires_in":1,"account":{"discord_id":"1","username":"u",)"
             R"("display_name":"U","developer":"true"}})",
         "invalid type: a string, expected a boolean"},
        {"channel as a number",
         "{" + tokens +
             R"(,"expires_in":1,"account":{"discord_id":"1","username":"u",)"
             R"("display_name":"U","developer":true,"channel":2}})",
         "invalid type: integer `2`, expected a string"},
        {"repeated account member",
         "{" + tokens +
             R"(,"expires_in":1,"account":{"discord_id":"1","username":"u",)"
             R"("username":"v","display_name":"U","developer":true}})",
         "duplicate field `username`"},
        {"account as a string", "{" + tokens + R"(,"expires_in":1,"account":"u"})",
         "invalid type: a string, expected an account object"},
        {"not an object", R"(["a","r",1])",
         "invalid type: an array, expected a token grant object"},
        {"trailing text", "{" + tokens + R"(,"expires_in":1} x)", "syntax error"},
        {"NUL byte and text after the grant",
         "{" + tokens + R"(,"expires_in":1})" + std::string("\0x", 2), "unexpected NUL byte"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto grant = read_token_grant(as_bytes(row.document));
        ASSERT_FALSE(grant);
        EXPECT_THAT(grant.error().to_string(), HasSubstr(row.message_part));
        // Callers can tell an unreadable answer from a failed connection by this kind, without
        // looking at the text.
        EXPECT_EQ(grant.error().kind(), ErrorKind::invalid_data);
    }
}

// A grant is read from secret text: a syntax error inside a token must not put the token's bytes
// into the message, as the scanner's own message would.
TEST(TokenGrant, SyntaxErrorsDoNotQuoteTheTokens) {
    // Three ways to break off inside a token: a raw control character, an escape that JSON does
    // not know, and the end of the input before the closing quote.
    const std::string documents[] = {
        "{\"access_token\":\"secret-access\x01\",\"refresh_token\":\"r\",\"expires_in\":1}",
        "{\"access_token\":\"a\",\"refresh_token\":\"secret-refresh\\q\",\"expires_in\":1}",
        "{\"access_token\":\"a\",\"refresh_token\":\"secret-refresh",
    };
    for (const auto& document : documents) {
        SCOPED_TRACE(document);
        auto grant = read_token_grant(as_bytes(document));
        ASSERT_FALSE(grant);
        EXPECT_THAT(grant.error().to_string(), HasSubstr("syntax error"));
        // The tokens in question begin with "secret", so a message that quoted even their first
        // part would be caught.
        EXPECT_THAT(grant.error().to_string(), Not(HasSubstr("secret")));
    }
}

// Any string of a grant may be a token, so one that arrives where no string belongs is described
// without its content.
TEST(TokenGrant, StringsInTheWrongPlaceAreNotQuoted) {
    // The string stands in turn for the whole document, for the number and for the account. The
    // index reader, by contrast, does quote such a string, as in: string "1234".
    const std::string documents[] = {
        R"("secret-refresh")",
        R"({"access_token":"a","refresh_token":"r","expires_in":"secret-refresh"})",
        R"({"access_token":"a","refresh_token":"r","expires_in":1,"account":"secret-refresh"})",
    };
    for (const auto& document : documents) {
        SCOPED_TRACE(document);
        auto grant = read_token_grant(as_bytes(document));
        ASSERT_FALSE(grant);
        EXPECT_THAT(grant.error().to_string(), HasSubstr("invalid type: a string, expected"));
        EXPECT_THAT(grant.error().to_string(), Not(HasSubstr("secret")));
    }
}

TEST(ProblemDetails, ReadsTitleAndCodeAndNothingElse) {
    // The members type, status and detail are unknown to the reader and skipped, even though
    // detail holds an object here.
    auto problem = read_problem_details(
        as_bytes(R"({"type":"about:blank","title":"Session ended","status":401,"detail":{"x":1},)"
                 R"("code":"session_ended"})"));
    ASSERT_TRUE(problem) << problem.error().to_string();
    // The outer parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(*problem, (ProblemDetails{"Session ended", "session_ended"}));
}

TEST(ProblemDetails, MissingRepeatedOrMistypedMembersAreUnreadable) {
    struct Row {
        std::string document;
        std::string message_part;
    };
    // Here null counts as a wrong type, unlike a grant's avatar, where it means absent. In the
    // last row the document is 24 characters long, so the NUL byte behind it is at column 25.
    const Row rows[] = {
        {R"({"title":"t"})", "missing field `code`"},
        {R"({"code":"c"})", "missing field `title`"},
        {R"({"title":"t","code":"c","code":"d"})", "duplicate field `code`"},
        {R"({"title":null,"code":"c"})", "invalid type: null, expected a string"},
        {R"({"title":"t","code":5})", "invalid type: integer `5`, expected a string"},
        {"", "syntax error"},
        {std::string(R"({"title":"t","code":"c"})") + std::string("\0x", 2),
         "unexpected NUL byte at line 1, column 25"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.document);
        auto problem = read_problem_details(as_bytes(row.document));
        ASSERT_FALSE(problem);
        EXPECT_THAT(problem.error().to_string(), HasSubstr(row.message_part));
    }
}

}  // namespace
}  // namespace tembry
