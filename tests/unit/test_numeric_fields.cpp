// The numeric keystroke filter's rule and the ranges of the Settings and
// Properties windows' fields, without a display.
#include <gtest/gtest.h>

#include "app/field_values.h"
#include "app/options.h"
#include "common/helpers.h"
#include "windows/settings_window.h"

#include <cmath>
#include <limits>
#include <vector>

namespace test_numeric_fields {

namespace {

TEST(NumericKeystrokeFilter, OneCharacterAtATime)
{
    struct keystroke {
        const char *field;  // the text before the change
        long at;            // where the character goes
        const char *typed;
        bool allowed;
    } cases[] = {
        {"", 0, "7", true},       {"12", 2, "0", true},    {"12", 1, "a", false},
        {"12", 0, "E", false},    {"12", 2, " ", false},   {"12", 2, ",", false},
        {"", 0, "-", true},       {"5", 1, "-", false},    {"-5", 0, "-", true},  // a sign present does not block
        {"", 0, "+", true},       {"5", 1, "+", false},    {"1.5", 3, ".", false},
        {"15", 1, ".", true},     {"1.5", 1, ".", false},   // replacing a selected "." is still refused
        {"1.5", 3, "e", true},    {"1.5e3", 5, "e", true},  // only a capital E blocks "e"
        {"1.5E3", 5, "e", false}, {"1", 1, "\xc3", false},  // bytes of 0x80 and above
        {"1", 1, "\x7f", false},  {"1", 1, "\t", false},
    };
    for (const keystroke &k : cases) {
        SCOPED_TRACE(std::string("\"") + k.field + "\" + \"" + k.typed + "\" at " + std::to_string(k.at));
        EXPECT_EQ(numeric_keystroke_allowed(k.field, k.at, k.typed, 1), k.allowed);
    }
    // Pastes of several characters, deletions and replacements by nothing pass.
    EXPECT_TRUE(numeric_keystroke_allowed("1.5", 3, "abc.2", 5));
    EXPECT_TRUE(numeric_keystroke_allowed("1.5", 0, "", 0));
    EXPECT_TRUE(numeric_keystroke_allowed("1.5", 0, nullptr, 0));
    EXPECT_TRUE(numeric_keystroke_allowed(nullptr, 0, "5", 1));
}

TEST(FieldRanges, BoundsOpenAndClosed)
{
    const field_range above_zero = {"Distance", 0.0, 100.0, true, false};
    const field_range from_minus = {"2-Theta", -180.0, 180.0, false, false};
    EXPECT_FALSE(in_field_range(above_zero, 0.0));
    EXPECT_TRUE(in_field_range(above_zero, 1e-9));
    EXPECT_TRUE(in_field_range(above_zero, 100.0));
    EXPECT_FALSE(in_field_range(above_zero, 100.0000001));
    EXPECT_TRUE(in_field_range(from_minus, -180.0));
    EXPECT_FALSE(in_field_range(from_minus, -180.5));
    EXPECT_FALSE(in_field_range(from_minus, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(in_field_range(from_minus, std::numeric_limits<double>::infinity()));
}

TEST(RingList, LargestResolutionFirst)
{
    std::vector<double> rings = {2.0, 3.5, 1.8, 3.5, 10.0, 0.9};
    sort_elements(rings.data(), rings.size(), sizeof(double), compare_double_desc);
    EXPECT_EQ(rings, (std::vector<double>{10.0, 3.5, 3.5, 2.0, 1.8, 0.9}));
    const double a = 1.0, b = 2.0;
    EXPECT_EQ(compare_double_desc(&a, &b), 1);
    EXPECT_EQ(compare_double_desc(&b, &a), -1);
    EXPECT_EQ(compare_double_desc(&a, &a), 0);
}

}  // namespace

}  // namespace test_numeric_fields
