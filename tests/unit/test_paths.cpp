/*
 * Checks the path, file-name and header-text helpers against tables of inputs and exact expected
 * results. Most helpers rewrite a caller's buffer, so in_place copies each literal into a writable
 * array, runs the helper and returns what is left for comparison. Other tests call the helpers on
 * arrays of a chosen size, to pin what happens when a result does not fit. Tilde and directory
 * tests depend on the process-wide HOME variable and on real files, so HomeGuard changes HOME for
 * one scope and a scratch directory holds the files.
 */
#include "scratch_dir.h"
#include "imagefiles/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace test_paths {

namespace {

// Runs an in-place operation on a copy in a roomy buffer.
template <typename F> std::string in_place(const char *text, F op)
{
    // The array decays to a plain pointer when op is called through a function pointer or a char *
    // lambda, so op can't learn this size; callers that pass a capacity must repeat 1024.
    char buf[1024];
    snprintf(buf, sizeof buf, "%s", text);
    op(buf);
    return buf;
}

std::string stepped(const char *name, int step)
{
    // The capacity must equal the size of in_place's buffer; a larger number would let the step
    // write past its end.
    return in_place(name, [step](char *b) { step_series_filename(b, 1024, step); });
}

// Sets HOME for one test and puts the old value back afterwards.
struct HomeGuard {
    // A copy, because the pointer from getenv may become invalid once setenv changes the variable.
    std::string old;
    // Tells an unset HOME from an empty one, so the destructor can unset it again instead of
    // leaving an empty string.
    bool had;
    explicit HomeGuard(const char *value)
    {
        const char *h = getenv("HOME");
        had = h != nullptr;
        if (h) old = h;
        // A null value means that the test runs with no HOME at all.
        if (value)
            setenv("HOME", value, 1);
        else
            unsetenv("HOME");
    }
    ~HomeGuard()
    {
        if (had)
            setenv("HOME", old.c_str(), 1);
        else
            unsetenv("HOME");
    }
};

}  // namespace

// Stepping keeps the digit width with leading zeros, grows when the number needs more digits and
// stops at zero: "x_0003.img" by -5 would be -2 and becomes "x_0000.img", while "x_9999.img" by 1
// becomes "x_10000.img". A name with no usable number comes back unchanged.
TEST(PathsSeriesNames, StepsTheFrameNumber)
{
    struct Case {
        const char *name;
        int step;
        const char *expect;
    } cases[] = {
        {"lyso_1_0001.img", 1, "lyso_1_0002.img"},
        {"image.0001", 1, "image.0002"},
        {"image.0009.gz", 1, "image.0010.gz"},
        {"frame_99.cbf", 1, "frame_100.cbf"},
        {"scan.mar2300", 1, "scan.mar2300"},
        {"scan_001.mar2300", 1, "scan_002.mar2300"},
        {"scan.mar3450", 1, "scan.mar3450"},
        {"scan.MAR2300", 1, "scan.MAR2301"},  // the plate sizes compare with case
        {"x_0003.img", -5, "x_0000.img"},
        {"x_0003.img", -3, "x_0000.img"},
        {"x_0010.img", -1, "x_0009.img"},
        {"x_0000.img", -1, "x_0000.img"},
        {"x_9999.img", 1, "x_10000.img"},
        {"x_0001.img", 25, "x_0026.img"},
        {"x_1.img", 10, "x_11.img"},
        {"image.0001.bz2", 1, "image.0002.bz2"},
        {"image.0001.Z", 1, "image.0002.Z"},
        {"image.bz2", 1, "image.bz2"},
        // The digit of a container's ending is no frame number, and the
        // folders above the file never lend theirs.
        {"data.h5.bz2", 1, "data.h5.bz2"},
        {"stack.h5", 1, "stack.h5"},
        {"stack.h5", -1, "stack.h5"},
        {"run-220dq1qd/stack.h5", 1, "run-220dq1qd/stack.h5"},
        {"/data/run-220dq1qd/stack.h5", -1, "/data/run-220dq1qd/stack.h5"},
        {"run7/stack.nxs", 1, "run7/stack.nxs"},
        {"run7/movie.mrc", 1, "run7/movie.mrc"},
        {"run7/movie.MRCS", 1, "run7/movie.MRCS"},
        {"/data/run_2/plain", 1, "/data/run_2/plain"},
        {"/data/run_2/plain.img", 1, "/data/run_2/plain.img"},
        {"/data/run_2/x_0009.cbf", 1, "/data/run_2/x_0010.cbf"},
        {"/data/set4/image.0001", 1, "/data/set4/image.0002"},
        {"/data/set4/image.0001.gz", 1, "/data/set4/image.0002.gz"},
        {"/data/set4/scan.img3", 1, "/data/set4/scan.img4"},
        {"/data.d/image001", 1, "/data.d/image002"},
        {"/data/run_2/img.0007.gz", -2, "/data/run_2/img.0005.gz"},
        {"lyso_1.0001", 1, "lyso_1.0002"},  // a numeric extension wins over the body's number
        {"run3_data_000012.h5", 1, "run3_data_000013.h5"},
        {"series_0005_master.h5", 1, "series_0006_master.h5"},
        {"series_0005.hdf5", 1, "series_0006.hdf5"},
        {"plain", 1, "plain"},
        {"frame12", 3, "frame15"},
        {"noext.", 1, "noext."},
        {"a5b.cbf", 1, "a6b.cbf"},
    };
    for (const auto &c : cases) EXPECT_EQ(stepped(c.name, c.step), c.expect) << c.name << " step " << c.step;
}

TEST(PathsSeriesNames, LeavesEmptyNamesAndRefusesWhatDoesNotFit)
{
    // Passing the array itself lets the helper take its capacity from the type; the pointer form,
    // used for null below, needs it as a separate argument.
    char empty[8] = "";
    EXPECT_EQ(step_series_filename(empty, 1), 0);
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(step_series_filename(nullptr, 10, 1), 0);

    // 9 + 1 needs one more digit than the buffer holds: the name stays.
    char tight[8] = "x_9.img";
    EXPECT_EQ(step_series_filename(tight, 1), 0);
    EXPECT_STREQ(tight, "x_9.img");
    // "x_10.img" has 8 characters and a terminator, so 9 bytes are just enough; the 8-byte array
    // above is one short.
    char fits[9] = "x_9.img";
    EXPECT_EQ(step_series_filename(fits, 1), 1);
    EXPECT_STREQ(fits, "x_10.img");
}

// The first character is skipped without being checked and at least one digit must follow, which
// is why "12" counts and "5" does not. After the digits only a complete compression ending is
// accepted, with case: ".Z" passes, ".z" and ".gzip" fail.
TEST(PathsSeriesNames, NumericExtensions)
{
    struct Case {
        const char *text;
        int expect;
    } cases[] = {
        {".0001", 1}, {"12", 1},   {".0001.gz", 1}, {".0001.Z", 1},    {".0001.bz", 1}, {".0001.bz2", 1},
        {".5", 1},    {".img", 0}, {"5", 0},        {".0001.gzip", 0}, {".0001.z", 0},  {".0001.gz.", 0},
        {"", 0},      {".", 0},    {"..1", 0},      {".12a", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(is_numeric_extension(c.text), c.expect) << c.text;
    EXPECT_EQ(is_numeric_extension(nullptr), 0);
}

TEST(PathsSeriesNames, NumberStringsAndExtensionNumbers)
{
    // clang-format off
    struct Num { const char *digits; int step; const char *expect; } nums[] = {
        {"0009", 1, "0010"}, {"99", 1, "100"}, {"3", -5, "0"}, {"0003", -5, "0000"},
        {"", 4, ""}, {"abc", 1, "000"}, {"99999999999999999999", 1, "09223372036854775807"},
        // clang-format on
    };
    // Width is kept here too: "3" by -5 gives "0" and "0003" gives "0000". The twenty nines exceed
    // 64 bits, so the value stays at the largest signed 64-bit number, 19 digits long, and one
    // zero pads it to the original 20.
    for (const auto &c : nums)
        EXPECT_EQ(in_place(c.digits, [&](char *b) { step_number_string(b, 1024, c.step); }), c.expect) << c.digits;

    struct Last {
        const char *text;
        const char *expect;
    } lasts[] = {
        {"abc12def34", "34"}, {"x.12.bz2", "12"}, {"abc", ""},
        {".bz2", ""},         {"7", "7"},         {"a1.bz2x", "2"},  // ".bz2" counts only at the very end
    };
    for (const auto &c : lasts) {
        // The old text makes an empty result meaningful: the helper must write the terminator
        // itself when it finds no number.
        char out[32] = "junk";
        last_number_in_string(out, c.text);
        EXPECT_STREQ(out, c.expect) << c.text;
    }

    // The return value tells whether a number was found, even if it was held at zero: ".r12x" by
    // -20 gives ".r00x" and 1. Here ".h5.bz2" does step to ".h6.bz2"; keeping container endings
    // fixed is the job of step_series_filename.
    struct Ext {
        const char *ext;
        int step;
        int ret;
        const char *expect;
    } exts[] = {
        {".0001", 1, 1, ".0002"}, {".h5.bz2", 1, 1, ".h6.bz2"},     {".bz2", 1, 0, ".bz2"},
        {".img", 1, 0, ".img"},   {".0009.bz2", 1, 1, ".0010.bz2"}, {".r12x", -20, 1, ".r00x"},
    };
    for (const auto &c : exts) {
        char buf[32];
        snprintf(buf, sizeof buf, "%s", c.ext);
        EXPECT_EQ(step_extension_number(buf, c.step), c.ret) << c.ext;
        EXPECT_STREQ(buf, c.expect) << c.ext;
    }
}

// The number is the run of digits directly before the last extension, after a compression ending
// is dropped, and only its last four digits count: "x_123456.img" gives 3456. Since 0 is a valid
// frame, as in "a0.x", -1 stands for none.
TEST(PathsSeriesNames, FrameNumberOfName)
{
    // clang-format off
    struct Case { const char *name; int expect; } cases[] = {
        {"data_0012.img", 12}, {"run2_frame5.osc", 5}, {"x_123456.img", 3456},
        {"noext_0012", -1}, {"abc.img", -1}, {"", -1}, {"image.0001", -1},
        {"img_7.0001.gz", 1}, {"/d1.d/x.img", -1}, {".0012", -1}, {"a0.x", 0},
        // clang-format on
    };
    for (const auto &c : cases) EXPECT_EQ(frame_number_of_name(c.name), c.expect) << c.name;
    EXPECT_EQ(frame_number_of_name(nullptr), -1);
    // A long directory part does not hide the frame number.
    std::string longname = std::string(300, 'd') + "/frame_0042.img";
    // The 300-character folder would overflow or cut a short fixed copy of the whole path, losing
    // the digits at the end.
    EXPECT_EQ(frame_number_of_name(longname.c_str()), 42);
    // A folder's digits are no frame number of a name that has none.
    EXPECT_EQ(frame_number_of_name("/data/run_17/plain.img"), -1);
    EXPECT_EQ(frame_number_of_name("run_17/x_0003.cbf"), 3);
}

// The two directory helpers differ on purpose in these tables: for "x" path_dirname gives "." but
// dirname_in_place gives an empty string, and only the latter collapses repeated slashes. Both
// keep "/" for the root.
TEST(PathsFiles, Dirnames)
{
    // clang-format off
    struct Case { const char *path; const char *expect; } dirs[] = {
        {"a/b/x", "a/b"}, {"a//b", "a/"}, {"/x", "/"}, {"x", "."}, {"", "."}, {"/", "/"},
        // clang-format on
        {"/data/img/x.img", "/data/img"},
    };
    for (const auto &c : dirs) EXPECT_STREQ(path_dirname(c.path), c.expect) << c.path;
    EXPECT_STREQ(path_dirname(nullptr), ".");

    Case in_place_cases[] = {
        {"/data/img/x.img", "/data/img"},
        {"dir/", "dir"},
        {"x", ""},
        {"/", "/"},
        {"/x.img", "/"},
        {"//data///img//x.img", "/data/img"},
        {"/data/my run/x.img", "/data/my run"},  // blanks inside names stay
        {"/data/a b/c d/x y.img", "/data/a b/c d"},
        {"  /data/img/x.img \n", "/data/img"},  // white space around the whole path goes
        {"", ""},
    };
    for (const auto &c : in_place_cases) EXPECT_EQ(in_place(c.path, dirname_in_place), c.expect) << c.path;
    // There is no result to compare; the check is that the call returns.
    dirname_in_place(nullptr);
}

TEST(PathsFiles, BasenamesExtensionsAndSlashes)
{
    struct Case {
        const char *path;
        const char *expect;
    };
    Case bases[] = {
        {"/d/image.0001.gz", "image.0001.gz"}, {"image.img", "image.img"}, {"/d/", ""}, {"a/b/c", "c"}};
    for (const auto &c : bases) EXPECT_EQ(in_place(c.path, basename_in_place), c.expect) << c.path;

    // The cut is at the first dot of the last component, so "image.0001.gz" loses both endings and
    // ".hidden" leaves nothing. The dot in the folder "a.b" does not count.
    Case noext[] = {{"/d/image.0001.gz", "image"}, {"x", "x"}, {"/a.b/c", "c"}, {".hidden", ""}};
    for (const auto &c : noext) EXPECT_EQ(in_place(c.path, basename_no_ext), c.expect) << c.path;

    // clang-format off
    Case exts[] = {
        {"x.img.gz", "img"}, {"x.img.Z", "img"}, {"x.img.bz", "img"}, {"x.img.bz2", "img"},
        {"x.img", "img"}, {"dir.d/file", ""}, {"file", ""}, {"image.0001.gz", "0001"},
        {"x.gz", ""}, {".gz", "gz"}, {"x.vsk", "vsk"}, {"a/b.x", "x"},
        // a compression ending counts only at the end of the name
        {"x.gz_old/image.img", "img"}, {"x.gz_old/image", ""}, {"a.bz2x/b.cbf", "cbf"},
        {"x.img.gz.Z", "img"}, {"img.gz.Z", ""},
    };
    // clang-format on
    for (const auto &c : exts) EXPECT_EQ(in_place(c.path, file_extension), c.expect) << c.path;

    Case slashes[] = {{"a//b///c", "a/b/c"}, {"//", "/"}, {"/", "/"}, {"a", "a"}, {"a/", "a/"}};
    for (const auto &c : slashes) EXPECT_EQ(in_place(c.path, collapse_slashes), c.expect) << c.path;
}

TEST(PathsFiles, TildeExpansion)
{
    // Must come before the first expansion: "~" is taken from HOME, so the expected strings hold
    // on every machine. The guard lasts to the end of the test, and the small-buffer case below
    // relies on it too.
    HomeGuard home("/home/tester");
    struct Case {
        const char *path;
        const char *expect;
    } cases[] = {
        {"~", "/home/tester"},  {"~/", "/home/tester/"}, {"~/data/x.img", "/home/tester/data/x.img"},
        {"/abs/~x", "/abs/~x"}, {"rel", "rel"},          {"", ""},
    };
    for (const auto &c : cases) {
        char buf[256];
        snprintf(buf, sizeof buf, "%s", c.path);
        expand_tilde(buf);
        EXPECT_STREQ(buf, c.expect) << c.path;
    }

    // ~user from the password database, with a "/" after a bare name.
    const struct passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    // getpwuid returns static storage that a later password lookup may overwrite, so both strings
    // are copied before expand_tilde runs.
    std::string me = pw->pw_name, dir = pw->pw_dir;
    char buf[1024];
    snprintf(buf, sizeof buf, "~%s", me.c_str());
    // HOME still names /home/tester here, so a result with the database folder shows that a named
    // user does not go through HOME.
    EXPECT_EQ(expand_tilde(buf), 1);
    EXPECT_EQ(std::string(buf), dir + "/");
    snprintf(buf, sizeof buf, "~%s/frames/a.img", me.c_str());
    EXPECT_EQ(expand_tilde(buf), 1);
    EXPECT_EQ(std::string(buf), dir + "/frames/a.img");

    // Unknown user: message without newline, path unchanged.
    snprintf(buf, sizeof buf, "~no_such_user_vk/x");
    testing::internal::CaptureStderr();
    EXPECT_EQ(expand_tilde(buf), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown user: no_such_user_vk");
    EXPECT_STREQ(buf, "~no_such_user_vk/x");

    // An over-long user name is no user.
    std::string longuser = "~" + std::string(200, 'u');
    snprintf(buf, sizeof buf, "%s", longuser.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(expand_tilde(buf), 0);
    // The text is not compared, but the capture has to be ended before the next one can start.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(buf), longuser);

    // A result that does not fit the buffer leaves the path as it was.
    char small[12] = "~/abc";
    testing::internal::CaptureStderr();
    // The result "/home/tester/abc" needs 16 characters and a terminator, more than the 12 bytes
    // of the array.
    EXPECT_EQ(expand_tilde(small), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(small, "~/abc");
}

TEST(PathsFiles, TildeWithoutHomeUsesThePasswordDatabase)
{
    HomeGuard home(nullptr);
    const struct passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    char buf[1024] = "~/x";
    EXPECT_EQ(expand_tilde(buf), 1);
    EXPECT_EQ(std::string(buf), std::string(pw->pw_dir) + "/x");
}

TEST(PathsFiles, DirectoryTests)
{
    const scratch_dir folder("/tmp/vesk_paths_XXXXXX");
    ASSERT_TRUE(folder);
    std::string dir = folder.path();
    std::string file = dir + "/plain.img";
    // An empty file is enough, since only its being a non-directory matters.
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);

    EXPECT_EQ(is_directory(dir.c_str()), 1);
    EXPECT_EQ(is_directory(file.c_str()), 0);
    EXPECT_EQ(is_directory((dir + "/missing").c_str()), 0);
    EXPECT_EQ(is_directory(""), 0);
    EXPECT_EQ(is_directory(nullptr), 0);

    // The file list marks directories reached through links with "@" and
    // executables with "*"; both marks are removed in place.
    struct Case {
        std::string path;
        int expect;
        std::string after;
    } cases[] = {
        {dir, 1, dir},   {dir + "@", 1, dir},   {dir + "*", 1, dir}, {dir + "@*", 1, dir},
        {file, 0, file}, {file + "*", 0, file}, {"*", 0, "*"},       {"@", 0, "@"},
    };
    // The marks go whether or not the path is a directory: the plain file with "*" returns 0 yet
    // loses its mark. A lone "*" or "@" stays, because removing it would leave no name.
    for (const auto &c : cases) {
        char buf[1024];
        snprintf(buf, sizeof buf, "%s", c.path.c_str());
        EXPECT_EQ(is_directory_path(buf), c.expect) << c.path;
        EXPECT_EQ(std::string(buf), c.after) << c.path;
    }
    char empty[4] = "";
    EXPECT_EQ(is_directory_path(empty), 0);
    EXPECT_EQ(is_directory_path(nullptr, 10), 0);

    {
        // The inner braces limit the changed HOME to these checks. The expanded path is left in
        // the buffer, so the caller gets the real folder and not "~".
        HomeGuard home(dir.c_str());
        char buf[1024] = "~";
        EXPECT_EQ(is_directory_path(buf), 1);
        EXPECT_EQ(std::string(buf), dir);
        char buf2[1024] = "~/plain.img";
        EXPECT_EQ(is_directory_path(buf2), 0);
    }
}

TEST(PathsStrings, BlanksAndCase)
{
    struct Case {
        const char *text;
        const char *expect;
    };
    // Blanks inside the text go as well, unlike with the two trimming helpers below.
    Case strips[] = {{" a b\tc\n", "abc"}, {"\v\f\r", ""}, {"abc", "abc"}, {"", ""}};
    for (const auto &c : strips) EXPECT_EQ(in_place(c.text, strip_blanks), c.expect) << c.text;
    strip_blanks(nullptr);

    // The first character is never removed, so a string of blanks shrinks to one blank, and
    // leading blanks stay.
    Case trims[] = {{"abc  \t\n", "abc"}, {"  a b  ", "  a b"}, {"   ", " "}, {" ", " "}, {"", ""}, {"x", "x"}};
    for (const auto &c : trims) EXPECT_EQ(in_place(c.text, trim_trailing_blanks), c.expect) << c.text;
    testing::internal::CaptureStderr();
    trim_trailing_blanks(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: str=NULL\n");

    // All kinds of white space go at the front but only spaces at the end: in "12.5 \t" the final
    // tab stops the cut, so the space before it stays too.
    Case values[] = {{"  12.5 \t", "12.5 \t"}, {"  12.5   ", "12.5"}, {" \t \n", ""}, {"a b", "a b"}, {"", ""}};
    for (const auto &c : values) EXPECT_EQ(in_place(c.text, trim_value), c.expect) << c.text;
    trim_value(nullptr);

    EXPECT_EQ(is_blank_string(""), 1);
    EXPECT_EQ(is_blank_string(" \t\n\v\f\r"), 1);
    EXPECT_EQ(is_blank_string("  x "), 0);
    testing::internal::CaptureStderr();
    // Null is not blank although the empty string is; callers can't treat the two alike.
    EXPECT_EQ(is_blank_string(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: s1 = NULL.\n");

    char low[16];
    // The copy returns its destination, and the byte above ASCII must come through unchanged.
    EXPECT_EQ(lowercase_copy(low, "MiXeD_Case-9\xC4"), low);
    EXPECT_STREQ(low, "mixed_case-9\xC4");
    // Four bytes hold three letters and the terminator; the rest of the source is dropped.
    char tiny[4];
    lowercase_copy(tiny, "ABCDEF");
    EXPECT_STREQ(tiny, "abc");
}

TEST(PathsStrings, ReplaceIntoBuffer)
{
    struct Case {
        const char *src, *old, *repl, *expect;
        int ret;
    } cases[] = {
        {"lyso_1_0001.x", "lyso_1_0001", "lyso_1_0002", "lyso_1_0002.x", 1},
        {"aaaa", "aa", "b", "bb", 1},     // left to right, no overlaps
        {"aaa", "aa", "xaa", "xaaa", 1},  // the replacement is not searched again
        {"*courier-bold-*", "*courier", "*", "*-bold-*", 1},
        {"abc", "", "x", "abc", 1},  // empty old copies the source
        {"abc", "z", "y", "abc", 1},
        {"line1\nline2\n", "\n", " | ", "line1 | line2 | ", 1},
        {"", "a", "b", "", 1},
    };
    for (const auto &c : cases) {
        char out[64] = "junk";
        EXPECT_EQ(replace_into_buffer(c.src, c.old, c.repl, out), c.ret) << c.src;
        EXPECT_STREQ(out, c.expect) << c.src;
    }
    char small[6];
    // The full result "xyz.xyz.xyz" has 11 characters. The buffer keeps the first 5 with a
    // terminator, even in the middle of a replacement, and 0 reports the cut.
    EXPECT_EQ(replace_into_buffer("a.a.a", "a", "xyz", small), 0);
    EXPECT_STREQ(small, "xyz.x");
}

TEST(PathsStrings, HeaderLines)
{
    // The line splits at the first "=", the key loses all its blanks and the value ends at the
    // first ";". So "Title = a = b ;" gives "a = b", and text after the ";" on a second line is
    // ignored.
    struct Case {
        const char *line, *key, *value;
    } keyvals[] = {
        {"SIZE1 = 2048 ;", "SIZE1", "2048"},
        {"DETECTOR_SN=916;", "DETECTOR_SN", "916"},
        {" BEAM CENTER X = 105.5;\n", "BEAMCENTERX", "105.5"},
        {"HEADER_BYTES=  512;\nDIM=2;", "HEADER_BYTES", "512"},
        {"Title = a = b ;", "Title", "a = b"},
        {"NOEQUALS here", "NOEQUALShere", ""},
        {"EMPTY = ;", "EMPTY", ""},
        {"TAB =\t7\t;", "TAB", "7\t"},
        {"", "", ""},
    };
    for (const auto &c : keyvals) {
        char key[64] = "junk", value[64] = "junk";
        // A line without "=" still returns 0, with the whole text as key and an empty value, so
        // the return value does not show whether a pair was found.
        EXPECT_EQ(parse_header_keyval(c.line, key, value), 0) << c.line;
        EXPECT_STREQ(key, c.key) << c.line;
        EXPECT_STREQ(value, c.value) << c.line;
    }

    // The key ends at the first white space, so a leading blank gives an empty key. The value
    // stops at the newline, which keeps "next line" out of it.
    Case words[] = {
        {"PIXEL LENGTH 150 HEIGHT 150", "PIXEL", "LENGTH 150 HEIGHT 150"},
        {"WAVELENGTH\t 1.5418  \n", "WAVELENGTH", "1.5418"},
        {" LEADING blank", "", "LEADING blank"},
        {"ALONE", "ALONE", ""},
        {"KEY \nnext line", "KEY", ""},
        {"", "", ""},
    };
    for (const auto &c : words) {
        char key[64] = "junk", value[64] = "junk";
        EXPECT_EQ(parse_header_word(c.line, key, value), 0) << c.line;
        EXPECT_STREQ(key, c.key) << c.line;
        EXPECT_STREQ(value, c.value) << c.line;
    }

    char key[8] = "junk", value[8] = "junk";
    // Both outputs are emptied on a null line, so a caller that ignores the -1 does not read old
    // text.
    EXPECT_EQ(parse_header_keyval(nullptr, key, value), -1);
    EXPECT_STREQ(key, "");
    EXPECT_STREQ(value, "");
    EXPECT_EQ(parse_header_word(nullptr, key, value), -1);

    // Hostile lengths are cut to the caller's buffers.
    std::string longline = std::string(500, 'K') + "=" + std::string(500, 'v') + ";";
    EXPECT_EQ(parse_header_keyval(longline.c_str(), key, value), 0);
    EXPECT_STREQ(key, "KKKKKKK");
    EXPECT_STREQ(value, "vvvvvvv");
    // With no blank in the line, all 1002 characters belong to the key, of which 7 fit before the
    // terminator.
    EXPECT_EQ(parse_header_word(longline.c_str(), key, value), 0);
    EXPECT_EQ(strlen(key), 7u);
}

}  // namespace test_paths
