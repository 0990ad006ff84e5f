// Opening image files (plain and through decompression commands) and
// deciding their type.
#include "common/file_types.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagefiles/image_file.h"

#include <gtest/gtest.h>

#include "file_contents.h"

#include "generated_fixtures.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace test_file_detection {

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;

// A fresh, empty directory of the build tree for one test.
std::string fresh_dir(const std::string &test)
{
    fs::path dir = fs::path(VESK_BINARY_DIR) / "test-data" / test;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

void write_file(const std::string &path, const bytes &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(content.data()), std::streamsize(content.size()));
}

bytes read_file(const std::string &path) { return file_contents<unsigned char>(path); }

// Runs argv without a shell, stdin and stdout redirected to files when given.
// Returns the exit status, or -1 when it could not run.
int run_program(const std::vector<std::string> &args, const std::string &in = "", const std::string &out = "")
{
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!in.empty()) posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    if (!out.empty())
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The compressor that makes files for a name's decompression command.
std::vector<std::string> compressor_for(const std::string &name)
{
    auto ends = [&](const char *s) {
        size_t n = strlen(s);
        return name.size() >= n && name.compare(name.size() - n, n, s) == 0;
    };
    if (ends(".Z")) return {"compress", "-c", "-f"};
    if (ends(".gz")) return {"gzip", "-c"};
    if (ends(".xz")) return {"xz", "-c"};
    if (ends(".bz") || ends(".bz2")) return {"bzip2", "-c"};
    if (ends(".lz4")) return {"lz4", "-c"};
    return {};
}

// Writes content to path, compressed when the name asks for it.
void write_image(const std::string &path, const bytes &content)
{
    std::vector<std::string> tool = compressor_for(path);
    if (tool.empty()) {
        write_file(path, content);
        return;
    }
    std::string plain = path + ".plain";
    write_file(plain, content);
    ASSERT_EQ(run_program(tool, plain, path), 0) << tool[0] << " " << path;
    fs::remove(plain);
}

// Collects what is written on standard error between start and stop.
struct stderr_capture {
    int saved = -1;
    std::string path;
    explicit stderr_capture(const std::string &dir) : path(dir + "/stderr.txt")
    {
        fflush(stderr);
        saved = dup(2);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        close(fd);
    }
    std::string stop()
    {
        fflush(stderr);
        if (saved >= 0) {
            dup2(saved, 2);
            close(saved);
            saved = -1;
        }
        bytes b = read_file(path);
        return std::string(b.begin(), b.end());
    }
    ~stderr_capture() { stop(); }
};

void reset_detection_options() { reset_startup_values(); }

bool child_reaped(pid_t pid)
{
    errno = 0;
    return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Hand-made heads.
bytes padded(const std::string &text, size_t size = 512)
{
    bytes b(text.begin(), text.end());
    b.resize(size > b.size() ? size : b.size(), 0);
    return b;
}

bytes le_word(uint32_t v)
{
    bytes b(512, 0);
    for (int i = 0; i < 4; i++) b[size_t(i)] = uint8_t(v >> (8 * i));
    return b;
}

bytes be_word(uint32_t v)
{
    bytes b(512, 0);
    for (int i = 0; i < 4; i++) b[size_t(3 - i)] = uint8_t(v >> (8 * i));
    return b;
}

bytes with_prefix(std::initializer_list<unsigned char> prefix, size_t size = 512)
{
    bytes b(prefix);
    b.resize(size, 0);
    return b;
}

}  // namespace

// One table: (name, first bytes, options) -> result, type code and message.
// A failed detection leaves file_type UNKNOWN (code 6), the code the reader
// dispatch refuses.
TEST(FileDetection, TableOfNamesHeadsAndOptions)
{
    std::string dir = fresh_dir("detection-table");
    const std::string fixtures = generated::fixtures("detection");
    auto fixture = [&](const char *name) { return read_file(fixtures + "/" + name); };

    const bytes tiny = padded("sixteen bytes...", 16);
    const bytes zeros(512, 0);
    const bytes edf = fixture("image.edf");
    const bytes tif = fixture("image.tif");
    const bytes pilatus = fixture("pilatus.cbf");
    const bytes cbf = fixture("fabio.cbf");
    const bytes hdf4 = with_prefix({0x0E, 0x03, 0x13, 0x01});
    const bytes big_tiff = with_prefix({'M', 'M', 0x00, 0x2A});
    const std::string far_key = "###_CRYSTALLOGRAPHIC_BINARY_FILE: v1\r\n_array_data.header_convention"
                                "             PILATUS_1.2\r\n";

    const char *recog_cbf = "Recognized CBF format data.\n";
    const char *recog_minicbf = "Recognized MINICBF format data.\n";
    const char *recog_hdf5 = "Recognized HDF5 format data.\n";
    const char *hdf4_note = "Looks like HDF4 format data. Vesk can not read HDF4.\n";
    const char *warn_long = "Warning: vesk compiled for 32-bit data. 64 bit data may need -iscale.\n";
    const char *read_error = "read error";  // the message carries the path; see below

    struct row {
        const char *name;
        bytes head;
        std::function<void()> options;
        int result;
        int code;
        std::string message;
    };
    auto none = [] {};
    // clang-format off
    const std::vector<row> rows = {
        // Raw-data options decide before anything is read, so a short file will do.
        {"raw.bin", tiny, [] { raw_int = 1; }, 1, FT_BINARY_SIGNED_INT, ""},
        {"raw.bin", tiny, [] { raw_long = 1; }, 1, FT_BINARY_SIGNED_LONG, warn_long},
        {"raw.bin", tiny, [] { raw_long = 1; pixel_iscale = 0.5; }, 1, FT_BINARY_SIGNED_LONG, ""},
        {"raw.bin", tiny, [] { raw_long = 1; pixel_offset = 10; }, 1, FT_BINARY_SIGNED_LONG, ""},
        {"raw.bin", tiny, [] { raw_unsigned_short = 1; }, 1, FT_BINARY_UNSIGNED_SHORT, ""},
        {"raw.bin", tiny, [] { raw_unsigned_char = 1; }, 1, FT_BINARY_UNSIGNED_CHAR, ""},
        {"raw.bin", tiny, [] { raw_signed_char = 1; }, 1, FT_BINARY_SIGNED_CHAR, ""},
        {"raw.bin", tiny, [] { raw_signed_short = 1; }, 1, FT_BINARY_SIGNED_SHORT, ""},
        {"raw.bin", tiny, [] { raw_float = 1; }, 1, FT_BINARY_FLOAT, ""},
        {"raw.bin", tiny, [] { raw_double = 1; }, 1, FT_BINARY_DOUBLE, ""},
        {"raw.bin", tiny, [] { raw_unsigned_int = 1; }, 1, FT_BINARY_UNSIGNED_INT, ""},
        {"image.edf", edf, [] { raw_float = 1; }, 1, FT_BINARY_FLOAT, ""},
        {"frame.pck", tiny, none, 1, FT_BINARY_SIGNED_SHORT, ""},
        {"FRAME.PCK", tiny, none, 1, FT_BINARY_SIGNED_SHORT, ""},
        // Too short for the head: a read error, also for a name that is only ".pck".
        {"short.img", tiny, none, -1, FT_UNKNOWN, read_error},
        {".pck", tiny, none, -1, FT_UNKNOWN, read_error},
        {"empty.img", {}, none, -1, FT_UNKNOWN, read_error},
        // SMV needs "{" first.
        {"smv.img", fixture("smv.img"), none, 1, FT_SMV, ""},
        {"nosmv.img", padded(" {\nHEADER_BYTES=  512;\n}"), none, -1, FT_UNKNOWN, ""},
        // CBF and mini-CBF by content.
        {"fabio.img", cbf, none, 1, FT_CBF, recog_cbf},
        {"pilatus.cbf", pilatus, none, 1, FT_MINICBF, recog_minicbf},
        {"sls.cbf", fixture("sls.cbf"), none, 1, FT_MINICBF, recog_minicbf},
        {"pilatus.cbf", pilatus, [] { no_own_cbf_reader = 1; }, 1, FT_CBF, recog_cbf},
        {"pilatus.cbf", pilatus, [] { slow_cbf = 1; }, 1, FT_CBF, recog_cbf},
        {"fabio.cbf", cbf, [] { force_minicbf = 1; }, 1, FT_MINICBF, ""},
        {"far.img", padded(far_key), none, 1, FT_CBF, recog_cbf},
        // CBF by name, only for names longer than ".cbf".
        {"zeros.cbf", zeros, none, 1, FT_CBF, "Recognized CBF file extension.\n"},
        {"ZEROS.CBF", zeros, none, 1, FT_CBF, "Recognized CBF file extension.\n"},
        {".cbf", le_word(1200), none, 1, FT_MAR, ""},
        {"zeros.img", zeros, [] { force_minicbf = 1; }, 1, FT_MINICBF, ""},
        // HDF5; HDF4 is only noted.
        {"image.h5", fixture("image.h5"), none, 1, FT_HDF5, recog_hdf5},
        {"old.hdf", hdf4, none, -1, FT_UNKNOWN, hdf4_note},
        {"old.hdf", hdf4, [] { force_edf = 1; }, 1, FT_EDF, hdf4_note},
        // R-AXIS.
        {"r2.img", padded("R-AXIS2   "), none, 1, FT_RAXIS2, "Recognized R-AXIS2 format data.\n"},
        {"r4.img", padded("R-AXIS4   "), none, 1, FT_RAXIS4, "Recognized R-AXIS4 format data.\n"},
        {"r4.img", padded("RAXIS4    "), none, 1, FT_RAXIS4, "Recognized R-AXIS4 format data.\n"},
        {"r4.img", padded("RAXIS     "), none, 1, FT_RAXIS4, "Recognized R-AXIS4 format data.\n"},
        // marccd and TIFF: force, name, little-endian TIFF bytes, .mccd names.
        {"zeros.img", zeros, [] { force_marccd = 1; }, 1, FT_MARCCD, ""},
        {"image.tif", tif, none, 1, FT_TIFF, ""},
        {"image.TIFF", tif, none, 1, FT_TIFF, ""},
        {"be.img", big_tiff, [] { force_tiff = 1; }, 1, FT_TIFF, ""},
        {"image.dat", tif, none, 1, FT_MARCCD, ""},
        {"image.edf", tif, none, 1, FT_MARCCD, ""},
        {"frame.mccd", fixture("frame.mccd"), none, 1, FT_MARCCD, ""},
        {"be.mccd", big_tiff, none, 1, FT_MARCCD, ""},
        {"be.mccd.bz2", big_tiff, none, 1, FT_MARCCD, ""},
        {"be.mccd.lz4", big_tiff, none, 1, FT_MARCCD, ""},
        // Forced formats.
        {"zeros.img", zeros, [] { force_edf = 1; }, 1, FT_EDF, ""},
        {"zeros.img", zeros, [] { force_bruker = 1; }, 1, FT_BRUKER, ""},
        {"zeros.img", zeros, [] { force_numpy = 1; }, 1, FT_NUMPY, ""},
        {"zeros.img", zeros, [] { force_mrc = 1; }, 1, FT_MRC, ""},
        // Type suffixes, bare and behind every compression ending.
        {"image.edf", edf, none, 1, FT_EDF, ""},
        {"IMAGE.EDF", edf, none, 1, FT_EDF, ""},
        {"image.edf.gz", edf, none, 1, FT_EDF, ""},
        {"image.edf.xz", edf, none, 1, FT_EDF, ""},
        {"image.edf.lz4", edf, none, 1, FT_EDF, ""},
        {"image.edf.Z", edf, none, 1, FT_EDF, ""},
        {"image.edf_old", edf, none, -1, FT_UNKNOWN, ""},
        {"image.sfrm", fixture("image.sfrm"), none, 1, FT_BRUKER, ""},
        {"image.sfrm.bz2", fixture("image.sfrm"), none, 1, FT_BRUKER, ""},
        {"image.sfrm.bz", fixture("image.sfrm"), none, 1, FT_BRUKER, ""},
        {"image.npy", fixture("image.npy"), none, 1, FT_NUMPY, ""},
        {"image.npy.xz", fixture("image.npy"), none, 1, FT_NUMPY, ""},
        {"image.mrc", fixture("image.mrc"), none, 1, FT_MRC, ""},
        {"stack.mrcs", fixture("image.mrc"), none, 1, FT_MRC, ""},
        {"stack.mrcs.lz4", fixture("image.mrc"), none, 1, FT_MRC, ""},
        {"image.npy", zeros, none, 1, FT_NUMPY, ""},
        // MAR: first word 1..20000 in either byte order.
        {"image.mar2300", fixture("image.mar2300"), none, 1, FT_MAR, ""},
        {"image.mar2300.gz", fixture("image.mar2300"), none, 1, FT_MAR, ""},
        {"plate.image", le_word(1200), none, 1, FT_MAR, ""},
        {"plate.image", be_word(1200), none, 1, FT_MAR, ""},
        {"plate.image", le_word(1), none, 1, FT_MAR, ""},
        {"plate.image", le_word(20000), none, 1, FT_MAR, ""},
        {"plate.image", be_word(20000), none, 1, FT_MAR, ""},
        {"plate.image", le_word(20001), none, -1, FT_UNKNOWN, ""},
        {"plate.image", be_word(20001), none, -1, FT_UNKNOWN, ""},
        {"plate.image", le_word(0xFFFFFFFFu), none, -1, FT_UNKNOWN, ""},
        {"zeros.img", zeros, none, -1, FT_UNKNOWN, ""},
    };
    // clang-format on

    // Each case runs in its own directory with the name as given, since the
    // name's own length matters (".cbf" alone is no CBF name).
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::set<int> codes_seen;
    int index = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(index) + ": " + r.name);
        std::string case_dir = dir + "/" + std::to_string(index++);
        fs::create_directories(case_dir);
        write_image(case_dir + "/" + r.name, r.head);
        ASSERT_EQ(chdir(case_dir.c_str()), 0);
        const std::string path = r.name;

        reset_detection_options();
        r.options();
        image_file f;
        ASSERT_EQ(open_image_file(path.c_str(), &f), 1) << strerror(errno);
        EXPECT_EQ(f.kind, decompression_command(path.c_str()) ? 2 : 1);

        std::string message;
        int result;
        {
            stderr_capture capture(case_dir);
            result = detect_file_type(path.c_str(), &f);
            message = capture.stop();
        }
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(file_type, r.code) << file_type_name(file_type) << " instead of " << file_type_name(r.code);
        if (r.message == read_error)
            EXPECT_EQ(message, "vesk: read error on  " + path + "\n");
        else
            EXPECT_EQ(message, r.message);
        EXPECT_EQ(raw_packed, strcasecmp(r.name, "frame.pck") == 0 ? 1 : 0);

        if (result == 1) {
            // Detection either read nothing or the 512-byte head; either way a
            // reader gets the whole file from its start.
            bool decided_without_reading = r.code == FT_BINARY_SIGNED_INT || r.code == FT_BINARY_SIGNED_LONG ||
                                           r.code == FT_BINARY_UNSIGNED_SHORT ||
                                           r.code == FT_BINARY_UNSIGNED_CHAR || r.code == FT_BINARY_SIGNED_CHAR ||
                                           r.code == FT_BINARY_SIGNED_SHORT || r.code == FT_BINARY_FLOAT ||
                                           r.code == FT_BINARY_DOUBLE || r.code == FT_BINARY_UNSIGNED_INT;
            EXPECT_EQ(f.head_len, decided_without_reading ? 0u : IMAGE_HEAD_SIZE);
            EXPECT_EQ(f.head[f.head_len], 0);
            bytes content(r.head.size() + 16);
            EXPECT_EQ(image_file_read(&f, content.data(), content.size()), r.head.size());
            content.resize(r.head.size());
            EXPECT_TRUE(content == r.head);
        }
        pid_t child = f.child;
        close_image_file(path.c_str(), &f);
        EXPECT_EQ(f.file, nullptr);
        if (child > 0) {
            EXPECT_TRUE(child_reaped(child));
        }
        codes_seen.insert(file_type);
        ASSERT_EQ(chdir(cwd), 0);
    }
    reset_detection_options();
    for (int code = 0; code < FT_COUNT; code++)
        EXPECT_TRUE(codes_seen.count(code)) << "code " << code << " (" << file_type_name(code) << ") not reached";
}

// Every decompression command, chosen only by a suffix at the very end of
// the name; the reader gets the decompressed bytes and the command is reaped.
TEST(FileOpening, DecompressesBySuffixAndReapsTheCommand)
{
    std::string dir = fresh_dir("opening-compressed");
    bytes content(3000);
    for (size_t i = 0; i < content.size(); i++) content[i] = uint8_t((i * 7 + i / 256) & 0xFF);

    struct row {
        const char *name;
        const char *command;
    };
    // clang-format off
    const row rows[] = {
        {"frame.Z", "zcat"},   {"frame.gz", "gunzip"},   {"frame.xz", "xzcat"},
        {"frame.bz", "bunzip2"}, {"frame.bz2", "bunzip2"}, {"frame.lz4", "lz4"},
        {"frame.img.gz", "gunzip"}, {"old.gz_dir/frame.gz", "gunzip"}, {"a.xz.b/frame.img.xz", "xzcat"},
        // Opened as they are: the suffix is not at the end, or not in its case.
        {"frame.GZ", nullptr}, {"frame.gz_old", nullptr}, {"frame.gz.old", nullptr},
        {"frame.bz2x", nullptr}, {"old.gz_dir/frame.img", nullptr}, {"old.xz/frame.img", nullptr},
    };
    // clang-format on
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string path = dir + "/" + r.name;
        fs::create_directories(fs::path(path).parent_path());
        if (r.command)
            write_image(path, content);
        else
            write_file(path, content);

        const char *command = decompression_command(path.c_str());
        EXPECT_STREQ(command ? command : "(plain)", r.command ? r.command : "(plain)");
        image_file f;
        ASSERT_EQ(open_image_file(path.c_str(), &f), 1);
        EXPECT_EQ(f.kind, r.command ? 2 : 1);
        EXPECT_EQ(f.child > 0, r.command != nullptr);
        EXPECT_EQ(f.head_len, 0u);

        // In uneven pieces, to cross the buffer boundaries of the pipe.
        bytes got(content.size());
        size_t done = 0;
        for (size_t piece = 1; done < got.size(); piece = piece * 3 + 1) {
            size_t n = std::min(piece, got.size() - done);
            ASSERT_EQ(image_file_read(&f, got.data() + done, n), n);
            done += n;
        }
        EXPECT_TRUE(got == content);
        unsigned char extra;
        EXPECT_EQ(image_file_read(&f, &extra, 1), 0u);

        pid_t child = f.child;
        close_image_file(path.c_str(), &f);
        EXPECT_EQ(f.file, nullptr);
        EXPECT_EQ(f.child, -1);
        if (child > 0) {
            EXPECT_TRUE(child_reaped(child));
        }
        close_image_file(path.c_str(), &f);  // a second close does nothing
    }
}

// A reader that stops early: closing must not wait for the command to write
// everything (its output is far larger than a pipe holds).
TEST(FileOpening, EarlyCloseOfALargeStreamDoesNotHang)
{
    std::string dir = fresh_dir("opening-early-close");
    std::string path = dir + "/large.raw.gz";
    write_image(path, bytes(8 << 20, 0x5A));
    image_file f;
    ASSERT_EQ(open_image_file(path.c_str(), &f), 1);
    ASSERT_EQ(detect_file_type(path.c_str(), &f), -1);  // 0x5A5A5A5A is no MAR word
    unsigned char buf[1000];
    ASSERT_EQ(image_file_read(&f, buf, sizeof buf), sizeof buf);
    EXPECT_EQ(buf[999], 0x5A);
    pid_t child = f.child;
    close_image_file(path.c_str(), &f);
    EXPECT_TRUE(child_reaped(child));
}

TEST(FileOpening, FailuresAndClosingRules)
{
    std::string dir = fresh_dir("opening-failures");
    image_file f;

    // A plain file that does not exist: -1 with the system's reason.
    errno = 0;
    EXPECT_EQ(open_image_file((dir + "/missing.img").c_str(), &f), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(f.file, nullptr);

    // A compressed file that does not exist: the file is opened before the
    // command starts (the command reads it on its standard input), so the
    // system's reason comes at once and no command is left behind.
    std::string missing = dir + "/missing.img.gz";
    errno = 0;
    EXPECT_EQ(open_image_file(missing.c_str(), &f), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(f.file, nullptr);
    EXPECT_EQ(f.child, -1);

    // A command that cannot be started: -1 with the system's reason.
    std::string gz = dir + "/frame.gz";
    write_image(gz, bytes(600, 1));
    std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir + "/no-such-bin").c_str(), 1);
    errno = 0;
    int result = open_image_file(gz.c_str(), &f);
    int err = errno;
    setenv("PATH", saved_path.c_str(), 1);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(f.file, nullptr);

    // A reader that took the stream over and closed it: closing still reaps
    // the command.
    ASSERT_EQ(open_image_file(gz.c_str(), &f), 1);
    pid_t child = f.child;
    fclose(f.file);
    f.file = nullptr;
    close_image_file(gz.c_str(), &f);
    EXPECT_TRUE(child_reaped(child));

    // A record of no known kind is reported and its stream closed.
    image_file odd;
    odd.kind = 7;
    odd.file = fopen(gz.c_str(), "rb");
    ASSERT_NE(odd.file, nullptr);
    {
        stderr_capture capture(dir);
        close_image_file("odd.img", &odd);
        EXPECT_EQ(capture.stop(), "error: unknown file type: 7 (odd.img)\n");
    }
    EXPECT_EQ(odd.file, nullptr);
}

// Names that a shell would act on are only ever file names: each is read
// through its decompression command and nothing else happens.
TEST(FileOpening, HostileNamesReachNoShell)
{
    std::string dir = fresh_dir("opening-hostile");
    char before[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);

    const char *names[] = {
        "-rf.gz",
        "--help.bz2",
        "-d.lz4",
        "it's.gz",
        "say \"hi\".xz",
        "$(touch pwned).gz",
        "`touch pwned2`.bz2",
        "x; touch pwned3; y.Z",
        "a' ; touch pwned4 ; '.lz4",
        "two  spaces and\ttab.gz",
        "a|b&c>d<e*?.xz",
        "$HOME.gz",
    };
    bytes content(1500);
    for (size_t i = 0; i < content.size(); i++) content[i] = uint8_t(i % 251);

    std::set<std::string> expected_files;
    for (const char *name : names) {
        SCOPED_TRACE(name);
        // Relative names (the leading "-" case needs it) and absolute ones.
        write_image(dir + "/" + name, content);
        expected_files.insert(name);
        for (const std::string &path : {std::string(name), dir + "/" + name}) {
            image_file f;
            ASSERT_EQ(open_image_file(path.c_str(), &f), 1);
            EXPECT_EQ(f.kind, 2);
            bytes got(content.size() + 1);
            EXPECT_EQ(image_file_read(&f, got.data(), got.size()), content.size());
            got.resize(content.size());
            EXPECT_TRUE(got == content);
            pid_t child = f.child;
            close_image_file(path.c_str(), &f);
            EXPECT_TRUE(child_reaped(child));
        }
    }

    char after[PATH_MAX];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_EQ(std::string(after), dir);
    ASSERT_EQ(chdir(before), 0);

    // Nothing but the files written here, each unchanged; no "pwned*" in the
    // working directory, here or beside the build tree.
    std::set<std::string> found;
    for (const auto &e : fs::directory_iterator(dir)) found.insert(e.path().filename().string());
    EXPECT_EQ(found, expected_files);
    for (const char *name : names) EXPECT_TRUE(fs::exists(fs::path(dir) / name));
    for (const char *p : {"pwned", "pwned2", "pwned3", "pwned4"}) {
        EXPECT_FALSE(fs::exists(fs::path(dir) / p)) << p;
        EXPECT_FALSE(fs::exists(fs::path(before) / p)) << p;
        EXPECT_FALSE(fs::exists(fs::path(VESK_BINARY_DIR) / p)) << p;
    }
}

}  // namespace test_file_detection
