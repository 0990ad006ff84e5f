// The Load window's listing of a directory of 100,000 image names: the scan,
// the match against the pattern (with its compressed forms) and the sort, by
// name and newest first, each with the once-per-directory check of the entry
// types; and the whole listing into the window's list on a private Xvfb
// (which holds at most 20,000 of them). The goal is a second at most.
#include <benchmark/benchmark.h>

#include "bench/bench_common.h"

#include "app/file_listing.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "imagedisplay/visuals.h"
#include "tests/unit/xvfb_fixture.h"
#include "windows/load_window.h"
#include "windows/widgets.h"

#include <Xm/TextF.h>

#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace bench_listing {

using namespace bench;

namespace {

constexpr int NAMES = 100000;

// The directory of 100,000 empty frames lyso_1_000001.img ... (made once).
std::string big_directory()
{
    static std::string dir;
    if (!dir.empty()) return dir;
    dir = bench_dir() + "/listing100k";
    mkdir(dir.c_str(), 0755);
    int have = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (readdir(d)) have++;
        closedir(d);
    }
    if (have < NAMES + 2) {
        for (int i = 1; i <= NAMES; i++) {
            char name[64];
            snprintf(name, sizeof name, "/lyso_1_%06d.img", i);
            const int fd = open((dir + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0) close(fd);
        }
    }
    return dir;
}

void list_items(benchmark::State &state, bool alphabetical)
{
    saved_globals keep(use_scandir, fast_scan_ok, verbose_mode);
    use_scandir = 0;
    verbose_mode = 0;
    const std::string dir = big_directory();
    size_t items = 0;
    for (auto _ : state) {
        listing_dir = dir;
        listing_pattern = expand_compressed_patterns("*.img");
        fast_scan_checked_dir.clear();  // the first listing of the directory
        items = list_directory_items(alphabetical).size();
    }
    state.counters["items"] = double(items);
}

void BM_list_100k_by_name(benchmark::State &state) { list_items(state, true); }
BENCHMARK(BM_list_100k_by_name)->Unit(benchmark::kMillisecond);
void BM_list_100k_by_time(benchmark::State &state) { list_items(state, false); }
BENCHMARK(BM_list_100k_by_time)->Unit(benchmark::kMillisecond);

// The same listing into the Load window's list, as the List button makes it.
void BM_list_files_100k_into_window(benchmark::State &state)
{
    if (!xvfb_available()) {
        state.SkipWithError("Xvfb is not installed");
        return;
    }
    saved_globals keep(use_scandir, fast_scan_ok, verbose_mode, standalone, display, visual_class, visual_id,
                       sort_alphabetical, use_label_pixmaps);
    const std::string dir = big_directory();
    xvfb_server server;
    std::string why;
    if (!server.start(&why, 1280, 1024)) {
        state.SkipWithError(why.c_str());
        return;
    }
    std::string name = "vesk_bench", opt = "-display", disp = server.display_name;
    char *argv[] = {&name[0], &opt[0], &disp[0], nullptr};
    int argc = 3;
    XtAppContext app = nullptr;
    Widget shell =
        XtOpenApplication(&app, "Vesk", nullptr, 0, &argc, argv, nullptr, applicationShellWidgetClass, nullptr, 0);
    if (!shell) {
        state.SkipWithError("no toolkit");
        return;
    }
    display = XtDisplay(shell);
    standalone = 0;
    visual_class = -1;
    visual_id = 0;
    getvisual(display);
    use_label_pixmaps = 0;
    sort_alphabetical = 1;
    use_scandir = 0;
    verbose_mode = 0;
    create_load_window(shell);
    XtManageChild(fc_dialog);
    XmTextFieldSetString(fcdir_textField, const_cast<char *>(dir.c_str()));
    XmTextFieldSetString(fcpat_textField, const_cast<char *>("*.img"));
    int items = 0;
    for (auto _ : state) {
        fast_scan_checked_dir.clear();
        items = list_files();
        XSync(display, False);
    }
    state.counters["items"] = items;
    // The toolkit, its widgets and the connection stay to the end of the
    // process (the server goes now), as in the window tests.
    fc_dialog = nullptr;
    display = nullptr;
}
BENCHMARK(BM_list_files_100k_into_window)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_listing
