// What each phase of the launcher shows: the exact texts, colours and buttons of its page.
#include <gtest/gtest.h>

#include "tembry/settings.hpp"
#include "tembry/start/window/launcher_pages.hpp"

namespace tembry::page {
namespace {

using namespace std::chrono_literals;

// The page written as lines: "title|colour", "note|...", "space|N", "check|...", "bar|F|moving",
// "url|...", "buttons|secondary,...|primary".
std::vector<std::string> lines(const Page& page) {
    // Compares red and green alone, so a colour that shares both with the text colour is named
    // text too. The rest become "other", which no expected line uses, so a title in a third colour
    // fails its case.
    const auto colour_name = [](theme::Colour c) -> std::string {
        if (c.r == theme::colour::text.r && c.g == theme::colour::text.g) {
            return "text";
        }
        if (c.r == theme::colour::error.r && c.g == theme::colour::error.g) {
            return "error";
        }
        return "other";
    };
    std::vector<std::string> out;
    // At most one branch runs per element, and the lines keep the page's order. A kind without a
    // branch adds no line and would escape the comparison, so a new kind needs its own.
    for (const auto& element : page.elements) {
        if (const auto* e = std::get_if<Title>(&element)) {
            // Records that a spinner is there, not which one: a non-empty spinner changes the
            // prefix.
            out.push_back((!e->spinner.empty() ? "spinner+title|" : "title|") + e->text + "|" +
                          colour_name(e->colour));
        } else if (const auto* n = std::get_if<Note>(&element)) {
            out.push_back("note|" + n->text);
        } else if (const auto* s = std::get_if<Space>(&element)) {
            out.push_back("space|" + std::to_string(static_cast<int>(s->points)));
        } else if (const auto* c = std::get_if<Checkbox>(&element)) {
            out.push_back("check|" + c->label);
        } else if (const auto* b = std::get_if<ProgressBar>(&element)) {
            // to_string writes six decimals and substr keeps four characters, so the fraction is
            // cut, not rounded: 12'345'678 of 85'000'000 is 0.145243 and reads 0.14.
            out.push_back("bar|" + std::to_string(b->fraction).substr(0, 4) +
                          (b->animated ? "|moving" : ""));
        } else if (const auto* u = std::get_if<UrlRow>(&element)) {
            out.push_back("url|" + u->url);
        } else if (const auto* r = std::get_if<ButtonRow>(&element)) {
            std::string row = "buttons|";
            // A comma follows each secondary label, and the bar after them is written even without
            // a primary button, so Cancel alone reads "buttons|Cancel,|".
            for (const auto& button : r->secondary) {
                row += button.label + ",";
            }
            out.push_back(row + "|" + (r->primary ? r->primary->label : ""));
        }
    }
    return out;
}

TEST(LauncherPages, ShowEachPhaseWithItsTextsColoursAndButtons) {
    // The same instant sets the download's start and is passed to launcher_page, so the elapsed
    // time is exactly 4 s or 0 s: 12'345'678 bytes in 4 s are 3.086 MB/s, shown as 3.1.
    const auto now = std::chrono::steady_clock::now();
    std::string host(settings::discord_origin.substr(settings::discord_origin.find("://") + 3));
    const std::string hint =
        "note|Opens " + host + " in your browser. Tembry never sees your Discord password.";
    const std::string reports_note =
        "note|The error, where it happened and the app version go to Sentry in the EU. Never your "
        "account names, passwords or game data.";
    struct Case {
        const char* name;
        LauncherPhase phase;
        std::vector<std::string> expected;
    };
    // A total of 0 must still give a readable bar, 0.00, and Done an empty page. While waiting,
    // the second value picks the note: nullopt gives the advice and time limit, a text appears in
    // brackets as the reason.
    const Case cases[] = {
        {"sign-in without a message",
         phase::SignIn{},
         {"title|Sign in with Discord to start Tembry Developer|text", hint, "space|24",
          "check|Send crash and error reports", reports_note, "buttons||Sign in with Discord"}},
        {"sign-in with a message takes the heading's place and offers another account",
         phase::SignIn{"This Discord account is not in the Tembry Discord server."},
         {"title|This Discord account is not in the Tembry Discord server.|error", hint, "space|24",
          "check|Send crash and error reports", reports_note, "buttons||Use another account"}},
        {"waiting",
         phase::WaitingForBrowser{"https://d/authorize?x=1", std::nullopt},
         {"spinner+title|Waiting for sign-in in your browser|text",
          "note|Check the Discord account named on the page before you click Authorize. Gives up "
          "after 5 minutes.",
          "space|8", "url|https://d/authorize?x=1", "buttons|Cancel,|"}},
        {"waiting after the browser did not open",
         phase::WaitingForBrowser{"https://d/a", "open https://d/a: not found"},
         {"spinner+title|Waiting for sign-in in your browser|text",
          "note|The browser did not open (open https://d/a: not found); copy the link into it.",
          "space|8", "url|https://d/a", "buttons|Cancel,|"}},
        {"checking", phase::Checking{}, {"title|Checking for updates|text", "bar|0.00|moving"}},
        {"downloading",
         phase::Downloading{"2025.07.01.090000", now - 4s, 12'345'678, 85'000'000},
         {"title|Downloading Tembry Developer 2025.07.01.090000|text", "bar|0.14",
          "note|12 of 85 MB, 3.1 MB/s"}},
        {"downloading of an unknown total",
         phase::Downloading{"2025.07.01.090000", now, 0, 0},
         {"title|Downloading Tembry Developer 2025.07.01.090000|text", "bar|0.00",
          "note|0 of 0 MB, 0.0 MB/s"}},
        {"installing",
         phase::Installing{"2025.07.01.090000"},
         {"title|Installing Tembry Developer 2025.07.01.090000|text", "bar|1.00",
          "note|Checking every file against the signed release"}},
        {"failed",
         phase::Failed{"read current release C:\\x: not found"},
         {"title|Stopped|error", "note|read current release C:\\x: not found",
          "buttons|Copy details,|Try again"}},
        {"done draws nothing", phase::Done{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lines(launcher_page(c.phase, now)), c.expected) << c.name;
    }
}

// Motion has two sources in the cases above: the spinner beside the waiting title and the moving
// bar of Checking. The download bar shows a fraction and must not count as animated, though its
// page changes with time.
TEST(LauncherPages, MoveOnlyWhileWaitingOrChecking) {
    const auto now = std::chrono::steady_clock::now();
    EXPECT_TRUE(launcher_page(phase::Checking{}, now).animated());
    EXPECT_TRUE(launcher_page(phase::WaitingForBrowser{"u", std::nullopt}, now).animated());
    EXPECT_FALSE(launcher_page(phase::SignIn{}, now).animated());
    EXPECT_FALSE(launcher_page(phase::Failed{"x"}, now).animated());
    EXPECT_FALSE(launcher_page(phase::Downloading{"v", now, 1, 2}, now).animated());
}

// A megabyte here is 1'000'000 bytes, and exact halves go to the even neighbour: 1.5 and 2.5 both
// read 2. Rounding halves up would turn the total of that case into 3.
TEST(DownloadNote, RoundsToWholeMegabytesAndTheRateToOneDecimal) {
    struct Case {
        std::uint64_t received, total;
        std::chrono::nanoseconds elapsed;
        const char* expected;
    };
    // The rate divides by the elapsed seconds: 3 MB in 1.5 s are 2.0 MB/s. A zero or negative time
    // must give 0.0, not an infinite or negative rate.
    const Case cases[] = {
        {12'345'678, 85'000'000, 4s, "12 of 85 MB, 3.1 MB/s"},
        {499'999, 1'400'000, 1s, "0 of 1 MB, 0.5 MB/s"},
        {1'500'000, 2'500'000, 0s, "2 of 2 MB, 0.0 MB/s"},  // no time yet: no rate
        {3'000'000, 3'000'000, 1500ms, "3 of 3 MB, 2.0 MB/s"},
        {1'000'000, 9'000'000, -1s, "1 of 9 MB, 0.0 MB/s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(download_note(c.received, c.total, c.elapsed), c.expected) << c.expected;
    }
}

}  // namespace
}  // namespace tembry::page
