// Autoload and the first load.
#include "app/autoload.h"

#include "app/load_sequence.h"
#include "app/messages.h"
#include "app/options.h"
#include "app/prediction_files.h"
#include "common/current_image.h"
#include "common/files.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/predictions.h"
#include "common/program_end.h"
#include "common/safety.h"
#include "common/strings.h"
#include "imagefiles/image_store.h"
#include "imagefiles/paths.h"
#include "imagefiles/predictions.h"
#include "windows/load_window.h"
#include "windows/widgets.h"

#include <Xm/ToggleB.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int autoload_started = 0;
char xform_status_path[XFORM_STATUS_PATH_SIZE];
FILE *xform_status_file = nullptr;
int xform_count = 0, prev_xform_count = -1;

namespace {

constexpr unsigned long POLL_INTERVAL_MS = 2000;
constexpr size_t STATUS_LINE_SIZE = 256;

void set_load_button_sensitive()
{
    if (fileLoadButton) XtSetSensitive(fileLoadButton, True);
}

// Loads image_file_name as an image; a failed load shows the Load window.
void load_named_image()
{
    if (load_image_file(image_file_name, &marimage) == -1 && fc_dialog) raise_window(fc_dialog);
}

void first_load()
{
    // An image loaded before this first poll (asked for on the
    // remote-control socket) is shown already: loading its name again would
    // repeat the load.
    if (current_image.settled) {
    } else if (image_file_name[0]) {
        if (file_openable(image_file_name)) {
            if (ends_with(image_file_name, ".vsk"))
                load_predictions(image_file_name);
            else
                load_named_image();
        } else {
            const size_t len = strlen(image_file_name);
            append_bounded(image_file_name, sizeof image_file_name, ".Z");
            if (strlen(image_file_name) == len + 2 && file_openable(image_file_name)) {
                load_named_image();
            } else {
                image_file_name[len] = '\0';
                post_formatted("No such file: %s\n", image_file_name);
                if (exit_after_load) end_program(-1);  // no image was shown: a failure for a script
                if (fc_dialog) raise_window(fc_dialog);
            }
        }
    } else if (!socket_enabled && fc_dialog) {
        raise_window(fc_dialog);
    }
    if (pred_filename[0]) load_predictions(pred_filename);
    // Without autoload the status file is never opened.
    autoload = 0;
    set_load_button_sensitive();
}

// First call with -autoload: 1 when polling may start.
bool start_autoload()
{
    const char *env = getenv("XFORMSTATUSFILE");
    if (!env) {
        post_message("Warning: environment variable XFORMSTATUSFILE not set");
        autoload = 0;
        set_load_button_sensitive();
        return false;
    }
    if (strlen(env) >= sizeof xform_status_path) {
        post_formatted("XFORMSTATUSFILE is too long (at most %zu characters): %s\n", sizeof xform_status_path - 1,
                       env);
        autoload = 0;
        set_load_button_sensitive();
        return false;
    }
    copy_bounded(xform_status_path, sizeof xform_status_path, env);
    xform_status_file = open_regular_file(xform_status_path);
    if (!xform_status_file) {
        post_formatted("Can not open XFORMSTATUSFILE: %s\n", xform_status_path);
        autoload = 0;
        set_load_button_sensitive();
        return false;
    }
    fclose(xform_status_file);
    xform_status_file = nullptr;
    return true;
}

// ---- Time spent on reads that fail --------------------------------------------

// A read that fails fast (a missing link target, a frame still short) is
// tried again at every poll: that costs nothing, and a data file that
// appears is loaded at the next poll. A read that fails slowly (a huge file
// that turns out damaged) would hold the viewer most of the time if it were
// repeated every poll; after it the next try waits AUTOLOAD_FAILURE_WAIT_FACTOR
// times what it cost (at most AUTOLOAD_FAILURE_WAIT_MAX_S), so failing reads
// take a bounded share of the time whatever the file does.
constexpr double AUTOLOAD_FAILURE_WAIT_FACTOR = 4.0;
constexpr double AUTOLOAD_FAILURE_WAIT_MAX_S = 60.0;

double monotonic_seconds()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The counter that failed last and when it may be tried again; the counter
// and path whose missing or unusable file was last reported (once).
struct failed_load {
    int count = 0;
    char path[IMAGE_NAME_SIZE] = {};
    double next_try = 0.0;
    bool reported = false;
};
failed_load failure;

bool same_request(int count, const char *path)
{
    return failure.count == count && strcmp(failure.path, path) == 0;
}

void remember_request(int count, const char *path)
{
    if (same_request(count, path)) return;
    failure = failed_load{};
    failure.count = count;
    copy_bounded(failure.path, sizeof failure.path, path);
}

// Whether this poll leaves the counter alone because its last read failed
// slowly and the wait after it has not passed.
bool waiting_after_slow_failure(int count, const char *path)
{
    if (!same_request(count, path) || monotonic_seconds() >= failure.next_try) return false;
    if (debug_mode) fprintf(stderr, "autoload: %s failed slowly before: not tried now\n", path);
    return true;
}

void note_failed_read(int count, const char *path, double cost)
{
    remember_request(count, path);
    const double wait = std::min(cost * AUTOLOAD_FAILURE_WAIT_FACTOR, AUTOLOAD_FAILURE_WAIT_MAX_S);
    failure.next_try = monotonic_seconds() + wait;
    if (wait * 1000.0 > double(POLL_INTERVAL_MS))
        fprintf(stderr, "vesk: autoload: reading %s failed after %.1f s; tried again in %.0f s\n", path, cost,
                wait);
}

// Why a named file is not read, said once for each counter and path: a
// missing file is tried again at every poll without more messages.
void report_unreadable(int count, const char *path)
{
    remember_request(count, path);
    if (failure.reported) return;
    failure.reported = true;
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        fprintf(stderr, "vesk: autoload: %s is not a regular file; not loaded\n", path);
    else if (stat(path, &st) != 0)
        fprintf(stderr, "vesk: autoload: %s: %s; tried again at every poll\n", path, strerror(errno));
    else
        fprintf(stderr, "vesk: autoload: %s can not be opened; tried again at every poll\n", path);
}

void poll_status_file()
{
    xform_status_file = open_regular_file(xform_status_path);
    if (!xform_status_file) {
        fprintf(stderr, "vesk: Can not open XFORMSTATUSFILE: \"%s\"\n", xform_status_path);
        return;
    }
    char line[STATUS_LINE_SIZE];
    char path[IMAGE_NAME_SIZE];
    xform_count = 0;
    path[0] = '\0';
    if (fgets(line, sizeof line, xform_status_file)) xform_count = parse_status_line(line, path, sizeof path);

    if (!path[0]) {
        fprintf(stderr, "vesk: No image in XFORMSTATUSFILE: \"%s\"\n", xform_status_path);
    } else if (xform_count == 0 || xform_count == prev_xform_count) {
        if (debug_mode)
            fprintf(stderr, "xform_count=%d prev_xform_count=%d file=%s\n", xform_count, prev_xform_count, path);
    } else if (waiting_after_slow_failure(xform_count, path)) {
        // Tried again once the wait after the slow failure has passed.
    } else {
        const int before = prev_xform_count;
        prev_xform_count = xform_count;
        fprintf(stderr, "Auto Loading: %s\n", path);
        // The name becomes the current image's only when its load succeeds:
        // until then the image on screen keeps its own (its beam-centre file
        // among others).
        char name[IMAGE_NAME_SIZE];
        copy_bounded(name, sizeof name, path);
        int result = -1;
        bool tried = false;
        const double started = monotonic_seconds();
        // A retry refreshes what a failed read shows without raising it again.
        autoload_retrying = same_request(xform_count, path) ? 1 : 0;
        // A folder is said by the first try's load (the Load window, or a
        // message); the tries after it say nothing more.
        const bool folder_again = autoload_retrying && is_directory(name);
        if (folder_again) {
        } else if (file_openable(name)) {
            tried = true;
            result = load_image_file(name, &marimage);
        } else {
            const size_t len = strlen(name);
            append_bounded(name, sizeof name, ".Z");
            if (strlen(name) == len + 2 && file_openable(name)) {
                tried = true;
                result = load_image_file(name, &marimage);
            }
        }
        autoload_retrying = 0;
        // The Load window names the frame on screen, so that its buttons, the
        // steps and the remote commands that reload act on it.
        if (result == 1) show_file_in_load_window(name);
        // The same counter is tried again: at the next poll, or after a read
        // that failed slowly once the wait after it has passed.
        if (result != 1) prev_xform_count = before;
        if (result == 1)
            failure = failed_load{};
        else if (tried)
            note_failed_read(xform_count, path, monotonic_seconds() - started);
        else if (!folder_again)
            report_unreadable(xform_count, path);
    }
    fclose(xform_status_file);
    xform_status_file = nullptr;
}

}  // namespace

int parse_status_line(const char *line, char *path, size_t path_size)
{
    if (path_size) path[0] = '\0';
    if (!line) return 0;
    // "%d" then at least one blank or tab, then the rest of the line.
    const char *p = line;
    while (*p && isspace(static_cast<unsigned char>(*p))) p++;
    char *end = nullptr;
    errno = 0;
    long v = strtol(p, &end, 10);
    if (end == p) return 0;
    const int count = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int(v);
    p = end;
    if (*p != ' ' && *p != '\t') return count;
    while (*p == ' ' || *p == '\t') p++;
    size_t n = strcspn(p, "\n");
    if (n == 0 || path_size == 0) return count;
    if (n >= path_size) n = path_size - 1;
    memcpy(path, p, n);
    path[n] = '\0';
    trim_trailing_blanks(path);
    return count;
}

void autoload_poll(XtPointer, XtIntervalId *)
{
    if (debug_mode) fprintf(stderr, "Called autoload_poll\n");
    if (!autoload_started) {
        autoload_started = 1;
        if (fix_contrast && fixsettingstoggleButton) XmToggleButtonSetState(fixsettingstoggleButton, True, False);
        if (!autoload) {
            first_load();
        } else if (!start_autoload()) {
            return;
        }
    }
    if (!autoload) return;
    poll_status_file();
    if (autoload && imageWindow)
        XtAppAddTimeOut(XtWidgetToApplicationContext(imageWindow), POLL_INTERVAL_MS, autoload_poll, nullptr);
}
