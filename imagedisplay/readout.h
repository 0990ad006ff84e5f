// Position readout in the image window: value, spot strength and resolution at
// the top left, millimetres and the user's pixel position at the bottom left.
#pragma once

#include <cstddef>

constexpr size_t READOUT_LINE_SIZE = 128;

// The three lines for a pixel: value, strength (no decimals when it is at least
// 10 and the value at least 100000) and resolution; the millimetre position;
// the user's pixel position truncated toward zero. In glyph mode the resolution
// is followed by a half space "^" and "A" (drawn with the ring), else " A".
void format_readout_lines(int value, float isigma, float resolution, double mm_x, double mm_y, double user_x,
                          double user_y, int glyph_mode, char lines[3][READOUT_LINE_SIZE]);

// Character-wise difference of the remembered and the new text: where both
// agree both outputs get a blank ("^" stays), where they differ draw gets the new
// and erase the old character; the longer text's rest goes to its output.
void readout_difference(const char *old_text, const char *new_text, char *draw, char *erase, size_t cap);

// Top-left positions of the three lines inside a pw x ph drawing area placed at
// (dx, dy) in a visible area wh high, for font ascent A and line widths w[3].
void readout_positions(int ascent, const int widths[3], int dx, int dy, int pw, int ph, int wh, int x[3],
                       int y[3]);

// Formats and draws the readout; a negative resolution erases it. Nothing
// before an image is shown.
void draw_readout(int x, int y, int value, float isigma, float resolution);

// The picture under the readout was put again (expose, resize, zoom, load,
// colours) or the lines moved: whatever was drawn is gone, so the next readout
// draws its lines whole instead of only the characters that changed.
void readout_forget();

// The text of readout line k (0 intensity, 1 millimetres, 2 pixel) as last
// drawn; empty before the first readout and after an erase in glyph mode.
const char *readout_line(int k);
