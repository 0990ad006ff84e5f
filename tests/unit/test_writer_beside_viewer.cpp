// The viewer beside a data collection, on a private Xvfb: a detector writer
// (h5py with the library's default file locking) opens for update ('r+',
// 'a') and writes anew ('w') the master the viewer shows, and the one it
// showed before a CBF (the last HDF5 file stays open), while the viewer keeps
// running and shows the rewritten master; and a damaged TIFF brings the Info
// window forward with its tags. The files come from
// scripts/make-failed-read-frames.py; every wait is bounded by a deadline
// scaled by VESK_TEST_TIMEOUT_FACTOR.
#include "generated_fixtures.h"
#include "socket_client.h"
#include "viewer_session.h"

#include "common/file_types.h"
#include "imagefiles/hdf5/hdf5_reader.h"
#include "imagefiles/image_store.h"
#include "imagefiles/hdf5/hdf5_listing.h"
#include "windows/widgets.h"

#include <Xm/Text.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>

namespace test_writer_beside_viewer {

namespace {

scratch_dir frames_dir(scratch_dir::none);

bool managed(Widget w) { return w && XtIsManaged(w); }

bool mapped(Widget w)
{
    if (!w || !XtIsRealized(w)) return false;
    XWindowAttributes a;
    return XGetWindowAttributes(display, XtWindow(w), &a) && a.map_state == IsViewable;
}

// A detector writer: h5py opens the master in the mode given, with HDF5's
// file locking as the library has it by default. "" when it succeeded, else
// its status and what it said.
std::string write_master(const std::string &folder, const std::string &mode)
{
    const std::string script = folder + "/writer.py", log = folder + "/writer.log";
    {
        std::ofstream s(script);
        s << "import sys\nimport h5py\n"
             "mode, path = sys.argv[1], sys.argv[2]\n"
             "with h5py.File(path, mode) as f:\n"
             "    if mode == 'w':\n"
             "        f['entry/data/data_000001'] = h5py.ExternalLink('x_data_000001.h5', '/entry/data/data')\n"
             "        f['entry/rewritten'] = 1\n"
             "    else:\n"
             "        f['entry'].attrs['opened_' + mode] = 1\n";
    }
    const std::string cmd = "cd '" + folder + "' && env -u HDF5_USE_FILE_LOCKING /usr/bin/python3 writer.py " +
                            mode + " x_master.h5 >'" + log + "' 2>&1";
    const int status = system(cmd.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    std::ifstream in(log);
    std::stringstream said;
    said << in.rdbuf();
    return "h5py '" + mode + "' failed (status " + std::to_string(status) + "): " + said.str().substr(0, 600);
}

struct WriterBesideViewer : testing::TestWithParam<int> {
    static void SetUpTestSuite()
    {
        // Files of the suite's own: the writer changes the master.
        frames_dir = generated::scratch_fixtures("writer_beside", "make-failed-read-frames.py");
    }
    static void TearDownTestSuite() { frames_dir.remove(); }
    xvfb_server x;
    void SetUp() override
    {
        ASSERT_TRUE(frames_dir) << "the frames could not be made";
        // The viewer's own choice is what is tested, not the environment's.
        unsetenv("HDF5_USE_FILE_LOCKING");
        std::string why;
        ASSERT_TRUE(x.start(&why, 1280, 1024, VIEWER_FONT_PATH, GetParam())) << why;
    }
    std::string at(const std::string &relative) { return frames_dir.file(relative); }
};

}  // namespace

// The master on screen, then a CBF: each time a writer opens the master for
// update and writes it anew while the viewer runs, and the viewer shows the
// rewritten master when asked.
TEST_P(WriterBesideViewer, AWriterOpensTheMasterTheViewerShowsOrShowed)
{
    const int port = free_port();
    ASSERT_GT(port, 0);
    const std::string master = at("x_master.h5"), cbf = at("shown_cbf.cbf");
    const viewer_result r = run_viewer(
        x, {"-socket", std::to_string(port), master},
        [&](viewer_driver &v) {
            socket_client c;
            v.check(c.open(port), "no connection to the viewer's socket");
            v.check(std::string(image_file_name) == master && file_type == FT_HDF5, "the master is not shown");
            if (!v.failures.empty()) return;
            auto writers = [&](const std::string &when) {
                v.check(hdf5_kept.id.valid() && hdf5_kept.name == master,
                        when + ": the viewer does not keep the master open");
                for (const char *mode : {"r+", "a", "w"}) {
                    const std::string failed = write_master(frames_dir.path(), mode);
                    v.check(failed.empty(), when + ": " + failed);
                    v.settle();
                }
            };
            // The rewritten master, shown: its listing holds what the writer wrote.
            auto show_rewritten = [&](const std::string &when) {
                c.send_line("load_image " + master);
                const bool shown = v.until(
                    [&] {
                        const char *listing = hdf5_shown_listing();
                        return current_image.settled && std::string(image_file_name) == master && listing &&
                               strstr(listing, "/entry/rewritten =") != nullptr;
                    },
                    scaled_seconds(30));
                v.check(shown, when + ": the viewer does not show the rewritten master");
                v.check(image_width == 64 && image_height == 48, when + ": the master's frame is not shown");
            };
            writers("the master on screen");
            show_rewritten("after the first writer");
            c.send_line("load_image " + cbf);
            const bool cbf_shown = v.until(
                [&] { return current_image.settled && std::string(image_file_name) == cbf; }, scaled_seconds(30));
            v.check(cbf_shown, "the CBF is not shown");
            if (!cbf_shown) return;
            writers("the master shown before a CBF");
            show_rewritten("after the second writer");
        },
        int(scaled_seconds(180)));
    EXPECT_TRUE(r.finished) << r.err;
    EXPECT_EQ(r.report, "") << r.err.substr(0, 4000);
}

// A TIFF cut in half of its data: the read fails, the Info window is mapped
// with the failed file's tags, and the frame on screen and its header stay.
TEST_P(WriterBesideViewer, ADamagedTiffBringsTheInfoWindowWithItsTags)
{
    const int port = free_port();
    ASSERT_GT(port, 0);
    std::map<std::string, std::string> meta;
    {
        std::ifstream in(at("meta.txt"));
        for (std::string key, value; in >> key >> value;) meta[key] = value;
    }
    const std::string shown = at("shown.tif"), damaged = at("damaged.tif");
    const std::string damaged_tags =
        "Image Width: " + meta["tiff_width"] + " Image Length: " + meta["tiff_height"];
    const std::string shown_tags = "Image Width: " + meta["width"] + " Image Length: " + meta["height"];
    const viewer_result r = run_viewer(
        x, {"-socket", std::to_string(port), shown},
        [&](viewer_driver &v) {
            socket_client c;
            v.check(c.open(port), "no connection to the viewer's socket");
            v.check(std::string(image_file_name) == shown, "the TIFF is not shown");
            v.check(!managed(infoWindow), "the Info window is up before any failure");
            if (!v.failures.empty()) return;
            c.send_line("load_image " + damaged);
            const bool up =
                v.until([] { return mapped(XtParent(infoWindow)) && managed(infotext); }, scaled_seconds(30));
            v.check(up, "the Info window was not mapped after the damaged TIFF");
            v.settle();
            char *text = infotext ? XmTextGetString(infotext) : nullptr;
            const std::string shown_text = text ? text : "";
            XtFree(text);
            v.check(shown_text.find(damaged_tags) != std::string::npos,
                    "the Info window lacks the damaged file's tags, it shows:\n" + shown_text);
            v.check(std::string(image_file_name) == shown, "the frame on screen changed");
            v.check(image_width == atoi(meta["width"].c_str()) && image_height == atoi(meta["height"].c_str()),
                    "the size on screen changed");
            v.check(std::string(saved_header_text).find(shown_tags) != std::string::npos,
                    "the header of the image on screen changed");
        },
        int(scaled_seconds(120)));
    EXPECT_TRUE(r.finished) << r.err;
    EXPECT_EQ(r.report, "") << r.err.substr(0, 4000);
    EXPECT_NE(r.err.find("read error on: " + damaged), std::string::npos) << r.err.substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(Depths, WriterBesideViewer, testing::Values(24, 8),
                         [](const testing::TestParamInfo<int> &i) { return "depth" + std::to_string(i.param); });

}  // namespace test_writer_beside_viewer
