// Colour tables and the colormap.
#include "imagedisplay/colors.h"

#include "analysis/profiles_math.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/modes.h"
#include "common/program_end.h"
#include "imagedisplay/display.h"
#include "imagedisplay/plots.h"
#include "imagedisplay/visuals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <cstdio>
#include <cstdlib>

// Sets up the X colours of the program and the ramp that shows image levels. Two paths run through
// the code: with direct_pixels a pixel value is computed from the visual's channel masks,
// otherwise cells are allocated in a colormap and filled with XStoreColors. setup_colormap picks
// the colormap and obtains the interface and fixed colours, init_colormap finds how many ramp
// cells the server grants, and init_colors turns a scheme into table entries. The visual, the
// masks and the shifts are globals that have to be set before pixels are computed, and the rainbow
// functions read the global ncolors. draw_colorscale paints the finished ramp as a column.
Colormap default_colormap = 0;

// The records hold the colour and pixel of an entry, the cell arrays the pixel values alone; the
// same index in both means the same colour.
XColor fixed_colors[5];
unsigned long fixed_color_cells[5];
XColor overlay_colors[4];
unsigned long overlay_color_cells[4];
XColor interface_colors[5];
unsigned long interface_color_cells[5];

unsigned long foreground_pixel = 0, background_pixel = 0, red_pixel = 0, green_pixel = 0, yellow_pixel = 0;
unsigned long overlay_red_pixel = 0, overlay_red_pixel_2 = 0, overlay_green_pixel = 0, overlay_green_pixel_2 = 0;
unsigned long blue_pixel = 0, orange_pixel = 0;
unsigned long peach_puff_pixel = 0, papaya_whip_pixel = 0, gray40_pixel = 0, gray65_pixel = 0,
              light_blue_pixel = 0;

namespace {

constexpr unsigned short FULL = 65535;
constexpr char ALL_CHANNELS = DoRed | DoGreen | DoBlue;

struct rgb16 {
    unsigned short red, green, blue;
};

// The order is fixed by the code that copies pixels by index: black is the foreground, white the
// background, red also marks underload and yellow overload. Reordering a row here changes those
// meanings.
const rgb16 fixed_table[5] = {{0, 0, 0}, {FULL, FULL, FULL}, {FULL, 0, 0}, {0, FULL, 0}, {FULL, FULL, 0}};
const rgb16 overlay_table[4] = {{FULL, 0, 0}, {0, FULL, 0}, {0, 0, FULL}, {FULL, 52428, 0}};
const rgb16 interface_table[5] = {{65535, 56026, 47545},
                                  {65281, 61423, 54741},
                                  {26214, 26214, 26214},
                                  {42662, 42662, 42662},
                                  {29298, 40863, 65535}};

void fill_record(XColor *c, const rgb16 &v, unsigned long pixel)
{
    c->red = v.red;
    c->green = v.green;
    c->blue = v.blue;
    // The flags tell XStoreColors which channels to write, so a record without them would leave
    // its cell's colour unchanged.
    c->flags = ALL_CHANNELS;
    c->pixel = pixel;
}

// A value computed in double, 0.5 added and the sum truncated, kept in 0..65535.
unsigned short rounded_channel(double v)
{
    v += 0.5;
    // The negated test also sends a NaN to 0; a plain v <= 0.0 would let it through to the cast.
    if (!(v > 0.0)) return 0;
    if (v >= 65535.0) return FULL;
    return static_cast<unsigned short>(v);
}

// ---- Rainbow splines: three points per segment, coefficients made once. ----
struct spline3 {
    // x and y are the knots, b, c and d the coefficients spline_setup derives from them; ready
    // says that this has been done.
    float x[3], y[3], b[3], c[3], d[3];
    bool ready;
};
spline3 rainbow_splines[4] = {
    {{0.3f, 0.75f, 1.0f}, {0.0f, 0.9f, 1.0f}, {}, {}, {}, false},   // red above 0.3
    {{0.0f, 0.5f, 1.0f}, {0.0f, 1.0f, 0.0f}, {}, {}, {}, false},    // green
    {{0.0f, 0.05f, 0.15f}, {0.0f, 0.8f, 1.0f}, {}, {}, {}, false},  // blue up to 0.15
    {{0.15f, 0.4f, 0.8f}, {1.0f, 0.95f, 0.0f}, {}, {}, {}, false},  // blue above 0.15
};

int spline_channel(int which, double x)
{
    spline3 &s = rainbow_splines[which];
    if (!s.ready) {
        spline_setup(3, s.x, s.y, s.b, s.c, s.d);
        s.ready = true;
    }
    double v = 65535.0 * spline_eval(3, x, s.x, s.y, s.b, s.c, s.d) + 0.5;
    if (!(v > 0.0)) return 0;
    // A curve value of 1.0 arrives here as 65535.5, and a cubic can overshoot between its knots,
    // so the top is cut before the result goes into a 16-bit channel.
    if (v > 65535.0) return 65535;
    return static_cast<int>(v);
}

// Divides by the global ncolors, not by the n given to build_ramp, so a rainbow table spans the
// whole range only when the two agree. With ncolors = 101, level 30 lies at 0.3.
double rainbow_position(int level) { return ncolors > 1 ? static_cast<double>(level) / (ncolors - 1) : 0.0; }

// The colour of every level before pixels are assigned: the scheme's ramp,
// its stretch, its ends and the inversion. real_heat: the heat ramp divides by
// n / 3 as a real number (direct visuals) instead of in integers.
void build_ramp(XColor *table, int n, double alpha, double power, int scheme, bool real_heat)
{
    const float a = static_cast<float>(alpha);
    const float p = static_cast<float>(power);
    for (int i = 0; i < n; i++) {
        const float x = n > 1 ? static_cast<float>(static_cast<double>(i) / (n - 1)) : 0.0f;
        XColor &c = table[i];
        if (scheme == SCHEME_GRAY) {
            unsigned short v;
            // Below 1, a is the position where the ramp reaches black; testing x < a first keeps a
            // = 0 from dividing. From 1 upwards the ramp is squeezed into its bright part: a = 2,
            // p = 1 gives 65535 at x = 0 and 32768 at x = 1, before the last level is set to black
            // below.
            if (a < 1.0f)
                v = x < a ? rounded_channel(65535.0 *
                                            std::pow(1.0 - static_cast<double>(x) / a, static_cast<double>(p)))
                          : 0;
            else
                v = rounded_channel(static_cast<double>(65535.0f / a) *
                                    (std::pow(1.0 - static_cast<double>(x), static_cast<double>(p)) + a - 1.0));
            c.red = c.green = c.blue = v;
            continue;
        }
        if (scheme == SCHEME_HEAT) {
            // The integer form needs n >= 3; fewer levels use a divisor of 1 and
            // are set by the ends below anyway.
            const int d = n / 3, e = 2 * n / 3;
            const int64_t div = d > 0 ? d : 1;
            const double third = n / 3.0;
            auto ramp = [&](int k) -> unsigned short {
                // For n = 256 and k = 85 this gives 65279, where the integer form gives 65535, so
                // the two kinds of visual differ slightly near the end of each third.
                if (real_heat) return rounded_channel(k * 65535.0 / third);
                const int64_t v = static_cast<int64_t>(k) * 65535 / div;
                return static_cast<unsigned short>(v < 0 ? 0 : v > 65535 ? 65535 : v);
            };
            // The channels rise one after another. With n = 256, d is 85 and e is 170: red climbs
            // to full at level 85, green from there to level 169, and blue from level 170 to the
            // end.
            c.red = i > d ? FULL : ramp(i);
            c.green = i < d ? 0 : i < e ? ramp(i - d) : FULL;
            c.blue = i >= e ? ramp(i - e) : 0;
        } else {
            c.red = static_cast<unsigned short>(rainbow_red(i));
            c.green = static_cast<unsigned short>(rainbow_green(i));
            c.blue = static_cast<unsigned short>(rainbow_blue(i));
        }
        // Stretch of the heat and rainbow ramps.
        const float k = static_cast<float>(alpha / 1.3);
        unsigned short *channels[3] = {&c.red, &c.green, &c.blue};
        for (unsigned short *ch : channels) {
            const float f = *ch / 65535.0f;
            // k is 1 at alpha = 1.3, which with power 1 leaves the channel as it was. A smaller k
            // saturates early: alpha 0.65 makes k 0.5, and channels from 32768 up become full. A
            // larger k lifts the dark end: at k = 2 a channel of 0 becomes 32768.
            if (k < 1.0f)
                *ch = f < k
                          ? rounded_channel(65535.0 * std::pow(static_cast<double>(f / k), static_cast<double>(p)))
                          : FULL;
            else
                *ch = rounded_channel((std::pow(static_cast<double>(f), static_cast<double>(p)) + k - 1.0) *
                                      static_cast<double>(65535.0f / k));
        }
    }
    if (n < 1) return;
    // The ends are set after the curves, which may have lifted black, and before the inversion,
    // which then exchanges them with the rest. With a single level the last assignment wins, so
    // heat and rainbow give black.
    if (scheme == SCHEME_GRAY) {
        table[n - 1].red = table[n - 1].green = table[n - 1].blue = 0;
    } else if (scheme == SCHEME_HEAT) {
        table[n - 1].red = table[n - 1].green = table[n - 1].blue = FULL;
        table[0].red = table[0].green = table[0].blue = 0;
    } else {
        table[n - 1].red = FULL;
        table[n - 1].green = table[n - 1].blue = 0;
        table[0].red = table[0].green = table[0].blue = 0;
    }
    // Swaps the channels only, and pairs from both ends: with n = 5, levels 0 and 4 and levels 1
    // and 3 change places and level 2 stays.
    if (invert_colors) {
        for (int i = 0; i < n / 2; i++) {
            XColor &lo = table[i], &hi = table[n - 1 - i];
            std::swap(lo.red, hi.red);
            std::swap(lo.green, hi.green);
            std::swap(lo.blue, hi.blue);
        }
    }
    for (int i = 0; i < n; i++) {
        table[i].flags = ALL_CHANNELS;
        // The ramp arrays receive the final colours, after stretch and inversion. Both callers cut
        // n to MAX_COLORS before they come here.
        ramp_red[i] = table[i].red;
        ramp_green[i] = table[i].green;
        ramp_blue[i] = table[i].blue;
    }
}

// Gives -1 for an empty mask, which reduction_of relies on. The loop shifts 1UL by up to 63, so
// unsigned long must have 64 bits.
int highest_bit(unsigned long m)
{
    int h = -1;
    for (int b = 0; b < 64; b++)
        if (m & (1UL << b)) h = b;
    return h;
}

int trailing_zeros(unsigned long m)
{
    // Without this test the loop below would never end on an empty mask.
    if (m == 0) return 0;
    int t = 0;
    while (!(m & 1UL)) {
        m >>= 1;
        t++;
    }
    return t;
}

// How far a 16-bit channel is shifted right to fit its mask. 0xf800 has bits 11 to 15, a width of
// 5, so the answer is 11. An empty mask has width 0 and answers 8; a mask wider than 16 bits gives
// a negative number, which truecolor_pixel takes as a left shift.
int reduction_of(unsigned long mask)
{
    const int w = highest_bit(mask) - trailing_zeros(mask) + 1;
    return w <= 0 ? 8 : 16 - w;
}

// Needs visual to be set. AllocNone leaves the cells unallocated, so the callers can claim them as
// writable ones; colours taken from an earlier colormap have to be allocated again.
Colormap new_private_colormap()
{
    private_colormap = 1;
    return XCreateColormap(display, RootWindow(display, DefaultScreen(display)), visual, AllocNone);
}

// The server grants the whole request or nothing, so after a failure a caller may simply try
// another count or another colormap.
bool alloc_cells(Colormap cmap, unsigned long *cells, int n)
{
    return XAllocColorCells(display, cmap, False, nullptr, 0, cells, static_cast<unsigned>(n)) != 0;
}

// Each record's pixel must be a writable cell of cmap, as alloc_cells obtains them; shared cells
// from XAllocColor cannot be stored to.
void store(Colormap cmap, XColor *records, int n, const char *trace)
{
    if (debug_mode) {
        fputs(trace, stderr);
    }
    XStoreColors(display, cmap, records, n);
}

// fmt has to contain exactly one integer conversion, which takes n.
[[noreturn]] void colours_fatal(const char *fmt, int n)
{
    fprintf(stderr, fmt, n);
    end_program(-1);
}

}  // namespace

// ---- Cells ------------------------------------------------------------------

int init_colormap(Colormap cmap, int n, unsigned long *cells)
{
    if (debug_mode) {
        fprintf(stderr, "In init_colormap ncolors=%d max_ncolors=%d\n", n, MAX_COLORS);
    }
    // Direct visuals need no cells, so the count is only checked against the range and cells is
    // left untouched.
    if (direct_pixels) {
        if (n >= 1 && n <= MAX_COLORS) return n;
        fprintf(stderr, "%d Colors.\n", MAX_COLORS);
        return MAX_COLORS;
    }
    if (!display || !cells) return 0;
    // A count of zero or less asks for as many cells as can be had; one above MAX_COLORS is
    // treated the same after a try for the maximum.
    const bool as_many = n <= 0 || n > MAX_COLORS;
    if (n >= 1 && n <= MAX_COLORS) {
        if (alloc_cells(cmap, cells, n)) return n;
    } else if (n > MAX_COLORS) {
        if (alloc_cells(cmap, cells, MAX_COLORS)) {
            fprintf(stderr, "%d Colors.\n", MAX_COLORS);
            return MAX_COLORS;
        }
    }
    // Bisection for the largest count the server grants; 2 is assumed to work.
    int good = 2, bad = as_many ? MAX_COLORS : n;
    // Example: 256 wanted and 100 free. 32 succeeds, 144 fails, 88 succeeds, then 116, 102, 95,
    // 99, 101 and 100 narrow it until good is 100 and bad is 101, where the midpoint equals bad
    // and the loop stops.
    int trial = as_many ? 32 : std::min(n, 32);
    while (true) {
        if (trial > 0 && alloc_cells(cmap, cells, trial)) {
            // A successful trial is given back at once, otherwise its cells would be missing from
            // the next one.
            XFreeColors(display, cmap, cells, trial, 0);
            good = trial;
        } else {
            bad = trial;
        }
        const int next = (good + bad + 1) / 2;
        if (next == good || next == bad) break;
        trial = next;
    }
    // The trials kept nothing, so the count found is allocated for good here. This can still fail,
    // for instance when another client took cells meanwhile, and the result is then 0.
    if (alloc_cells(cmap, cells, good)) {
        if (as_many) fprintf(stderr, "%d Colors.\n", good);
        return good;
    }
    fprintf(stderr, "Error: could not allocate %d colors\n", good);
    return 0;
}

int init_fixed_colors(Colormap cmap)
{
    unsigned long probe[13];
    // Asks for 13 cells although 9 are taken below, so success means that 4 more were free at that
    // moment.
    if (!alloc_cells(cmap, probe, 13)) return -1;
    XFreeColors(display, cmap, probe, 13, 0);
    if (!alloc_cells(cmap, fixed_color_cells, 5)) return -1;
    if (!alloc_cells(cmap, overlay_color_cells, 4)) return -1;
    for (int i = 0; i < 5; i++) fill_record(&fixed_colors[i], fixed_table[i], fixed_color_cells[i]);
    for (int i = 0; i < 4; i++) fill_record(&overlay_colors[i], overlay_table[i], overlay_color_cells[i]);
    foreground_pixel = fixed_color_cells[0];
    background_pixel = fixed_color_cells[1];
    // Underload and overload share the cells of red and yellow, so storing a new colour in either
    // cell changes both uses.
    red_pixel = underload_pixel = fixed_color_cells[2];
    green_pixel = fixed_color_cells[3];
    yellow_pixel = overload_pixel = fixed_color_cells[4];
    overlay_red_pixel = overlay_red_pixel_2 = overlay_color_cells[0];
    overlay_green_pixel = overlay_green_pixel_2 = overlay_color_cells[1];
    blue_pixel = overlay_color_cells[2];
    orange_pixel = overlay_color_cells[3];
    return 0;
}

// Same index order as init_fixed_colors, but the pixels come from truecolor_pixel, so no cells are
// claimed and nothing needs storing afterwards.
int init_fixed_colors_truecolor(Colormap cmap)
{
    for (int i = 0; i < 5; i++) {
        fill_record(&fixed_colors[i], fixed_table[i], 0);
        truecolor_pixel(display, cmap, &fixed_colors[i]);
        fixed_color_cells[i] = fixed_colors[i].pixel;
    }
    for (int i = 0; i < 4; i++) {
        fill_record(&overlay_colors[i], overlay_table[i], 0);
        truecolor_pixel(display, cmap, &overlay_colors[i]);
        overlay_color_cells[i] = overlay_colors[i].pixel;
    }
    foreground_pixel = fixed_colors[0].pixel;
    background_pixel = fixed_colors[1].pixel;
    red_pixel = underload_pixel = fixed_colors[2].pixel;
    green_pixel = fixed_colors[3].pixel;
    yellow_pixel = overload_pixel = fixed_colors[4].pixel;
    overlay_red_pixel = overlay_red_pixel_2 = overlay_colors[0].pixel;
    overlay_green_pixel = overlay_green_pixel_2 = overlay_colors[1].pixel;
    blue_pixel = overlay_colors[2].pixel;
    orange_pixel = overlay_colors[3].pixel;
    return 0;
}

static void set_interface_pixels(const XColor *records)
{
    peach_puff_pixel = records[0].pixel;
    papaya_whip_pixel = records[1].pixel;
    gray40_pixel = records[2].pixel;
    gray65_pixel = records[3].pixel;
    light_blue_pixel = records[4].pixel;
}

// Allocates and fills the records only; the colours appear once the caller has stored them in the
// same colormap.
int init_interface_colors(Colormap cmap, unsigned long *cells, XColor *records)
{
    if (!alloc_cells(cmap, cells, 5)) return -1;
    for (int i = 0; i < 5; i++) fill_record(&records[i], interface_table[i], cells[i]);
    set_interface_pixels(records);
    return 0;
}

// Leaves interface_color_cells unfilled; on this path the pixels are found in the records and the
// named globals.
int init_interface_colors_truecolor(Colormap cmap, XColor *records)
{
    for (int i = 0; i < 5; i++) {
        fill_record(&records[i], interface_table[i], 0);
        truecolor_pixel(display, cmap, &records[i]);
    }
    set_interface_pixels(records);
    return 0;
}

void setup_colormap()
{
    if (!display) return;
    const int screen = DefaultScreen(display);
    // Visuals and the default colormap are filled in only where still unset, so a choice made
    // before the call is kept.
    if (!default_visual) default_visual = DefaultVisual(display, screen);
    if (!visual) visual = default_visual;
    if (!default_colormap) default_colormap = DefaultColormap(display, screen);
    if (direct_pixels) {
        if (!colormap) colormap = default_colormap;
        init_interface_colors_truecolor(colormap, interface_colors);
        init_fixed_colors_truecolor(colormap);
        return;
    }
    // For a visual other than the default, colormap is left alone and must already hold one made
    // for that visual.
    if (visual == default_visual) colormap = private_colormap ? new_private_colormap() : default_colormap;

    // 18 is the 5 interface cells plus the 13 that init_fixed_colors probes for, so a crowded
    // colormap is given up before anything in it has been claimed.
    unsigned long probe[18];
    if (alloc_cells(colormap, probe, 18)) {
        XFreeColors(display, colormap, probe, 18, 0);
    } else {
        fprintf(stderr, "Couldn't Allocate %d colors. Creating New colormap.\n", 18);
        colormap = new_private_colormap();
    }

    if (!(colormap == default_colormap && visual == default_visual)) {
        if (init_interface_colors(colormap, interface_color_cells, interface_colors) == -1)
            colours_fatal("Error: can not allocate %d BX colors\n", 5);
        store(colormap, interface_colors, 5, "XStoreColors12\n");
    } else {
        // The shared default colormap: take read-only shared cells for the
        // interface colours so that the windows still get them.
        for (int i = 0; i < 5; i++) {
            fill_record(&interface_colors[i], interface_table[i], 0);
            // The shared cell may hold only the closest colour the hardware has. If the call
            // fails, the pixel stays at the 0 that fill_record gave it. These cells are read-only,
            // which is why this branch stores nothing.
            if (XAllocColor(display, colormap, &interface_colors[i])) {
                interface_color_cells[i] = interface_colors[i].pixel;
            }
            interface_colors[i].flags = ALL_CHANNELS;
        }
        set_interface_pixels(interface_colors);
    }

    if (init_fixed_colors(colormap) == -1) {
        fprintf(stderr, "Can not allocate %d colors - Trying unique colormap.\n", 9);
        // A colormap that is not the default gets no second try; only the shared one, where other
        // clients may hold the cells, is replaced.
        if (colormap != default_colormap) end_program(-1);
        colormap = new_private_colormap();
        // Pixels belong to one colormap, so the interface colours obtained above mean nothing in
        // the new one and are allocated and stored again.
        if (init_interface_colors(colormap, interface_color_cells, interface_colors) == -1)
            colours_fatal("Error: can not allocate %d BX colors\n", 5);
        store(colormap, interface_colors, 5, "XStoreColors12\n");
        if (init_fixed_colors(colormap) == -1) colours_fatal("Error: Can not allocate %d colors\n", 5);
    }
    // Stored last, when the colormap is settled and the records carry pixels allocated in it.
    store(colormap, overlay_colors, 4, "XStoreColors13\n");
    store(colormap, fixed_colors, 5, "XStoreColors14\n");
}

// ---- Ramp -------------------------------------------------------------------

void init_colors(XColor *table, int n, const unsigned long *cells, double alpha, double power, int scheme)
{
    if (direct_pixels) {
        init_colors_truecolor(table, n, alpha, power, scheme);
        return;
    }
    if (debug_mode) {
        fprintf(stderr, "In init_colors ncolors=%d\n", n);
    }
    if (!table || n < 1) return;
    if (n > MAX_COLORS) n = MAX_COLORS;
    build_ramp(table, n, alpha, power, scheme, false);
    // Without a cell list the level itself serves as pixel. The table is only filled here; sending
    // it to the server is left to the caller.
    for (int i = 0; i < n; i++) table[i].pixel = cells ? cells[i] : static_cast<unsigned long>(i);
}

void init_colors_truecolor(XColor *table, int n, double alpha, double power, int scheme)
{
    if (debug_mode) {
        fprintf(stderr, "In init_colors_truecolor ncolors=%d alpha=%f colorflag=%d\n", n, alpha, scheme);
    }
    if (!table || n < 1) return;
    if (n > MAX_COLORS) n = MAX_COLORS;
    build_ramp(table, n, alpha, power, scheme, true);
    for (int i = 0; i < n; i++) truecolor_pixel(display, colormap, &table[i]);
}

int truecolor_pixel(Display *, Colormap, XColor *color)
{
    // The channel reductions follow the masks; they are recomputed only when
    // the masks change (a new visual).
    static unsigned long known_masks[3] = {~0UL, ~0UL, ~0UL};
    static int reduction[3] = {8, 8, 8};
    // The remembered masks start with all bits set, so ordinary masks trigger the computation at
    // the first call.
    if (known_masks[0] != red_mask || known_masks[1] != green_mask || known_masks[2] != blue_mask) {
        known_masks[0] = red_mask;
        known_masks[1] = green_mask;
        known_masks[2] = blue_mask;
        reduction[0] = reduction_of(red_mask);
        reduction[1] = reduction_of(green_mask);
        reduction[2] = reduction_of(blue_mask);
    }
    // Cuts the channel to its mask's width and moves it into place: full red with reduction 11 and
    // shift 11 becomes 31, then 0xf800. A shift outside 0 to 31 contributes nothing, as shifting a
    // 32-bit value that far is undefined.
    const auto field = [](unsigned v, int red, int shift) -> uint32_t {
        uint32_t r = red >= 0 ? v >> red : v << -red;
        return shift >= 0 && shift < 32 ? r << shift : 0;
    };
    const uint32_t p = field(color->red, reduction[0], red_shift) |
                       field(color->green, reduction[1], green_shift) |
                       field(color->blue, reduction[2], blue_shift);
    // Passing through int32_t extends the sign: where long has 64 bits, 0x80000000 becomes
    // 0xffffffff80000000. Comparisons with these pixels have to expect the upper bits.
    color->pixel = static_cast<unsigned long>(static_cast<long>(static_cast<int32_t>(p)));
    return 1;
}

// ---- Rainbow channels -------------------------------------------------------

int rainbow_red(int level)
{
    const double x = rainbow_position(level);
    // The red spline's first knot is at 0.3 with value 0, so the curve joins this flat part
    // without a step.
    if (x <= 0.3) return 0;
    return spline_channel(0, x);
}

int rainbow_green(int level)
{
    const double x = rainbow_position(level);
    if (x <= 0.0 || x >= 1.0) return 0;
    return spline_channel(1, x);
}

int rainbow_blue(int level)
{
    const double x = rainbow_position(level);
    if (x <= 0.0 || x >= 0.8) return 0;
    // Both blue splines have a knot of value 1.0 at 0.15, so changing from one to the other there
    // causes no jump.
    return spline_channel(x <= 0.15 ? 2 : 3, x);
}

// ---- Stretch functions ------------------------------------------------------

double knee_map(double a, double b, double x, int n)
{
    const double m = n - 1;
    // Two straight lines join (0, 0), (a, b) and (n - 1, n - 1). With n = 256, a = 100 and b =
    // 200, x = 50 gives 100 and x = 177.5 gives 227.5. At a = 0 the first line has no length and b
    // is the answer.
    if (x <= a) return a > 0.0 ? x * b / a : b;
    // A knee on the last level leaves no second line, and the division below would be by zero.
    if (m == a) return b;
    return m - (m - b) * (m - x) / (m - a);
}

double interp_table(const double *table, double x, int n)
{
    if (n < 1) return 0.0;
    // Answering the upper end here keeps table[k + 1] within the table. Inside it the value is
    // interpolated: {0, 10, 20} at x = 1.25 gives 12.5.
    if (x >= n - 1) return table[n - 1];
    if (x <= 0.0) return table[0];
    const int k = static_cast<int>(x);
    const double f = x - k;
    return table[k] + (table[k + 1] - table[k]) * f;
}

// The scale is a column of bands, the highest level at the top. With more
// levels than rows several levels round to the same band top; only the first
// (highest) of them is drawn there.
void draw_colorscale()
{
    constexpr int scale_width = 80, scale_height = 187;
    if (debug_mode) fprintf(stderr, "In draw_colorscale ncolors=%d\n", ncolors);
    if (!display || !colorscale_window || !image_gc) return;
    const int n = std::min(ncolors, int(MAX_COLORS));
    if (n <= 0) return;

    // Loaded once and kept; loaded again only if the connection changed.
    static XFontStruct *scale_font = nullptr;
    static Display *font_display = nullptr;
    // If load_font yields null, the load is tried again at the next drawing.
    if (!scale_font || font_display != display) {
        scale_font = load_font("*courier-bold-r-*-14-*");
        font_display = display;
    }

    const double step = double(scale_height) / n;
    const int band = static_cast<int>(std::nearbyint(step));
    int previous_top = -1;
    for (int i = 0; i < n; i++) {
        // With 256 levels the step is about 0.73, so levels at i = 0, 1, 2, 3 get tops 0, 1, 1, 2
        // and the third is skipped.
        const int top = static_cast<int>(std::nearbyint(i * step));
        if (top == previous_top) continue;
        previous_top = top;
        const int level = n - 1 - i;
        XSetForeground(display, image_gc, direct_pixels ? colors[level].pixel : pixels[level]);
        // The extra row covers gaps left by rounding: 75 levels give a band of 2 but tops at 0, 2
        // and 5. Where it is not needed, the next band paints over it.
        XFillRectangle(display, colorscale_window, image_gc, 0, top, scale_width, unsigned(band + 1));
    }
    draw_colorscale_labels(colorscale_window, image_gc, scale_font, scale_width, scale_height, contrast_min,
                           contrast_max, log_scale);
    // image_gc is shared with other drawing, so it is not left with the colour of the last band or
    // label.
    XSetForeground(display, image_gc, foreground_pixel);
}
