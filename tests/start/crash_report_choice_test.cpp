/*
 * Tests how the choice in the file crash-reports is read from and written to a folder, with real
 * files in a fresh scratch folder for each test. Reading ignores whitespace around the word and
 * takes a missing file as off, while other content gives an error whose text names the file.
 * Writing stores the bare word, which reading accepts again.
 */
#include <gtest/gtest.h>

#include "tembry/start/reports/crash_report_choice.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

TEST(CrashReportChoice, ReadsOnOffAndAMissingFile) {
    test::ScratchFolder scratch;
    EXPECT_EQ(read_crash_report_choice(scratch.path()), false);  // no file: off
    struct Case {
        const char* content;
        bool expected;
    };
    // Each round overwrites the same file. The third content has a blank, CR LF and a tab before
    // the word and still reads as on.
    for (const Case& c : {Case{"on", true}, Case{"on\n", true}, Case{" \r\n\ton \r\n", true},
                          Case{"off", false}, Case{"off\n", false}}) {
        test::write_file(scratch / "crash-reports", c.content);
        EXPECT_EQ(read_crash_report_choice(scratch.path()), c.expected) << c.content;
    }
}

TEST(CrashReportChoice, AnythingElseIsAnErrorNamingTheFile) {
    test::ScratchFolder scratch;
    const std::string path = (scratch / "crash-reports").string();
    struct Case {
        const char* content;
        std::string message;
    };
    // Case matters, and the message quotes the trimmed content: "On\n" is reported as On. An empty
    // file is an error, unlike a missing one, so nothing stands between "holds " and the comma.
    const Case cases[] = {
        {"On\n", "crash report choice " + path + " holds On, not on or off"},
        {"", "crash report choice " + path + " holds , not on or off"},
        {"yes please", "crash report choice " + path + " holds yes please, not on or off"},
        {"o\xFFn", "read the crash report choice " + path + ": the content is not UTF-8"},
    };
    for (const auto& c : cases) {
        test::write_file(scratch / "crash-reports", c.content);
        auto choice = read_crash_report_choice(scratch.path());
        ASSERT_FALSE(choice) << c.content;
        EXPECT_EQ(choice.error().to_string(), c.message);
        EXPECT_EQ(choice.error().kind(), ErrorKind::invalid_data);
    }

    // A folder in the file's place exists but cannot be read as a file. Only the start of the
    // message is compared, as the system's reason follows it.
    std::filesystem::remove(scratch / "crash-reports");
    std::filesystem::create_directory(scratch / "crash-reports");
    auto unreadable = read_crash_report_choice(scratch.path());
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(
        unreadable.error().to_string().starts_with("read the crash report choice " + path + ": "))
        << unreadable.error().to_string();
}

TEST(CrashReportChoice, WritesExactlyOnOrOffOverTheFile) {
    test::ScratchFolder scratch;
    ASSERT_TRUE(write_crash_report_choice(scratch.path(), true));
    EXPECT_EQ(test::read_file(scratch / "crash-reports"), "on");
    // Appending instead of replacing would leave "onoff" here.
    ASSERT_TRUE(write_crash_report_choice(scratch.path(), false));
    EXPECT_EQ(test::read_file(scratch / "crash-reports"), "off");
    EXPECT_EQ(read_crash_report_choice(scratch.path()), false);

    // The folder is never created, so this also shows that writing does not create it.
    auto failed = write_crash_report_choice(scratch / "missing", true);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().to_string().starts_with(
        "write the crash report choice " + (scratch / "missing" / "crash-reports").string() +
        ": "));
    EXPECT_TRUE(is_not_found(failed.error()));
}

}  // namespace
}  // namespace tembry
