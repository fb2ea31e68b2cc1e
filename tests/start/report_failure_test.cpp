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
        test::write_file(scratch / "current", "2025.06.30.142501\n");
        server.answer("POST", "/api/7/envelope/", answer_with(200));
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
    EXPECT_EQ(request.body, R"({"dsn":"https://0123456789abcdef0123456789abcdef@127.0.0.1:)" +
                                std::to_string(server.port()) + R"(/7"})" + "\n" + R"({"length":)" +
                                std::to_string(event.size()) + R"(,"type":"event"})" + "\n" +
                                event);
}

TEST_F(ReportFailure, CountsTheEventLengthInBytes) {
    auto envelope = crash_report_envelope("caf\xC3\xA9 \xE2\x82\xAC", "2025.06.30.142501", target);
    ASSERT_TRUE(envelope);
    const auto last = envelope->rfind('\n');
    const auto length_at = envelope->find("\"length\":") + 9;
    EXPECT_EQ(std::stoul(envelope->substr(length_at)), envelope->size() - last - 1);
}

TEST_F(ReportFailure, NotesWhyAWantedReportWasNotSent) {
    const std::string choice = (scratch / "crash-reports").string();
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

TEST_F(ReportFailure, KeepsTheReportAcrossRedirects) {
    test::write_file(scratch / "crash-reports", "on");
    for (int status : {301, 302, 303}) {
        SCOPED_TRACE(status);
        server.answer("POST", "/api/7/envelope/", {status, {{"Location", "/api/7/moved/"}}, ""});
        server.answer("POST", "/api/7/moved/", answer_with(200));
        server.answer("GET", "/api/7/moved/", answer_with(200));
        const auto before = server.requests().size();
        EXPECT_EQ(report("boom"), "boom");
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 2);
        const auto& sent = requests[before];
        const auto& moved = requests[before + 1];
        EXPECT_EQ(moved.method, "POST");
        EXPECT_EQ(moved.target, "/api/7/moved/");
        EXPECT_EQ(moved.body, sent.body);
        EXPECT_EQ(moved.header("X-Sentry-Auth"), sent.header("X-Sentry-Auth"));
    }
}

TEST(ScrubUserNames, ReplacesTheUserFolderOfProfilePaths) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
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
