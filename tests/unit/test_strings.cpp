// The shared string tests: endings byte for byte, with and without a name in
// front, for C strings and std::string alike.
#include <gtest/gtest.h>

#include "common/strings.h"

#include <string>

namespace test_strings {

TEST(Strings, EndingsWithAndWithoutAName)
{
    struct row {
        const char *text, *suffix;
        int ends, ends_after_name;
    };
    // ".vsk" alone is no file name; endings compare byte for byte ("frame.VSK").
    const row rows[] = {
        {"frame_001.vsk", ".vsk", 1, 1},
        {"a.vsk", ".vsk", 1, 1},
        {".vsk", ".vsk", 1, 0},
        {"vsk", ".vsk", 0, 0},
        {"frame.VSK", ".vsk", 0, 0},
        {"frame.vsk.gz", ".vsk", 0, 0},
        {"x.h5", "", 1, 1},
        {"", "", 1, 0},
        {"", ".x", 0, 0},
    };
    for (const row &r : rows) {
        EXPECT_EQ(ends_with(r.text, r.suffix), r.ends) << r.text << " / " << r.suffix;
        EXPECT_EQ(ends_with(std::string(r.text), r.suffix), r.ends) << r.text << " / " << r.suffix;
        EXPECT_EQ(ends_with_stem(r.text, r.suffix), r.ends_after_name) << r.text << " / " << r.suffix;
    }
    // Null arguments answer 0.
    EXPECT_EQ(ends_with(static_cast<const char *>(nullptr), ".x"), 0);
    EXPECT_EQ(ends_with("a.x", nullptr), 0);
    EXPECT_EQ(ends_with(std::string("a.x"), nullptr), 0);
    EXPECT_EQ(ends_with_stem(nullptr, ".x"), 0);
    EXPECT_EQ(ends_with_stem("a.x", nullptr), 0);
}

}  // namespace test_strings
