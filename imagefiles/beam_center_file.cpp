// The beam-centre file: one line "x y width height" in the image directory,
// read when an image of that size is loaded and written when the marker moves.
#include "imagefiles/beam_center_file.h"

#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "imagefiles/paths.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

double last_written_beam_x = 0.0, last_written_beam_y = 0.0;
char last_written_beam_path[1024];

namespace {

// Centres beyond this distance from the origin are not beam centres of any
// detector; the file rejects them like unreadable values.
constexpr double BEAM_LIMIT = 1000000.0;

bool in_open_range(double v) { return v > 0.0 && v <= BEAM_LIMIT; }
bool usable_beam_value(double v) { return std::isfinite(v) && std::fabs(v) <= BEAM_LIMIT; }

// The four values of the file: how many of them could be read, in order.
struct beam_file_values {
    int count = 0;
    double x = 0.0, y = 0.0;
    long width = 0, height = 0;
};

bool next_double(const char **p, double *out)
{
    char *end = nullptr;
    errno = 0;
    double v = strtod(*p, &end);
    if (end == *p || !usable_beam_value(v)) return false;
    *out = v;
    *p = end;
    return true;
}

bool next_int(const char **p, long *out)
{
    char *end = nullptr;
    errno = 0;
    long v = strtol(*p, &end, 10);
    if (end == *p || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *out = v;
    *p = end;
    return true;
}

beam_file_values parse_beam_file(const char *text)
{
    beam_file_values r;
    const char *p = text;
    if (!next_double(&p, &r.x)) return r;
    r.count = 1;
    if (!next_double(&p, &r.y)) return r;
    r.count = 2;
    if (!next_int(&p, &r.width)) return r;
    r.count = 3;
    if (!next_int(&p, &r.height)) return r;
    r.count = 4;
    return r;
}

// Opens the file for reading without following a symbolic link and without
// blocking on a FIFO; only a regular file counts. Returns the bytes read, or
// -1 when there is no readable file.
long read_small_file(const char *path, char *buffer, size_t cap)
{
    if (!path[0]) return -1;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    size_t got = 0;
    while (got + 1 < cap) {
        ssize_t r = read(fd, buffer + got, cap - 1 - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    buffer[got] = '\0';
    close(fd);
    return static_cast<long>(got);
}

}  // namespace

void beam_center_file_path(char *destination, size_t cap)
{
    if (!destination || cap == 0) return;
    destination[0] = '\0';
    if (!image_file_name[0]) return;
    std::string path = path_dirname(image_file_name);
    path += "/.vesk_beam_center";
    // A path that does not fit is no path: better no file than another file.
    if (path.size() >= cap) return;
    copy_bounded(destination, cap, path.c_str());
}

void read_beam_center(double *x, double *y)
{
    if (!x || !y) return;
    if (pending_beam_x_px != -1000.0 && pending_beam_y_px != -1000.0) {
        *x = pending_beam_x_px;
        *y = pending_beam_y_px;
        pixel_to_mm(*x, *y, &beam_x_mm, &beam_y_mm);
        pending_beam_x_px = -1000.0;
        pending_beam_y_px = -1000.0;
        return;
    }
    if (!beam_center_file_enabled) return;

    char path[1024];
    beam_center_file_path(path, sizeof path);
    char text[256];
    if (read_small_file(path, text, sizeof text) < 0) {
        if (in_open_range(*x) && in_open_range(*y)) return;
        if (!beam_center_known) *x = *y = -1.0;
        return;
    }
    beam_file_values v = parse_beam_file(text);
    if (v.count == 4 && v.width == image_width && v.height == image_height) {
        *x = v.x;
        *y = v.y;
    } else if (v.count >= 2 && v.count < 4 && in_open_range(v.x) && in_open_range(v.y)) {
        // A file with a centre but no size leaves the centre passed in.
    } else if (!beam_center_known) {
        *x = *y = -1.0;
    }
}

namespace {

// The centre file opened for writing; made with mode 0666 when it did not
// exist. -1 when it cannot be opened.
int open_beam_center_file(const char *path)
{
    const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // Two tries: a file removed or made between the two opens is looked at again.
    for (int attempt = 0; attempt < 2; attempt++) {
        int fd = open(path, flags | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            fchmod(fd, 0666);
            return fd;
        }
        if (errno != EEXIST) return -1;
        fd = open(path, flags);
        if (fd >= 0 || errno != ENOENT) return fd;
    }
    return -1;
}

}  // namespace

void write_beam_center_file(double x, double y)
{
    if (!beam_center_file_enabled) return;
    // Only a centre that belongs to the image it names: while a read runs the
    // record holds neither the old image's values nor yet the new one's.
    if (!current_image.settled) return;
    char path[1024];
    beam_center_file_path(path, sizeof path);
    if (x == last_written_beam_x && y == last_written_beam_y && strcmp(path, last_written_beam_path) == 0) return;
    // Remembered before the write, so that a failed write is not retried for the same centre.
    last_written_beam_x = x;
    last_written_beam_y = y;
    copy_bounded(last_written_beam_path, sizeof last_written_beam_path, path);
    if (!path[0] || !usable_beam_value(x) || !usable_beam_value(y)) return;

    // Created readable and writable by everyone, whatever the file-creation
    // mask: the centre belongs to the data folder, and every account of a
    // beamline group that looks at its images must be able to move it. A
    // symbolic link or FIFO in its place is never opened through; a folder
    // that cannot be written simply gets no file. The mode is given to the
    // file made here only, never through the process's file-creation mask,
    // which other threads' files use meanwhile; an existing file keeps its own.
    const int fd = open_beam_center_file(path);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
        close(fd);
        return;
    }
    char line[64];
    size_t len = format_bounded(line, sizeof line, "%d %d %d %d", static_cast<int>(std::nearbyint(x)),
                                static_cast<int>(std::nearbyint(y)), image_width, image_height);
    size_t done = 0;
    while (done < len) {
        ssize_t w = write(fd, line + done, len - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    close(fd);
}
