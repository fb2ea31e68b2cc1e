/*
 * Checks what a failure report sends to the crash host and what text comes back to be shown. The
 * fixture offers a scratch folder with the release name and an HTTPS test server; most of its
 * tests write the consent choice, call report_failure and compare the text and the recorded
 * requests. The text comes back unchanged both when the report was sent and when it was not
 * wanted, so the request list tells these apart. A table at the end covers user names in paths.
 */
#include <gtest/gtest.h>

#include "tembry/start/reports/report_failure.hpp"
#include "tembry/test/https_server.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

test::ScriptedAnswer answer_with(int status) {
    test::ScriptedAnswer answer;
    answer.status = status;
    return answer;
}

class ReportFailure : public ::testing::Test {
  protected:
    void SetUp() override {
        // The release name is stored with a line end, which the expected event and header lack. No
        // consent file is written here, so a test starts with no choice made.
        test::write_file(scratch / "current", "2025.06.30.142501\n");
        server.answer("POST", "/api/7/envelope/", answer_with(200));
        // Set here because the port comes from the running server. The 7 returns in the dsn and in
        // the path /api/7/envelope/, so it must match the path scripted above.
        target = {"127.0.0.1:" + std::to_string(server.port()), "7",
                  "0123456789abcdef0123456789abcdef"};
    }
    std::string report(std::string_view failure) {
        return report_failure(scratch.path(), failure, target);
    }

    test::ScratchFolder scratch;
    test::HttpsTestServer server;
    CrashReportTarget target;
};

TEST_F(ReportFailure, SendsOnlyWithConsent) {
    EXPECT_EQ(report("it failed"), "it failed");
    EXPECT_TRUE(server.requests().empty());

    test::write_file(scratch / "crash-reports", "off");
    EXPECT_EQ(report("it failed"), "it failed");
    EXPECT_TRUE(server.requests().empty());

    test::write_file(scratch / "crash-reports", "on\n");
    EXPECT_EQ(report("it failed"), "it failed");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_EQ(request.header("Content-Type"), "application/x-sentry-envelope");
    EXPECT_EQ(request.header("X-Sentry-Auth"),
              "Sentry sentry_version=7, sentry_key=0123456789abcdef0123456789abcdef, "
              "sentry_client=tembry/2025.06.30.142501");
    const std::string event =
        R"({"environment":"tembry-developer","level":"error","message":{"formatted":"it failed"},)"
        R"("platform":"native","release":"2025.06.30.142501"})";
    // Three lines make the body: the dsn, the length and type, then the event with no line end
    // after it. The comparison is exact, so key order and spacing count.
    EXPECT_EQ(request.body, R"({"dsn":"https://0123456789abcdef0123456789abcdef@127.0.0.1:)" +
                                std::to_string(server.port()) + R"(/7"})" + "\n" + R"({"length":)" +
                                std::to_string(event.size()) + R"(,"type":"event"})" + "\n" +
                                event);
}

TEST_F(ReportFailure, CountsTheEventLengthInBytes) {
    // The text has 6 characters in 9 UTF-8 bytes, so for an event that holds them unescaped, a
    // length counted in characters would be 3 short.
    auto envelope = crash_report_envelope("caf\xC3\xA9 \xE2\x82\xAC", "2025.06.30.142501", target);
    ASSERT_TRUE(envelope);
    const auto last = envelope->rfind('\n');
    // 9 is the length of the searched key with its quotes and colon, so stoul starts at the digits
    // and stops at the comma. What follows the last line end is the event alone.
    const auto length_at = envelope->find("\"length\":") + 9;
    EXPECT_EQ(std::stoul(envelope->substr(length_at)), envelope->size() - last - 1);
}

TEST_F(ReportFailure, NotesWhyAWantedReportWasNotSent) {
    const std::string choice = (scratch / "crash-reports").string();
    // The choice is case-sensitive: On counts as neither yes nor no, and the shown text must say
    // so.
    test::write_file(scratch / "crash-reports", "On");
    EXPECT_EQ(report("boom"), "boom\n\nThis was not reported: crash report choice " + choice +
                                  " holds On, not on or off");

    test::write_file(scratch / "crash-reports", "on");
    for (int status : {302, 429, 500}) {  // the redirect without a target to follow
        server.answer("POST", "/api/7/envelope/", answer_with(status));
        const std::string shown = report("boom");
        EXPECT_TRUE(
            shown.starts_with("boom\n\nThis was not reported: send the crash report to Sentry: "))
            << shown;
        EXPECT_NE(shown.find(std::to_string(status)), std::string::npos) << shown;
    }

    std::filesystem::remove(scratch / "current");
    const std::string shown = report("boom");
    EXPECT_TRUE(shown.starts_with("boom\n\nThis was not reported: read current release " +
                                  (scratch / "current").string()))
        << shown;
}

// Only 307 and 308 within the crash host's origin take the report on; a redirect that makes it a
// GET, or one to another server (which gets neither the report nor its key), leaves it not sent.
TEST_F(ReportFailure, ARedirectDeliversTheReportOnlyWithinTheHostAndWithItsBody) {
    test::write_file(scratch / "crash-reports", "on");
    test::HttpsTestServer elsewhere;
    struct Case {
        int status;
        bool same_host;
        bool delivered;
    };
    const Case cases[] = {
        {307, true, true},   {308, true, true},   {301, true, false},
        {302, true, false},  {303, true, false},  {307, false, false},
        {308, false, false}, {302, false, false}, {303, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.same_host ? " same host" : " elsewhere"));
        test::HttpsTestServer& moved_to = c.same_host ? server : elsewhere;
        server.answer("POST", "/api/7/envelope/",
                      {c.status, {{"Location", moved_to.url("/api/7/moved/")}}, ""});
        // Both methods get a 200 at the new path, so a wrongly followed redirect would look like a
        // success; a case marked as not delivered cannot pass just because the path has no answer.
        moved_to.answer("POST", "/api/7/moved/", answer_with(200));
        moved_to.answer("GET", "/api/7/moved/", answer_with(200));
        // The servers keep their requests across cases, so new ones are counted from here: with 2
        // before, a delivered report makes 4, the first POST at index 2 and the redirected one at
        // 3.
        const auto before = server.requests().size();
        const auto before_elsewhere = elsewhere.requests().size();

        const std::string shown = report("boom");
        if (c.delivered) {
            EXPECT_EQ(shown, "boom");
            const auto requests = server.requests();
            ASSERT_EQ(requests.size(), before + 2);
            EXPECT_EQ(requests[before + 1].method, "POST");
            EXPECT_EQ(requests[before + 1].body, requests[before].body);
            EXPECT_EQ(requests[before + 1].header("X-Sentry-Auth"),
                      requests[before].header("X-Sentry-Auth"));
            continue;
        }
        EXPECT_TRUE(
            shown.starts_with("boom\n\nThis was not reported: send the crash report to Sentry: "))
            << shown;
        const auto elsewhere_got = elsewhere.requests();
        for (auto i = before_elsewhere; i < elsewhere_got.size(); ++i) {
            EXPECT_EQ(elsewhere_got[i].body, "");
            EXPECT_EQ(elsewhere_got[i].header("X-Sentry-Auth"), std::nullopt);
        }
    }
}

TEST(ScrubUserNames, ReplacesTheUserFolderOfProfilePaths) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // A name runs to the next separator, quote or line end, so a space stays inside it; without
    // the quote rule it would swallow the text up to the next slash. A marker that ends the text
    // still gets the placeholder.
    const Case cases[] = {
        {"user name with a space", R"(C:\Users\Jane Doe\AppData\x.exe failed)",
         R"(C:\Users\<user>\AppData\x.exe failed)"},
        {"home folder", "/home/jane/.local/share/x: gone", "/home/<user>/.local/share/x: gone"},
        {"text ending in the marker", R"(open C:\Users\)", R"(open C:\Users\<user>)"},
        {"capital marker is kept", R"(C:\USERS\jane\x)", R"(C:\USERS\jane\x)"},
        {"two users", "/home/a/x and /Users/b/y", "/home/<user>/x and /Users/<user>/y"},
        {"segment ends at quotes and line ends", "\"/home/jane\" and '/home/joe'\n/home/amy\r",
         "\"/home/<user>\" and '/home/<user>'\n/home/<user>\r"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scrub_user_names(c.in), c.out) << c.name;
    }
}

}  // namespace
}  // namespace tembry
