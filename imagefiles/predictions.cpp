// Prediction and spot files: ".vsk" lists, "DPS-PF" peak files, Denzo ".x"
// files with their spot mask and trailer, and binary genfiles, parsed into a
// prediction list. Loading and showing them is the application's
// (app/prediction_files.cpp).
#include "imagefiles/predictions.h"

#include "common/bytes.h"
#include "common/display_state.h"
#include "common/file_types.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/predictions.h"
#include "common/safety.h"
#include "common/strings.h"
#include "imagefiles/dispatch.h"
#include "imagefiles/paths.h"
#include "imagefiles/readers.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Reads one line into buf[cap] without its line end. A longer line is cut and
// the rest of it skipped, so it never comes back as a line of its own. false
// at the end of the file.
bool read_line(FILE *f, char *buf, size_t cap)
{
    // At the end of the file a last line without a newline still comes back as true; only the call
    // after it, which reads nothing, returns false.
    if (!fgets(buf, static_cast<int>(cap), f)) return false;
    size_t len = strlen(buf);
    if (len && buf[len - 1] == '\n') {
        buf[--len] = '\0';
    } else if (len == cap - 1) {
        // A full buffer without a newline means the line goes on: with cap 256, 255 characters are
        // kept and the rest is read away up to and including the newline.
        int c;
        while ((c = fgetc(f)) != EOF && c != '\n') {
        }
    }
    // Runs after the newline is gone, so files with CR LF line ends give the same text as files
    // with LF alone.
    if (len && buf[len - 1] == '\r') buf[--len] = '\0';
    return true;
}

// Empties the list's items (keeping nothing) and allocates the first 1024.
bool reset_items(prediction_list *list)
{
    free(list->items);
    // The pointer and both counts are cleared before the allocation, so a failure leaves a
    // consistent empty list rather than a freed pointer with an old count.
    list->items = nullptr;
    list->count = 0;
    list->capacity = 0;
    list->items = static_cast<prediction *>(calloc(PREDICTION_GROWTH, sizeof(prediction)));
    if (!list->items) return false;
    list->capacity = PREDICTION_GROWTH;
    return true;
}

// Appends without a bounds check, so the caller must have had true from prediction_list_room just
// before. The type is 0 for a full spot, 1 partial, 2 overlap and 3 too wide; the text readers
// pass 0 throughout.
void add_spot(prediction_list *list, float x, float y, int h, int k, int l, int type, float value)
{
    prediction &p = list->items[list->count++];
    p.x = x;
    p.y = y;
    p.h = h;
    p.k = k;
    p.l = l;
    p.type = type;
    p.value = value;
}

// ".x" reflection position (x0, y0) to image pixels of the current image.
void denzo_to_pixel(double x0, double y0, float *px, float *py)
{
    const double w = image_width, h = image_height;
    double x, y;
    if (fuji_mode == 1 || mar_packed == 1 || file_type == FT_SMV || file_type == FT_MARCCD ||
        file_type == FT_CBF || file_type == FT_EDF || file_type == FT_MINICBF) {
        x = y0;
        y = x0;
    } else if (file_type == FT_RAXIS2 || file_type == FT_RAXIS4) {
        x = y0;
        y = h - x0;
    } else {
        x = x0;
        y = h - y0;
    }
    double t;
    // The turn follows the axis choice above and uses the current image size. For -90 and a height
    // of 1000, (10, 20) becomes (20, 990).
    switch (rotate_angle) {
    case -90:
        t = x;
        x = y;
        y = h - t;
        break;
    case 90:
        t = x;
        x = w - y;
        y = t;
        break;
    case 180:
    case -180:
        x = w - x;
        y = h - y;
        break;
    default: break;
    }
    // Flips come after the turn, and bits 1 and 2 can both be set. They mirror about the full size
    // because the half pixel is taken off only afterwards: with h = 100, y = 0.5 becomes 99.5 and
    // ends as 99, the last row.
    if (flip_flags & 1) y = h - y;
    if (flip_flags & 2) x = w - x;
    *px = static_cast<float>(x - 0.5);
    *py = static_cast<float>(y - 0.5);
}

// The digit of mask column i in a row line: from character i + 1 on, after
// white space; 0 when the line ends first or holds no digit there.
int mask_digit(const char *line, size_t len, int i)
{
    // The first character of a row is never a cell: in " 0110" column 0 reads the 0 at index 1 and
    // column 1 the 1 at index 2.
    size_t p = static_cast<size_t>(i) + 1;
    while (p < len && (line[p] == ' ' || line[p] == '\t')) p++;
    // The cast matters because isdigit is undefined for negative char values, which bytes above
    // 127 can give.
    return (p < len && isdigit(static_cast<unsigned char>(line[p]))) ? line[p] - '0' : 0;
}

// Reads the mask rows that follow a ".x" end line into the list. false only
// when memory runs out; a size out of range leaves the list without a mask.
bool read_denzo_mask(FILE *f, prediction_list *list, int w, int h)
{
    // Also taken when the end line lacks its two sizes, since the caller then passes 0 for both.
    // The result is still true, so the reflections already read are kept.
    if (w < 1 || h < 1 || w > SPOT_MASK_MAX_SIDE || h > SPOT_MASK_MAX_SIDE) {
        // The old mask belongs to another file: it goes all the same.
        fprintf(stderr, "Warning: spot mask of %d x %d cells ignored.\n", w, h);
        free(list->shape_mask);
        list->shape_mask = nullptr;
        list->box_x = list->box_y = 0;
        return true;
    }
    list->box_x = w;
    list->box_y = h;
    free(list->shape_mask);
    // The product is formed in 64 bits, and a result of 0 from checked_bytes is handled like a
    // failed allocation.
    const size_t bytes = checked_bytes(static_cast<int64_t>(w) * h, 1);
    list->shape_mask = bytes ? static_cast<unsigned char *>(calloc(bytes, 1)) : nullptr;
    if (!list->shape_mask) {
        // Without a mask the box must be 0 x 0 too, so the sizes never describe cells that do not
        // exist.
        list->box_x = list->box_y = 0;
        return false;
    }
    unsigned char *mask = list->shape_mask;
    // Large enough for the widest mask allowed: column 1023 is looked up from character 1024 on.
    // Narrowing this buffer or raising SPOT_MASK_MAX_SIDE has to respect that.
    char line[4096];
    for (int row = 0; row < h; row++) {
        if (!read_line(f, line, sizeof line)) break;  // rows not given stay 0
        const size_t len = strlen(line);
        unsigned char *cells = mask + static_cast<size_t>(row) * w;
        for (int i = 0; i < w; i++) cells[i] = static_cast<unsigned char>(mask_digit(line, len, i));
        // Mirrors the row left to right, so cells 0 1 2 become 2 1 0. The middle cell of an odd
        // width stays in place.
        for (int i = 0, j = w - 1; i < j; i++, j--) std::swap(cells[i], cells[j]);
    }
    if (rotate_angle == 90 || rotate_angle == -90) {
        // The rotation routine works on 32-bit values, so the byte mask is widened into a copy,
        // turned there and narrowed back into the same allocation; the number of cells does not
        // change.
        std::vector<int32_t> turned(mask, mask + static_cast<size_t>(w) * h);
        rotate_image_int(turned.data(), w, h, rotate_angle);
        for (size_t i = 0; i < turned.size(); i++) mask[i] = static_cast<unsigned char>(turned[i]);
        // A quarter turn exchanges the sides: a mask read as 7 x 5 is stored as 5 x 7. Readers of
        // the mask must use box_x as the row length, not the w of the file.
        list->box_x = h;
        list->box_y = w;
    }
    print_spot_mask(mask, list->box_x, list->box_y);
    return true;
}

// Sizes in bytes. After the file header each image has its own record, directly followed by its
// spot records, so an image with 100 spots takes 180 + 100 * 36 = 3780 bytes.
constexpr int GENFILE_HEADER = 720;
constexpr int GENFILE_IMAGE = 180;
constexpr int GENFILE_SPOT = 36;

// One spot record, the same for both layouts. Classes 1 and 4 are left out of the list, 2 is an
// overlap and 3 too wide; for other classes a flag of 0 means full and anything else partial.
struct genfile_spot {
    int h, k, l, flag, cls, x, y;
};

// The layouts share the indices and the position and differ in where flag and class lie: layout 1
// packs them into the single bytes 7 and 6, layout 2 has 16-bit values at 6 and 12. Reading with
// the wrong layout gives plausible but false classes, hence detect_genfile_version.
genfile_spot decode_spot(const unsigned char *b, int layout)
{
    genfile_spot s;
    s.h = get_i16(b, 0);
    s.k = get_i16(b, 2);
    s.l = get_i16(b, 4);
    s.x = get_i16(b, 8);
    s.y = get_i16(b, 10);
    if (layout == 1) {
        // Sign-extended, so a byte of 255 reads as -1, in line with the signed 16-bit fields of
        // layout 2.
        s.cls = static_cast<signed char>(b[6]);
        s.flag = static_cast<signed char>(b[7]);
    } else {
        s.flag = get_i16(b, 6);
        s.cls = get_i16(b, 12);
    }
    return s;
}

// The direction matrix of the user pixel convention and the spindle.
void genfile_directions(double m[4])
{
    static const int table[4][2][2][4] = {
        // origin 1: fast not horizontal / horizontal, spindle clear / set
        {{{-1, 0, 0, 1}, {0, -1, -1, 0}}, {{0, 1, -1, 0}, {-1, 0, 0, -1}}},
        {{{-1, 0, 0, -1}, {0, -1, 1, 0}}, {{0, -1, -1, 0}, {1, 0, 0, -1}}},
        {{{1, 0, 0, 1}, {0, 1, -1, 0}}, {{0, 1, 1, 0}, {-1, 0, 0, 1}}},
        {{{1, 0, 0, -1}, {0, -1, 1, 0}}, {{0, 1, 1, 0}, {1, 0, 0, 1}}},
    };
    // No matrix is defined for other origins: take the default, upper left.
    const int origin = (scan_origin_px >= ORIGIN_UPPER_LEFT && scan_origin_px <= ORIGIN_LOWER_RIGHT)
                           ? scan_origin_px
                           : ORIGIN_UPPER_LEFT;
    // The four numbers are used as x = m[0] * A + m[1] * B and y = m[2] * A + m[3] * B. Origin 1
    // with a fast scan that is not horizontal and a clear spindle flag gives x = -A, y = B.
    const int *row = table[origin - 1][fast_scan_px == 1 ? 1 : 0][spindle_horizontal ? 1 : 0];
    // The sign applies to all four elements, so a clockwise spindle turns the pattern by 180
    // degrees about the beam position.
    const double sign = spindle_clockwise ? -1.0 : 1.0;
    for (int i = 0; i < 4; i++) m[i] = sign * row[i];
    if (file_type == FT_MAR && auto_rotate) {
        // A further quarter turn, (x, y) to (y, -x). The first row is saved because it is
        // overwritten before the second row is built from it.
        const double m0 = m[0], m1 = m[1];
        m[0] = m[2];
        m[1] = m[3];
        m[2] = -m0;
        m[3] = -m1;
    }
}

void genfile_read_error() { fprintf(stderr, "vesk: load_pred_file: read error.\n"); }

}  // namespace

// Lets read_pred_list tell the short form of a ".vsk" line from the long one, and blank lines from
// unreadable ones.
int count_words(const char *line)
{
    if (!line) return -1;
    int words = 0;
    bool in_word = false;
    for (const char *p = line; *p; p++) {
        const bool blank = isspace(static_cast<unsigned char>(*p)) != 0;
        if (!blank && !in_word) words++;
        in_word = !blank;
    }
    return words;
}

// The mask is read row by row with width cells to a row; a null mask prints nothing, not even the
// closing blank line.
void print_spot_mask(const unsigned char *mask, int width, int height)
{
    if (!mask) return;
    for (int row = 0; row < height; row++) {
        for (int i = 0; i < width; i++) printf("%d", mask[static_cast<size_t>(row) * width + i]);
        printf("\n");
    }
    printf("\n");
    fflush(stdout);
}

int matches_predictions_file(const char *image_name)
{
    if (!image_name) return 0;
    // Spot files themselves never lead to a predictions file.
    char ext[IMAGE_NAME_SIZE];
    // The helpers cut the name in place, so each one gets a copy and neither image_name nor the
    // global pred_filename is changed.
    copy_bounded(ext, sizeof ext, image_name);
    file_extension(ext);
    if (strcmp(ext, "x") == 0 || strcmp(ext, "vsk") == 0) return 0;
    char image_base[IMAGE_NAME_SIZE], pred_base[PRED_FILENAME_SIZE];
    copy_bounded(image_base, sizeof image_base, image_name);
    basename_no_ext(image_base);
    copy_bounded(pred_base, sizeof pred_base, pred_filename);
    basename_no_ext(pred_base);
    return strcmp(image_base, pred_base) == 0 ? 1 : 0;
}

int next_pred_file(const char *image_name)
{
    if (verbose_mode)
        fprintf(stderr, "In next_pred_file. filename: %s pred_filename: %s\n", image_name ? image_name : "",
                pred_filename);
    // An empty name has to stop here: its base name could otherwise equal that of an empty
    // pred_filename and count as a match.
    if (!image_name || !image_name[0]) return 0;
    return matches_predictions_file(image_name);
}

// Clears everything an earlier file left in the list, then either hands the stream to load_genfile
// or parses it line by line. *whole starts as false and turns true only at the end, so the early
// returns for lack of memory need not set it.
int read_pred_list(const char *path, FILE *f, prediction_list *list, int kind, bool *whole)
{
    *whole = false;
    free(list->shape_mask);
    list->shape_mask = nullptr;
    list->box_x = list->box_y = 7;
    list->spot_ellipse_a = list->spot_ellipse_b = list->spot_ellipse_c = 0.0f;
    list->bg_ellipse_a = list->bg_ellipse_b = list->bg_ellipse_c = 0.0f;
    if (!reset_items(list)) {
        fprintf(stderr, "not enough memory for reflections.\n");
        return 0;
    }

    if (kind == PRED_LIST_GENFILE) {
        load_genfile(path, f, list);
    } else {
        char line[256];
        bool first = true;
        int skipped = 0;
        while (read_line(f, line, sizeof line)) {
            // The first line of a peak file is a header and is dropped unread, even if it holds
            // numbers.
            if (kind == PRED_LIST_DPS && first) {
                first = false;
                continue;
            }
            first = false;
            double a = 0.0, b = 0.0, value = 0.0;
            int h = 0, k = 0, l = 0, got;
            // Up to three words are x, y and a value, more are x, y and indices: "10.5 20 300"
            // gives value 300 and indices 0, "10.5 20 1 2 3" gives indices 1 2 3 and value 0.
            if (kind == PRED_LIST_VSK && count_words(line) <= 3)
                got = sscanf(line, "%lf %lf %lf", &a, &b, &value);
            else
                got = sscanf(line, "%lf %lf %d %d %d", &a, &b, &h, &k, &l);
            // A line without a position (or with one that is not a finite
            // number) is no spot; the rest of the list still counts.
            if (got < 2 || !std::isfinite(a) || !std::isfinite(b)) {
                // Blank lines are passed over silently; only lines with some text count as
                // skipped.
                if (count_words(line) > 0) skipped++;
                continue;
            }
            if (!prediction_list_room(list)) {
                fprintf(stderr, "not enough memory for all reflections.\n");
                // The spots read so far stay in the list, and *whole is still false to tell the
                // caller that some are absent.
                return list->count;
            }
            double x = a, y = b;  // an unknown convention leaves them as read
            if (kind == PRED_LIST_VSK) {
                user_pixel_to_pixel(a, b, &x, &y);
            } else {
                // Peak files give y first: "100 250" is the spot at x = 250, y = 100.
                y = a;
                x = b;
            }
            add_spot(list, static_cast<float>(x), static_cast<float>(y), h, k, l, 0, static_cast<float>(value));
        }
        if (skipped > 0)
            fprintf(stderr, "Skipped %d lines of %s that hold no spot position.\n", skipped, path ? path : "");
        fprintf(stderr, "%d spots.\n", list->count);
    }
    *whole = true;
    return list->count;
}

// Leaves the stream at the first reflection line, where read_denzo_x_body has to start. The items
// are emptied before anything is read, so the old spots are gone even when the header turns out
// malformed.
int read_denzo_x_header(FILE *f, prediction_list *list)
{
    if (!reset_items(list)) {
        fprintf(stderr, "not enought memory\n");
        return -1;
    }

    // Header: a first line (and one more after "HEADER"), three matrix lines
    // of exactly six numbers, one more line (two after "HEADER").
    char line[4096];
    if (!read_line(f, line, sizeof line)) return -1;
    const bool has_header = strncmp(line, "HEADER", 6) == 0;
    if (has_header && !read_line(f, line, sizeof line)) return -1;
    for (int i = 0; i < 3; i++) {
        // The seventh conversion only serves to notice a surplus number: a line with seven gives 7
        // rather than 6 and is refused, as is one with five.
        double v[7];
        if (!read_line(f, line, sizeof line) ||
            sscanf(line, "%lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]) != 6) {
            return -1;
        }
    }
    for (int i = 0; i < (has_header ? 2 : 1); i++)
        if (!read_line(f, line, sizeof line)) return -1;

    list->spot_ellipse_a = list->spot_ellipse_b = list->spot_ellipse_c = 0.0f;
    list->bg_ellipse_a = list->bg_ellipse_b = list->bg_ellipse_c = 0.0f;
    list->box_x = list->box_y = 0;
    return 1;
}

// Works in two stages on one stream: reflections up to the end line with its mask, then the
// remaining lines searched for known keywords. Trailer values that are not found keep what the
// caller's structure held.
int read_denzo_x_body(FILE *f, prediction_list *list, denzo_trailer *trailer_values)
{
    char line[4096];
    // Reflections up to the end line 999 w h, then the mask rows.
    bool ended = false, trailer = false;
    while (!ended && !trailer) {
        // Reaching the end of the file here means that the end line never came, which makes the
        // file malformed.
        if (!read_line(f, line, sizeof line)) return -1;
        int h = 0, k = 0, l = 0;
        const int got = sscanf(line, "%d %d %d", &h, &k, &l);
        // An h of 999 is the end marker, so no reflection with that index can be read from such a
        // file.
        if (got >= 1 && h == 999) {
            int w = 0, mh = 0;
            // The skipped %*d is not counted by sscanf, so 2 means that both sizes were there.
            const int sizes = sscanf(line, "%*d %d %d", &w, &mh);
            if (!read_denzo_mask(f, list, sizes == 2 ? w : 0, sizes == 2 ? mh : 0)) {
                fprintf(stderr, "spot memory allocation error.\n");
                return -1;
            }
            ended = true;
            break;
        }
        if (got < 3) l = 0;
        if (got < 2) k = 0;
        if (got < 1) h = 0;
        double x0, y0;
        // The position is taken from character 49 on, whatever the columns before it hold. The
        // length test must come first, or line + 49 could point past the end of the text. A line
        // that fails ends the reflections but not the reading.
        if (strlen(line) <= 49 || sscanf(line + 49, "%lf %lf", &x0, &y0) != 2) {
            fprintf(stderr, "error reading .x file\n");
            trailer = true;
            break;
        }
        if (!prediction_list_room(list)) {
            // The remaining reflection lines then run through the keyword search below, which
            // ignores them because they start with numbers.
            trailer = true;  // keep what was read
            break;
        }
        float x, y;
        denzo_to_pixel(x0, y0, &x, &y);
        add_spot(list, x, y, h, k, l, 0, 0.0f);
    }

    fprintf(stderr, "Read %d reflections\n", list->count);
    while (read_line(f, line, sizeof line)) {
        char word[64] = "";
        if (sscanf(line, "%63s", word) != 1) continue;
        double v;
        // A keyword without a readable number changes nothing, so the "not given" value remains.
        if (strcmp(word, "wavelength") == 0 && sscanf(line, "%*s %lf", &v) == 1) {
            trailer_values->wavelength = v;
        } else if (strcmp(word, "distance") == 0 && sscanf(line, "%*s %lf", &v) == 1) {
            trailer_values->distance = v;
        } else if (strncmp(line, "x beam", 6) == 0) {
            double bx, by;
            // Skips two words before each number: "x beam 94.0 y beam 95.5" gives 94.0 and 95.5.
            // The locals keep a line with only one number from changing half of the pair.
            if (sscanf(line, "%*s %*s %lf %*s %*s %lf", &bx, &by) == 2) {
                trailer_values->beam_x = bx;
                trailer_values->beam_y = by;
            }
        } else if (strncmp(line, "spot elliptical", 15) == 0) {
            // Written straight into the list; numbers that the line lacks stay at the 0 set by
            // read_denzo_x_header.
            sscanf(line, "%*s %*s %f %f %f", &list->spot_ellipse_a, &list->spot_ellipse_b, &list->spot_ellipse_c);
        } else if (strncmp(line, "background elliptical", 21) == 0) {
            sscanf(line, "%*s %*s %f %f %f", &list->bg_ellipse_a, &list->bg_ellipse_b, &list->bg_ellipse_c);
        }
    }

    return list->count;
}

// Decodes the same nspot records under both layouts and picks the one whose number of listed spots
// agrees with the image record. The stream must stand at the first spot record. nfull and the full
// counts only go into the debug output.
int detect_genfile_version(FILE *stream, int nspot, int nfull)
{
    const long start = ftell(stream);
    int counted[3] = {0, 0, 0}, full[3] = {0, 0, 0};
    unsigned char record[GENFILE_SPOT];
    for (int layout = 2; layout >= 1; layout--) {
        // Each layout has to start again at the first record; the seek also clears an end-of-file
        // state left by a short read.
        if (fseek(stream, start, SEEK_SET) != 0) break;
        for (int i = 0; i < nspot; i++) {
            if (fread(record, 1, GENFILE_SPOT, stream) != GENFILE_SPOT) {
                genfile_read_error();
                break;
            }
            const genfile_spot s = decode_spot(record, layout);
            if (s.cls != 1 && s.cls != 4) counted[layout]++;
            if (s.flag == 0 && (s.cls < 1 || s.cls > 4)) full[layout]++;
        }
    }
    fseek(stream, start, SEEK_SET);
    if (debug_mode) {
        fprintf(stderr, "NEW GEN: nspots: %d nfull %d\n", counted[2], full[2]);
        fprintf(stderr, "OLD GEN: nspots: %d nfull %d\n", counted[1], full[1]);
        fprintf(stderr, "PACK   : nspots: %d nfull %d\n", nspot, nfull);
    }
    if (nspot < 1) return 2;
    // The new layout wins ties and also when neither count fits. With nspot = 100, counts of 97
    // (new) and 100 (old) give 1, while 97 and 98 give 2.
    if (counted[2] == nspot || counted[1] != nspot) return 2;
    return 1;
}

// Walks the image records to the one for the current frame, settles the spot layout, then maps
// each spot to image pixels and appends it. It does not empty the list, so the caller must have
// done so. Errors are only printed, and spots added before one remain.
void load_genfile(const char *path, FILE *stream, prediction_list *list)
{
    const int frame = frame_number_of_name(image_file_name);
    unsigned char header[GENFILE_HEADER];
    if (fread(header, 1, GENFILE_HEADER, stream) != GENFILE_HEADER) {
        fprintf(stderr, "vesk: load_genfile: read error.\n");
        return;
    }
    const float scale = get_f32(header, 232);
    if (!std::isfinite(scale) || scale == 0.0f) {
        // Positions are divided by the scale: without one there are none.
        fprintf(stderr, "vesk: load_genfile: bad scale %g in %s.\n", static_cast<double>(scale), path ? path : "");
        return;
    }
    double m[4];
    genfile_directions(m);

    unsigned char image[GENFILE_IMAGE];
    int nspot, nfull;
    for (;;) {
        // Running out of records without meeting the frame ends here too, with the list still
        // empty.
        if (fread(image, 1, GENFILE_IMAGE, stream) != GENFILE_IMAGE) {
            genfile_read_error();
            return;
        }
        nspot = get_i32(image, 4);
        nfull = get_i32(image, 8);
        // Tested before the seek, so on leaving the loop the stream stands at the first spot of
        // the wanted frame.
        if (get_i32(image, 0) == frame) break;
        // A negative count would step backwards and read the same record forever.
        if (nspot < 0 || fseeko(stream, static_cast<off_t>(nspot) * GENFILE_SPOT, SEEK_CUR) != 0) {
            genfile_read_error();
            return;
        }
    }
    const int ccx = get_i32(image, 24), ccy = get_i32(image, 28);
    const float ccomega = get_f32(image, 32);
    float xtofra = get_f32(image, 36);
    if (debug_mode)
        fprintf(stderr, "PACK: nspot=%d nfull=%d ccx=%d ccy=%d ccomega=%f xtofra=%f\n", nspot, nfull, ccx, ccy,
                ccomega, xtofra);
    const int layout =
        old_genfile != 0 ? (old_genfile == 1 ? 1 : 2) : detect_genfile_version(stream, nspot, nfull);
    if (nspot < 1) {
        fprintf(stderr, "warning: %d reflections in genfile\n", nspot);
        return;
    }
    // Written as a negated comparison so that a NaN is replaced by 1 as well as zero and negative
    // values.
    if (!(xtofra > 0)) xtofra = 1.0f;

    // Degrees to radians: ccomega = 90 gives about 1.5708.
    const double a = ccomega * 6.283185307179586 / 360.0;
    const double sin_a = std::sin(a), cos_a = std::cos(a);
    const float inverse = 1.0f / scale;
    int kept = 0, fulls = 0, partials = 0, overlaps = 0, wide = 0;
    unsigned char record[GENFILE_SPOT];
    for (int i = 0; i < nspot; i++) {
        if (fread(record, 1, GENFILE_SPOT, stream) != GENFILE_SPOT) {
            genfile_read_error();
            return;
        }
        const genfile_spot s = decode_spot(record, layout);
        // The spot is turned by ccomega, shifted by ccx and ccy and scaled to A and B; the matrix,
        // the inverse scale and the beam position then give pixels. With no turn or shift, xtofra
        // 1, scale 10 and m = -1 0 0 1, a spot with s.x = 300, s.y = 200 has A = 200, B = 300 and
        // lands 20 left of the beam in x and 30 above it in value in y.
        const float A = static_cast<float>((s.y * cos_a + s.x * sin_a - ccx) * xtofra);
        const float B = static_cast<float>((s.x * cos_a - s.y * sin_a + ccy) * xtofra);
        const float x = static_cast<float>((m[1] * B + m[0] * A)) * inverse + static_cast<float>(beam_x_px);
        const float y = static_cast<float>((m[3] * B + m[2] * A)) * inverse + static_cast<float>(beam_y_px);
        if (s.cls == 1 || s.cls == 4) continue;
        int type;
        // Class takes precedence over flag: the flag separates full from partial only when the
        // class is neither 2 nor 3.
        if (s.cls == 2)
            type = 2;
        else if (s.cls == 3)
            type = 3;
        else
            type = s.flag != 0 ? 1 : 0;
        // An index above 998 ends the loading at once: the spots before it stay, and the summary
        // below is not printed. Records of class 1 or 4 were passed over earlier, so their index
        // is not looked at.
        if (s.h > 998) return;
        if (!prediction_list_room(list)) {
            fprintf(stderr, "not enough memory for all reflections.\n");
            return;
        }
        add_spot(list, x, y, s.h, s.k, s.l, type, 0.0f);
        // Type is one of 0 to 3 here, so the four counters always add up to kept.
        kept++;
        if (type == 0) fulls++;
        if (type == 1) partials++;
        if (type == 2) overlaps++;
        if (type == 3) wide++;
    }
    fprintf(stderr, "%d spots. (%d full, %d partial, %d overlap, %d too wide)\n", kept, fulls, partials, overlaps,
            wide);
    fprintf(stderr, "Blue: fulls, Yellow: partials, Red: overlaps\n");
    fprintf(stderr, "Green: too wide in phi.\n");
}
