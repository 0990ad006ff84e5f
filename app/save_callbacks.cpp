// Save-window callbacks: the source and format toggles, the file name that
// follows the format, and Apply, which writes the image, the magnified region
// or the Line window in the chosen format.
//
// Apply finds out first whether there is anything to write (a picture read
// back from a window that is shown, a region that is not empty, a profile of
// a known kind) and only then makes the file, under a temporary name beside
// the target that takes the target's place once everything is written: a
// failed save never leaves an empty or half-written file behind, nor spoils
// the file it would have replaced.
#include "windows/save_window.h"

#include "analysis/plot_values.h"
#include "analysis/save_text.h"
#include "analysis/statistics.h"
#include "app/display_init.h"
#include "app/messages.h"
#include "common/display_state.h"
#include "common/file_types.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/histogram.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/output_file.h"
#include "common/safety.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/export_postscript.h"
#include "imagedisplay/export_tiff_jpeg.h"
#include "imagedisplay/picture_capture.h"
#include "imagefiles/paths.h"
#include "imagefiles/smv.h"
#include "windows/frame.h"
#include "windows/widgets.h"
#include "windows/text_fields.h"

#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Counted without the terminating null. with_save_extension and save_output_path both hold names
// to it, so a path of exactly 1023 characters is accepted and one of 1024 is not.
constexpr size_t MAX_SAVE_PATH = 1023;

// Indexed directly by the save format, so the order must stay that of the format constants from
// SAVE_ASCII to SAVE_JPEG; with_save_extension checks that range before it looks here.
const char *const EXTENSIONS[] = {".asc", ".img", ".ps", ".tif", ".jpg"};

// Holds the addresses of the widget variables, not their values, because the table is set up
// before the window's widgets exist; each user reads the current widget through the pointer and
// tests it for null.
Widget *const format_toggles[] = {&toggle_saveascii, &toggle_savebinary, &toggle_saveps, &toggle_savetiff,
                                  &toggle_savejpeg};

bool toggle_on(Widget w) { return w && XmToggleButtonGetState(w) == True; }

// An XImage has to be released through XDestroyImage, which frees the pixel data along with the
// structure. Owning it this way covers every early return in save_picture.
struct ximage_deleter {
    void operator()(XImage *image) const
    {
        if (image) XDestroyImage(image);
    }
};
using ximage_ptr = std::unique_ptr<XImage, ximage_deleter>;

const char *source_name(int source)
{
    switch (source) {
    case SAVE_FROM_MAGNIFY: return "Magnify window";
    case SAVE_FROM_LINE: return "Line window";
    default: return "image";
    }
}

// Makes the staged file for the path; false after the message.
bool open_output(staged_output &out, const std::string &path)
{
    if (out.open(path)) return true;
    post_formatted("vesk: can not open output file %s: %s", path.c_str(), strerror(errno));
    return false;
}

// Puts a completely written file in place (replacing one of that name);
// written is what the writer reported. 1, or -1 after the message.
int finish_output(staged_output &out, const std::string &path, bool written)
{
    // errno is read before any other work so that the message still gives the writer's reason; a
    // writer that failed without setting it gets the general wording.
    if (!written) {
        const char *why = errno ? strerror(errno) : "writing failed";
        // A file written straight into its target has already lost its old contents, so the user
        // must hear that it is incomplete rather than that nothing was saved.
        if (out.in_place())
            post_formatted("vesk: %s was written in place and is incomplete: %s", path.c_str(), why);
        else
            post_formatted("vesk: nothing was saved to %s: %s", path.c_str(), why);
        return -1;
    }
    // Only this step gives the data its final name, so a failure here is reported even though the
    // writer succeeded.
    if (!out.commit(existing_output::replace)) {
        post_formatted("vesk: can not write output file %s: %s", path.c_str(), strerror(errno));
        return -1;
    }
    return 1;
}

// ---- Pictures ----------------------------------------------------------------

int save_picture(int source, int format, const std::string &path)
{
    picture_source where;
    if (source == SAVE_FROM_IMAGE) {
        where = image_picture_source();
    } else if (source == SAVE_FROM_MAGNIFY) {
        where = magnify_picture_source();
    } else {
        where.drawable = line_xwindow;
        where.is_window = true;
        where.shown_window = line_xwindow;
        where.width = line_window_width;
        where.height = line_window_height;
    }
    std::string why;
    ximage_ptr picture(capture_picture(where, &why));
    if (!picture) {
        post_formatted("vesk: can not save the %s: %s", source_name(source), why.c_str());
        return -1;
    }
    // Sizes come from the captured picture, not from the request, so the writers stay within the
    // pixels that were really obtained.
    const int w = picture->width, h = picture->height;
    // The width limit concerns PostScript alone and is tested before open_output, so a refused
    // picture creates no file.
    if (format == SAVE_POSTSCRIPT && w > POSTSCRIPT_MAX_WIDTH) {
        post_formatted("Vesk: image is too wide (%d), %d is max supported width", w, POSTSCRIPT_MAX_WIDTH);
        return -1;
    }

    // The colours of the display's pixel values; on direct visuals the
    // writers take them from the pixel values themselves.
    std::vector<XColor> table(pixel_table_size());
    // On direct visuals the table is not filled below but is still passed to the writers, so its
    // entries must hold defined values.
    for (XColor &c : table) c = XColor{};
    if (!direct_pixels) pixel_to_rgb_table(table.data());

    staged_output out;
    if (!open_output(out, path)) return -1;
    bool written = false;
    // The writers disagree on success: write_postscript returns 0, the TIFF and JPEG writers
    // return 1. Both are turned into one flag for finish_output.
    if (format == SAVE_POSTSCRIPT) {
        written = write_postscript(picture.get(), 0, 0, w, h, table.data(), out.stream(), image_file_name) == 0;
    } else {
        const char *name = out.name().c_str();
        written =
            (format == SAVE_TIFF ? write_tiff_ximage(picture.get(), w, h, table.data(), out.stream(), name)
                                 : write_jpeg_ximage(picture.get(), w, h, table.data(), out.stream(), name)) == 1;
    }
    return finish_output(out, path, written);
}

// ---- Values ------------------------------------------------------------------

int save_tiff32(const int32_t *values, int w, int h, const std::string &path)
{
    staged_output out;
    if (!open_output(out, path)) return -1;
    return finish_output(out, path, write_tiff_int32(values, w, h, out.stream(), out.name().c_str()) == 1);
}

int save_image_values(int format, const std::string &path)
{
    if (!marimage.data) {
        post_message("vesk: there is no image to save");
        return -1;
    }
    // TIFF gets this far only with tiff32 set; otherwise save_to_file has already sent it to
    // save_picture. The values are written as signed 32-bit numbers, not as screen colours.
    if (format == SAVE_TIFF) return save_tiff32(marimage.data, image_width, image_height, path);
    staged_output out;
    if (!open_output(out, path)) return -1;
    if (format == SAVE_ASCII)
        return finish_output(out, path, write_ascii_image(path.c_str(), out.stream(), &marimage) == 1);
    // An image that did not come from an SMV file needs a header made for it before the SMV writer
    // runs.
    if (file_type != FT_SMV) make_smv_header();
    // The SMV writer closes the stream itself.
    return finish_output(out, path, write_smv_image(path.c_str(), out.release_stream(), &marimage) == 1);
}

int save_region_values(int format, const std::string &path)
{
    size_t n = 0;
    // checked_pixel_count both rejects an unusable region and supplies n, the size of the buffer
    // allocated next, so the product of width and height is never taken unchecked here.
    if (!marimage.data || !checked_pixel_count(mag_region_width, mag_region_height, &n)) {
        post_message("vesk: the magnified region is empty: nothing to save");
        return 0;
    }
    // The region's rows lie apart in the full image, while the writers take one packed block of
    // width times height values, hence the copy.
    std::vector<int32_t> region(n);
    extract_box(marimage.data, image_width, image_height, region.data(), mag_region_width, mag_region_height,
                mag_region_x, mag_region_y);
    if (format == SAVE_TIFF) return save_tiff32(region.data(), mag_region_width, mag_region_height, path);
    staged_output out;
    if (!open_output(out, path)) return -1;
    return finish_output(out, path,
                         write_values_text(out.stream(), region.data(), mag_region_width, mag_region_height) == 1);
}

int save_line_text(const std::string &path)
{
    const bool profile = line_window_mode == LINE_IMAGE_PROFILE || line_window_mode == LINE_MAGNIFY_PROFILE;
    staged_output out;
    if (profile) {
        profile_text p;
        p.kind = last_profile.kind;
        p.start_x = last_profile.start_x;
        p.start_y = last_profile.start_y;
        p.end_x = last_profile.end_x;
        p.end_y = last_profile.end_y;
        p.width = last_profile.width;
        p.interpolation = last_profile.interpolation;
        // Keeps the count within the values held: 120 claimed with 100 stored gives 100, and a
        // negative count gives 0.
        p.count = std::min<int64_t>(std::max(last_profile.count, 0), int64_t(last_profile.values.size()));
        // Borrowed, not copied: last_profile must stay unchanged until write_profile_text has
        // returned.
        p.values = last_profile.values.data();
        if (p.kind != RB_CIRCLE_THROUGH_PRESS && p.kind != RB_CIRCLE_ABOUT_PRESS && p.kind != RB_RADIAL &&
            p.kind != RB_LINE) {
            fprintf(stderr, "Bad rb_mode: %d\n", p.kind);
            return 0;
        }
        if (!open_output(out, path)) return -1;
        return finish_output(out, path, write_profile_text(out.stream(), p, image_file_name) == 1);
    }
    // The bins' values follow the mapping of the histogram shown.
    const bool magnify = shown_histogram == mag_histogram;
    // Offset and factor must come from the same histogram as the bins, or the values written
    // beside the counts would be wrong.
    const double offset = magnify ? mag_hist_offset : saved_hist_offset;
    const double factor = magnify ? mag_hist_factor : saved_hist_factor;
    if (!open_output(out, path)) return -1;
    return finish_output(
        out, path, write_histogram_text(out.stream(), shown_histogram, offset, factor, image_file_name) == 1);
}

}  // namespace

// Returns 1 when the file is in place, 0 when the combination is refused, the region is empty or
// the profile kind is unknown, and -1 when there is no image or when capturing, opening or writing
// fails.
int save_to_file(int source, int format, const std::string &path)
{
    // A TIFF of the Line window is a picture even with tiff32 set, since a plot has no grid of
    // image values. With tiff32 set, TIFF from the other two sources goes to the value writers.
    const bool picture = format == SAVE_POSTSCRIPT || format == SAVE_JPEG || (format == SAVE_TIFF && !tiff32) ||
                         (format == SAVE_TIFF && source == SAVE_FROM_LINE);
    if (picture) return save_picture(source, format, path);
    switch (source) {
    case SAVE_FROM_IMAGE: return save_image_values(format, path);
    case SAVE_FROM_MAGNIFY:
        if (format == SAVE_SMV) break;
        return save_region_values(format, path);
    case SAVE_FROM_LINE:
        if (format == SAVE_SMV) break;
        return save_line_text(path);
    default: break;
    }
    // Reached by the breaks above, for SMV from the Magnify or Line window, and by an unknown
    // source.
    post_formatted("vesk: the %s can not be saved in that format", source_name(source));
    return 0;
}

// ---- Names ----------------------------------------------------------------------

std::string with_save_extension(const std::string &name, int format)
{
    if (format < SAVE_ASCII || format > SAVE_JPEG) return name;
    // Only the last extension is replaced: "run.001.img" saved as TIFF becomes "run.001.tif",
    // while "run" has no dot and stays as it is.
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    // A dot in a directory name is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name;
    std::string named = name.substr(0, dot) + EXTENSIONS[format];
    // A name that would grow past the limit is returned unchanged rather than cut short.
    return named.size() > MAX_SAVE_PATH ? name : named;
}

bool save_output_path(const std::string &directory, const std::string &file, std::string *path)
{
    std::string dir = directory;
    while (!dir.empty() && strchr(" \t\n\r\f\v", dir.back())) dir.pop_back();
    // "/data" and "a.img" give "/data/a.img", and "/data/" gains no second slash. An empty
    // directory leaves the file name alone, so it is taken relative to the working directory.
    std::string joined = dir.empty() ? file : dir + (dir.back() == '/' ? "" : "/") + file;
    // On failure the caller's string is left untouched.
    if (joined.size() > MAX_SAVE_PATH) return false;
    *path = joined;
    return true;
}

std::string proposed_save_name(const std::string &field, const char *previous_image, const char *new_image)
{
    // basename_no_ext edits its argument in place, so it is given a writable copy, terminator
    // included.
    auto base_of = [](const char *path) {
        std::vector<char> b(path ? path : "", path ? path + strlen(path) + 1 : nullptr);
        if (b.empty()) b.push_back('\0');
        basename_no_ext(b.data());
        return std::string(b.data());
    };
    const std::string base = base_of(new_image);
    if (field == "file.ps") return base + ".ps";
    // The name follows the image only while it still matches the previous one. With
    // "/out/run1.tif" in the field, going from run1 to run2 keeps "/out/" and ".tif" and gives
    // "/out/run2.tif"; a name the user chose falls through unchanged.
    if (previous_image && previous_image[0] && base_of(field.c_str()) == base_of(previous_image)) {
        const size_t slash = field.rfind('/');
        // The search starts after the last slash, so a dot in a directory name cannot be mistaken
        // for the start of the extension.
        const size_t dot = field.find('.', slash == std::string::npos ? 0 : slash + 1);
        const std::string rest = dot == std::string::npos ? std::string() : field.substr(dot);
        const std::string dir = slash == std::string::npos ? std::string() : field.substr(0, slash + 1);
        return dir + base + rest;
    }
    return field;
}

// ---- Callbacks --------------------------------------------------------------------

void savewindow_armCb(Widget w, XtPointer, XtPointer)
{
    const long source = widget_user_data(w);
    switch (source) {
    case SAVE_FROM_IMAGE:
        save_source = SAVE_FROM_IMAGE;
        // Makes every format available again, SMV included, which the other two sources switch
        // off.
        for (Widget *t : format_toggles)
            if (*t) XtSetSensitive(*t, True);
        break;
    case SAVE_FROM_MAGNIFY:
    case SAVE_FROM_LINE:
        save_source = int(source);
        // SMV is for the image only: its choice moves to ASCII.
        if (toggle_on(toggle_savebinary)) {
            // Toggle, save_format and file name are changed together so that they agree. This must
            // come before the SMV toggle is cleared below, because that toggle's state is what
            // shows the choice has to move.
            set_toggle(toggle_saveascii, true);
            save_format = SAVE_ASCII;
            update_save_extension();
        }
        if (toggle_saveascii) XtSetSensitive(toggle_saveascii, True);
        if (toggle_savebinary) {
            XtSetSensitive(toggle_savebinary, False);
            set_toggle(toggle_savebinary, false);
        }
        for (Widget t : {toggle_saveps, toggle_savetiff, toggle_savejpeg})
            if (t) XtSetSensitive(t, True);
        break;
    default: fprintf(stderr, "savewindow_armCb: Bad data\n"); break;
    }
}

void saveformat_armCb(Widget w, XtPointer, XtPointer)
{
    const long format = widget_user_data(w);
    if (format >= SAVE_ASCII && format <= SAVE_JPEG)
        save_format = int(format);
    else
        fprintf(stderr, "saveformat_armCb: Bad data\n");
    // Runs after a bad value too; save_format is then unchanged, and the name is matched to the
    // format still in force.
    update_save_extension();
}

void update_save_extension()
{
    // In standalone mode the name in the field is left as it stands, whatever the format.
    if (!savefile_textField || standalone) return;
    set_text_name(savefile_textField, with_save_extension(get_text_name(savefile_textField), save_format));
}

void savewindow(Widget, XtPointer, XtPointer)
{
    if (!image_shown) return;
    std::string path;
    if (!save_output_path(get_text_name(savedir_textField), get_text_name(savefile_textField), &path)) {
        post_formatted("vesk: the output path is longer than %zu characters: nothing was saved", MAX_SAVE_PATH);
        return;
    }
    // Refusals and failures come back from save_to_file as return values, so the busy mark is
    // cleared after them as well.
    set_busy(veskworking_text, 1);
    save_to_file(save_source, save_format, path);
    set_busy(veskworking_text, 0);
}

void save_close_activateCb(Widget, XtPointer, XtPointer)
{
    // Unmanaging hides the form without destroying it, so its fields and toggles keep their state
    // for the next opening.
    if (saveWindow_form) XtUnmanageChild(saveWindow_form);
}
