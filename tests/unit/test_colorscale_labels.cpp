// The value labels of the colour scale: which values are written and at which
// row, for linear and logarithmic scales, and the ranges that get none.
#include <gtest/gtest.h>

#include "analysis/plot_values.h"

#include <cmath>
#include <string>
#include <vector>

namespace test_colorscale_labels {

namespace {

constexpr int USABLE = 184;  // the 187-row scale less 3

std::vector<std::string> texts(const std::vector<colorscale_label> &labels)
{
    std::vector<std::string> out;
    for (const colorscale_label &l : labels) out.push_back(l.text);
    return out;
}

std::vector<long long> offsets(const std::vector<colorscale_label> &labels)
{
    std::vector<long long> out;
    for (const colorscale_label &l : labels) out.push_back(l.offset);
    return out;
}

TEST(ColorScaleLabels, LinearStepsOfAboutATenthAtTheirRows)
{
    const auto a = colorscale_labels(0, 100, 0, USABLE);
    EXPECT_EQ(texts(a),
              (std::vector<std::string>{"0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}));
    EXPECT_EQ(offsets(a), (std::vector<long long>{0, 18, 37, 55, 74, 92, 110, 129, 147, 166, 184}));

    struct step_case {
        int low, high;
        std::vector<std::string> values;
    } cases[] = {
        // A window of three values: one label each, bottom, middle and top.
        {999, 1001, {"999", "1000", "1001"}},
        // Spans above 10 but below 20 count in twos; spans above 50 in tens at least.
        {0, 15, {"0", "2", "4", "6", "8", "10", "12", "14"}},
        {0, 60, {"0", "10", "20", "30", "40", "50", "60"}},
        // The first label is a multiple of the step at or above the minimum...
        {7, 93, {"10", "20", "30", "40", "50", "60", "70", "80", "90"}},
        // ... but below it for a negative minimum (under the scale's bottom).
        {-15, 100, {"-20", "0", "20", "40", "60", "80", "100"}},
        // Beyond 100000 in exponent form.
        {0,
         200000,
         {"0.0e+00", "2.0e+04", "4.0e+04", "6.0e+04", "8.0e+04", "1.0e+05", "1.2e+05", "1.4e+05", "1.6e+05",
          "1.8e+05", "2.0e+05"}},
    };
    for (const step_case &c : cases)
        EXPECT_EQ(texts(colorscale_labels(c.low, c.high, 0, USABLE)), c.values) << c.low;

    // The label of the negative first value lies below the bottom row.
    EXPECT_EQ(colorscale_labels(-15, 100, 0, USABLE).front().offset, -8);
    // A window of one value: its label in the middle.
    const auto one = colorscale_labels(500, 500, 0, USABLE);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].text, "500");
    EXPECT_EQ(one[0].offset, USABLE / 2);
}

TEST(ColorScaleLabels, RangesWithoutLabels)
{
    struct none_case {
        int low, high, log_flag;
    } cases[] = {
        {0, 0, 0},                       // no contrast yet
        {-9999, -9999, 0},               // automatic, not chosen yet
        {10, 5, 0},                      // minimum above maximum
        {0, 0, 1},         {-5, -1, 1},  // nothing at or above 1 on a logarithmic scale
        {5, 10, 1},                      // the top is the first round value
        {300, 300, 1},
    };
    for (const none_case &c : cases)
        EXPECT_TRUE(colorscale_labels(c.low, c.high, c.log_flag, USABLE).empty()) << c.low << ".." << c.high;
}

TEST(ColorScaleLabels, ExtremeWindowsStayFinite)
{
    const auto wide = colorscale_labels(-2147483647 - 1, 2147483647, 0, USABLE);
    ASSERT_FALSE(wide.empty());
    EXPECT_LE(wide.size(), 12u);
    for (const colorscale_label &l : wide) EXPECT_NE(l.text.find('e'), std::string::npos) << l.text;
    const auto wide_log = colorscale_labels(1, 2147483647, 1, USABLE);
    ASSERT_FALSE(wide_log.empty());
    EXPECT_LE(wide_log.back().offset, USABLE + 1);
}

TEST(ColorScaleLabels, LogarithmicScales)
{
    // A wide range: round values growing by a factor, at their logarithmic rows.
    const auto a = colorscale_labels(1, 1000, 1, USABLE);
    EXPECT_EQ(texts(a), (std::vector<std::string>{"10", "20", "20", "30", "50", "80", "100", "200", "300", "400",
                                                  "600", "900"}));
    for (const colorscale_label &l : a)
        EXPECT_EQ(l.offset, std::llround(std::log10(std::stod(l.text)) * USABLE / 3.0)) << l.text;
    // A narrow one: even steps, each value written rounded at its leading
    // digit and at the row of what is written (100 at the bottom, 200 above
    // the top); bounds swapped when given the wrong way round.
    const auto narrow = colorscale_labels(100, 150, 1, USABLE);
    EXPECT_EQ(texts(narrow), (std::vector<std::string>{"100", "100", "100", "100", "100", "100", "100", "100",
                                                       "100", "100", "200"}));
    for (const colorscale_label &l : narrow)
        EXPECT_EQ(l.offset, std::llround(std::log10(std::stod(l.text) / 100.0) * USABLE / std::log10(1.5)));
    EXPECT_EQ(texts(colorscale_labels(150, 100, 1, USABLE)), texts(narrow));
}

}  // namespace

}  // namespace test_colorscale_labels
