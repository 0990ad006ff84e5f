// The one wording of a file's refusal: each fault in its words, with the
// file, the data set, the place looked at or the numbers where they belong,
// and a name too long for every place a reason is kept said by its first 48
// and last 109 characters with "..." between, where the failure's own words
// are never cut.
#include "imagefiles/hdf5/hdf5_refusals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace test_hdf5_refusal_words {

namespace {

struct refusal_row {
    const char *title;
    source_fault fault;
    std::string file, what;
    uint64_t held, wanted;
    std::string words;
};

// 203 characters: 60 a's, 140 b's and ".h5".
const std::string LONG_FILE = std::string(60, 'a') + std::string(140, 'b') + ".h5";
const std::string LONG_FILE_SAID = std::string(48, 'a') + "..." + std::string(106, 'b') + ".h5";
// 201 characters: "/" and 200 d's.
const std::string LONG_SET = "/" + std::string(200, 'd');
const std::string LONG_SET_SAID = "/" + std::string(47, 'd') + "..." + std::string(109, 'd');

}  // namespace

TEST(Hdf5RefusalWords, EachFaultInItsWords)
{
    const refusal_row rows[] = {
        {"missing", source_fault::missing, "x_data_000001.h5", "", 0, 0, "x_data_000001.h5 is missing"},
        {"missing, looked for at one place", source_fault::missing, "its external raw file ext.raw",
         "/data/run1/ext.raw", 0, 0,
         "its external raw file ext.raw is missing (looked for at /data/run1/ext.raw)"},
        {"missing, a long place", source_fault::missing, "its external raw file r.raw", LONG_FILE, 0, 0,
         "its external raw file r.raw is missing (looked for at " + LONG_FILE_SAID + ")"},
        {"unopenable", source_fault::unopenable, "d.h5", "", 0, 0, "d.h5 is there, but HDF5 cannot open it"},
        {"not regular", source_fault::not_regular, "/run/fifo_source.h5", "", 0, 0,
         "/run/fifo_source.h5: not a regular file"},
        {"not regular, a long name", source_fault::not_regular, LONG_FILE, "", 0, 0,
         LONG_FILE_SAID + ": not a regular file"},
        {"unreadable", source_fault::unreadable, "s.h5", "", 0, 0, "s.h5 cannot be read"},
        {"no data set", source_fault::no_dataset, "target.h5", "/entry/data", 0, 0,
         "target.h5 holds no data set /entry/data"},
        {"no data set, long names", source_fault::no_dataset, LONG_FILE, LONG_SET, 0, 0,
         LONG_FILE_SAID + " holds no data set " + LONG_SET_SAID},
        {"too few frames", source_fault::too_few_frames, "s.h5", "data", 3, 5,
         "s.h5 holds 3 frames of data, not 5"},
        {"smaller than mapped", source_fault::smaller_than_mapped, "s.h5", "data", 0, 0,
         "s.h5 holds a smaller data than mapped"},
        {"past its end", source_fault::past_end, "s.h5", "", 0, 0,
         "s.h5 holds its frames past its end: the file is cut short or damaged"},
        {"a source of itself", source_fault::source_of_itself, "v.h5", "", 0, 0,
         "v.h5 is a source of itself through its sources: the file is damaged"},
        {"maps itself", source_fault::maps_itself, "", "", 0, 0, "the data set maps itself: the file is damaged"},
        {"too deep", source_fault::too_deep, "v.h5", "", 0, 16, "v.h5 maps sources more than 16 levels deep"},
        {"filter missing", source_fault::filter_missing, "s.h5", "filter 307 (bzip2) is not available", 0, 0,
         "filter 307 (bzip2) is not available to read s.h5"},
        {"failed, its words whole", source_fault::failed, "s.h5", LONG_SET, 0, 0, "s.h5: " + LONG_SET},
    };
    for (const refusal_row &row : rows) {
        SCOPED_TRACE(row.title);
        EXPECT_EQ(source_refusal_text(row.fault, row.file, row.what, row.held, row.wanted), row.words);
    }
}

// The faults met outside virtual data sets are the table's words.
TEST(Hdf5RefusalWords, TheFileFaultsOutsideVirtualDataSets)
{
    EXPECT_EQ(file_missing_words("gone_data_000001.h5"), "gone_data_000001.h5 is missing");
    EXPECT_EQ(file_unopenable_words("cut.h5"), "cut.h5 is there, but HDF5 cannot open it");
    EXPECT_EQ(file_not_regular_words("/dev/null"), "/dev/null: not a regular file");
    EXPECT_EQ(file_not_regular_words(LONG_FILE), LONG_FILE_SAID + ": not a regular file");
}

}  // namespace test_hdf5_refusal_words
