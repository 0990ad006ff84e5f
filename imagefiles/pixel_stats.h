// Pixel passes the readers and the loader share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The buffer holds n unsigned 16-bit values at its start. Fills the 65537-bin
// histogram (bin 65536 set to -1, hist_offset 0, hist_factor 1), widens the
// values in place to int32 and returns their minimum, maximum and mean.
void histogram_ushort(int32_t *pixels, size_t n, int *minimum, int *maximum, float *mean,
                      int32_t *histogram);

// The display's statistics made ahead: a reader that decodes pixels while a
// reading process still checks the file hands them over here, so that the
// minimum, maximum, mean and histogram are made meanwhile and kept aside
// until the display asks for the same pixels. Set once by the program (the
// displaying layer's function; null: nothing is made ahead); called with
// null to forget what was made, which every read does first.
extern void (*stage_pixel_statistics)(const int32_t *pixels, size_t n);

// The same statistics made for a frame read ahead on another thread, kept
// with its pixels until a read takes them: the minimum, maximum and mean, and
// (histogram_made) the histogram with the mapping it was made for.
struct frame_statistics {
    int minimum = 0, maximum = 0;
    float mean = 0.0f;
    bool histogram_made = false;
    double hist_offset = 0.0, hist_factor = 1.0;
    std::vector<int32_t> histogram;  // grow-only
    std::vector<int32_t> scratch;    // the pass's partial histograms, grow-only
};
// Set once by the program (the displaying layer's functions; null: nothing is
// made ahead). make_frame_statistics may run on any thread: it touches no
// global. stage_frame_statistics, on the main thread inside a read, keeps what
// was made for the display of that read as stage_pixel_statistics would have
// (the histogram's storage changes hands, nothing is copied).
extern void (*make_frame_statistics)(const int32_t *pixels, size_t n, frame_statistics *into);
extern void (*stage_frame_statistics)(const int32_t *pixels, size_t n, frame_statistics *made);

// The frame reduced ahead to the size the display will show it at: the plain
// box mean of the display's smoothing, asked for on the main thread with the
// box and sizes that display would use (width 0: none asked), made on the
// worker with the frame's own maximum deciding whether overloaded pixels are
// counted, as the display would with that frame's statistics.
struct reduction_request {
    int width = 0, height = 0;  // the frame's size it is made for
    double scale = 0.0;
    int box = 0, out_w = 0, out_h = 0;
    int overload = 0;
    bool show_overload = false;
    bool same(const reduction_request &o) const
    {
        return width == o.width && height == o.height && scale == o.scale && box == o.box && out_w == o.out_w &&
               out_h == o.out_h && overload == o.overload && show_overload == o.show_overload;
    }
};
struct frame_reduction {
    reduction_request made_for;
    bool count_over = false;      // overloaded pixels were counted (the frame's maximum reached the overload)
    std::vector<int32_t> values;  // out_w x out_h of made_for, grow-only
};
// Set once by the program (null: nothing is reduced ahead).
// make_frame_reduction may run on any thread and touches no global;
// stage_frame_reduction, on the main thread inside a read, keeps what was
// made for the display of that read (the values change hands).
// The frame's extremes (from its statistics) bound its sums.
extern void (*make_frame_reduction)(const int32_t *pixels, int minimum, int maximum, const reduction_request &ask,
                                    frame_reduction *into);
extern void (*stage_frame_reduction)(const int32_t *pixels, frame_reduction *made);

// The display's work on pixels decoded while a reading process still checks
// their file, made in that wait right after their statistics (given to
// stage_pixel_statistics just before): the frame's size tells the display
// what it would make of them, and overload the overload the file's header
// is expected to bring (the one in use is the fresh start's until the
// header is taken). Kept aside as the statistics are, for the display of
// this read only, and forgotten with the reduction (stage_frame_reduction
// with null). Set once by the program (null: nothing more is made ahead).
extern void (*stage_display_ahead)(const int32_t *pixels, int width, int height, int overload);

// Pixels at or above the threshold, and the overflow spots among them: those
// whose existing left, upper-left, upper and upper-right neighbours all lie
// below the threshold.
void count_overflows(const int32_t *pixels, int width, int height, int threshold, int *count,
                     int *spots);

// The value at or below which a pixel holds no data (min_valid_value) for an
// image of that file type and value range. Counting detectors (CBF and mini-CBF
// frames, HDF5 frames with their pixel mask) mark module gaps and bad pixels
// with negative values, and there zero is a genuine count; so it is wherever
// the values leave the 16-bit range. Elsewhere zero marks a pixel without data.
int no_data_level(int file_type, int data_min, int data_max, int overload_value);
