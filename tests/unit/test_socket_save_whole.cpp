// The remote "save_image" as beamline software uses it: the viewer sends no
// answer, so a script takes the file's appearance as the sign that the save
// is done. A watcher that looks for the name every millisecond must find the
// file whole the first time it sees it (a 32-bit TIFF of a 2463 x 2527
// frame, the picture as JPEG and as TIFF), and what it read then decodes
// (PIL) to the frame's own numbers; an existing name, a link among them, is
// refused and kept byte for byte; a write that fails leaves neither the name
// nor a temporary file behind. Every wait is bounded by a deadline scaled by
// VESK_TEST_TIMEOUT_FACTOR.
#include "load_test_support.h"
#include "socket_client.h"
#include "viewer_session.h"

#include "common/modes.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test_socket_save_whole {

namespace {

constexpr int FRAME_W = 2463, FRAME_H = 2527;
// The frame's value at (x, y), as written; the oracle below computes the same.
int frame_value(int x, int y) { return (7 * x + 13 * y) % 50000 + 1; }

// Looks for the name every millisecond from another thread and reads the
// file the first time it opens: what a script polling for it would get.
struct first_sight {
    std::string path;
    std::atomic<bool> stop{false}, seen{false};
    long long size_when_opened = -1;
    std::string bytes;
    std::thread watcher;

    explicit first_sight(const std::string &p) : path(p)
    {
        watcher = std::thread([this] {
            const struct timespec millisecond = {0, 1000000};
            while (!stop.load()) {
                const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) {
                    struct stat st;
                    if (fstat(fd, &st) == 0) size_when_opened = st.st_size;
                    char buffer[1 << 16];
                    ssize_t n;
                    while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, size_t(n));
                    close(fd);
                    seen.store(true);
                    return;
                }
                nanosleep(&millisecond, nullptr);
            }
        });
    }
    ~first_sight() { finish(); }
    void finish()
    {
        stop.store(true);
        if (watcher.joinable()) watcher.join();
    }
};

std::string file_text(const std::string &path)
{
    const std::vector<unsigned char> b = loadtest::read_bytes(path);
    return std::string(b.begin(), b.end());
}

// The names in the folder that begin with the prefix.
std::vector<std::string> names_beginning(const std::string &folder, const std::string &prefix)
{
    std::vector<std::string> out;
    DIR *d = opendir(folder.c_str());
    if (!d) return out;
    while (const dirent *e = readdir(d))
        if (std::string(e->d_name).rfind(prefix, 0) == 0) out.push_back(e->d_name);
    closedir(d);
    return out;
}

// The standard output of a command, and whether it ended with status 0.
bool run_oracle(const std::string &command, std::string *out)
{
    FILE *p = popen(command.c_str(), "r");
    if (!p) return false;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out->append(buffer, n);
    return pclose(p) == 0;
}

// PIL decodes each file first seen: the 32-bit TIFF holds the frame's own
// numbers (numpy), the pictures the frame's shape, and not one colour.
const char *const ORACLE = R"(
import sys
import numpy as np
from PIL import Image
values, pictures = sys.argv[1], sys.argv[2:]
y, x = np.mgrid[0:2527, 0:2463]
want = (7 * x + 13 * y) % 50000 + 1
with Image.open(values) as im:
    got = np.array(im)
if got.shape != want.shape or not np.array_equal(got.astype(np.int64), want):
    print("%s: %s %s, not the values written" % (values, im.mode, got.shape))
    sys.exit(1)
for p in pictures:
    with Image.open(p) as im:
        im.load()
        w, h = im.size
        colours = len(set(im.convert("RGB").getdata()))
    if abs(w / h - 2463 / 2527) > 0.01 or colours < 8:
        print("%s: %dx%d with %d colours, not the picture of the frame" % (p, w, h, colours))
        sys.exit(1)
print("decoded")
)";

TEST(SocketSaveWhole, FilesAppearWholeAndNeverOverAName)
{
    loadtest::scratch_dir dir;
    const std::string frame = dir.file("frame.img");
    ASSERT_TRUE(write_smv_frame(frame, FRAME_W, FRAME_H, "PIXEL_SIZE=0.172;\n", frame_value));
    xvfb_server x;
    std::string why;
    ASSERT_TRUE(x.start(&why, 1280, 1024, VIEWER_FONT_PATH, 24)) << why;
    const int port = free_port();
    ASSERT_GT(port, 0);

    struct output {
        const char *name;
        int format;  // the Save window's format: TIFF with -tiff32 saves the values
    };
    const std::vector<output> outputs = {
        {"values.tif", SAVE_TIFF}, {"picture.jpg", SAVE_JPEG}, {"picture.tif", SAVE_JPEG}};
    const std::string kept_name = dir.file("values.tif");
    const std::string link_name = dir.file("link.tif"), link_target = dir.file("elsewhere.tif");
    const std::string failing = dir.file("cut.tif");
    const viewer_result r = run_viewer(
        x, {"-socket", std::to_string(port), "-tiff32", frame},
        [&](viewer_driver &v) {
            socket_client c;
            v.check(c.open(port), "no connection to the viewer's socket");
            if (!v.failures.empty()) return;
            // A stride sent behind a command shows that the command has run.
            int stride = 1;
            auto run = [&](const std::string &command) {
                c.send_line(command);
                c.send_line("stride " + std::to_string(++stride));
                const bool done = v.until([&] { return frame_stride == stride; }, scaled_seconds(60));
                v.check(done, command + ": never run");
            };
            for (const output &o : outputs) {
                const std::string path = dir.file(o.name);
                save_format = o.format;
                first_sight watch(path);
                run("save_image " + path);
                v.until([&] { return watch.seen.load(); }, scaled_seconds(10));
                watch.finish();
                const std::string whole = file_text(path);
                v.check(watch.seen.load(), std::string(o.name) + ": never appeared");
                if (!watch.seen.load()) continue;
                v.check(!whole.empty() && watch.size_when_opened == (long long)whole.size() &&
                            watch.bytes == whole,
                        std::string(o.name) + ": first seen with " + std::to_string(watch.size_when_opened) +
                            " bytes (" + std::to_string(watch.bytes.size()) + " read), complete with " +
                            std::to_string(whole.size()));
                loadtest::write_bytes(dir.file(std::string("seen_") + o.name), watch.bytes.data(),
                                      watch.bytes.size());
                v.check(names_beginning(dir.path(), std::string(".") + o.name).empty(),
                        std::string(o.name) + ": a temporary file stayed behind");
            }

            // An existing name, and a link under the name (its target missing):
            // refused, the file and the link as they were.
            const std::string kept_before = file_text(kept_name);
            v.check(symlink(link_target.c_str(), link_name.c_str()) == 0, "no link could be made");
            save_format = SAVE_TIFF;
            run("save_image " + kept_name);
            run("save_image " + link_name);
            v.check(!kept_before.empty() && file_text(kept_name) == kept_before, "the existing file was changed");

            // A write that fails half way (the file size limit): nothing under
            // the name, no temporary file.
            struct rlimit before_limit;
            getrlimit(RLIMIT_FSIZE, &before_limit);
            struct rlimit small = before_limit;
            small.rlim_cur = 1 << 20;
            const sighandler_t before_signal = signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &small);
            run("save_image " + failing);
            setrlimit(RLIMIT_FSIZE, &before_limit);
            signal(SIGXFSZ, before_signal);
            v.check(access(failing.c_str(), F_OK) != 0, "a failed write left " + failing);
            v.check(names_beginning(dir.path(), ".cut.tif").empty(), "a failed write left its temporary file");
        },
        int(scaled_seconds(180)));
    EXPECT_TRUE(r.finished) << r.err.substr(0, 4000);
    EXPECT_EQ(r.report, "") << r.err.substr(0, 8000);

    EXPECT_NE(r.err.find("Error: \"" + kept_name + "\" file already exists."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Error: \"" + link_name + "\" file already exists."), std::string::npos) << r.err;
    struct stat st;
    EXPECT_EQ(lstat(link_name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
    EXPECT_NE(access(link_target.c_str(), F_OK), 0) << "the save went through the link";

    const std::string oracle = dir.file("decode.py");
    loadtest::write_bytes(oracle, ORACLE, strlen(ORACLE));
    std::string said;
    const bool decoded =
        run_oracle("/usr/bin/python3 " + oracle + " " + dir.file("seen_values.tif") + " " +
                       dir.file("seen_picture.jpg") + " " + dir.file("seen_picture.tif") + " 2>&1",
                   &said);
    EXPECT_TRUE(decoded) << said;
}

}  // namespace

}  // namespace test_socket_save_whole
