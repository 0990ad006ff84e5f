// The remote-command parser and the commands that set values, load, change
// colours, draw rings, move windows and print the header. The spot commands
// live in app/socket_spots.cpp, "save_image" in app/socket_save.cpp.
#include "app/socket_commands.h"

#include "app/load_sequence.h"
#include "app/messages.h"
#include "app/options.h"
#include "app/prediction_files.h"
#include "app/window_sync.h"
#include "common/display_state.h"
#include "common/file_types.h"
#include "common/files.h"
#include "common/frame_request.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/program_end.h"
#include "common/safety.h"
#include "common/strings.h"
#include "imagedisplay/display.h"
#include "imagedisplay/glyphs.h"
#include "imagedisplay/rings.h"
#include "imagefiles/hdf5/hdf5_listing.h"
#include "imagefiles/image_store.h"
#include "windows/control_window.h"
#include "windows/load_window.h"
#include "windows/settings_window.h"
#include "windows/text_fields.h"
#include "windows/widgets.h"

#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>

const socket_command *find_socket_command(const socket_command *table, size_t count, const char *word)
{
    if (!word) return nullptr;
    for (size_t i = 0; table && i < count; i++)
        if (table[i].keyword && strcasecmp(table[i].keyword, word) == 0) return &table[i];
    return nullptr;
}

std::string printable(const char *text, size_t length)
{
    std::string out;
    if (!text) return out;
    out.reserve(length);
    for (size_t i = 0; i < length; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\t' || (c >= 32 && c < 127)) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string printable(const char *text) { return printable(text, text ? strlen(text) : 0); }

void report_bad_input(const char *line) { report_bad_input(line, line ? strlen(line) : 0); }

void report_bad_input(const char *line, size_t length)
{
    if (!line) return;
    // The line's own end is not part of what was refused.
    if (length > 0 && line[length - 1] == '\n') length--;
    if (length > 0 && line[length - 1] == '\r') length--;
    // A line that only a peer's noise makes so long is not echoed whole.
    if (length > SOCKET_COMMAND_MAX) {
        const std::string shown = printable(line, SOCKET_BAD_INPUT_ECHO_MAX);
        fprintf(stderr, "Bad Input: \"%s\"... (%zu bytes)\n", shown.c_str(), length);
        return;
    }
    fprintf(stderr, "Bad Input: \"%s\"\n", printable(line, length).c_str());
}

bool leading_int(const char *text, int *value, const char **end)
{
    if (!text) return false;
    while (*text == ' ' || *text == '\t') text++;
    char *after = nullptr;
    errno = 0;
    const long v = strtol(text, &after, 10);
    if (after == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *value = static_cast<int>(v);
    if (end) *end = after;
    return true;
}

bool read_spot_line(const char *text, float *x, float *y, long *type)
{
    if (!text) return false;
    char *end = nullptr;
    const float fx = strtof(text, &end);
    if (end == text || !std::isfinite(fx)) return false;
    const char *p = end;
    const float fy = strtof(p, &end);
    if (end == p || !std::isfinite(fy)) return false;
    p = end;
    errno = 0;
    const long t = strtol(p, &end, 10);
    if (end == p || errno == ERANGE) return false;
    *x = fx;
    *y = fy;
    *type = t;
    return true;
}

namespace {

// The argument as a number; a refused command says so and changes nothing.
bool number_argument(const char *argument, const char *line, int *value)
{
    if (leading_int(argument, value)) return true;
    report_bad_input(line);
    return false;
}

bool toggle_is_set(Widget toggle) { return toggle && XmToggleButtonGetState(toggle) == True; }

void run_socket_load_action() { load_file_activateCb(nullptr, nullptr, nullptr); }

void put_image_again()
{
    redisplay(marimage.pixel_image, image_xwindow, image_drawable, image_gc, -1, -1, depth, pixmap_width,
              pixmap_height);
}

// Rings drawn into the backing pixmap reach the screen when the window is
// refreshed from it.
void draw_rings_now()
{
    draw_rings();
    if (use_pixmap && display && image_xwindow) XClearWindow(display, image_xwindow);
}

// A settings toggle switched to the state as a click would: its callback,
// armed before the toggle changes, sees the state before the click.
void switch_setting(Widget toggle, void (*armCb)(Widget, XtPointer, XtPointer), bool on)
{
    set_toggle(toggle, !on);
    armCb(toggle, nullptr, nullptr);
    set_toggle(toggle, on);
}

// ---- Loading -------------------------------------------------------------------

void socket_load_image(const char *path, const char *)
{
    // The name as every other message says a name (said_text): its
    // characters as they are, what would command a terminal escaped.
    if (!file_readable(path)) {
        fprintf(stderr, "Warning: \"%s\" is not an image file.\n", said_text(path).c_str());
        return;
    }
    // The Load window names the file, so that its Load button reads it again.
    const char *slash = strrchr(path, '/');
    std::string dir, file;
    if (slash) {
        dir.assign(path, slash == path ? 1 : static_cast<size_t>(slash - path));
        file = slash + 1;
    } else {
        char cwd[4096];
        dir = getcwd(cwd, sizeof cwd) ? cwd : ".";
        file = path;
    }
    set_text_name(fcdir_textField, dir);
    set_text_name(fcfile_textField, file);

    if (load_image_file(path, &marimage) >= 0) return;
    if (load_predictions(path) >= 0) return;
    post_formatted("Unknown file type: %s", said_text(path).c_str());
}

// ---- Slabs, groups, stride -------------------------------------------------------

// "slab N": the first frame asked, whatever file is on screen (a CBF read
// with it keeps it for the stacks that follow).
void choose_slab(const char *argument, const char *line, bool load)
{
    int n = 0;
    if (!number_argument(argument, line, &n)) return;
    if (n < 1) n = 1;
    ask_slab(n - 1);
    set_text_int(fcslab_textField, n);
    if (load) run_socket_load_action();
}

// "slabs N": lowered to the frames the read counts in its file, the first
// frame kept where it is (frames past the file's end are refused); without a
// load, to the frames the last read counted, in the file the Load window
// names (a refused read's too).
void choose_slabs(const char *argument, const char *line, bool load)
{
    int n = 0;
    if (!number_argument(argument, line, &n)) return;
    if (load)
        slabs_within_file = 1;
    else if (last_read_frame_count > 0 && n > last_read_frame_count)
        n = last_read_frame_count;
    if (n < 1) n = 1;
    ask_slab_thickness(n);
    set_text_int(slabs_textField, n);
    if (load) run_socket_load_action();
}

void socket_slab(const char *argument, const char *line) { choose_slab(argument, line, true); }
void socket_slabs(const char *argument, const char *line) { choose_slabs(argument, line, true); }
void socket_set_slab(const char *argument, const char *line) { choose_slab(argument, line, false); }
void socket_set_slabs(const char *argument, const char *line) { choose_slabs(argument, line, false); }

void socket_stride(const char *argument, const char *line)
{
    int n = 0;
    if (!number_argument(argument, line, &n)) return;
    if (n == 0) {
        post_message(STRIDE_ZERO_MESSAGE);
        return;
    }
    frame_stride = n;
    set_text_int(stride_textField, n);
}

void socket_group(const char *argument, const char *line)
{
    int n = 0;
    if (!number_argument(argument, line, &n)) return;
    group_count = n < 1 ? 1 : n;
    set_text_int(fcgroup_textField, group_count);
    run_socket_load_action();
}

void socket_increment_slabs(const char *, const char *)
{
    increment_slabs = 1;
    set_toggle(allslabstoggleButton, true);
}

void socket_increment_files(const char *, const char *)
{
    increment_slabs = 0;
    set_toggle(allslabstoggleButton, false);
}

// ---- Colours and contrast ----------------------------------------------------------

bool starts_with_word(const char *argument, const char *word)
{
    return strncasecmp(argument, word, strlen(word)) == 0;
}

void socket_colors(const char *argument, const char *)
{
    struct scheme_row {
        const char *name;
        int scheme;
        Widget *toggle;
    };
    const scheme_row schemes[] = {
        {"Gray", SCHEME_GRAY, &toggleButton_Color_Gray},
        {"Rainbow", SCHEME_RAINBOW, &toggleButton_Color_Rainbow},
        {"Heat", SCHEME_HEAT, &toggleButton_Color_Heat},
    };
    for (const scheme_row &row : schemes) {
        if (!starts_with_word(argument, row.name)) continue;
        color_scheme = row.scheme;
        for (const scheme_row &other : schemes) set_toggle(*other.toggle, &other == &row);
        // The callback takes the scheme from its widget's userData.
        if (controlWindow) {
            XtVaSetValues(controlWindow, XmNuserData, reinterpret_cast<XtPointer>(static_cast<long>(row.scheme)),
                          nullptr);
            colormap_armCb(controlWindow, nullptr, nullptr);
        }
        return;
    }
    if (starts_with_word(argument, "Invert")) {
        // The callback reads the toggle's state before the switch.
        invert_armCb(toggle_invert, nullptr, nullptr);
        set_toggle(toggle_invert, !toggle_is_set(toggle_invert));
        return;
    }
    fprintf(stderr, "error unknown value: %s\nUsage: colors Gray|Rainbow|Heat|Invert\n",
            printable(argument).c_str());
}

void fix_contrast_value(const char *argument, const char *line, int *limit, Widget field)
{
    int n = 0;
    if (!number_argument(argument, line, &n)) return;
    *limit = n;
    fix_contrast = 1;
    set_text_int(field, n);
    set_toggle(fixsettingstoggleButton, true);
    run_socket_load_action();
}

void socket_contrast_min(const char *argument, const char *line)
{
    fix_contrast_value(argument, line, &contrast_min, cmin_textField);
}

void socket_contrast_max(const char *argument, const char *line)
{
    fix_contrast_value(argument, line, &contrast_max, cmax_textField);
}

// ---- Settings toggles ---------------------------------------------------------------

void socket_weak_data(const char *argument, const char *line)
{
    int n = 0;
    if (!number_argument(argument, line, &n)) return;
    switch_setting(weakdatatoggleButton, weak_data_armCb, n == 1);
}

void socket_small_spots(const char *argument, const char *line)
{
    int n = 0;
    if (!number_argument(argument, line, &n)) return;
    switch_setting(smallspotstoggleButton, small_spots_armCb, n != 0);
}

// ---- Windows --------------------------------------------------------------------------

// The window a name names (its first letters, ignoring case), or false.
bool named_window(const char *argument, Widget *window)
{
    struct window_row {
        const char *name;
        Widget *widget;
    };
    const window_row windows[] = {
        {"Control", &controlWindow}, {"Image", &imageWindow},     {"Line", &lineWindow},
        {"Load", &fc_dialog},        {"Magnify", &magnifyWindow},
    };
    for (const window_row &row : windows) {
        if (starts_with_word(argument, row.name)) {
            *window = *row.widget;
            return true;
        }
    }
    fprintf(stderr, "Unknown argument: %s\n", printable(argument).c_str());
    return false;
}

void socket_raise_window(const char *argument, const char *)
{
    Widget w = nullptr;
    if (named_window(argument, &w) && w) raise_window(w);
}

void socket_lower_window(const char *argument, const char *)
{
    Widget w = nullptr;
    if (named_window(argument, &w) && w) hide_window(w);
}

// ---- Rings ------------------------------------------------------------------------------

void socket_rings(const char *argument, const char *line)
{
    if (starts_with_word(argument, "on")) {
        if (ring_mode == RINGS_ON) {
            put_image_again();
        } else {
            ring_mode = RINGS_ON;
            draw_rings_now();
        }
        return;
    }
    if (starts_with_word(argument, "off")) {
        ring_mode = RINGS_OFF;
        put_image_again();
        return;
    }
    if (!is_number_list(argument)) {
        report_bad_input(line);
        return;
    }
    ring_count = 0;
    std::string pieces(argument);
    for (char *save = nullptr, *piece = strtok_r(&pieces[0], "\", \t", &save); piece;
         piece = strtok_r(nullptr, "\", \t", &save)) {
        rings_given = 1;
        if (ring_count < MAX_RING_RESOLUTIONS) ring_resolutions[ring_count++] = atof(piece);
    }
    if (ring_count > 1) sort_elements(ring_resolutions, ring_count, sizeof(double), compare_double_desc);
    if (ring_mode == RINGS_ON) {
        ring_mode = RINGS_OFF;
        put_image_again();
    }
    ring_mode = RINGS_ON;
    draw_rings_now();
}

// ---- Header --------------------------------------------------------------------------------

void socket_print_header(const char *argument, const char *)
{
    if (!*argument) {
        print_shown_header();
        return;
    }
    std::string text;
    if (file_type == FT_HDF5) {
        // The listing of the image on screen, whatever HDF5 file failed since.
        const char *listing = hdf5_shown_listing();
        if (!listing) return;
        text.assign(listing);
    } else {
        text.assign(saved_header_text, strnlen(saved_header_text, sizeof saved_header_text));
    }
    bool first = true;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string header_line = text.substr(start, end - start);
        if (!first && header_line.find(argument) != std::string::npos)
            fprintf(stderr, "%s\n", said_text(header_line).c_str());
        first = false;
        start = end + 1;
    }
}

// ---- The rest --------------------------------------------------------------------------------

void socket_exit(const char *, const char *) { end_program(0); }

void socket_nothing(const char *, const char *) {}

bool is_spot_line(const char *text)
{
    float x, y;
    long type;
    return read_spot_line(text, &x, &y, &type);
}

const socket_command commands[] = {
    {"load_image", socket_load_image},
    {"save_image", socket_save_image},
    {"slab", socket_slab},
    {"slabs", socket_slabs},
    {"set_slab", socket_set_slab},
    {"set_slabs", socket_set_slabs},
    {"stride", socket_stride},
    {"colors", socket_colors},
    {"contrast_min", socket_contrast_min},
    {"contrast_max", socket_contrast_max},
    {"increment_slabs", socket_increment_slabs},
    {"increment_files", socket_increment_files},
    {"group", socket_group},
    {"padsmooth", socket_weak_data},
    {"weak_data", socket_weak_data},
    {"small_spots", socket_small_spots},
    {"box", socket_box},
    {"define_type", socket_define_type},
    {"load_spots", socket_load_spots},
    {nullptr, socket_spot_line},
    {"end_of_pack", socket_end_of_pack},
    {"raise_window", socket_raise_window},
    {"lower_window", socket_lower_window},
    {"rings", socket_rings},
    {"print_header", socket_print_header},
    {"exit", socket_exit},
    {"vesk_exec_command", socket_nothing},
};

}  // namespace

const socket_command *socket_command_table(size_t *count)
{
    *count = sizeof commands / sizeof commands[0];
    return commands;
}

void parse_input(const char *text) { parse_input(text, text ? strlen(text) : 0); }

void parse_input(const char *text, size_t length)
{
    if (!text || length == 0) return;
    const std::string whole(text, length);
    if (debug_mode) fprintf(stderr, "parse_input: %s\n", printable(whole.c_str(), length).c_str());
    if (length > SOCKET_COMMAND_MAX || memchr(text, '\0', length)) {
        report_bad_input(text, length);
        return;
    }

    // The keyword, then blanks or tabs, then the argument up to the newline
    // without carriage returns.
    const char *p = whole.c_str();
    while (*p == ' ' || *p == '\t') p++;
    const char *word_end = p + strcspn(p, " \t\r\n");
    const std::string keyword(p, static_cast<size_t>(word_end - p));
    const char *a = word_end;
    while (*a == ' ' || *a == '\t') a++;
    std::string argument;
    for (; *a && *a != '\n'; a++)
        if (*a != '\r') argument += *a;

    // A keyword is a word, a spot line starts with a number: at most one of
    // the two finds a row.
    size_t count = 0;
    const socket_command *table = socket_command_table(&count);
    const socket_command *row = find_socket_command(table, count, keyword.c_str());
    if (!row && is_spot_line(whole.c_str()))
        for (size_t i = 0; !row && i < count; i++)
            if (!table[i].keyword) row = &table[i];
    if (!row) {
        report_bad_input(whole.c_str());
        return;
    }
    row->run(argument.c_str(), whole.c_str());
    show_mode_toggles();  // the windows show what the command chose
}
