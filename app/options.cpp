// Command-line options and environment. The option vocabulary is one table of
// rows (name, words taken, handler), tested in its order; the parser walks the
// arguments once, and what follows the options is the file names.
#include "app/options.h"

#include "app/load_sequence.h"
#include "app/startup.h"
#include "app/usage.h"
#include "common/display_state.h"
#include "common/files.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/predictions.h"
#include "common/program_end.h"
#include "common/safety.h"
#include "common/strings.h"
#include "imagefiles/image_store.h"
#include "imagefiles/readers.h"
#include "imagedisplay/visuals.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <strings.h>

namespace {

// ---------------------------------------------------------------------------
// Number reading.

// The decimal integer at the start of the word (after blanks and a sign), as a
// 64-bit value saturated at the int64 range; *found tells whether digits were there.
int64_t leading_int64(const char *word, bool *found)
{
    *found = false;
    // A null word and a word without digits both give 0; only *found tells them from a real zero.
    if (!word) return 0;
    const char *p = word;
    while (isspace(static_cast<unsigned char>(*p))) p++;
    bool negative = false;
    // One sign at most is taken: "-5" gives -5, while "--5" stops at the second minus, finds no
    // digit and gives 0.
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    int64_t value = 0;
    // Once set, further digits are still walked over but no longer change the value.
    bool saturated = false;
    while (isdigit(static_cast<unsigned char>(*p))) {
        *found = true;
        int digit = *p++ - '0';
        if (!saturated) {
            // Tested before multiplying, because signed overflow is undefined. With value
            // 922337203685477580, the digit 7 still fits and gives the int64 maximum exactly; the
            // digit 8 makes the right side one smaller and saturates.
            if (value > (std::numeric_limits<int64_t>::max() - digit) / 10)
                saturated = true;
            else
                value = value * 10 + digit;
        }
    }
    // The lowest int64 lies one further from zero than the highest, so "-9223372036854775808"
    // saturates on its last digit and still comes out exact.
    if (saturated) return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return negative ? -value : value;
}

int clamp_to_int32(int64_t v)
{
    // A plain cast would wrap: 3000000000 would become -1294967296, while here it becomes
    // 2147483647.
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int>(v);
}

// A real value truncated to an integer, saturating (NaN gives 0).
int truncated(const char *word) { return saturate_to_int32(lenient_double(word)); }

// ---------------------------------------------------------------------------
// Errors.

[[noreturn]] void refuse_value(const char *option, const char *value, const char *rule)
{
    // Callers go on as if the value were good, so this must not return; print_usage ends the run.
    fprintf(stderr, "vesk: bad value for %s: \"%s\" (%s)\n", option, value ? value : "", rule);
    print_usage();
}

// Copies an option value into fixed storage; a value that does not fit is
// refused rather than cut, since a cut name would name another file or font.
void store_text(char *dst, size_t cap, const char *value, const char *option)
{
    // The terminating zero needs a place too: a cap of 8 takes at most 7 characters, which is also
    // why the message says cap - 1.
    if (strlen(value) >= cap) {
        fprintf(stderr, "vesk: value of %s is too long (at most %zu characters)\n", option, cap - 1);
        // A batch run cannot do its job without the name: a failure status.
        if (standalone) print_usage_with_status(-1);
        print_usage();
    }
    // The length has been checked, so the bounded copy cannot cut the value here.
    copy_bounded(dst, cap, value);
}

// An integer option value that becomes a size, offset or count: refused when it
// lies outside lo..hi.
int bounded_int(const char *option, const char *value, int64_t lo, int64_t hi, const char *rule)
{
    bool found = false;
    // A word without digits reads as 0 and text after the digits is ignored, so the range alone
    // decides: "abc" is refused where lo is 1 and passes as 0 where lo is 0.
    int64_t v = leading_int64(value, &found);
    // Compared in 64 bits, before narrowing: 4294967297 is seen as too large instead of wrapping
    // to 1 and passing.
    if (v < lo || v > hi) refuse_value(option, value, rule);
    // The clamp matters only where a caller's range is wider than int32, as with -group, whose
    // lower bound is the int64 minimum.
    return clamp_to_int32(v);
}

// ---------------------------------------------------------------------------
// The option rows. Each handler gets the option's name and its value words.

using handler = void (*)(const char *name, char **v);

// What parse_options does when the command line ends before an option's values. A row that takes
// no values never comes to this, so its entry has no effect.
enum missing_action {
    MISSING_SHORT_USAGE,  // the short usage
    MISSING_LONG_USAGE,   // the long usage
    // Parsing ends as if the line stopped here, so no file names are taken after it.
    MISSING_ENDS_PARSING  // parsing simply stops
};

// A row works in one of two ways: with take set, that function walks the words itself; otherwise
// parse_options checks that the values are there and calls apply. The words passed are pointers
// into argv, not copies.
struct option_row {
    const char *name;
    int any_case;  // compared ignoring case
    // Must agree with what the handler reads: apply may use v[0] up to v[values - 1], which
    // parse_options has checked to exist.
    int values;    // words taken after the name
    missing_action missing;
    // Null in the rows that set take; parse_options looks at take first and so never calls it
    // there.
    handler apply;
    // For the rows that take a varying number of words: parses from argv[i]
    // (the option itself) and returns the index of the next word to parse.
    int (*take)(int argc, char **argv, int i) = nullptr;
};

void flip_bits(const char *name, const char *value, int *flags)
{
    // Only the first letter counts, in either case. The cast is needed because tolower is
    // undefined for negative char values. An empty value falls to the default and gets the usage
    // text.
    switch (tolower(static_cast<unsigned char>(value[0]))) {
    // The bits are added, not assigned, so h in one option and v in a later one give 3, both
    // flips.
    case 'h': *flags |= 1; break;
    case 'v': *flags |= 2; break;
    default: print_usage();
    }
}

// "ul"/"UL" 1, "ur"/"UR" 2, "ll"/"LL" 3, "lr"/"LR" 4; anything else leaves *corner.
void scan_corner(const char *value, int *corner)
{
    // Each corner is listed in both cases because the comparison is exact: "Ul" matches neither
    // spelling.
    static const struct {
        const char *lower, *upper;
        int corner;
    } names[] = {{"ul", "UL", ORIGIN_UPPER_LEFT},
                 {"ur", "UR", ORIGIN_UPPER_RIGHT},
                 {"ll", "LL", ORIGIN_LOWER_LEFT},
                 {"lr", "LR", ORIGIN_LOWER_RIGHT}};
    // Only two characters are compared, so a longer word such as "ulx" also counts as "ul".
    for (const auto &n : names)
        if (strncmp(value, n.lower, 2) == 0 || strncmp(value, n.upper, 2) == 0) {
            *corner = n.corner;
            return;
        }
}

void set_fuji(const char *, char **)
{
    // A preset of several settings at once. Options apply in the order given, so a later -nx, -ny
    // or -pixelsize replaces these values, while an earlier one is overwritten.
    fuji_mode = 1;
    raw_unsigned_short = 1;
    image_width = 2048;
    image_height = 2560;
    pixel_size = 0.1;
    // Marks the pixel size as the user's choice for the current image; pixel_size_fixed, which
    // -pixelsize sets, is left alone.
    current_image.read.pixel_size_from = VALUE_FROM_USER;
}

void set_visual(const char *name, char **v)
{
    const char *value = v[0];
    // The value may be a hexadecimal id, a decimal id or a class name. Hexadecimal has to be tried
    // first, since "0x21" also begins with a digit and would read as decimal 0; here it gives 33.
    if (value[0] == '0' && value[1] == 'x') {
        visual_id = strtol(value + 2, nullptr, 16);
        return;
    }
    if (isdigit(static_cast<unsigned char>(value[0]))) {
        bool found = false;
        int64_t id = leading_int64(value, &found);
        // Where long has 32 bits, an id beyond its range becomes 0 instead of being cut to some
        // other id.
        visual_id = id > std::numeric_limits<long>::max() ? 0 : static_cast<long>(id);
        return;
    }
    // Lowered in a copy, so the word in argv keeps its spelling.
    std::string lowered(value);
    for (char &c : lowered) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // The order is the meaning: the index becomes visual_class and follows X's own numbering,
    // StaticGray 0 to DirectColor 5. Rows must not be moved or inserted.
    static const char *const classes[] = {"staticgray",  "grayscale", "staticcolor",
                                          "pseudocolor", "truecolor", "directcolor"};
    // The count must match the number of names in the table above.
    for (int i = 0; i < 6; i++)
        if (lowered == classes[i]) {
            visual_class = i;
            return;
        }
    print_usage();
}

void set_rotate(const char *name, char **v)
{
    bool found = false;
    // Even a saturated value is harmless here, because the remainder is taken before anything is
    // added. A word without digits gives 0, no rotation.
    int64_t n = leading_int64(v[0], &found);
    // Fold into -179..180 (what repeated +-360 steps give, without the loop).
    int64_t folded = (n % 360 + 360 + 179) % 360 - 179;
    // 270 folds as (270 + 360 + 179) % 360 - 179 = 89 - 179 = -90, and -180 folds to 180. So 270
    // is accepted, but -90 is what gets stored.
    if (folded != 0 && folded != 90 && folded != 180 && folded != -90) {
        fprintf(stderr, "for -rotate, angle must be 0, 90, 180 or 270\n");
        end_program(-1);
    }
    rotate_angle = static_cast<int>(folded);
}

void set_pixelmap(const char *name, char **v)
{
    const char *path = v[0];
    // Trouble with the geometry file is reported and the option dropped; parsing goes on without a
    // map instead of ending the run.
    FILE *f = open_regular_file(path);
    if (!f) {
        fprintf(stderr, "Can not open geometry file: %s\n", path);
        return;
    }
    // Eight bytes is the length of the signature that begins an HDF5 file.
    unsigned char head[8];
    size_t got = fread(head, 1, sizeof head, f);
    // The file was opened only for its signature; load_pixelmap gets the path, not this handle.
    fclose(f);
    if (got < sizeof head) {
        fprintf(stderr, "Read error on geometry file: %s\n", path);
        return;
    }
    // Stored before the type is known, so the path stays set even when the file turns out not to
    // be HDF5.
    store_text(pixel_map_path, sizeof pixel_map_path, path, name);
    if (is_hdf5_signature(head)) {
        // Set before the load, which runs at once in the middle of parsing: options further along
        // the command line have not taken effect yet.
        pixel_map_type = 20;
        load_pixelmap(path);
    } else {
        fprintf(stderr, "CrystFEL format no longer supported.\n");
    }
}

// -sa_crop WxH+X+Y: up to four digit runs; fields not found keep their values.
// A value without a width and a height is a typo, refused: taken as no crop it
// would quietly convert the whole frame.
void set_sa_crop(const char *name, char **v)
{
    // The order of the digit runs in the value: "100x200+5+7" gives width 100, height 200, x 5 and
    // y 7.
    int *fields[4] = {&sa_crop_width, &sa_crop_height, &sa_crop_x, &sa_crop_y};
    int found_fields = 0;
    const char *p = v[0];
    // The first pass only counts digit runs, up to two, so that a value is refused before any crop
    // field has been changed.
    for (const char *q = p; found_fields < 2 && *q;) {
        while (*q && !isdigit(static_cast<unsigned char>(*q))) q++;
        if (!*q) break;
        found_fields++;
        while (isdigit(static_cast<unsigned char>(*q))) q++;
    }
    if (found_fields < 2) refuse_value(name, v[0], "a crop box WxH+X+Y, at least its width and height");
    // The second pass stores. Whatever is not a digit only separates, a minus sign included.
    // "100x200" fills the first two fields, then the end of the word stops the loop.
    for (int i = 0; i < 4; i++) {
        while (*p && !isdigit(static_cast<unsigned char>(*p))) p++;
        if (!*p) break;
        bool found = false;
        *fields[i] = clamp_to_int32(leading_int64(p, &found));
        while (isdigit(static_cast<unsigned char>(*p))) p++;
    }
    if (verbose_mode) fprintf(stderr, "crop %dx%d+%d+%d\n", sa_crop_width, sa_crop_height, sa_crop_x, sa_crop_y);
    size_t count = 0;
    // Multiplied in 64 bits: 65536x65536 would wrap to 0 in 32 bits and skip the check. A box
    // whose width or height is 0 is not measured.
    if (static_cast<int64_t>(sa_crop_width) * sa_crop_height != 0 &&
        !checked_pixel_count(sa_crop_width, sa_crop_height, &count))
        refuse_value(name, v[0], "the crop box holds too many pixels");
}

void set_jpeg_scale(const char *name, char **v)
{
    // strtod gives 0 for a word that is no number, and can also read "nan". The negated test below
    // refuses both; written as x <= 0 it would let NaN through.
    float x = static_cast<float>(lenient_double(v[0]));
    // 0, a negative value or a non-number would give an empty output.
    if (!(x > 0.0f)) refuse_value(name, v[0], "a fraction up to 1.0 or a percentage up to 100");
    // 0.5 becomes 50 and 1 becomes 100, the full size, but 1.5 is already above 1 and stays 1.5
    // percent.
    if (x <= 1.0f) x *= 100.0f;  // a fraction of the size, as the help text says
    // Larger percentages are lowered, not refused: 250 gives 100.
    if (x > 100.0f) x = 100.0f;
    jpeg_scale = x;
}

void set_slab(const char *name, char **v)
{
    int n = lenient_int(v[0]);
    // A word without digits reads as 0 and so ends the run here too.
    if (n < 1) {
        fprintf(stderr, "Slab must be greater than 0\n");
        end_program(-1);
    }
    // Slabs count from 1 on the command line and from 0 in the program: "-slab 1" stores 0.
    current_slab = n - 1;
}

void set_slab_combine(const char *name, char **v)
{
    // Only the beginning is compared, in any case, so "summed" counts as sum, and "avg" and
    // "average" both count as average.
    if (strncasecmp(v[0], "sum", 3) == 0)
        slab_combine_sum = 1;
    else if (strncasecmp(v[0], "av", 2) == 0)
        slab_combine_sum = 0;
    else
        print_usage();
}

void set_colors(const char *name, char **v)
{
    // The whole word must match here, in any case; a prefix such as "rain" gets the usage text.
    if (strcasecmp(v[0], "gray") == 0 || strcasecmp(v[0], "grey") == 0)
        color_scheme = SCHEME_GRAY;
    else if (strcasecmp(v[0], "heat") == 0)
        color_scheme = SCHEME_HEAT;
    else if (strcasecmp(v[0], "rainbow") == 0)
        color_scheme = SCHEME_RAINBOW;
    else
        print_usage();
}

void set_beam_center(const char *, char **v)
{
    // Serves both -beam_center and -beam_center_pixels: x comes first, then y, and both are kept
    // as pending pixel values.
    pending_beam_x_px = static_cast<float>(lenient_double(v[0]));
    pending_beam_y_px = static_cast<float>(lenient_double(v[1]));
    beam_center_fixed = 1;
}

void set_offset(const char *, char **v)
{
    // Checked first because lenient_int would quietly turn a word such as "abc" into 0. Negative
    // offsets pass, since the minus sign belongs to the list characters.
    if (!is_number_list(v[0])) print_usage();
    pixel_offset = lenient_int(v[0]);
}

void set_min_valid(const char *, char **v)
{
    min_valid_value = lenient_int(v[0]);
    // Marks the limit as chosen by the user, which the number alone cannot show when it equals the
    // preset.
    min_valid_fixed = 1;
}

// -rings [list]: the following number-list words, split at quotes, commas and
// blanks. Returns the index of the first word after the list.
int parse_rings(int argc, char **argv, int i)
{
    // Rings are turned on even when no list follows; rings_given records separately whether
    // resolutions were named.
    ring_mode = RINGS_ON;
    i++;
    // The list ends at the first word with a character that a number list cannot have, so a file
    // name such as "a_1.img" or an option such as "-nx" stays for the main loop.
    while (i < argc && is_number_list(argv[i])) {
        std::string piece;
        const char *p = argv[i];
        // The loop has no end test of its own because the terminating zero must pass through the
        // body, to store the last number.
        for (;; p++) {
            if (*p == '"' || *p == ',' || *p == ' ' || *p == '\t' || *p == '\0') {
                // Separators in a row leave an empty piece, which is skipped: "3,,2" gives two
                // rings.
                if (!piece.empty()) {
                    rings_given = 1;
                    // Numbers beyond the table's size are dropped without a message.
                    if (ring_count < MAX_RING_RESOLUTIONS)
                        ring_resolutions[ring_count++] = lenient_double(piece.c_str());
                    piece.clear();
                }
                // Tested only after the piece has been stored; leaving earlier would lose the last
                // number of the word.
                if (*p == '\0') break;
            } else {
                piece += *p;
            }
        }
        i++;
    }
    // ring_count is not reset above, so a second -rings adds to the first. Sorting all of them
    // again keeps the table in falling order, whatever order they were typed in.
    if (ring_count > 1)
        sort_elements(ring_resolutions, static_cast<size_t>(ring_count), sizeof(double), compare_double_desc);
    return i;
}

// -socket [port]: the next word is the port when it is digits only.
int parse_socket(int argc, char **argv, int i)
{
    socket_enabled = 1;
    // The test for an empty word is needed because is_all_digits says yes to one. A next word that
    // is not all digits is left for the main loop, as an option or a file name.
    if (i + 1 < argc && argv[i + 1][0] != '\0' && is_all_digits(argv[i + 1])) {
        const char *value = argv[i + 1];
        // Digits alone do not make a port: 0 and 70000 are refused here.
        socket_port = bounded_int("-socket", value, 1, 65535, "a port number from 1 to 65535");
        return i + 2;
    }
    return i + 1;
}

// Any other word that begins with "-ps": the serial number some desktops add.
int parse_serial_number(int, char **argv, int i)
{
    // The word is shown and otherwise ignored, so a start from such a desktop does not fail on an
    // unknown option.
    fprintf(stderr, "OSX Process Serial Number : %s\n", argv[i]);
    return i + 1;
}

// One row per option, in the order they are tested.
const option_row option_table[] = {
    {"-debug", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { debug_mode = 1; }},
    {"-verbose", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { verbose_mode = 1; }},
    {"-q", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { q_axis = 1; }},
    {"-colormap", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { private_colormap = 1; }},
    {"-display", 0, 1, MISSING_ENDS_PARSING, [](const char *, char **) {}},
    {"-h5", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) {
         // Sets format, header length and size together; a later -skip, -nx or -ny still replaces
         // its own value.
         raw_float = 1;
         header_skip = 2144;
         image_width = 2399;
         image_height = 2399;
     }},
    {"-hdf5dataset", 0, 1, MISSING_SHORT_USAGE, [](const char *n, char **v) {
         // Fills entry 1 of the dataset names and leaves entry 0 untouched.
         store_text(hdf5_dataset_names[1], HDF5_DATASET_NAME_SIZE, v[0], n);
     }},
    {"-hist32bits", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { hist_32bits = 1; }},
    {"-pixelmap", 0, 1, MISSING_SHORT_USAGE, set_pixelmap},
    {"-invert_colors", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { invert_colors = 1; }},
    {"-colors", 0, 1, MISSING_SHORT_USAGE, set_colors},
    {"-nopixmap", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { no_pixmap = 1; }},
    {"-nodisplay", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { no_display = 1; }},
    {"-no_default_win_pos", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) {}},
    {"-win_pos_delta_x", 0, 1, MISSING_ENDS_PARSING, [](const char *, char **) {}},
    {"-win_pos_delta_y", 0, 1, MISSING_ENDS_PARSING, [](const char *, char **) {}},
    {"-nobs", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { no_backing_store = 1; }},
    {"-peaksvsk", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { peaks_vsk = 1; }},
    {"-peaks_vsk", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { peaks_vsk = 1; }},
    {"-no_vesk_beam_center", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { beam_center_file_enabled = 0; }},
    {"-newpixmap", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { new_pixmap = 1; }},
    {"-nosmooth", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) {
         // -nosmooth, -small_spots and -no_small_spots write the same threshold, so the last one
         // given wins. smoothing_chosen records that the user made a choice, even one equal to the
         // preset.
         smooth_threshold = 0;
         smoothing_chosen = 1;
     }},
    {"-small_spots", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) {
         smooth_threshold = 100;
         smoothing_chosen = 1;
     }},
    {"-no_small_spots", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) {
         smooth_threshold = 25;
         smoothing_chosen = 1;
     }},
    {"-noborder", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { border_flags &= 2; }},
    {"-border", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { border_flags |= 2; }},
    {"-norotate", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { auto_rotate = 0; }},
    {"-auto_sigma", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { auto_sigma = 1; }},
    {"-swap", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { swap_bytes = 1; }},
    {"-swab", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { swap_bytes = 1; }},
    {"-swapbytes", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { swap_bytes = 1; }},
    {"-swaw", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { swap_words = 1; }},
    {"-swadw", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { swap_dwords = 1; }},
    {"-oldgen", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { old_genfile = 1; }},
    {"-oldcontrast", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { old_contrast = 1; }},
    {"-newgen", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { old_genfile = 2; }},
    {"-itext", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { text_white_background = 0; }},
    {"-fuji10bit", 0, 0, MISSING_SHORT_USAGE, set_fuji},
    {"-marccd", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { force_marccd = 1; }},
    {"-bruker", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { force_bruker = 1; }},
    {"-edf", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { force_edf = 1; }},
    {"-numpy", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { force_numpy = 1; }},
    {"-mrc", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { force_mrc = 1; }},
    {"-pilatus12m", 1, 0, MISSING_SHORT_USAGE, [](const char *, char **) { pilatus12m = 1; }},
    {"-fuji", 0, 0, MISSING_SHORT_USAGE, set_fuji},
    {"-level1", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { postscript_level = 1; }},
    {"-gl", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { use_gl = 1; }},
    {"-use_gl", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { use_gl = 1; }},
    {"-gl_quad_strip_bug", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { gl_quad_strip_bug = 1; }},
    {"-shm", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) {
         // Accepted with a message and no effect, so command lines that still carry the option
         // keep working.
         fprintf(stderr, "shared memory not supported.\n");
     }},
    {"-noshm", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) {}},
    {"-gl_lines", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) {
         // Turns on use_gl as well, so -gl need not be given with it.
         use_gl = 1;
         gl_lines = 1;
     }},
    {"-small_cursor", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { small_cursor = 1; }},
    // Colour levels index fixed tables of MAX_COLORS entries; 0 asks for the most possible.
    {"-ncolors", 0, 1, MISSING_SHORT_USAGE, [](const char *n, char **v) {
         // The message spells out the limit, so its text must change together with MAX_COLORS.
         ncolors = bounded_int(n, v[0], 0, MAX_COLORS, "0 to 1024 colours");
     }},
    {"-o_direct", 1, 0, MISSING_SHORT_USAGE, [](const char *, char **) { o_direct = 1; }},
    {"-overload", 0, 1, MISSING_SHORT_USAGE, [](const char *, char **v) {
         // Read as a real number, so "6.5e4" gives 65000. The header's limit is set to the same
         // value, and overload_fixed marks both as the user's.
         overload_value = header_overload_value = truncated(v[0]);
         overload_fixed = 1;
     }},
    {"-underload", 0, 1, MISSING_SHORT_USAGE, [](const char *, char **v) { underload_value = truncated(v[0]); }},
    {"-show_underload", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { show_underload = 1; }},
    {"-smv32bits", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { smv_32bits = 1; }},
    {"-flip", 0, 1, MISSING_SHORT_USAGE, [](const char *n, char **v) { flip_bits(n, v[0], &flip_flags); }},
    {"-flip_beam", 0, 1, MISSING_SHORT_USAGE, [](const char *n, char **v) { flip_bits(n, v[0], &beam_flip_flags); }},
    {"-rotate", 0, 1, MISSING_SHORT_USAGE, set_rotate},
    {"-skip", 0, 1, MISSING_SHORT_USAGE, [](const char *n, char **v) {
         header_skip = bounded_int(n, v[0], 0, std::numeric_limits<int32_t>::max(),
                                   "a number of bytes from 0 to 2147483647");
     }},
    {"-beam_center_pixels", 0, 2, MISSING_SHORT_USAGE, set_beam_center},
    {"-beam_center", 0, 2, MISSING_SHORT_USAGE, set_beam_center},
    {"-swap_beam_center", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { swap_beam_center = 1; }},
    {"-rfont", 0, 1, MISSING_SHORT_USAGE, [](const char *n, char **v) {
         store_text(ring_font_name, sizeof ring_font_name, v[0], n);
     }},
    {"-rings_only", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) {
         // Takes no list: numbers after -rings_only are not read as resolutions. For a list,
         // -rings is needed as well.
         ring_mode = RINGS_ON;
         rings_no_labels = 1;
     }},
    {"-rings", 0, 0, MISSING_SHORT_USAGE, nullptr, parse_rings},
    {"-scandir", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { use_scandir = 1; }},
    {"-ifont", 0, 1, MISSING_SHORT_USAGE, [](const char *n, char **v) {
         store_text(image_font_name, sizeof image_font_name, v[0], n);
     }},
    {"-distance", 0, 1, MISSING_SHORT_USAGE, [](const char *, char **v) {
         // Like -wavelength, -twotheta and -pixelsize, this stores the value with a flag beside it
         // that marks it as given on the command line.
         crystal_distance = lenient_double(v[0]);
         distance_fixed = 1;
     }},
    {"-twotheta", 0, 1, MISSING_SHORT_USAGE, [](const char *, char **v) {
         two_theta = lenient_double(v[0]);
         two_theta_fixed = 1;
     }},
    {"-jpeg_quality", 0, 1, MISSING_SHORT_USAGE, [](const char *, char **v) { jpeg_quality = lenient_int(v[0]); }},
    {"-jpeg_scale", 0, 1, MISSING_SHORT_USAGE, set_jpeg_scale},
    {"-iscale", 0, 1, MISSING_SHORT_USAGE, [](const char *, char **v) { pixel_iscale = lenient_double(v[0]); }},
    {"-log", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { log_scale = 1; }},
    {"-offset", 0, 1, MISSING_SHORT_USAGE, set_offset},
    {"-uselabelPixmap", 1, 0, MISSING_SHORT_USAGE, [](const char *, char **) { use_label_pixmaps = 1; }},
    {"-parallel", 1, 0, MISSING_SHORT_USAGE, [](const char *, char **) {
         fprintf(stderr, "Vesk not compiled with -DVESK_PARALLEL\n");
     }},
    {"-nolabelPixmap", 1, 0, MISSING_SHORT_USAGE, [](const char *, char **) { use_label_pixmaps = 0; }},
    {"-wavelength", 0, 1, MISSING_SHORT_USAGE, [](const char *, char **v) {
         wavelength = lenient_double(v[0]);
         wavelength_fixed = 1;
     }},
    {"-pixel_mask_file", 0, 1, MISSING_SHORT_USAGE, [](const char *n, char **v) {
         // Only the name is kept here; parse_options reads the mask once all options are known.
         store_text(pixel_mask_file, sizeof pixel_mask_file, v[0], n);
     }},
    {"-pixel_mask_dataset", 0, 1, MISSING_SHORT_USAGE, [](const char *n, char **v) {
         store_text(pixel_mask_dataset, sizeof pixel_mask_dataset, v[0], n);
     }},
    {"-pixelsize", 0, 1, MISSING_SHORT_USAGE, [](const char *, char **v) {
         pixel_size = lenient_double(v[0]);
         pixel_size_fixed = 1;
     }},
    {"-visual", 0, 1, MISSING_SHORT_USAGE, set_visual},
    {"-autoload", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { autoload = 1; }},
    {"-thin_cursor", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) {}},
    {"-fp", 0, 1, MISSING_ENDS_PARSING, [](const char *, char **) {}},
    {"-nofp", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) {}},
    {"-sa", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { standalone = 1; }},
    {"-sa_crop", 0, 1, MISSING_SHORT_USAGE, set_sa_crop},
    {"-raw", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { raw_int = 1; }},
    {"-tiff", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { force_tiff = 1; }},
    {"-tiff32", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { tiff32 = 1; }},
    {"-int", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { raw_int = 1; }},
    {"-long", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { raw_long = 1; }},
    {"-uint", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { raw_unsigned_int = 1; }},
    {"-ushort", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { raw_unsigned_short = 1; }},
    {"-sshort", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { raw_signed_short = 1; }},
    {"-short", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { raw_signed_short = 1; }},
    {"-uchar", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { raw_unsigned_char = 1; }},
    {"-char", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { raw_signed_char = 1; }},
    {"-float", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { raw_float = 1; }},
    {"-double", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { raw_double = 1; }},
    {"-socket", 0, 0, MISSING_SHORT_USAGE, nullptr, parse_socket},
    {"-group", 0, 1, MISSING_SHORT_USAGE, [](const char *n, char **v) {
         // 0 and negative counts mean a single file.
         int g = bounded_int(n, v[0], std::numeric_limits<int64_t>::min(), MAX_IMAGE_PIXELS,
                             "a number of files up to 268435456");
         // The range has no real lower end, so that "-group 0" or "-group -5" is not refused but
         // becomes 1.
         group_count = g < 1 ? 1 : g;
     }},
    {"-nx", 0, 1, MISSING_SHORT_USAGE, [](const char *n, char **v) {
         // Each side alone may reach the pixel limit. The product is checked after parsing, since
         // -nx and -ny come in either order or singly.
         image_width = bounded_int(n, v[0], 1, MAX_IMAGE_PIXELS, "a number of pixels from 1 to 268435456");
     }},
    {"-ny", 0, 1, MISSING_SHORT_USAGE, [](const char *n, char **v) {
         image_height = bounded_int(n, v[0], 1, MAX_IMAGE_PIXELS, "a number of pixels from 1 to 268435456");
     }},
    {"-delay", 0, 1, MISSING_LONG_USAGE, [](const char *, char **v) {
         bool found = false;
         int64_t ms = leading_int64(v[0], &found);
         // Limited before the multiplication so that microseconds fit an int: the highest value
         // kept, 2147483 ms, gives 2147483000.
         if (ms > INT32_MAX / 1000) ms = INT32_MAX / 1000;
         if (ms < INT32_MIN / 1000) ms = INT32_MIN / 1000;
         movie_delay_usecs = static_cast<int>(ms * 1000);
     }},
    {"-exit", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { exit_after_load = 1; }},
    {"-zero", 0, 1, MISSING_LONG_USAGE, set_min_valid},
    {"-minval", 0, 1, MISSING_LONG_USAGE, set_min_valid},
    {"-padsmooth", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { padsmooth = 1; }},
    {"-weak_data", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { padsmooth = 1; }},
    {"-ps", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { show_predictions_window = 1; }},
    {"-ps*", 0, 0, MISSING_SHORT_USAGE, nullptr, parse_serial_number},  // any other word beginning with "-ps"
    {"-mosflm", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) {
         // The rotation replaces an earlier -rotate, while the flip bit is added to those already
         // set. Later options can still change single parts of this preset.
         rotate_angle = 90;
         flip_flags |= 2;
         scan_origin_px = ORIGIN_UPPER_LEFT;
         scan_origin_mm = ORIGIN_UPPER_LEFT;
         mosflm_convention = 1;
     }},
    {"-scan_origin_px", 0, 1, MISSING_SHORT_USAGE, [](const char *, char **v) { scan_corner(v[0], &scan_origin_px); }},
    {"-scan_origin_mm", 0, 1, MISSING_SHORT_USAGE, [](const char *, char **v) {
         // The convention flag is set whatever the word was, even when scan_corner did not know it
         // and left the corner alone.
         scan_corner(v[0], &scan_origin_mm);
         mosflm_convention = 1;
     }},
    {"-fast_scan_px", 0, 1, MISSING_SHORT_USAGE, [](const char *, char **v) {
         // Only the first letter counts: h or H gives 1, and everything else gives 0 without a
         // message. The other orientation options below read their word in the same way.
         fast_scan_px = (v[0][0] == 'H' || v[0][0] == 'h') ? 1 : 0;
     }},
    {"-fast_scan_mm", 0, 1, MISSING_SHORT_USAGE, [](const char *, char **v) {
         fast_scan_mm = (v[0][0] == 'H' || v[0][0] == 'h') ? 1 : 0;
         mosflm_convention = 1;
     }},
    {"-spindle_orient", 0, 1, MISSING_SHORT_USAGE, [](const char *, char **v) {
         spindle_horizontal = (v[0][0] == 'H' || v[0][0] == 'h') ? 1 : 0;
     }},
    {"-spindle_rot", 0, 1, MISSING_SHORT_USAGE, [](const char *, char **v) {
         spindle_clockwise = (v[0][0] == 'C' || v[0][0] == 'c') ? 1 : 0;
     }},
    {"-find_peaks", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { standalone = 1; find_peaks_mode = 1; }},
    {"-fix_contrast", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { fix_contrast = 1; }},
    {"-slowcbf", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { slow_cbf = 1; }},
    {"-slow_cbf", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { slow_cbf = 1; }},
    {"-noveskcbf", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { no_own_cbf_reader = 1; }},
    {"-no_vesk_cbf", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { no_own_cbf_reader = 1; }},
    {"-minicbf", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { force_minicbf = 1; }},
    {"-contrast", 0, 2, MISSING_SHORT_USAGE, [](const char *, char **v) {
         // Fixes both ends together, while -contrast_min and -contrast_max each set one end with a
         // flag of its own and leave fix_contrast alone.
         contrast_min = truncated(v[0]);
         contrast_max = truncated(v[1]);
         fix_contrast = 1;
     }},
    {"-contrast_min", 0, 1, MISSING_SHORT_USAGE, [](const char *, char **v) {
         contrast_min = truncated(v[0]);
         contrast_min_fixed = 1;
     }},
    {"-contrast_max", 0, 1, MISSING_SHORT_USAGE, [](const char *, char **v) {
         contrast_max = truncated(v[0]);
         contrast_max_fixed = 1;
     }},
    {"-printheader", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { print_header_flag = 1; }},
    {"-no_dectris_kludge", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { no_dectris_kludge = 1; }},
    {"-dectris_kludge", 0, 0, MISSING_SHORT_USAGE, [](const char *, char **) { dectris_kludge = 1; }},
    {"-slab", 0, 1, MISSING_SHORT_USAGE, set_slab},
    // Frames are summed one at a time: the count is bounded by the file's frames only.
    {"-slabs", 0, 1, MISSING_SHORT_USAGE, [](const char *n, char **v) {
         slab_thickness = bounded_int(n, v[0], 1, MAX_IMAGE_PIXELS, "a number of slabs of at least 1");
     }},
    {"-slab_combine", 0, 1, MISSING_SHORT_USAGE, set_slab_combine},
    {"-stride", 0, 1, MISSING_SHORT_USAGE, [](const char *, char **v) { frame_stride = lenient_int(v[0]); }},
};

// Taken from the table itself, so adding a row needs no other change.
constexpr size_t OPTION_ROWS = sizeof option_table / sizeof option_table[0];

bool row_matches(const option_row &row, const char *word)
{
    // This name is a pattern, not a word to compare: "-ps_0_123" matches it and plain "-ps" does
    // not. An option beginning with "-ps" must stand before this row, or it will be swallowed
    // here.
    if (strcmp(row.name, "-ps*") == 0) return strncmp(word, "-ps", 3) == 0 && strcmp(word, "-ps") != 0;
    // Whole words only, with no abbreviations: "-tiff32" does not match "-tiff", so the order of
    // such rows does not matter.
    return row.any_case ? strcasecmp(word, row.name) == 0 : strcmp(word, row.name) == 0;
}

[[noreturn]] void standalone_names_error()
{
    // Reached in two ways: take_file_names found other than two words, or parsing ended without
    // any file name.
    fprintf(stderr, "\nError. When running vesk in standalone (-sa) mode\n");
    fprintf(stderr, "the last two file names on the command line must be\n");
    fprintf(stderr, "the image to read and write, respectively. For example:\n\n");
    fprintf(stderr, "    vesk -sa test_1_001.img test_1_001.tif\n\n");
    fprintf(stderr, "This reads test_1_001.img and writes test_1_001.tif.\n\n");
    end_program(-1);
}

// -find_peaks turns on standalone as well, and header printing can be combined with it; neither
// writes a converted image, so the rule of two names does not apply to them. Ask only once the
// options have been read.
bool batch_conversion() { return standalone == 1 && !find_peaks_mode && !print_header_flag; }

// The file names: the first word that is no option, and the one after it.
void take_file_names(int argc, char **argv, int i)
{
    const char *first = argv[i];
    // The ending decides which name is which, so the predictions file may stand before or after
    // the image.
    bool first_is_spots = ends_with_stem(first, ".vsk");
    if (first_is_spots)
        store_text(pred_filename, sizeof pred_filename, first, "the predictions file name");
    else
        store_text(image_file_name, sizeof image_file_name, first, "the image file name");

    // Counts every word from the first name on, so an option put after the names also breaks a
    // batch conversion.
    if (batch_conversion() && argc - i != 2) standalone_names_error();

    // Only two words are looked at; outside batch conversion, further ones are ignored.
    if (i + 1 < argc) {
        const char *second = argv[i + 1];
        // With the image first, the second name goes to pred_filename whatever its ending. In a
        // batch conversion this is where the output's name is held.
        if (image_file_name[0] && !first_is_spots)
            store_text(pred_filename, sizeof pred_filename, second, "the second file name");
        else if (first_is_spots)
            store_text(image_file_name, sizeof image_file_name, second, "the image file name");
    }
}

void read_pixel_mask()
{
    // The read runs with standalone set, so it behaves as in a batch run. Both ways out of this
    // function must put the old value back, or an interactive start would go on as a batch one.
    int saved_standalone = standalone;
    standalone = 1;
    // Holds 2 while the mask is being read, then 1 when it is loaded or 0 when that failed. It has
    // to be set before the read starts.
    pixel_mask_loaded = 2;
    // The mask is read like any image, into marimage, and replaces what that held. It therefore
    // has to come before the image to be shown.
    if (read_image_group(pixel_mask_file, &marimage) == -1) {
        pixel_mask_loaded = 0;
        fprintf(stderr, "Error reading pixel mask file %s\n", pixel_mask_file);
        standalone = saved_standalone;
        return;
    }
    pixel_mask_loaded = 1;
    pixel_mask_width = marimage.total_pixels_x;
    pixel_mask_height = marimage.total_pixels_y;
    if (verbose_mode) fprintf(stderr, "pixel_mask file %d x %d pixels\n", pixel_mask_width, pixel_mask_height);
    size_t count = 0;
    // Stays null when the size is refused, when the read left no data or when malloc fails; all
    // three end in the same message.
    int32_t *mask = nullptr;
    if (checked_pixel_count(pixel_mask_width, pixel_mask_height, &count) && marimage.data)
        mask = static_cast<int32_t *>(malloc(checked_bytes(static_cast<int64_t>(count), sizeof(int32_t))));
    if (!mask) {
        fprintf(stderr, "Error allocating memory for pixel mask\n");
        pixel_mask_loaded = 0;
    } else {
        // A copy of its own is needed because marimage will be used again for the next image. The
        // pixels are copied as 32-bit integers.
        memcpy(mask, marimage.data, count * sizeof(int32_t));
        // The old mask is released only once its successor is filled, so a failed allocation
        // leaves pixel_mask pointing at valid memory. Freeing null is allowed, which covers the
        // first mask.
        free(pixel_mask);
        pixel_mask = mask;
    }
    standalone = saved_standalone;
}

}  // namespace

// Null past the last row lets a caller walk the names from 0 without knowing their number.
const char *option_table_name(size_t index) { return index < OPTION_ROWS ? option_table[index].name : nullptr; }

int lenient_int(const char *word)
{
    bool found = false;
    // Whether digits were found is dropped: "12abc" gives 12, "abc" gives 0 and "3.9" gives 3.
    return clamp_to_int32(leading_int64(word, &found));
}

double lenient_double(const char *word)
{
    if (!word) return 0.0;
    // Like lenient_int, reads the number at the start and ignores the rest; without one the result
    // is 0. strtod needs a real string, hence the null test above.
    return strtod(word, nullptr);
}

int is_number_list(const char *word)
{
    if (!word || !*word) return 0;
    int digits = 0;
    for (const char *p = word; *p; p++) {
        // "2.5,3" passes, but "1e3" does not, because the letter e is not among the list
        // characters.
        if (isdigit(static_cast<unsigned char>(*p)))
            digits++;
        else if (!strchr("+,-. \"", *p))
            return 0;
    }
    // At least one digit is required, so a lone "-" or "," is not taken for a list.
    return digits > 0 ? 1 : 0;
}

int is_all_digits(const char *word)
{
    if (!word) return 0;
    for (const char *p = word; *p; p++)
        if (!isdigit(static_cast<unsigned char>(*p))) return 0;
    // An empty word also ends up here and counts as all digits; parse_socket tests for that
    // itself.
    return 1;
}

int compare_double_desc(const void *a, const void *b)
{
    double x = *static_cast<const double *>(a);
    double y = *static_cast<const double *>(b);
    // Compared, not subtracted: 2.5 - 2.3 turned into an int would be 0 and make two different
    // rings look equal.
    if (x > y) return -1;
    if (x < y) return 1;
    return 0;
}

void preset_options() { reset_startup_values(); }

void read_option_environment()
{
    // Read before the command line, so that -overload, applied later, wins over the environment.
    if (const char *show = getenv("VESK_SHOW_PIXELS")) {
        overload_value = saturate_to_int32(lenient_double(show));
        overload_fixed = 1;
    }
    // Being set is enough: the variable's value is not looked at, and even an empty one turns the
    // beam centre file off.
    if (getenv("NO_VESK_BEAM_CENTER")) beam_center_file_enabled = 0;
    // Must come before the options are applied, or it would wipe out what -contrast had set.
    contrast_min = contrast_max = CONTRAST_AUTO;
}

void parse_options(int argc, char **argv)
{
    // The order gives the precedence: presets first, then the environment, then the command line,
    // each writing over the one before.
    preset_options();
    if (argc > 0 && argv[0]) program_name = argv[0];
    read_option_environment();

    int i = 1;
    bool names_seen = false;
    while (i < argc) {
        const char *word = argv[i];
        const option_row *row = nullptr;
        // The first matching row wins, so the order of the table decides where two rows could
        // match the same word.
        for (size_t r = 0; r < OPTION_ROWS; r++)
            if (row_matches(option_table[r], word)) {
                row = &option_table[r];
                break;
            }

        if (!row) {
            // Only a word that begins with a dash can be an unknown option; another unmatched word
            // begins the file names. A file whose name starts with a dash therefore needs a path
            // such as "./-a.img".
            if (word[0] == '-') {
                fprintf(stderr, "Unknown option: %s\n", word);
                print_usage();
            }
            take_file_names(argc, argv, i);
            names_seen = true;
            // Options must stand before the file names: nothing after the first name is matched
            // against the table.
            break;
        }

        if (row->take) {
            // The function returns the next index itself, and must move past its own word or this
            // loop would not end.
            i = row->take(argc, argv, i);
            continue;
        }

        // For "vesk -nx", argc is 2 and 1 + 1 reaches it, so the value is missing; with a number
        // after it argc is 3 and the test passes.
        if (i + row->values >= argc) {
            // Too few words left for the option's values.
            if (row->missing == MISSING_LONG_USAGE) print_long_usage();
            if (row->missing == MISSING_ENDS_PARSING) {
                i = argc;
                break;
            }
            if (row->values > 0) print_usage();
        }
        // Value words are passed on without a look at their first character, so negative numbers
        // such as "-contrast -5 100" work.
        row->apply(row->name, argv + i + 1);
        i += 1 + row->values;
    }

    // take_file_names checks the number of names only when it is called. Without any name it never
    // is, so the batch rule is applied again here.
    if (!names_seen && batch_conversion()) standalone_names_error();

    // Raw sizes given together must make an image the viewer can hold.
    size_t count = 0;
    // Checked only when both sides are known; one alone was already held to the pixel limit by its
    // own option.
    if (image_width > 0 && image_height > 0 && !checked_pixel_count(image_width, image_height, &count)) {
        fprintf(stderr, "vesk: -nx %d by -ny %d is more pixels than vesk can hold\n", image_width, image_height);
        print_usage();
    }

    // The version line belongs to the interactive start; the batch modes keep
    // their standard error for their own output.
    if (!standalone) print_version();

    if (verbose_mode) {
        // The first byte in memory of a 16-bit 1 is 0 on a big-endian machine and 1 on a
        // little-endian one.
        const uint16_t probe = 1;
        bool big = *reinterpret_cast<const unsigned char *>(&probe) == 0;
        fprintf(stderr, big ? "Machine is big-endian\n" : "Machine is little-endian\n");
        // Asked only with an open display, since the byte order is a property of the X connection.
        if (!standalone && display)
            fprintf(stderr, display_is_msb_first() ? "Display is big-endian\n" : "Display is little-endian\n");
    }

    // Waits until all options are in, because the mask goes through the same reader as an image
    // and its dataset name may come after its file name.
    if (pixel_mask_file[0]) read_pixel_mask();

    // Without an image name the load is still started, with a null name, after any mask has been
    // read through the same record.
    if (!image_file_name[0]) load_image_file(nullptr, &marimage);
}
