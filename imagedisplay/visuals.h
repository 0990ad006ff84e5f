// Visual and colormap choice, shell arguments for that visual, resource
// conversion with fallbacks, the program's fonts and the start-up X error
// handler. The chosen visual is described by the globals of
// common/display_state.h.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

// Twelve fonts of the interface, each the first of its ten choices that loads.
constexpr int FONT_COUNT = 12;
constexpr int FONT_CHOICES = 10;
constexpr size_t FONT_CHOICE_SIZE = 80;
extern XFontStruct *font_structs[FONT_COUNT];
extern XmFontList font_lists[FONT_COUNT];
extern char font_names[FONT_COUNT][FONT_CHOICE_SIZE];
extern const char *const font_choices[FONT_COUNT][FONT_CHOICES];

// The X visual class numbers, as the saved pictures record them.
enum { STATIC_GRAY = 0, GRAY_SCALE = 1, STATIC_COLOR = 2, PSEUDO_COLOR = 3, TRUE_COLOR = 4, DIRECT_COLOR = 5 };

// Class names by visual class number (StaticGray .. DirectColor).
const char *visual_class_name(int visual_class);

// Plain X visual: fills visual, depth, masks, shifts, visual_info, colormap and
// swap_pixel_bytes. 0, or -1 when no visual matches.
int getvisual(Display *dpy);
// OpenGL visual; ends the process with status 1 when none exists.
void getvisual_gl(Display *dpy);
// Largest depth among the screen's visuals; -1 when the screen lists none.
int max_screen_depth(Display *dpy);
// Orders XVisualInfo records deeper first (for sort_elements).
int compare_depth_desc(const void *a, const void *b);
// Trailing zero bits of a mask (0 for an empty mask in both forms).
int mask_shift(unsigned long mask);
int mask_shift_or_zero(unsigned long mask);
// Index of the highest set bit; -1 for an empty mask.
int mask_high_bit(unsigned long mask);
// 1 when the server puts image bytes most significant first.
int display_is_msb_first();

// Appends depth, visual and colormap of a non-default visual (or colormap and
// foreground with a private colormap) to an Xt argument list and counts them.
// The list must have room for three more entries.
void add_visual_args(Cardinal *count, Arg *args);

// Converts a resource value for the window builders: the eight interface colour
// names give the cells set up at start, fonts the server lacks are replaced
// (reported once per name), anything else goes through the toolkit.
// The pixel of a colour name converted for w, or otherwise when it cannot be had.
unsigned long pixel_of(Widget w, const char *colour, unsigned long otherwise);

XtArgVal convert_resource_with_fallback(Widget w, const char *value, const char *type_name, int size,
                                        Boolean *converted);

// Ignores X errors during start-up (traced with debug_mode). Returns 1.
int x_error_handler(Display *dpy, XErrorEvent *event);

// Loads the twelve interface fonts; ends the process when one has no choice.
void load_font_table(Display *dpy);
// Loads one font, falling back to a wider pattern and then "fixed"; ends the
// process when not even "fixed" loads. A null name asks for a small courier.
XFontStruct *load_font(const char *name);
// Loads a font named by the user or the overlays: the font itself, else its
// stand-in from the replacement table (the fixed-width lucidatypewriter faces
// many servers lack), else "fixed"; a null name asks for a small courier.
// Ends the process (status -1) when not even "fixed" loads.
XFontStruct *load_font_with_fallback(const char *name);
// The stand-in of a font name, or null when the table has none.
const char *font_replacement(const char *name);
// Rewrites the first numeric field of an XLFD name (at most cap bytes),
// multiplied by factor and rounded.
void scale_font_name(char *name, size_t cap, double factor);
