// Background estimation and subtraction: a background from a second image
// or estimated from the image itself (peaks removed, then box means whose
// size follows the local gradient; optionally averaged over circles around
// the beam centre), returned, subtracted or divided out.
#pragma once

#include <cstdint>

// The `mode` argument of every entry point.
constexpr int BACKGROUND_SUBTRACT = 9;
constexpr int BACKGROUND_DIVIDE = 10;  // any other value: return the background
// Largest radius of the radial background (bins 0..RADIAL_MAX_RADIUS).
constexpr int RADIAL_MAX_RADIUS = 8192;
// Gradient (per mille of the local mean) above which a pixel counts as strong.
constexpr int STRONG_GRADIENT = 49;
// Largest box of box_mean_positive: the per-column counts are 8-bit.
constexpr int BOX_MEAN_MAX_SIDE = 255;

// dst = src corrected by the background image bg: subtract fraction x bg, or
// with mode 10 divide (divide_by_background). dst may be src.
void subtract_background(int32_t *dst, const int32_t *src, const int32_t *bg, int width, int height,
                         double fraction, int mode);
// dst = src divided by bg, rescaled by the mean of bg, mixed with src by fraction.
void divide_by_background(int32_t *dst, const int32_t *src, const int32_t *bg, int width, int height,
                          double fraction);

// The local (moving average) background of src into dst, returned (mode 0),
// subtracted (9) or divided out (10). 1 on success, -1 when memory runs out
// ("error: not enough memory\n"); dst is then not meaningful.
int local_background(const int32_t *src, int width, int height, int32_t *dst, double fraction, int mode);
// The local background averaged over circles around the beam centre. -1 also
// when the image reaches beyond radius 8192 from the centre (posted messages).
int radial_background(const int32_t *src, int width, int height, int32_t *dst, double fraction, int mode);

// out = 1000 x |gradient| / local mean of the 9 x 9 box mean of the positive
// pixels (0 where that mean is not positive). 1, or -1 when memory runs out.
int relative_gradient(const int32_t *src, int width, int height, int32_t *out);
// dst = src smoothed: the 11 x 11 mean of positive pixels where no strong
// gradient is near, the 3 x 3 mean where one is. 1, or -1 (dst = copy of src)
// when the column work arrays cannot be allocated.
int smooth_weak_pixels(const int32_t *src, int width, int height, const int32_t *gradient, int32_t *dst);
// dst = rounded mean of the positive pixels in the box x box square around
// each positive pixel (clipped to the image); other pixels copied. 1, or -1
// (dst = copy of src) for a box outside 1..255 or no memory for the column arrays.
int box_mean_positive(const int32_t *src, int width, int height, int32_t *dst, int box);
