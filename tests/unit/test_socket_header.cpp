// The remote "print_header TEXT" command: the header lines holding TEXT go
// to standard error, never the header's first line (the "{" of an SMV file,
// or the first line of another format's header, which names no value).
#include <gtest/gtest.h>

#include "load_test_support.h"

#include "app/socket_commands.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/file_types.h"
#include "imagefiles/image_store.h"

#include <cstring>
#include <string>

namespace test_socket_header {

namespace {

std::string printed_for(const std::string &header, const char *text)
{
    const int saved_type = file_type;
    file_type = FT_SMV;
    snprintf(saved_header_text, sizeof saved_header_text, "%s", header.c_str());
    const std::string command = std::string("print_header ") + text + "\n";
    testing::internal::CaptureStderr();
    parse_input(command.c_str());
    const std::string out = testing::internal::GetCapturedStderr();
    saved_header_text[0] = '\0';
    file_type = saved_type;
    return out;
}

}  // namespace

TEST(SocketPrintHeader, PrintsTheLinesHoldingTheTextButNeverTheFirst)
{
    const std::string smv = "{\nHEADER_BYTES=  512;\nSIZE1=2463;\nSIZE2=2527;\nPIXEL_SIZE=0.172;\n}\n";
    struct row {
        const char *header;
        const char *text;
        const char *expect;
    } rows[] = {
        {smv.c_str(), "SIZE", "SIZE1=2463;\nSIZE2=2527;\nPIXEL_SIZE=0.172;\n"},
        {smv.c_str(), "PIXEL", "PIXEL_SIZE=0.172;\n"},
        {smv.c_str(), "{", ""},
        {smv.c_str(), "NOT_THERE", ""},
        // The first line is skipped even when it holds the text.
        {"SIZE first line\nSIZE1=10;\n", "SIZE", "SIZE1=10;\n"},
        {"WAVELENGTH=1.0\r\nDISTANCE=100\r\nWAVELENGTH=0.98\r\n", "WAVELENGTH", "WAVELENGTH=0.98\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.text) + " in " + r.header);
        EXPECT_EQ(printed_for(r.header, r.text), r.expect);
    }
}

// A header holds what its writer put there: bytes that would set the
// terminal's title and clear its screen reach it escaped, as every message
// says them; the header's own line ends (LF, a CBF's CR LF) stay.
TEST(SocketPrintHeader, ControlCharactersOfTheHeaderEscapedItsLineEndsKept)
{
    struct row {
        const char *title;
        std::string header;
        const char *text;  // "": the whole header
        std::string expect;
    } rows[] = {
        {"the whole header", "{\nDETECTOR_SN=\x1b]0;pwned\x07\x1b[2J;\nOPERATOR=M\xc3\xbcller\xff;\n}\n", "",
         "{\nDETECTOR_SN=\\x1b]0;pwned\\x07\\x1b[2J;\nOPERATOR=M\xc3\xbcller\\xff;\n}\n\n"},
        {"its lines holding a text", "{\nDETECTOR_SN=\x1b]0;pwned\x07\x1b[2J;\nSN2=\x9b;\n}\n", "SN",
         "DETECTOR_SN=\\x1b]0;pwned\\x07\\x1b[2J;\nSN2=\\x9b;\n"},
        {"a name in UTF-8 as its characters", "{\nOPERATOR=M\xc3\xbcller;\n}\n", "OPERATOR",
         "OPERATOR=M\xc3\xbcller;\n"},
        {"CR LF line ends", "###CBF: VERSION 1.5\r\n# Detector: \x1b[31mred\r\n", "",
         "###CBF: VERSION 1.5\r\n# Detector: \\x1b[31mred\r\n\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.title);
        EXPECT_EQ(printed_for(r.header, r.text), r.expect);
    }
}

// The header the loader prints with -printheader, and its name.
TEST(SocketPrintHeader, TheHeaderOfAFileJustReadPrintedEscaped)
{
    const int saved_type = file_type;
    file_type = FT_SMV;
    snprintf(header_text, sizeof header_text, "%s", "{\nDETECTOR_SN=\x1b]0;pwned\x07\x1b[2J;\n}\n");
    last_header_name[0] = '\0';
    testing::internal::CaptureStderr();
    print_read_header("frame\x1b[2J.img");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Begin Header for frame\\x1b[2J.img\n{\nDETECTOR_SN=\\x1b]0;pwned\\x07\\x1b[2J;\n}\n\n"
              "End Header for frame\\x1b[2J.img\n");
    header_text[0] = '\0';
    last_header_name[0] = '\0';
    file_type = saved_type;
}

// The header printed is that of the image on screen: a file that cannot be
// read (seven bytes of garbage, or an SMV frame cut short) leaves it, and the
// next image read whole replaces it.
TEST(SocketPrintHeader, AFailedLoadKeepsTheHeaderOfTheImageOnScreen)
{
    loadtest::scratch_dir dir;
    const std::string good = dir.file("good.img"), other = dir.file("other.img");
    ASSERT_TRUE(write_smv_frame(good, 64, 48, "PIXEL_SIZE=0.1;\n", [](int x, int y) { return x + y; }));
    ASSERT_TRUE(write_smv_frame(other, 32, 40, "PIXEL_SIZE=0.1;\n", [](int x, int y) { return x * y; }));
    loadtest::write_bytes(dir.file("bad.img"), "garbage", 7);
    std::vector<unsigned char> cut = loadtest::read_bytes(other);
    cut.resize(512 + 32 * 40);
    loadtest::write_bytes(dir.file("cut.img"), cut.data(), cut.size());

    loadtest::reset_load_state();
    auto run = [](const std::string &line) {
        testing::internal::CaptureStderr();
        parse_input((line + "\n").c_str());
        return testing::internal::GetCapturedStderr();
    };
    run("load_image " + good);
    const std::string size_lines = "SIZE1=64;\nSIZE2=48;\nPIXEL_SIZE=0.1;\n";
    ASSERT_EQ(run("print_header SIZE"), size_lines);
    const std::string whole = run("print_header");
    ASSERT_NE(whole.find("SIZE1=64;"), std::string::npos) << whole;
    for (const char *failing : {"bad.img", "cut.img"}) {
        SCOPED_TRACE(failing);
        run("load_image " + dir.file(failing));
        EXPECT_EQ(std::string(image_file_name), good);
        EXPECT_EQ(run("print_header SIZE"), size_lines);
        EXPECT_EQ(run("print_header"), whole);
    }
    run("load_image " + other);
    EXPECT_EQ(run("print_header SIZE"), "SIZE1=32;\nSIZE2=40;\nPIXEL_SIZE=0.1;\n");
}

}  // namespace test_socket_header
