// The one wording of a file's refusal: each fault in its words, with the
// file, the data set, the place looked at or the numbers where they belong,
// and a name too long for every place a reason is kept said by its first 48
// and last 109 characters with "..." between, where the failure's own words
// are never cut. A name from a file is said on one line, its control
// characters escaped, and cut between characters, wherever it is put in.
#include "imagefiles/hdf5/hdf5_refusals.h"
#include "imagefiles/hdf5/hdf5_steps.h"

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

// n copies of piece.
std::string times(size_t n, const std::string &piece)
{
    std::string out;
    for (size_t k = 0; k < n; k++) out += piece;
    return out;
}

const std::string EURO = "\xe2\x82\xac", U_UMLAUT = "\xc3\xbc";
// A virtual data set's source named to set the terminal's title, and a data
// set named to clear the screen and break the line.
const std::string TITLE_FILE = "\x1b]0;TITLE\x07" + std::string(200, 'z') + ".h5";
const std::string TITLE_FILE_SAID =
    "\\x1b]0;TITLE\\x07" + std::string(32, 'z') + "..." + std::string(106, 'z') + ".h5";
const std::string CLEARING_SET = "/x\x1b[2J\x1b[Hcleared\nnext";
const std::string CLEARING_SET_SAID = "/x\\x1b[2J\\x1b[Hcleared\\nnext";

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
         "s.h5 holds a smaller data set data than mapped"},
        {"empty", source_fault::empty, "b.h5", "", 0, 0, "b.h5 is empty"},
        {"not an HDF5 file", source_fault::not_hdf5, "b.h5", "", 0, 0,
         "b.h5 is there, but it is not an HDF5 file"},
        {"changed while read", source_fault::changed, "b.h5", "", 0, 0, "b.h5 changed while it was read"},
        {"past its end", source_fault::past_end, "s.h5", "", 0, 0,
         "s.h5 holds its frames past its end: the file is cut short or damaged"},
        {"a source of itself", source_fault::source_of_itself, "v.h5", "", 0, 0,
         "v.h5 is a source of itself through its sources: the file is damaged"},
        {"maps itself", source_fault::maps_itself, "", "", 0, 0, "the data set maps itself: the file is damaged"},
        {"too deep", source_fault::too_deep, "v.h5", "", 0, 16, "v.h5 maps sources more than 16 levels deep"},
        {"filter missing", source_fault::filter_missing, "s.h5", "filter 307 (bzip2) is not available", 0, 0,
         "filter 307 (bzip2) is not available to read s.h5"},
        {"failed, its words whole", source_fault::failed, "s.h5", LONG_SET, 0, 0, "s.h5: " + LONG_SET},
        // Names from the file, said on one line.
        {"missing, a source named to set the title", source_fault::missing, TITLE_FILE, "", 0, 0,
         TITLE_FILE_SAID + " is missing"},
        {"no data set, one named to clear the screen", source_fault::no_dataset, "src.h5", CLEARING_SET, 0, 0,
         "src.h5 holds no data set " + CLEARING_SET_SAID},
        // 16 euros and, of the last 109 bytes, ".h5" and 35 euros.
        {"missing, a long name of euros", source_fault::missing, times(80, EURO) + ".h5", "", 0, 0,
         times(16, EURO) + "..." + times(35, EURO) + ".h5 is missing"},
        // "/" and 23 u-umlauts (47 bytes), then 55 (110 bytes).
        {"no data set, a long name of u-umlauts", source_fault::no_dataset, "src.h5", "/" + times(300, U_UMLAUT),
         0, 0, "src.h5 holds no data set /" + times(23, U_UMLAUT) + "..." + times(55, U_UMLAUT)},
        {"missing, bytes of no character", source_fault::missing, "bad\xff\xc3(\xe2\x82.h5", "", 0, 0,
         "bad\\xff\\xc3(\\xe2\\x82.h5 is missing"},
        {"failed, words that quote a name", source_fault::failed, "s.h5", "HDF5 says \"no \x1b[2J\"", 0, 0,
         "s.h5: HDF5 says \"no \\x1b[2J\""},
        {"filter missing, its stored name", source_fault::filter_missing, "s.h5",
         "filter 33336 (\x1b[1mF\x07\nnext) is not available", 0, 0,
         "filter 33336 (\\x1b[1mF\\x07\\nnext) is not available to read s.h5"},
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
    // An external link's file named to colour the terminal.
    EXPECT_EQ(file_missing_words("\x1b[31mred\x1b[0m_data_000001.h5"),
              "\\x1b[31mred\\x1b[0m_data_000001.h5 is missing");
}

// The filter a chunk needs, named as the file stores it, on one line.
TEST(Hdf5RefusalWords, AFilterByItsStoredName)
{
    chunk_layout l;
    l.filters = 1;
    l.missing_step = 0;
    l.step[0].id = 33336;
    l.step[0].name = "\x1b[1mF\x07\nnext; see http://x";
    EXPECT_EQ(missing_filter_text(l), "filter 33336 (\\x1b[1mF\\x07\\nnext) is not available");
}

// Whatever a refusal's names hold, the line on standard error and the kept
// reason are one line; a reason handed back by the reading process too.
TEST(Hdf5RefusalWords, RefusalsAndKeptReasonsOnOneLine)
{
    hdf5_forget_reason();
    testing::internal::CaptureStderr();
    hdf5_refuse("Vesk: %s of %s cannot be read.", CLEARING_SET.c_str(), "m\x07.h5");
    const std::string line = "Vesk: " + CLEARING_SET_SAID + " of m\\x07.h5 cannot be read.";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + "\n");
    EXPECT_EQ(hdf5_read_reason().text, line);
    hdf5_keep_reason("Vesk: frame 1 of /data in m.h5 cannot be read: " + TITLE_FILE + " is missing.", true, true);
    EXPECT_EQ(hdf5_read_reason().text, "Vesk: frame 1 of /data in m.h5 cannot be read: \\x1b]0;TITLE\\x07" +
                                           std::string(200, 'z') + ".h5 is missing.");
    hdf5_forget_reason();
}

}  // namespace test_hdf5_refusal_words
