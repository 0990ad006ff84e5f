// "save_image": the shown image written as TIFF or JPEG (or the pixel values
// as a 32-bit TIFF), never over an existing file.
#include "app/socket_commands.h"

#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/output_file.h"
#include "common/strings.h"
#include "imagedisplay/display.h"
#include "imagedisplay/export_tiff_jpeg.h"
#include "imagedisplay/picture_capture.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool tiff_name(const char *path)
{
    return strlen(path) > 3 && (ends_with_nocase(path, "tif") || ends_with_nocase(path, "tiff"));
}

// Writes the picture into out, the staged file.
int write_picture(FILE *out, const char *path)
{
    if (save_format == SAVE_TIFF && tiff32 == 1) {
        if (!marimage.data) return -1;
        return write_tiff_int32(marimage.data, image_width, image_height, out, path);
    }
    const double w = std::nearbyint(image_width * scale_factor);
    const double h = std::nearbyint(image_height * scale_factor);
    if (!display || !image_drawable || !(w >= 1 && h >= 1 && w <= 65535 && h <= 65535)) {
        fprintf(stderr, "save_image: no image is shown.\n");
        return -1;
    }
    std::vector<XColor> table(pixel_table_size());
    if (!direct_pixels) pixel_to_rgb_table(table.data());
    std::string why;
    XImage *image = capture_picture(image_picture_source(), &why);
    if (!image) {
        fprintf(stderr, "save_image: the shown image cannot be read back: %s\n", why.c_str());
        return -1;
    }
    const int written = tiff_name(path)
                            ? write_tiff_ximage(image, image->width, image->height, table.data(), out, path)
                            : write_jpeg_ximage(image, image->width, image->height, table.data(), out, path);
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
    // A script learns that a save is done only by the file appearing: the
    // file is written whole under a hidden name beside the one asked for and
    // linked onto it complete. An existing name (a link too) is refused, also
    // one that appears while the file is written; a failed write leaves
    // nothing behind.
    staged_output out;
    if (!out.open_new(path)) {
        if (errno == EEXIST)
            fprintf(stderr, "Error: \"%s\" file already exists.\n", said_text(path).c_str());
        else
            fprintf(stderr, "save_image: cannot create %s: %s\n", said_text(path).c_str(), strerror(errno));
        return;
    }
    if (write_picture(out.stream(), path) != 1) return;
    if (!out.commit(existing_output::keep)) {
        if (errno == EEXIST)
            fprintf(stderr, "Error: \"%s\" file already exists.\n", said_text(path).c_str());
        else
            fprintf(stderr, "Error: writing %s failed: %s\n", said_text(path).c_str(), strerror(errno));
    }
}
