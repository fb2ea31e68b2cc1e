/*
 * Pins the form of a release version, groups of 4, 2, 2 and 6 digits joined by full stops, and its
 * reading as one number. That number decides the order, and other texts are refused with an error
 * that repeats them.
 */
#include <gtest/gtest.h>

#include "tembry/release-format/version.hpp"

namespace tembry {
namespace {

TEST(ReleaseVersion, ParsesTheFourteenDigitsAsOneNumber) {
    struct Case {
        const char* text;
        // Fourteen digits go up to 99999999999999, which does not fit in 32 bits.
        std::uint64_t value;
    };
    const Case cases[] = {
        {"2025.06.30.142501", 20250630142501ULL},
        {"0000.00.00.000000", 0},
        {"2025.99.99.999999", 20259999999999ULL},  // not checked against the calendar
        {"9999.99.99.999999", 99999999999999ULL},
    };
    for (const auto& c : cases) {
        auto v = ReleaseVersion::parse(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(v->value(), c.value) << c.text;
    }
}

TEST(ReleaseVersion, RefusesEveryOtherShapeWithTheWholeText) {
    // The row with the empty group has 14 digits and three full stops, 17 characters like a valid
    // version, so counting is not enough: each group needs its own length.
    const char* cases[] = {
        "2025.6.30.142501",     // one-digit month
        "2025.06.30.14250",     // five-digit time
        "2025.06.30.1425011",   // seven-digit time
        "25.06.30.142501",      // two-digit year
        "2025.06.30",           // three groups
        "2025.06.30.142501.1",  // five groups
        " 2025.06.30.142501",   // leading space
        "2025.06.30.142501\n",  // trailing line break
        "2025.06.3a.142501",    // letter
        "+025.06.30.142501",    // sign
        "2025..06.30142501",    // empty group
        "2025.06.30.142501.",   // trailing full stop
        "",
        "2025.06.30.14250\xD9\xA1",  // a non-ASCII digit
    };
    for (const char* text : cases) {
        auto v = ReleaseVersion::parse(text);
        ASSERT_FALSE(v) << text;
        EXPECT_EQ(v.error().text, text);
        EXPECT_EQ(v.error().message(),
                  "release version " + std::string(text) + " does not match %Y.%m.%d.%H%M%S");
    }
}

TEST(ReleaseVersion, OrdersAsNumbers) {
    // Dereferences without a check, so pass only texts that parse.
    auto v = [](const char* t) { return *ReleaseVersion::parse(t); };
    EXPECT_LT(v("2025.06.30.142501"), v("2025.06.30.142502"));
    EXPECT_EQ(v("2025.06.30.142501"), v("2025.06.30.142501"));
    // Month 99 parses, so 20259901000000 sorts after 20251231235959 and, in the next line, before
    // 20260101000000.
    EXPECT_GT(v("2025.99.01.000000"), v("2025.12.31.235959"));
    EXPECT_LT(v("2025.99.01.000000"), v("2026.01.01.000000"));
}

}  // namespace
}  // namespace tembry
