// Where the colour scale's value labels are written: every label whole inside
// the 187-row scale, none overlapping the one below it, however dense the
// round values of the range.
#include <gtest/gtest.h>

#include "analysis/plot_values.h"

#include <cstdlib>
#include <vector>

namespace test_colorscale_label_places {

namespace {

constexpr int HEIGHT = 187;

TEST(ColorScaleLabelPlaces, WholeAndApartForDenseAndSparseRanges)
{
    struct font_size {
        int ascent, descent;
    };
    // The scale's courier bold at 14 points as the misc and 75/100-dpi
    // directories give it, and a larger one.
    const font_size fonts[] = {{11, 3}, {13, 3}, {14, 4}, {20, 6}};
    struct range {
        int low, high, log_flag;
    };
    const range ranges[] = {{0, 100, 0},   {0, 14, 0},    {-15, 100, 0}, {999, 1001, 0},
                            {0, 65535, 0}, {1, 1000, 1},  {100, 150, 1}, {5, 9, 0},
                            {-3, 3, 0},    {500, 500, 0}, {0, 1, 0},     {-2147483647, 2147483647, 0}};
    for (const font_size &f : fonts) {
        for (const range &r : ranges) {
            const std::vector<colorscale_label> labels = colorscale_labels(r.low, r.high, r.log_flag, HEIGHT - 3);
            const std::vector<int> rows = colorscale_label_baselines(labels, HEIGHT, f.ascent, f.descent);
            ASSERT_EQ(rows.size(), labels.size());
            int drawn = 0, last = -1;
            for (size_t i = 0; i < rows.size(); i++) {
                if (rows[i] < 0) continue;
                // The glyphs reach from baseline - ascent to baseline + descent - 1.
                EXPECT_GE(rows[i] - f.ascent, 0) << r.low << ".." << r.high << " label " << labels[i].text;
                EXPECT_LE(rows[i] + f.descent - 1, HEIGHT - 1) << r.low << ".." << r.high << " " << labels[i].text;
                if (drawn > 0) {
                    EXPECT_GE(std::abs(rows[i] - last), f.ascent + f.descent)
                        << r.low << ".." << r.high << ": " << labels[i].text << " overlaps the label below";
                }
                last = rows[i];
                drawn++;
            }
            if (!labels.empty()) {
                EXPECT_GE(drawn, 1) << r.low << ".." << r.high;
                // As many as fit: never fewer than two where two were made.
                if (labels.size() >= 2) {
                    EXPECT_GE(drawn, 2) << r.low << ".." << r.high;
                }
            }
            // Far fewer lines fit than a dense range makes.
            EXPECT_LE(drawn, HEIGHT / (f.ascent + f.descent) + 1) << r.low << ".." << r.high;
        }
    }
}

TEST(ColorScaleLabelPlaces, TheTopLabelIsNotCut)
{
    // 0..100: the label 100 belongs at the very top row.
    const std::vector<colorscale_label> labels = colorscale_labels(0, 100, 0, HEIGHT - 3);
    ASSERT_FALSE(labels.empty());
    ASSERT_EQ(labels.back().text, "100");
    const std::vector<int> rows = colorscale_label_baselines(labels, HEIGHT, 13, 3);
    EXPECT_EQ(rows.back(), 13);               // moved down to a whole line
    EXPECT_EQ(rows.front(), HEIGHT - 1 - 3);  // "0" at the bottom, whole too
}

}  // namespace

}  // namespace test_colorscale_label_places
