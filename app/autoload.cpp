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
#include "common/safety.h"
#include "common/strings.h"
#include "imagefiles/image_store.h"
#include "imagefiles/paths.h"
#include "imagefiles/predictions.h"
#include "windows/widgets.h"

#include <Xm/ToggleB.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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
// Longest wait, in polls, before a file that keeps failing is tried again.
constexpr int AUTOLOAD_RETRY_MAX = 30;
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
                if (exit_after_load) exit(-1);  // no image was shown: a failure for a script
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

// ---- Back-off for a file that keeps failing ---------------------------------

// What identifies one state of a file: it changed when any of these did.
struct file_state {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
    bool operator==(const file_state &o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

file_state state_of(const char *name)
{
    file_state f;
    struct stat st;
    if (stat(name, &st) != 0) return f;
    f.exists = true;
    f.device = st.st_dev;
    f.inode = st.st_ino;
    f.size = st.st_size;
    f.modified = st.st_mtim;
    return f;
}

// The counter whose file failed to load, and the file as it was then. The
// same file failing again is tried less and less often (every
// AUTOLOAD_RETRY_MAX polls at the longest); once the file changes (a frame
// still being written grows) it is tried at the next poll again.
struct failed_load {
    bool active = false;
    int count = 0;
    char path[IMAGE_NAME_SIZE] = {};
    file_state file;
    int wait = 0;     // polls between tries now
    int skipped = 0;  // polls skipped since the last try
};
failed_load failure;

// The name a status-file path loads under: the path, or the path with ".Z"
// when only that exists (as the load below chooses).
std::string load_name(const char *path)
{
    if (file_openable(path)) return path;
    const std::string z = std::string(path) + ".Z";
    return file_openable(z.c_str()) ? z : std::string(path);
}

// Whether this poll leaves the counter alone because its file failed before
// and has not changed since.
bool backing_off(int count, const char *path)
{
    if (!failure.active || failure.count != count || strcmp(failure.path, path) != 0) return false;
    if (!(state_of(load_name(path).c_str()) == failure.file)) return false;
    if (failure.skipped + 1 >= failure.wait) return false;
    failure.skipped++;
    if (debug_mode) fprintf(stderr, "autoload: %s failed before and is unchanged: not tried now\n", path);
    return true;
}

void note_failure(int count, const char *path, const char *loaded_name)
{
    const bool again = failure.active && failure.count == count && strcmp(failure.path, path) == 0;
    failure.active = true;
    failure.count = count;
    copy_bounded(failure.path, sizeof failure.path, path);
    failure.file = state_of(loaded_name);
    failure.wait = again ? std::min(failure.wait * 2, AUTOLOAD_RETRY_MAX) : 1;
    failure.skipped = 0;
    if (failure.wait > 1)
        fprintf(stderr, "vesk: autoload: %s failed again; tried every %d s until it changes\n", path,
                failure.wait * int(POLL_INTERVAL_MS / 1000));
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
    } else if (backing_off(xform_count, path)) {
        // Tried again at a later poll, or as soon as the file changes.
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
        if (file_openable(name)) {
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
        // The same counter is tried again: a missing file at the next poll, a
        // file that failed to load after the back-off or once it changed.
        if (result != 1) prev_xform_count = before;
        if (result == 1)
            failure.active = false;
        else if (tried)
            note_failure(xform_count, path, name);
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
