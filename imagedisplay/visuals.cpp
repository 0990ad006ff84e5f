// Visual and colormap choice, shell arguments, resource conversion with
// fallbacks, the interface fonts and the start-up X error handler.
#include "imagedisplay/visuals.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <GL/glx.h>
#include <Xm/Xm.h>

#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/program_end.h"
#include "common/safety.h"
#include "imagedisplay/colors.h"
#include "imagefiles/paths.h"
#include "imagedisplay/resource_convert.h"

// The three arrays share one index, 0 to 11: load_font_table fills all three slots of a font
// together, and before it runs the pointers are null and the names empty.
XFontStruct *font_structs[FONT_COUNT];
XmFontList font_lists[FONT_COUNT];
char font_names[FONT_COUNT][FONT_CHOICE_SIZE];

// Rows 4 and 11 of font_choices both expand this list, so an edit here changes both fonts.
#define FONT4_CHOICES                                                                                             \
    {                                                                                                             \
        "-*-lucidatypewriter-bold-r-*-*-*-140-75-75-*-*-iso8859-1",                                               \
            "-*-lucidatypewriter-bold-r-*-*-*-105-100-100-*-*-iso8859-1",                                         \
            "-*-lucidatypewriter-bold-r-*-*-*-100-100-100-*-*-iso8859-1",                                         \
            "-adobe-courier-bold-r-*-*-*-140-75-75-*-*-iso8859-1",                                                \
            "-misc-fixed-bold-r-*-*-*-140-75-75-*-*-iso8859-1",                                                   \
            "-b&h-luxi mono-bold-r-*-*-*-140-75-75-*-*-iso8859-1",                                                \
            "-bitstream-bitstream vera sans mono-bold-r-*-*-*-140-75-75-*-*-iso8859-1",                           \
            "*-bold-r-*-*-*-140-75-75-*-*-iso8859-1", "*-140-75-75-*-*", "fixed"                                  \
    }

// Each row is tried from left to right, so the preferred face comes first and "fixed" ends the row
// as the last resort. Shorter rows are padded with "fixed" because load_font_table and
// print_choices use all ten entries and a null would break them. Sizes are in tenths of a point at
// the resolution that follows: 120 at 75 dpi and 90 at 100 dpi both come to 12.5 pixels. A name
// must stay under FONT_CHOICE_SIZE (80) bytes to fit font_names.
const char *const font_choices[FONT_COUNT][FONT_CHOICES] = {
    {"-*-lucida-bold-r-*-*-*-120-75-75-*-*-iso8859-1", "-*-lucida-bold-r-*-*-*-90-100-100-*-*-iso8859-1",
     "-*-new century schoolbook-bold-r-*-*-*-120-75-75-*-*-iso8859-1",
     "-*-lucida-bold-r-*-*-*-100-100-100-*-*-iso8859-1", "-*-helvetica-bold-r-*-*-*-120-75-75-*-*-iso8859-1",
     "-*-hlv-bold-r-*-*-*-120-75-75-*-*-iso8859-1", "-*-times-bold-r-*-*-*-120-75-75-*-*-iso8859-1",
     "-*-charter-bold-r-*-*-*-120-75-75-*-*-iso8859-1", "-*-*-bold-r-*-*-*-120-75-75-*-*-iso8859-1", "fixed"},
    {"-*-lucida-bold-r-*-*-*-180-75-75-*-*-iso8859-1", "-*-lucida-bold-r-*-*-*-130-100-100-*-*-iso8859-1",
     "-*-new century schoolbook-bold-r-*-*-*-180-75-75-*-*-iso8859-1",
     "-*-lucida-bold-r-*-*-*-140-100-100-*-*-iso8859-1", "-*-helvetica-bold-r-*-*-*-180-75-75-*-*-iso8859-1",
     "-*-hlv-bold-r-*-*-*-180-75-75-*-*-iso8859-1", "-*-times-bold-r-*-*-*-180-75-75-*-*-iso8859-1",
     "-*-charter-bold-r-*-*-*-180-75-75-*-*-iso8859-1", "-*-*-bold-r-*-*-*-128-75-75-*-*-iso8859-1", "fixed"},
    {"-*-lucida-medium-r-*-*-*-120-75-75-*-*-iso8859-1", "-*-lucida-medium-r-*-*-*-90-100-100-*-*-iso8859-1",
     "-*-new century schoolbook-medium-r-*-*-*-120-75-75-*-*-iso8859-1",
     "-*-lucida-medium-r-*-*-*-100-100-100-*-*-iso8859-1", "-*-helvetica-medium-r-*-*-*-120-75-75-*-*-iso8859-1",
     "-*-hlv-medium-r-*-*-*-120-75-75-*-*-iso8859-1", "-*-times-medium-r-*-*-*-120-75-75-*-*-iso8859-1",
     "-*-lucida-medium-r-*-*-*-120-75-75-*-*-iso8859-1", "-misc-fixed-medium-r-normal-*-*-120-75-75-*-*-iso8859-1",
     "fixed"},
    {"-*-lucidatypewriter-bold-r-*-*-*-120-75-75-*-*-iso8859-1",
     "-*-lucidatypewriter-bold-r-*-*-*-90-100-100-*-*-iso8859-1",
     "-adobe-courier-bold-r-*-*-*-120-75-75-*-*-iso8859-1", "-misc-fixed-bold-r-*-*-*-120-75-75-*-*-iso8859-1",
     "-b&h-luxi mono-bold-r-*-*-*-120-75-75-*-*-iso8859-1",
     "-bitstream-bitstream vera sans mono-bold-r-*-*-*-120-75-75-*-*-iso8859-1",
     "*-bold-r-*-*-*-120-75-75-*-*-iso8859-1", "*-120-75-75-*-*", "fixed", "fixed"},
    FONT4_CHOICES,
    {"-*-lucidatypewriter-bold-r-*-*-*-180-75-75-m-*-iso8859-1",
     "-*-lucidatypewriter-bold-r-*-*-*-130-100-100-m-*-iso8859-1",
     "-*-lucidatypewriter-bold-r-*-*-*-135-100-100-m-*-iso8859-1",
     "-adobe-courier-bold-r-*-*-*-180-75-75-*-*-iso8859-1", "-misc-fixed-bold-r-*-*-*-180-75-75-*-*-iso8859-1",
     "-b&h-luxi mono-bold-r-*-*-*-180-75-75-*-*-iso8859-1",
     "-bitstream-bitstream vera sans mono-bold-r-*-*-*-180-75-75-*-*-iso8859-1",
     "*-bold-r-*-*-*-180-75-75-*-*-iso8859-1", "-*-lucidatypewriter-bold-r-*-*-*-140-100-100-m-*", "fixed"},
    {"-*-lucidatypewriter-medium-r-*-*-*-80-75-75-*-*-iso8859-1",
     "-*-lucidatypewriter-medium-r-*-*-*-60-100-100-*-*-iso8859-1",
     "-misc-fixed-medium-r-*-*-*-80-75-75-*-*-iso8859-1", "-misc-fixed-medium-r-*-*-*-60-100-100-*-*-iso8859-1",
     "-adobe-courier-medium-r-*-*-*-80-75-75-*-*-iso8859-1",
     "-b&h-luxi mono-medium-r-*-*-*-80-75-75-*-*-iso8859-1",
     "-bitstream-bitstream vera sans mono-medium-r-*-*-*-80-75-75-*-*-iso8859-1",
     "*-medium-r-*-*-*-80-75-75-*-*-iso8859-1", "*-80-75-75-*-*", "fixed"},
    {"-*-lucidatypewriter-medium-r-*-*-*-100-75-75-*-*-iso8859-1",
     "-*-lucidatypewriter-medium-r-*-*-*-70-100-100-*-*-iso8859-1",
     "-misc-fixed-medium-r-*-*-*-100-75-75-*-*-iso8859-1", "-misc-fixed-medium-r-*-*-*-80-100-100-*-*-iso8859-1",
     "-adobe-courier-medium-r-*-*-*-100-75-75-*-*-iso8859-1",
     "-b&h-luxi mono-medium-r-*-*-*-100-75-75-*-*-iso8859-1",
     "-bitstream-bitstream vera sans mono-medium-r-*-*-*-100-75-75-*-*-iso8859-1",
     "*-medium-r-*-*-*-100-75-75-*-*-iso8859-1", "*-100-75-75-*-*", "fixed"},
    {"-*-lucidatypewriter-medium-r-*-*-*-120-75-75-*-*-iso8859-1",
     "-*-lucidatypewriter-medium-r-*-*-*-90-100-100-*-*-iso8859-1",
     "-misc-fixed-medium-r-*-*-*-120-75-75-*-*-iso8859-1", "-misc-fixed-medium-r-*-*-*-90-100-100-*-*-iso8859-1",
     "-adobe-courier-medium-r-*-*-*-120-75-75-*-*-iso8859-1",
     "-b&h-luxi mono-medium-r-*-*-*-120-75-75-*-*-iso8859-1",
     "-bitstream-bitstream vera sans mono-medium-r-*-*-*-120-75-75-*-*-iso8859-1",
     "*-medium-r-*-*-*-120-75-75-*-*-iso8859-1", "*-120-75-75-*-*", "fixed"},
    {"*courier-medium-r-*-10-*", "-*-lucidatypewriter-medium-r-*-*-*-100-75-75-*-*-iso8859-1",
     "*courier-medium-r-*-11-*", "*-medium-r-*-10-*", "fixed", "fixed", "fixed", "fixed", "fixed", "fixed"},
    {"*courier-bold-r-*-10-*", "-*-lucidatypewriter-bold-r-*-*-*-100-75-75-*-*-iso8859-1",
     "*courier-bold-r-*-11-*", "*-bold-r-*-10-*", "fixed", "fixed", "fixed", "fixed", "fixed", "fixed"},
    FONT4_CHOICES,
};

// Indexed by the class numbers of X.h, StaticGray 0 to DirectColor 5, so the order must not
// change. Users of the table check the range first.
static const char *const class_names[6] = {"StaticGray",  "GrayScale", "StaticColor",
                                           "PseudoColor", "TrueColor", "DirectColor"};

const char *visual_class_name(int c) { return (c >= 0 && c <= 5) ? class_names[c] : "Unknown"; }

int max_screen_depth(Display *dpy)
{
    XVisualInfo templ;
    // Only the screen field is set, since VisualScreenMask makes Xlib look at no other field of
    // the template.
    templ.screen = DefaultScreen(dpy);
    int n = 0;
    XVisualInfo *list = XGetVisualInfo(dpy, VisualScreenMask, &templ, &n);
    if (!list || n < 1) {
        // The list belongs to the caller and needs XFree on each way out, even in the odd case of
        // a list with no entries.
        if (list) XFree(list);
        return -1;
    }
    int best = -1;
    for (int i = 0; i < n; i++)
        if (list[i].depth > best) best = list[i].depth;
    XFree(list);
    return best;
}

int compare_depth_desc(const void *a, const void *b)
{
    const int da = static_cast<const XVisualInfo *>(a)->depth;
    const int db = static_cast<const XVisualInfo *>(b)->depth;
    // Gives -1, 0 or 1 without a subtraction of depths: for a = 24 and b = 8 it is 0 - 1 = -1,
    // which puts the 24-bit record first.
    return (da < db) - (da > db);
}

int mask_shift(unsigned long mask)
{
    // Without this test the loop below would never end, as an empty mask has no set bit to stop
    // it. For 0xff00 the loop shifts eight times and returns 8.
    if (!mask) return 0;
    int s = 0;
    while (!(mask & 1ul)) {
        mask >>= 1;
        s++;
    }
    return s;
}

int mask_shift_or_zero(unsigned long mask) { return mask ? mask_shift(mask) : 0; }

int mask_high_bit(unsigned long mask)
{
    // An unsigned long can have 64 bits, but the search starts at bit 31; dropping the upper half
    // guarantees that a nonzero mask has a bit for the loop to find. 0xff0000 gives 23.
    mask &= 0xffffffffUL;
    if (!mask) return -1;
    int b = 31;
    while (!(mask & (1ul << b))) b--;
    return b;
}

int display_is_msb_first()
{
    // Uses the global display, and answers 0 while none is open.
    if (!display) return 0;
    return ImageByteOrder(display) == MSBFirst ? 1 : 0;
}

// Steps shared by both choices once a visual record is chosen.
static void take_visual(Display *dpy, const XVisualInfo *chosen)
{
    // The record is copied because both callers free it right after this call. The Visual it
    // points to belongs to the Display, so that pointer stays good after the free.
    visual_info = *chosen;
    visual = chosen->visual;
    depth = chosen->depth;
    visual_class = chosen->c_class;
    red_mask = chosen->red_mask;
    green_mask = chosen->green_mask;
    blue_mask = chosen->blue_mask;
    // A shift moves a channel value up to its place in a pixel: a red mask of 0xff0000 gives 16.
    // Visuals without channel masks, such as PseudoColor, get 0 for all three.
    red_shift = mask_shift_or_zero(red_mask);
    green_shift = mask_shift_or_zero(green_mask);
    blue_shift = mask_shift_or_zero(blue_mask);
    if (verbose_mode) fprintf(stderr, "Visual ID: 0x%x\n", unsigned(chosen->visualid));
    if (debug_mode) {
        fprintf(stderr, ">>>>visualid = %d\n", int(chosen->visualid));
        fprintf(stderr, ">>>>colormap_size = %d\n", chosen->colormap_size);
        fprintf(stderr, ">>>>bits_per_rgb = %d\n", chosen->bits_per_rgb);
        fprintf(stderr, ">>>>red_mask = %d\n", int(chosen->red_mask));
        fprintf(stderr, ">>>>green_mask = %d\n", int(chosen->green_mask));
        fprintf(stderr, ">>>>blue_mask = %d\n", int(chosen->blue_mask));
    }

    const int screen = DefaultScreen(dpy);
    default_colormap = DefaultColormap(dpy, screen);
    // The test compares pointers, so default_visual has to be set before this function is called;
    // getvisual and getvisual_gl both do so first.
    if (visual == default_visual) {
        colormap = default_colormap;
        if (debug_mode) fprintf(stderr, "Visual is default visual.\n");
    } else {
        // A window's colormap must have been made for the window's own visual, or the server
        // answers BadMatch, so any other visual needs a new map. AllocNone leaves its cells
        // unallocated and is the only choice X accepts for StaticGray, StaticColor and TrueColor.
        colormap = XCreateColormap(dpy, RootWindow(dpy, screen), visual, AllocNone);
        if (debug_mode) fprintf(stderr, "Visual is Not default visual.\n");
    }

    if (visual_class >= 0 && visual_class <= 5)
        fprintf(stderr, "Using %d-bit %s visual\n", depth, class_names[visual_class]);
    else
        fprintf(stderr, "Warning: Unknown Visual Class: %d\n", visual_class);

    // The host is taken as little-endian: swap whenever the server is MSB first.
    swap_pixel_bytes = ImageByteOrder(dpy) == MSBFirst ? 1 : 0;
    if (debug_mode) fprintf(stderr, "swap_pixel_bytes=%d\n", swap_pixel_bytes);
}

// Picks a visual by ID when one is known and by class otherwise, then lets take_visual publish it.
// A visual_class of -1 means that no class was asked for and brings in the defaults below.
int getvisual(Display *dpy)
{
    const int screen = DefaultScreen(dpy);
    const int max_depth = max_screen_depth(dpy);
    if (debug_mode) fprintf(stderr, "MaxScreenDepth = %d\n", max_depth);
    default_visual = DefaultVisual(dpy, screen);
    default_depth = DefaultDepth(dpy, screen);

    if (visual_class == -1) {
        const int dc = default_visual->c_class;
        // A default visual of one of these three classes is taken by its ID, which makes the
        // search below ignore the class. For the gray and static-colour classes visual_id stays 0
        // and the class set next decides.
        if (visual_id == 0 && (dc == PseudoColor || dc == TrueColor || dc == DirectColor))
            visual_id = long(XVisualIDFromVisual(default_visual));
        // An 8-bit screen gets PseudoColor, any other depth TrueColor, including the -1 of a
        // screen that lists no visuals. When an ID is set this value is provisional: take_visual
        // replaces it with the class of the visual found.
        visual_class = max_depth == 8 ? PseudoColor : TrueColor;
        if (debug_mode) fprintf(stderr, "class = %d\n", visual_class);
    }

    XVisualInfo templ;
    memset(&templ, 0, sizeof templ);
    int n = 0;
    XVisualInfo *list;
    if (visual_id != 0) {
        // The ID is the only criterion here; a class requested together with it has no influence
        // on the search.
        templ.visualid = VisualID(visual_id);
        list = XGetVisualInfo(dpy, VisualIDMask, &templ, &n);
        if (!list || n < 1) {
            if (list) XFree(list);
            fprintf(stderr, "No visual with id %d found.\n", int(visual_id));
            return -1;
        }
    } else {
        if (debug_mode) fprintf(stderr, "depth=%d class=%d\n", depth, visual_class);
        templ.screen = screen;
        templ.c_class = visual_class;
        // The depth is not part of the search, so the list may mix several depths of the class;
        // the sort below puts them in order.
        list = XGetVisualInfo(dpy, VisualScreenMask | VisualClassMask, &templ, &n);
        if (!list || n < 1) {
            if (list) XFree(list);
            return -1;
        }
    }

    // Deepest first, so that entry 0 is the fallback when the default visual is not in the list.
    sort_elements(list, size_t(n), sizeof *list, compare_depth_desc);
    int chosen = 0;
    // The screen's default visual wins over a deeper one, because it can share the default
    // colormap. Entry 0 needs no test, as chosen already starts there: with the default visual at
    // index 2 of 4 the result is 2, and with no match it stays 0.
    for (int i = n - 1; i >= 1; i--)
        if (list[i].visual == default_visual) chosen = i;
    take_visual(dpy, &list[chosen]);
    // Only now may the list go, since take_visual reads the chosen record from it.
    XFree(list);
    return 0;
}

// Takes the visual from GLX and publishes it through take_visual, as getvisual does. An ID that is
// already set bypasses the GLX choice and goes through getvisual.
void getvisual_gl(Display *dpy)
{
    if (debug_mode) fprintf(stderr, "Called getvisual_gl\n");
    if (visual_id != 0) {
        if (getvisual(dpy) != 0) {
            fprintf(stderr, "No suitable GL visual found.\n");
            fprintf(stderr, "Try running 'glxinfo' and then 'vesk -visual 0xXX'.\n");
            end_program(1);
        }
        return;
    }
    const int screen = DefaultScreen(dpy);
    // take_visual compares against default_visual to choose the colormap, so this must come before
    // it.
    default_visual = DefaultVisual(dpy, screen);
    default_depth = DefaultDepth(dpy, screen);

    // Attribute lists for glXChooseVisual end with None. GLX_RGBA and GLX_DOUBLEBUFFER stand
    // alone, while GLX_DEPTH_SIZE is followed by a value: 1 asks for a depth buffer of at least
    // one bit.
    int rgba_double[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 1, None};
    int index_double[] = {GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 1, None};
    int rgba_single[] = {GLX_RGBA, GLX_DEPTH_SIZE, 1, None};
    int index_single[] = {GLX_DEPTH_SIZE, 1, None};
    // The order ranks double buffering above RGBA: a double-buffered colour-index visual is tried
    // before a single-buffered RGBA one. A depth buffer is demanded in all four.
    int *tries[4] = {rgba_double, index_double, rgba_single, index_single};
    XVisualInfo *vi = nullptr;
    int glx_error = 0, glx_event = 0;
    // On a server without the GLX extension the loop does not run, vi stays null and the program
    // ends with the message below.
    const bool have_glx = glXQueryExtension(dpy, &glx_error, &glx_event);
    for (int t = 0; t < 4 && have_glx && !vi; t++) {
        if (t > 0 && debug_mode) fprintf(stderr, "TRY AGAIN (%d)...\n", t);
        vi = glXChooseVisual(dpy, screen, tries[t]);
    }
    if (!vi) {
        fprintf(stderr, "No suitable GL visual found.\n");
        fprintf(stderr, "Try running 'glxinfo' and then 'vesk -visual 0xXX'.\n");
        end_program(1);
    }
    if (debug_mode) fprintf(stderr, "visualid = %d depth=%d\n", int(vi->visualid), vi->depth);
    if (vi->c_class >= 0 && vi->c_class <= 5)
        fprintf(stderr, "Visual Class: %s\n", class_names[vi->c_class]);
    else
        fprintf(stderr, "Warning: Unknown Visual Class: %d\n", vi->c_class);
    take_visual(dpy, vi);
    // glXChooseVisual hands over a record that the caller frees with XFree; take_visual has copied
    // what is needed.
    XFree(vi);
}

void add_visual_args(Cardinal *count, Arg *args)
{
    if (!count || !args) return;
    // Depth, visual and colormap go in together, because a shell that took one of them from its
    // parent would mismatch the others and fail with BadMatch. Entries are appended after those
    // already present: a count of 2 fills slots 2, 3 and 4 and becomes 5.
    if (visual && visual != default_visual) {
        // The count is raised in a statement of its own because XtSetArg is a macro that evaluates
        // its first argument twice.
        XtSetArg(args[*count], XmNdepth, depth);
        (*count)++;
        XtSetArg(args[*count], XmNvisual, visual);
        (*count)++;
        XtSetArg(args[*count], XmNcolormap, colormap);
        (*count)++;
    } else if (private_colormap) {
        // The visual is the default one here, so depth and visual need no entry; only the colormap
        // differs from what the shell would get by itself, and the foreground must be a cell of
        // that map.
        XtSetArg(args[*count], XmNcolormap, colormap);
        (*count)++;
        XtSetArg(args[*count], XmNforeground, foreground_pixel);
        (*count)++;
    }
}

// Font names already reported as missing; each is reported once.
static std::vector<std::string> reported_fonts;
// Bounds the memory spent on names. Once 32 are stored, a further missing font is still reported,
// but again at each conversion.
constexpr size_t MAX_REPORTED_FONTS = 32;

// Asks the server by really loading the font and freeing it at once, so each call costs a round
// trip.
static bool font_loads(Display *dpy, const char *name)
{
    XFontStruct *f = XLoadQueryFont(dpy, name);
    if (!f) return false;
    XFreeFont(dpy, f);
    return true;
}

XtArgVal convert_resource_with_fallback(Widget w, const char *value, const char *type_name, int size,
                                        Boolean *converted)
{
    Boolean dummy;
    // With a local flag standing in for a null pointer, the code below can write and test the
    // result without checking it each time.
    if (!converted) converted = &dummy;
    *converted = False;
    if (!value || !type_name) return 0;

    if (strcmp(type_name, "Pixel") == 0) {
        // The table holds addresses, not pixel values, so a cell allocated after the first call is
        // still seen. Names must match exactly, including case: "black" is not found here and goes
        // to the toolkit.
        static const struct {
            const char *name;
            unsigned long *pixel;
        } named[] = {
            {"Black", &foreground_pixel},      {"White", &background_pixel},        {"#ff3232", &red_pixel},
            {"Peach Puff", &peach_puff_pixel}, {"Papaya Whip", &papaya_whip_pixel}, {"Gray40", &gray40_pixel},
            {"Gray65", &gray65_pixel},         {"#729fff", &light_blue_pixel}};
        for (const auto &c : named)
            if (strcmp(value, c.name) == 0) {
                *converted = True;
                return static_cast<XtArgVal>(*c.pixel);
            }
        return convert_string_resource(w, value, type_name, size, converted);
    }

    const bool font_list = strcmp(type_name, "FontList") == 0;
    const char *use = value;
    // An equals sign marks a Motif font list entry with a tag, which is not a plain font name the
    // server could be asked for, so such a value goes to the converter unchanged.
    if (font_list && !strchr(value, '=')) {
        Display *dpy = w ? XtDisplay(w) : display;
        if (dpy && !font_loads(dpy, value)) {
            const char *replacement = "fixed";
            if (strcmp(value, "-*-lucidatypewriter-medium-r-*-*-*-120-75-75-*-*-iso8859-1") == 0)
                replacement = "-urw-urw bookman l-medium-r-*-*-*-120-75-75-*-*-iso8859-1";
            else if (strcmp(value, "-*-lucida-bold-r-*-*-*-120-75-75-*-*-iso8859-1") == 0)
                replacement = "-urw-urw bookman l-bold-r-*-*-*-120-75-75-*-*-iso8859-1";
            if (strcmp(replacement, "fixed") != 0 && !font_loads(dpy, replacement)) replacement = "fixed";
            bool reported = false;
            for (const auto &r : reported_fonts)
                if (r == value) reported = true;
            if (!reported) {
                fprintf(stderr, "vesk: Can not open font: \"%s\". Trying: \"%s\"\n", value, replacement);
                if (reported_fonts.size() < MAX_REPORTED_FONTS) reported_fonts.emplace_back(value);
            }
            use = replacement;
        }
    }

    XtArgVal v = convert_string_resource(w, use, type_name, size, converted);
    // Last attempt for font lists, for example when a tagged entry could not be converted. Other
    // types are returned with the flag left False.
    if (!*converted && font_list) v = convert_string_resource(w, "fixed", type_name, size, converted);
    return v;
}

int x_error_handler(Display *dpy, XErrorEvent *event)
{
    if (debug_mode && event) {
        fprintf(stderr, "vesk: X Error (ignored)\n");
        fprintf(stderr, "serial: %d error_code: %d request_code: %d minor_code: %d\n", int(event->serial),
                int(event->error_code), int(event->request_code), int(event->minor_code));
    }
    // Xlib ignores the value; what matters is that the handler returns, as Xlib's default handler
    // would end the program.
    return 1;
}

static void print_choices(int font)
{
    for (int c = 0; c < FONT_CHOICES; c++) fprintf(stderr, "    %s\n", font_choices[font][c]);
    fprintf(stderr, "\n");
}

// For each font the first choice that both loads and yields a Motif font list is kept, and the
// rest of the row is skipped. A font for which all ten choices fail ends the program, so after a
// normal return each slot is filled.
void load_font_table(Display *dpy)
{
    for (int f = 0; f < FONT_COUNT; f++) {
        int chosen = -1;
        for (int c = 0; c < FONT_CHOICES && chosen < 0; c++) {
            const char *name = font_choices[f][c];
            if (debug_mode) fprintf(stderr, "Font %d: choice %d: %s\n", f, c, name);
            XFontStruct *fs = XLoadQueryFont(dpy, name);
            if (!fs) continue;
            XmFontList list = XmFontListCreate(fs, const_cast<char *>(XmFONTLIST_DEFAULT_TAG));
            if (!list) {
                // The font is loaded but unusable without its list; it is freed before the next
                // choice is tried, and nothing has been stored yet.
                XFreeFont(dpy, fs);
                continue;
            }
            font_structs[f] = fs;
            font_lists[f] = list;
            copy_bounded(font_names[f], FONT_CHOICE_SIZE, name);
            chosen = c;
        }
        if (chosen < 0) {
            fprintf(stderr, "Error: no font %d found. Tried these:\n", f);
            print_choices(f);
            end_program(-1);
        }
        if (debug_mode) fprintf(stderr, "Font %d: using %s\n", f, font_names[f]);
        // A later choice for font 0 means that its preferred face is missing, so the label option
        // is suggested, unless it is already on.
        if (f == 0 && chosen > 0 && use_label_pixmaps != 1)
            fprintf(stderr, "If labels look bad, try -uselabelPixmap command line option.\n");
        // Tests the name rather than the index because padded rows hold "fixed" more than once: in
        // row 9 it starts at index 4, in row 0 only at 9.
        if (strcmp(font_names[f], "fixed") == 0) {
            fprintf(stderr, "Warning: using font \"fixed\". Tried these:\n");
            print_choices(f);
        } else if (verbose_mode) {
            fprintf(stderr, "vesk_fontName[%d]: %s\n", f, font_names[f]);
        }
    }
}

// Tries the name, then a wider pattern, then "fixed". The result is null only when no display is
// open; otherwise the caller gets a loaded font to release with XFreeFont.
XFontStruct *load_font(const char *name)
{
    if (!display) return nullptr;
    if (!name) {
        XFontStruct *f = XLoadQueryFont(display, "*courier-medium-r-*-10-*");
        if (!f) f = XLoadQueryFont(display, "fixed");
        if (!f) end_program(-1);
        return f;
    }
    XFontStruct *f = XLoadQueryFont(display, name);
    if (f) return f;

    char second[1024];
    // The second attempt starts as a copy, so a name with neither prefix below is simply tried
    // once more before "fixed".
    copy_bounded(second, sizeof second, name);
    if (strncmp(name, "*courier", 8) == 0) {
        // Drops the family but keeps weight, slant and size: "*courier-bold-r-*-10-*" becomes
        // "*-bold-r-*-10-*".
        replace_into_buffer(name, "*courier", "*", second);
        if (debug_mode) fprintf(stderr, "vesk: Unable to open font \"%s\", trying \"%s\"...\n", name, second);
    } else if (strncmp(name, "-*-lucidatypewriter", 19) == 0) {
        // The same widening for a full name, where the family is a field of its own and has to
        // stay as a wildcard: "-*-lucidatypewriter-bold-r" becomes "-*-*-bold-r".
        replace_into_buffer(name, "-*-lucidatypewriter", "-*-*", second);
        if (debug_mode) fprintf(stderr, "vesk: unable to open Font \"%s\", trying \"%s\"...\n", name, second);
    }
    f = XLoadQueryFont(display, second);
    if (f) return f;
    fprintf(stderr, "vesk: Unable to open Font \"%s\", trying \"fixed\"....\n", second);
    f = XLoadQueryFont(display, "fixed");
    if (!f) {
        fprintf(stderr, "vesk: Unable To Open font \"fixed\".\n");
        end_program(-1);
    }
    return f;
}

namespace {

// Fonts many servers lack, and what is tried in their place.
struct font_stand_in {
    // Compared as a whole string, so it must be spelled exactly as the callers ask for it,
    // wildcards included.
    const char *requested;
    const char *instead;
};
const font_stand_in font_stand_ins[] = {
    {"-*-lucidatypewriter-medium-r-*-*-*-80-75-75-*-*-iso8859-1",
     "-urw-urw bookman l-medium-r-*-*-*-80-75-75-*-*-iso8859-1"},
    {"-*-lucidatypewriter-medium-r-*-*-*-100-75-75-*-*-iso8859-1",
     "-urw-urw bookman l-medium-r-*-*-*-100-75-75-*-*-iso8859-1"},
    {"-*-lucidatypewriter-bold-r-*-*-*-120-75-75-*-*-iso8859-1",
     "-urw-urw bookman l-bold-r-*-*-*-120-75-75-*-*-iso8859-1"},
    {"-*-lucidatypewriter-bold-r-*-*-*-140-75-75-*-*-iso8859-1",
     "-urw-urw bookman l-bold-r-*-*-*-140-75-75-*-*-iso8859-1"},
    {"-*-lucidatypewriter-bold-r-*-*-*-180-75-75-m-*-iso8859-1",
     "-urw-urw bookman l-bold-r-*-*-*-180-75-75-*-*-iso8859-1"},
};

}  // namespace

const char *font_replacement(const char *name)
{
    if (!name) return nullptr;
    for (const font_stand_in &f : font_stand_ins)
        if (strcmp(name, f.requested) == 0) return f.instead;
    return nullptr;
}

// Differs from load_font in the middle step: the replacement table is consulted instead of
// widening the pattern.
XFontStruct *load_font_with_fallback(const char *name)
{
    if (!display) return nullptr;
    if (!name) {
        const char *small = "*courier-medium-r-*-10-*";
        if (XFontStruct *f = XLoadQueryFont(display, small)) return f;
        fprintf(stderr, "vesk: unable To open font \"%s\", trying \"fixed\"...\n", small);
        if (XFontStruct *f = XLoadQueryFont(display, "fixed")) return f;
        fprintf(stderr, "vesk: cannot to open font \"fixed\".\n");
        end_program(-1);
    }
    if (XFontStruct *f = XLoadQueryFont(display, name)) return f;
    fprintf(stderr, "vesk: Unable to open font: \"%s\" ", name);
    if (const char *instead = font_replacement(name)) {
        if (XFontStruct *f = XLoadQueryFont(display, instead)) {
            fprintf(stderr, "Trying: \"%s\"...\n", instead);
            return f;
        }
    }
    fprintf(stderr, "Trying: \"%s\"...\n", "fixed");
    if (XFontStruct *f = XLoadQueryFont(display, "fixed")) return f;
    fprintf(stderr, "vesk: Cannot to open font \"fixed\".\n");
    end_program(-1);
}

// Works in place. In "-*-lucida-bold-r-*-*-*-120-75-75-*" with a factor of 1.5 the first all-digit
// field is 120, which becomes 180; the resolution fields after it stay as they are. A name without
// such a field is left unchanged.
void scale_font_name(char *name, size_t cap, double factor)
{
    if (!name || cap == 0) return;
    // The first field between dashes made only of digits.
    size_t len = strnlen(name, cap);
    size_t start = 0;
    while (start < len) {
        size_t end = start;
        while (end < len && name[end] != '-') end++;
        // An empty field, such as the one before the leading dash, does not count as a number.
        bool digits = end > start;
        for (size_t i = start; i < end && digits; i++)
            if (name[i] < '0' || name[i] > '9') digits = false;
        if (digits) {
            const long n = strtol(name + start, nullptr, 10);
            char number[32];
            // Adding 0.5 and truncating rounds halves up: 105 times 0.5 is 52.5, which gives 53.
            // The saturation keeps a huge factor from overflowing the int that %d prints.
            format_bounded(number, sizeof number, "%d", saturate_to_int32(std::trunc(n * factor + 0.5)));
            // The new name is assembled in a separate string because the number may grow, as from
            // 80 to 120, and writing it in place would overwrite the tail before it is copied.
            std::string out(name, start);
            out += number;
            out.append(name + end, len - end);
            // The longer name is cut to the caller's buffer if it no longer fits in cap bytes.
            copy_bounded(name, cap, out.c_str());
            return;
        }
        start = end + 1;
    }
}

unsigned long pixel_of(Widget w, const char *colour, unsigned long otherwise)
{
    Boolean ok = False;
    // The eight interface colours come straight from their global cells, others from the toolkit.
    // The flag is tested rather than the pixel, since 0 is a valid pixel value.
    XtArgVal cell = convert_resource_with_fallback(w, colour, XmRPixel, 0, &ok);
    return ok ? static_cast<unsigned long>(cell) : otherwise;
}
