/*
 * Checks how a browser sign-in is put together before any callback arrives: the authorization URL
 * and its encodings, the prepared sign-in, and the step that opens the page. The string helpers
 * are compared with fixed texts first, and the test of prepare_browser_sign_in then uses them to
 * rebuild the URL from the sign-in's own verifier, state and redirect address. The last two tests
 * force a failure and check the error it gives; they are compiled on platforms other than Windows.
 */
#include "tembry/sign-in/browser_sign_in.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tembry/settings.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

const SignInService service{"https://tembry.example", "1000000000000000001"};

TEST(AuthorizationUrl, IsExactForClient123OnPort50123) {
    const std::string expected =
        "https://discord.example/oauth2/authorize?response_type=code&client_id=123&scope=identify"
        "&redirect_uri=http%3A%2F%2F127.0.0.1%3A50123%2Fcallback&code_challenge=CH"
        "&code_challenge_method=S256&state=ST";
    // The redirect address is itself a URL inside a query, so its colons and slashes must arrive
    // as %3A and %2F. The last argument only appends a parameter, which lets both calls share one
    // expected text.
    EXPECT_EQ(authorization_url("https://discord.example", "123", redirect_uri_for(50123), "CH",
                                "ST", false),
              expected);
    EXPECT_EQ(authorization_url("https://discord.example", "123", redirect_uri_for(50123), "CH",
                                "ST", true),
              expected + "&prompt=consent");
}

TEST(AuthorizationUrl, PercentEncodingKeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(percent_encode("az-AZ.09_~"), "az-AZ.09_~");
    // Encoding works byte by byte: the two UTF-8 bytes C3 A9 become two escapes with capital hex
    // digits, and a space becomes %20, not a plus.
    EXPECT_EQ(percent_encode(" /:?&=%+\xC3\xA9"), "%20%2F%3A%3F%26%3D%25%2B%C3%A9");
}

TEST(AuthorizationUrl, ChallengeIsS256OfTheVerifier) {
    // The example of RFC 7636, appendix B.
    EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

bool is_base64url_of_32_bytes(const std::string& text) {
    // 32 bytes are 256 bits and each character carries 6, so 42 characters hold 252 bits and a
    // 43rd holds the last 4. Padding with = would fail both the length and the alphabet.
    return text.size() == 43 && text.find_first_not_of(
                                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopq"
                                    "rstuvwxyz0123456789-_") == std::string::npos;
}

TEST(PrepareBrowserSignIn, GivesAFreshListenerVerifierAndStateEachTime) {
    auto first = prepare_browser_sign_in(service, false);
    auto second = prepare_browser_sign_in(service, true);
    ASSERT_TRUE(first && second);

    for (BrowserSignIn* sign_in : {&*first, &*second}) {
        EXPECT_TRUE(is_base64url_of_32_bytes(sign_in->code_verifier));
        EXPECT_TRUE(is_base64url_of_32_bytes(sign_in->state));
        const auto port = sign_in->listener.local_port();
        ASSERT_TRUE(port);
        EXPECT_EQ(sign_in->redirect_uri, redirect_uri_for(*port));
        EXPECT_EQ(sign_in->service, service);
        EXPECT_FALSE(sign_in->cancel->load());
        // Nobody has connected yet, so a blocking listener would hang the test here.
        auto nothing_waiting = sign_in->listener.accept();  // non-blocking
        ASSERT_FALSE(nothing_waiting);
        EXPECT_EQ(nothing_waiting.error().kind(), ErrorKind::would_block);
    }
    // Rebuilding the URL from the sign-in's own fields proves that it carries the challenge, not
    // the verifier itself.
    EXPECT_EQ(
        first->authorization_url,
        authorization_url(settings::discord_origin, service.discord_client_id, first->redirect_uri,
                          code_challenge(first->code_verifier), first->state, false));
    EXPECT_TRUE(second->authorization_url.ends_with("&prompt=consent"));
    EXPECT_NE(first->state, second->state);
    EXPECT_NE(first->code_verifier, second->code_verifier);
    // Both listeners are still open at this point, so they cannot share a port.
    EXPECT_NE(*first->listener.local_port(), *second->listener.local_port());
}

#ifndef _WIN32
TEST(PrepareBrowserSignIn, AFailingRandomSourceIsAnError) {
    // The detail overload takes the random source as an argument, which lets the test make it
    // fail.
    auto prepared = detail::prepare_browser_sign_in(
        service, false,
        [](std::span<std::uint8_t>) -> Status { return fail(Error::message("no entropy")); });
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().to_string(), "read the system random source: no entropy");
}

TEST(OpenSignInPage, FailureToStartTheBrowserSaysWhatFailed) {
    // BROWSER will name a file that is never created in this folder, so starting it fails with a
    // not-found error.
    test::ScratchFolder scratch;
    ::setenv("BROWSER", (scratch / "no-browser").c_str(), 1);
    auto sign_in = prepare_browser_sign_in(service, false);
    ASSERT_TRUE(sign_in);
    auto opened = open_sign_in_page(*sign_in);
    ::unsetenv("BROWSER");
    ASSERT_FALSE(opened);
    // message() gives the outer step alone, while is_not_found must still recognise the cause
    // beneath it.
    EXPECT_EQ(opened.error().message(), "open the Discord sign-in page in a browser");
    EXPECT_TRUE(is_not_found(opened.error()));
}
#endif

}  // namespace
}  // namespace tembry
