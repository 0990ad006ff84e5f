// Smoothing and block background.
#include "imagedisplay/smoothing.h"

#include "analysis/statistics.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_buffer.h"
#include "common/image_record.h"
#include "common/parallel.h"
#include "common/safety.h"
#include "imagedisplay/data_to_pixel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <vector>

float block_sigmas[256];
float block_means[256];
bool block_statistics_valid = false;

namespace {

// The box's first source row (or column) for output index k: truncation toward
// zero, so that starts between -1 and 0 become 0.
int64_t box_start(int k, double scale, int n) { return static_cast<int64_t>(k / scale - n / 2 + 0.5); }

// Box width from its base value: doubled when smoothing always applies, made
// odd, 3 at scale 1. Boxes wider than twice the image side plus three clip to
// the same pixels (every start then lies before the image), so the width is
// capped there to keep n^2 in range for tiny scales.
int finish_box_width(double base, double scale, int cap_side)
{
    if (std::fabs(scale) == 1.0) return 3;
    double n = std::floor(base);
    if (smooth_threshold == 100) n *= 2;
    const double cap = 2.0 * std::max(cap_side, 1) + 3.0;
    if (!(n <= cap)) n = cap;  // also catches NaN and infinity
    if (n < 1) n = 1;
    return static_cast<int>(n) | 1;
}

int64_t largest_data_magnitude()
{
    return std::max(std::llabs(static_cast<long long>(data_min)), std::llabs(static_cast<long long>(data_max)));
}

bool sums_fit_32(int n, int64_t largest)
{
    const int64_t n2 = static_cast<int64_t>(n) * n;
    return largest < 2147483647LL / n2;
}

bool fits_32(int n) { return sums_fit_32(n, largest_data_magnitude()); }

// Output rows per task so that each task reads at least about a quarter of a
// megapixel: small images stay on one thread.
int64_t rows_per_task(int n, int W)
{
    return std::max<int64_t>(1, (int64_t(1) << 18) / (int64_t(n) * std::max(W, 1)));
}

// Adds one source row to the running column sums, zero counts and (when
// counted) overload counts of columns x0..x1-1. Written for the vectorizer.
template <typename Acc>
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
#endif
void add_row_to_columns(const int32_t *p, int64_t x0, int64_t x1, Acc *sums, int32_t *zeros, int32_t *overs,
                        int32_t overload, bool count_over)
{
    if (count_over) {
        for (int64_t x = x0; x < x1; x++) {
            const int32_t v = p[x];
            sums[x] += static_cast<Acc>(v);
            zeros[x] += v == 0;
            overs[x] += v >= overload;
        }
    } else {
        for (int64_t x = x0; x < x1; x++) {
            const int32_t v = p[x];
            sums[x] += static_cast<Acc>(v);
            zeros[x] += v == 0;
        }
    }
}

// The plain box mean, separably: for each output row the columns of its box
// rows are summed once, then each output pixel adds up the n column sums of
// its box. Sums and counts are exact integers, so the result is that of
// adding up every box pixel by pixel. Output rows are spread over the cores.
// Boxes are clipped to the image on every side: a box that starts above or
// left of the image (the first row and column at scales below about 0.29,
// every row of a frame only a few pixels high) shows the mean of its pixels
// inside the image, not a blank.
// Each output column's box, and the source columns any box reads.
struct box_columns {
    std::vector<int64_t> col0, col1;
    int64_t x_first = 0, x_last = 0;
};

void plan_box_columns(int W, double s, int n, int out_w, box_columns *c)
{
    c->col0.resize(static_cast<size_t>(out_w));
    c->col1.resize(static_cast<size_t>(out_w));
    c->x_first = W;
    c->x_last = 0;
    for (int l = 0; l < out_w; l++) {
        const int64_t start = box_start(l, s, n);
        const int64_t col0 = std::max<int64_t>(start, 0), col1 = std::min<int64_t>(start + n, W);
        c->col0[size_t(l)] = col0;
        c->col1[size_t(l)] = col1;
        if (col0 >= 0 && col0 < col1) {
            c->x_first = std::min(c->x_first, col0);
            c->x_last = std::max(c->x_last, col1);
        }
    }
}

// Output rows k_begin..k_end-1 of the box mean.
template <typename Acc>
void box_filter_rows(const int32_t *src, int W, int H, int32_t *dst, double s, int n, int out_w, int overload,
                     bool count_over, const box_columns &c, int64_t k_begin, int64_t k_end)
{
    const int64_t x_first = c.x_first, x_last = c.x_last;
    std::vector<Acc> sums(static_cast<size_t>(W));
    std::vector<int32_t> zeros(static_cast<size_t>(W)), overs(static_cast<size_t>(W));
    for (int64_t k = k_begin; k < k_end; k++) {
        int32_t *out = dst + k * out_w;
        const int64_t start = box_start(static_cast<int>(k), s, n);
        const int64_t row0 = std::max<int64_t>(start, 0), row1 = std::min<int64_t>(start + n, H);
        if (row0 >= row1 || x_first >= x_last) {
            std::fill(out, out + out_w, 0);
            continue;
        }
        std::fill(sums.begin() + x_first, sums.begin() + x_last, Acc(0));
        std::fill(zeros.begin() + x_first, zeros.begin() + x_last, 0);
        std::fill(overs.begin() + x_first, overs.begin() + x_last, 0);
        for (int64_t y = row0; y < row1; y++)
            add_row_to_columns<Acc>(src + y * W, x_first, x_last, sums.data(), zeros.data(), overs.data(),
                                    overload, count_over);
        const int64_t rows = row1 - row0;
        for (int l = 0; l < out_w; l++) {
            const int64_t col0 = c.col0[size_t(l)], col1 = c.col1[size_t(l)];
            if (col0 >= col1) {
                out[l] = 0;
                continue;
            }
            Acc S = 0;
            int64_t Z = 0, O = 0;
            for (int64_t x = col0; x < col1; x++) {
                S += sums[size_t(x)];
                Z += zeros[size_t(x)];
                O += overs[size_t(x)];
            }
            const int64_t N = rows * (col1 - col0);
            // Narrow sums wrap (defined for unsigned): exact whenever the
            // caller's bound on the values holds, never undefined when it does not.
            const int64_t S64 = std::is_signed<Acc>::value ? int64_t(S) : int64_t(int32_t(S));
            const int64_t M = S64 >= 0 ? (S64 + N / 2) / N : (S64 - N / 2) / N;
            if (Z < n && (!count_over || O < n))
                out[l] = static_cast<int32_t>(M);
            else if (count_over && Z < O)
                out[l] = static_cast<int32_t>(std::max<int64_t>(M, overload));
            else
                out[l] = 0;
        }
    }
}

// The plain box mean, separably: for each output row the columns of its box
// rows are summed once, then each output pixel adds up the n column sums of
// its box. Sums and counts are exact integers, so the result is that of
// adding up every box pixel by pixel. Output rows are spread over the cores.
// Boxes are clipped to the image on every side: a box that starts above or
// left of the image (the first row and column at scales below about 0.29,
// every row of a frame only a few pixels high) shows the mean of its pixels
// inside the image, not a blank.
template <typename Acc>
void box_filter_impl(const int32_t *src, int W, int H, int32_t *dst, double s, int n, int out_w, int out_h,
                     int overload, bool count_over)
{
    box_columns c;
    plan_box_columns(W, s, n, out_w, &c);
    parallel_ranges(out_h, rows_per_task(n, W), [&](int64_t k_begin, int64_t k_end) {
        box_filter_rows<Acc>(src, W, H, dst, s, n, out_w, overload, count_over, c, k_begin, k_end);
    });
}

int32_t times32(int64_t v) { return saturate_to_int32(static_cast<double>(v) * 32.0); }

// Padded smoothing; threshold(row0, col0) gives the box's background threshold.
template <typename Threshold>
void padsmooth_impl(const int32_t *src, int W, int H, int32_t *dst, double s, int n, int out_w, int out_h,
                    Threshold threshold)
{
    parallel_ranges(out_h, rows_per_task(n, W), [&](int64_t k_begin, int64_t k_end) {
        for (int k = int(k_begin); k < int(k_end); k++) {
            int32_t *out = dst + static_cast<int64_t>(k) * out_w;
            const int64_t row0 = box_start(k, s, n);
            if (row0 < 0) {
                for (int l = 0; l < out_w; l++) {
                    const int64_t col = std::min<int64_t>(static_cast<int64_t>(l / s), W - 1);
                    out[l] = times32(src[col]);
                }
                continue;
            }
            const int64_t row1 = std::min<int64_t>(row0 + n, H);
            for (int l = 0; l < out_w; l++) {
                const int64_t col0 = box_start(l, s, n);
                if (col0 < 0) {
                    out[l] = row0 < H ? times32(src[row0 * W]) : 0;
                    continue;
                }
                const int64_t col1 = std::min<int64_t>(col0 + n, W);
                if (row0 >= row1 || col0 >= col1) {
                    out[l] = 0;
                    continue;
                }
                const int64_t T = threshold(row0, col0);
                int64_t Ns = 0, Nb = 0, Nn = 0, Ss = 0, Sb = 0, Sn = 0;
                for (int64_t y = row0; y < row1; y++) {
                    const int32_t *p = src + y * W;
                    for (int64_t x = col0; x < col1; x++) {
                        const int64_t v = p[x];
                        if (v > T) {
                            Ns++;
                            Ss += v;
                        } else if (v >= 0) {
                            Nb++;
                            Sb += v;
                        } else {
                            Nn++;
                            Sn += v;
                        }
                    }
                }
                int64_t r = 0;
                if (Ns + Nb > 0 && Nn < n) {
                    if (Ns >= 2)
                        r = (32 * Ss + Ns / 2) / Ns;
                    else if (Nb > 0)
                        r = (32 * Sb + Nb / 2) / Nb;
                    else
                        r = 32 * Ss;
                } else if (Nn > 0) {
                    r = (32 * Sn - Nn / 2) / Nn;
                }
                out[l] = saturate_to_int32(static_cast<double>(r));
            }
        }
    });
}

void trace_padsmooth(int n)
{
    if (debug_mode) {
        fprintf(stderr, "In z_filter3_padsmooth fwidth=%d\n", n);
    }
}

void padsmooth_blocks(const int32_t *src, int W, int H, int32_t *dst, double s, int n, int out_w, int out_h)
{
    trace_padsmooth(n);
    if (!block_statistics_valid) compute_block_statistics(src, W, H);
    padsmooth_impl(src, W, H, dst, s, n, out_w, out_h, [W, H](int64_t row0, int64_t col0) {
        const int64_t by = std::clamp<int64_t>(16 * row0 / H, 0, 15),
                      bx = std::clamp<int64_t>(16 * col0 / W, 0, 15);
        const int b = static_cast<int>(16 * by + bx);
        const float t = 10.0f * block_sigmas[b] + block_means[b] + 0.5f;
        return static_cast<int64_t>(saturate_to_int32(t));
    });
}

// One block's robust statistics over the valid values, with |v - mu| < q when clip.
void block_moments(const int32_t *data, int W, int64_t r0, int64_t c0, int64_t bh, int64_t bw, bool clip, float mu,
                   float q, int64_t *k, int64_t *sum, double *sumsq)
{
    int64_t n = 0, s = 0;
    double s2 = 0.0;
    const int32_t floor_value = min_valid_value;
    for (int64_t y = r0; y < r0 + bh; y++) {
        const int32_t *p = data + y * W;
        for (int64_t x = c0; x < c0 + bw; x++) {
            const int32_t v = p[x];
            if (v <= floor_value) continue;
            if (clip && !(std::fabs(static_cast<float>(v) - mu) < q)) continue;
            n++;
            s += v;
            s2 += static_cast<double>(v) * v;
        }
    }
    *k = n;
    *sum = s;
    *sumsq = s2;
}

}  // namespace

int scaled_side(int side, double scale)
{
    const float product = static_cast<float>(side) * static_cast<float>(scale);
    const float r = std::nearbyint(product);
    if (!(r >= 1.0f)) return 1;
    if (r >= static_cast<float>(side)) return std::max(side, 1);
    return static_cast<int>(r);
}

int box_width_z_filter3(double scale) { return finish_box_width(1.0 / scale + 1.5, scale, 1 << 28); }
int box_width_z_filter2(double scale) { return finish_box_width(1.0 / scale + 0.5, scale, 1 << 28); }

void box_filter(const int32_t *src, int W, int H, int32_t *dst, double s, int n, int out_w, int out_h,
                int overload)
{
    box_filter_impl<uint32_t>(src, W, H, dst, s, n, out_w, out_h, overload,
                              show_overload != 0 && data_max >= overload);
}

void box_filter_wide(const int32_t *src, int W, int H, int32_t *dst, double s, int n, int out_w, int out_h,
                     int overload)
{
    box_filter_impl<int64_t>(src, W, H, dst, s, n, out_w, out_h, overload,
                             show_overload != 0 && data_max >= overload);
}

void box_filter_counting(const int32_t *src, int W, int H, int32_t *dst, double s, int n, int out_w, int out_h,
                         int overload, bool count_over, int64_t largest)
{
    if (sums_fit_32(n, largest))
        box_filter_impl<uint32_t>(src, W, H, dst, s, n, out_w, out_h, overload, count_over);
    else
        box_filter_impl<int64_t>(src, W, H, dst, s, n, out_w, out_h, overload, count_over);
}

bool z_filter3_box_plan(int W, int H, double scale, int *n, int *out_w, int *out_h)
{
    if (padsmooth == 1 || W < 1 || H < 1 || !(scale > 0.0)) return false;
    *n = finish_box_width(1.0 / scale + 1.5, scale, std::max(W, H));
    *out_w = scaled_side(W, scale);
    *out_h = scaled_side(H, scale);
    return true;
}

// The padded sums are 64-bit in every variant, so the wide form is the same pass.
void z_filter3_padsmooth(const int32_t *src, int W, int H, int32_t *dst, double s, int n, int out_w, int out_h)
{
    padsmooth_blocks(src, W, H, dst, s, n, out_w, out_h);
}

void z_filter3_padsmooth_wide(const int32_t *src, int W, int H, int32_t *dst, double s, int n, int out_w,
                              int out_h)
{
    padsmooth_blocks(src, W, H, dst, s, n, out_w, out_h);
}

void z_filter3_padsmooth_small(const int32_t *src, int W, int H, int32_t *dst, double s, int n, int out_w,
                               int out_h)
{
    trace_padsmooth(n);
    if (cached_image_sigma == 0.0f) image_sigma(src, static_cast<int64_t>(W) * H, &cached_image_sigma);
    const int64_t T = saturate_to_int32(2.0f * cached_image_sigma + data_mean + 0.5f);
    padsmooth_impl(src, W, H, dst, s, n, out_w, out_h, [T](int64_t, int64_t) { return T; });
}

void z_filter3(const int32_t *src, int W, int H, int32_t *dst, double scale)
{
    if (!src || !dst || W < 1 || H < 1 || !(scale > 0.0)) return;
    const int n = finish_box_width(1.0 / scale + 1.5, scale, std::max(W, H));
    const int out_w = scaled_side(W, scale), out_h = scaled_side(H, scale);
    if (debug_mode) {
        fprintf(stderr, "In z_filter3 fwidth=%d\n", n);
    }
    if (padsmooth == 1) {
        if (W <= 256 || H <= 256)
            z_filter3_padsmooth_small(src, W, H, dst, scale, n, out_w, out_h);
        else if (fits_32(n))
            z_filter3_padsmooth(src, W, H, dst, scale, n, out_w, out_h);
        else
            z_filter3_padsmooth_wide(src, W, H, dst, scale, n, out_w, out_h);
    } else if (fits_32(n)) {
        box_filter(src, W, H, dst, scale, n, out_w, out_h, overload_value);
    } else {
        box_filter_wide(src, W, H, dst, scale, n, out_w, out_h, overload_value);
    }
}

void z_filter2(const int32_t *src, int W, int H, unsigned char *dst_pixels, double scale)
{
    static pixel_buffer work;  // the reduced frame, kept from redraw to redraw
    if (debug_mode) {
        fprintf(stderr, "In z_filter2 scale=%f\n", scale);
    }
    if (!src || !dst_pixels || W < 1 || H < 1 || !(scale > 0.0)) return;
    const int n = finish_box_width(1.0 / scale + 0.5, scale, std::max(W, H));
    const int out_w = scaled_side(W, scale), out_h = scaled_side(H, scale);
    const size_t need = checked_bytes(static_cast<int64_t>(out_w) * out_h, sizeof(int32_t));
    if (need == 0) return;
    if (!work.reserve(need / sizeof(int32_t))) {
        fprintf(stderr, "error: not enough memory. (%zu bytes).\n", need);
        return;
    }
    if (fits_32(n))
        box_filter(src, W, H, work.data(), scale, n, out_w, out_h, overload_value);
    else
        box_filter_wide(src, W, H, work.data(), scale, n, out_w, out_h, overload_value);
    data_to_pixel(work.data(), dst_pixels, out_w, out_h, contrast_min, contrast_max, ncolors);
}

void compute_block_statistics(const int32_t *data, int width, int height)
{
    block_background(data, width, height, block_sigmas, block_means);
    block_statistics_valid = true;
}

void refresh_block_statistics(const int32_t *data, int width, int height)
{
    if (padsmooth && width > 256 && height > 256)
        compute_block_statistics(data, width, height);
    else
        invalidate_block_statistics();
}

void invalidate_block_statistics() { block_statistics_valid = false; }

void block_background(const int32_t *data, int W, int H, float *sigmas, float *means)
{
    if (!sigmas || !means) return;
    const int64_t bw = W / 16, bh = H / 16;
    for (int by = 0; by < 16; by++) {
        for (int bx = 0; bx < 16; bx++) {
            float sigma = 0.3f, mu = 0.0f;
            if (data && bw > 0 && bh > 0) {
                const int64_t r0 = by * bh, c0 = bx * bw;
                int64_t k, sum;
                double sumsq;
                block_moments(data, W, r0, c0, bh, bw, false, 0.0f, 0.0f, &k, &sum, &sumsq);
                float q = 3.0f;
                if (k >= 2) {
                    const double var = (sumsq - static_cast<double>(sum) * sum / k) / (k - 1);
                    if (std::fabs(var) >= 0.09) {
                        sigma = static_cast<float>(std::sqrt(std::max(var, 0.0)));
                        if (sigma < 0.3f)
                            sigma = 0.3f;
                        else
                            q = 10.0f * sigma;
                    }
                    mu = static_cast<float>(static_cast<double>(sum) / k);
                }
                block_moments(data, W, r0, c0, bh, bw, true, mu, q, &k, &sum, &sumsq);
                if (k < 2) {
                    sigma = 0.3f;
                    mu = 0.0f;
                } else {
                    const double var = (sumsq - static_cast<double>(sum) * sum / k) / (k - 1);
                    const double root = std::sqrt(std::max(var, 0.0));
                    sigma = (std::fabs(var) < 0.09 || root < 0.3) ? 0.3f : static_cast<float>(root);
                    mu = static_cast<float>(static_cast<double>(sum) / k);
                }
            }
            sigmas[16 * by + bx] = sigma;
            means[16 * by + bx] = mu;
        }
    }
}
