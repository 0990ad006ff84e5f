// "save_image": the shown image written as TIFF or JPEG (or the pixel values
// as a 32-bit TIFF), never over an existing file.
#include "app/socket_commands.h"

#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/strings.h"
#include "imagedisplay/display.h"
#include "imagedisplay/export_tiff_jpeg.h"
#include "windows/save_window.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

bool tiff_name(const char *path)
{
    return strlen(path) > 3 && (ends_with_nocase(path, "tif") || ends_with_nocase(path, "tiff"));
}

// Reading back a window that is not viewable, or a rectangle that leaves it,
// is a protocol error; here it only means there is nothing to save.
bool capture_failed = false;
int note_capture_error(Display *, XErrorEvent *)
{
    capture_failed = true;
    return 0;
}

XImage *capture_shown_image(int width, int height)
{
    capture_failed = false;
    XSync(display, False);
    XErrorHandler previous = XSetErrorHandler(note_capture_error);
    XImage *image = XGetImage(display, image_drawable, image_offset_x, image_offset_y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (capture_failed && image) {
        XDestroyImage(image);
        image = nullptr;
    }
    return image;
}

// Writes the picture; the file already holds our claim on the name.
int write_picture(const char *path)
{
    if (save_format == SAVE_TIFF && tiff32 == 1) {
        if (!marimage.data) return -1;
        return write_tiff_int32(marimage.data, image_width, image_height, path);
    }
    const double w = std::nearbyint(image_width * scale_factor);
    const double h = std::nearbyint(image_height * scale_factor);
    if (!display || !image_drawable || !(w >= 1 && h >= 1 && w <= 65535 && h <= 65535)) {
        fprintf(stderr, "save_image: no image is shown.\n");
        return -1;
    }
    std::vector<XColor> table(65536);
    if (!direct_pixels) pixel_to_rgb_table(table.data());
    XImage *image = capture_shown_image(static_cast<int>(w), static_cast<int>(h));
    if (!image) {
        fprintf(stderr, "save_image: the shown image cannot be read back.\n");
        return -1;
    }
    const int written = tiff_name(path)
                            ? write_tiff_ximage(image, static_cast<int>(w), static_cast<int>(h), table.data(), path)
                            : write_jpeg_ximage(image, static_cast<int>(w), static_cast<int>(h), table.data(), path);
    XDestroyImage(image);
    return written;
}

}  // namespace

void socket_save_image(const char *path, const char *)
{
    if (!*path) {
        fprintf(stderr, "save_image: no file name given.\n");
        return;
    }
    // Taking the name with an exclusive create refuses an existing file even
    // when it appears after the check; an unfinished file does not stay.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST)
            fprintf(stderr, "Error: \"%s\" file already exists.\n", printable(path).c_str());
        else
            fprintf(stderr, "save_image: cannot create %s: %s\n", printable(path).c_str(), strerror(errno));
        return;
    }
    close(fd);
    // The JPEG writer takes the bare name "stdout" for standard output.
    const std::string target = strcmp(path, "stdout") == 0 ? std::string("./stdout") : std::string(path);
    if (write_picture(target.c_str()) != 1) unlink(path);
}
