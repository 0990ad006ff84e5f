// The batch modes: peak search, header print and conversion.
#include "app/batch.h"

#include "analysis/statistics.h"
#include "app/options.h"
#include "app/usage.h"
#include "analysis/peaksearch.h"
#include "common/display_state.h"
#include "common/file_types.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/output_file.h"
#include "common/program_end.h"
#include "common/safety.h"
#include "common/strings.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/data_to_pixel.h"
#include "imagedisplay/export_tiff_jpeg.h"
#include "imagedisplay/smoothing.h"
#include "imagefiles/dispatch.h"
#include "imagefiles/image_store.h"
#include "imagefiles/paths.h"
#include "imagefiles/pixel_stats.h"
#include "imagefiles/readers.h"
#include "imagefiles/smv.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <strings.h>
#include <unistd.h>

namespace {

// The file names of the batch modes come from the end of the argument vector.
char batch_name[1024];

const char *take_batch_name(const char *arg)
{
    if (strlen(arg) >= sizeof batch_name) {
        fprintf(stderr, "vesk: file name too long: %s\n", arg);
        end_program(-1);
    }
    copy_bounded(batch_name, sizeof batch_name, arg);
    return batch_name;
}

}  // namespace

int conversion_output_kind(const char *name)
{
    // The name "stdout" sends a JPEG to standard output.
    if (strcmp(name, "stdout") == 0) return 2;
    size_t len = strlen(name);
    if (len <= 3) return 0;
    if (ends_with_nocase(name, "tif") || ends_with_nocase(name, "tiff")) return 1;
    if (ends_with_nocase(name, "jpg") || ends_with_nocase(name, "jpeg")) return 2;
    if (ends_with_nocase(name, "img")) return 3;
    return 0;
}

int batch_peak_search_image(const image_record *rec)
{
    image_width = rec->total_pixels_x;
    image_height = rec->total_pixels_y;
    // The pixels without data are those the viewer's load takes for such:
    // the same frame gives the same peaks here and in the Predictions window.
    if (!min_valid_fixed && rec->data) {
        int low = 0, high = 0;
        float mean = 0.0f, sigma = 0.0f;
        image_statistics(rec->data, int64_t(image_width) * image_height, &low, &high, &mean, &sigma);
        data_min = low;
        data_max = high;
        min_valid_value = no_data_level(file_type, low, high, overload_value);
    }
    dps_peaksearch(rec->data, image_width, image_height, 300, 5.0, 6);
    return peak_files_written ? 0 : 1;
}

int batch_peak_search(const char *image)
{
    if (!image || read_image_group(image, &marimage) != 1) {
        fprintf(stderr, "vesk: error loading %s\n", image ? image : "");
        return -1;
    }
    return batch_peak_search_image(&marimage);
}

void batch_find_peaks(int argc, char **argv)
{
    parse_options(argc, argv);
    if (argc <= 2) print_usage();
    const char *name = take_batch_name(argv[argc - 1]);
    // 0 when the peak files were written, -1 when the image could not be read,
    // 1 when a peak file could not be written.
    end_program(batch_peak_search(name));
}

void batch_print_header(int argc, char **argv)
{
    parse_options(argc, argv);
    if (argc <= 2) print_usage();
    const char *name = take_batch_name(argv[argc - 1]);
    saved_header_text[0] = '\0';
    // The header is printed whatever the read gave; a script learns from the
    // status whether it belongs to an image that could be read.
    const int read = read_image_group(name, &marimage);
    print_read_header(name);
    end_program(read == 1 ? 0 : -1);
}

namespace {

template <typename T> using malloc_ptr = std::unique_ptr<T, free_deleter>;

// The conversion's output while it is written. Of static storage, so that
// every exit, a failed one too, runs its destructor, which removes an
// unfinished file.
staged_output batch_output;

// Reads the conversion's input into marimage and takes its size; a failed read
// or an empty image ends the process with status -1.
void load_conversion_input(const char *input, bool check_size)
{
    if (read_image_group(input, &marimage) != 1) {
        fprintf(stderr, "vesk: error loading %s\n", input);
        end_program(-1);
    }
    image_width = marimage.total_pixels_x;
    image_height = marimage.total_pixels_y;
    size_t n = 0;
    if (check_size && !checked_pixel_count(image_width, image_height, &n)) {
        fprintf(stderr, "vesk: error loading %s (%d x %d pixels)\n", input, image_width, image_height);
        end_program(-1);
    }
}

// The box of the image that -sa_crop names, read as 0 outside the image.
malloc_ptr<int32_t> crop_box()
{
    const size_t bytes = checked_bytes(static_cast<int64_t>(sa_crop_width) * sa_crop_height, sizeof(int32_t));
    malloc_ptr<int32_t> box(bytes ? static_cast<int32_t *>(malloc(bytes)) : nullptr);
    if (!box) {
        fprintf(stderr, "vesk: memory allocation error (%zu bytes)\n", bytes);
        end_program(-1);
    }
    extract_box(marimage.data, image_width, image_height, box.get(), sa_crop_width, sa_crop_height, sa_crop_x,
                sa_crop_y);
    return box;
}

[[noreturn]] void convert_to_smv(const char *input, const char *output)
{
    load_conversion_input(input, true);
    if (!pixel_size_fixed) {
        pixel_size = marimage.p_x;
        if (pixel_size > 10.0) pixel_size /= 1000.0;
        if (pixel_size <= 0.0) pixel_size = file_type == FT_MAR ? 0.15 : 0.0707;
    }
    if (!wavelength_fixed && marimage.lambda > 0) wavelength = marimage.lambda;
    if (!distance_fixed && marimage.distance > 0) crystal_distance = marimage.distance;

    // Written beside the output under a temporary name and put in place only
    // when complete and only where nothing has the name by then: an existing
    // file (or a link) is never replaced, and a failed write leaves nothing.
    struct stat existing;
    if (lstat(output, &existing) == 0) {
        fprintf(stderr, "Vesk will not overwrite existing file %s\n", output);
        end_program(-1);
    }
    staged_output &out = batch_output;
    if (!out.open(output, existing_output::keep)) {
        fprintf(stderr, "vesk: can not open output file %s: %s\n", output, strerror(errno));
        end_program(-1);
    }
    if (file_type != FT_SMV) make_smv_header();

    // The centre the reader found is in the file's pixels: it turns with the
    // image and moves with the crop, so that the header describes the pixels
    // written.
    const bool centre_known = !(beam_x_px == -1 && beam_y_px == -1);
    if (centre_known && !beam_center_fixed) orient_point(&beam_x_px, &beam_y_px, image_width, image_height);

    if (static_cast<int64_t>(sa_crop_width) * sa_crop_height != 0) {
        if (centre_known) {
            beam_x_px -= sa_crop_x;
            beam_y_px -= sa_crop_y;
        }
        malloc_ptr<int32_t> box = crop_box();
        char text[32];
        format_bounded(text, sizeof text, "%d", sa_crop_width);
        smv_set_header_value("SIZE1", text, smv_header);
        format_bounded(text, sizeof text, "%d", sa_crop_height);
        smv_set_header_value("SIZE2", text, smv_header);
        // A box larger than the image needs a larger pixel buffer.
        const size_t n = static_cast<size_t>(sa_crop_width) * static_cast<size_t>(sa_crop_height);
        if (alloc_record_data(&marimage, n) != 1) end_program(-1);
        memcpy(marimage.data, box.get(), n * sizeof(int32_t));
        marimage.total_pixels_x = image_width = sa_crop_width;
        marimage.total_pixels_y = image_height = sa_crop_height;
    }
    // The SMV writer closes the stream itself.
    if (write_smv_image(output, out.release_stream(), &marimage) != 1) end_program(-1);
    if (!out.commit(existing_output::keep)) {
        if (errno == EEXIST)
            fprintf(stderr, "Vesk will not overwrite existing file %s\n", output);
        else
            fprintf(stderr, "vesk: can not write output file %s: %s\n", output, strerror(errno));
        end_program(-1);
    }
    end_program(0);
}

// The batch colour table: ncolors levels whose pixels are their own numbers,
// and the overload colour as entry ncolors.
void make_batch_colors()
{
    if (ncolors < 1 || ncolors > 255) ncolors = 255;
    direct_pixels = 0;
    init_colors(colors, ncolors, pixels, ramp_alpha, ramp_power, color_scheme);
    XColor &over = colors[ncolors];
    over.red = color_scheme == SCHEME_HEAT || color_scheme == SCHEME_RAINBOW ? 0 : 65535;
    over.green = color_scheme == SCHEME_HEAT ? 0 : 65535;
    over.blue = color_scheme == SCHEME_HEAT ? 65535 : 0;
    over.flags = DoRed | DoGreen | DoBlue;
    over.pixel = static_cast<unsigned long>(ncolors);
    overload_pixel = static_cast<unsigned long>(ncolors);
    for (int i = 0; i < ncolors; i++) colors[i].pixel = static_cast<unsigned long>(i);
}

[[noreturn]] void convert_to_picture(const char *input, const char *output, int kind)
{
    load_conversion_input(input, true);

    // Statistics and the automatic contrast.
    const int64_t count = static_cast<int64_t>(image_width) * image_height;
    int max_value = data_max;
    float mean = data_mean;
    if (!stats_from_reader) {
        float sigma = 0.0f;
        image_statistics(marimage.data, count, &data_min, &data_max, &mean, &sigma);
        data_mean = mean;
        max_value = data_max;
    }
    auto_contrast(&marimage, max_value, mean, 0);

    bytes_per_pixel = 1;
    make_batch_colors();

    // The source: the crop box or the whole image.
    const bool cropped = static_cast<int64_t>(sa_crop_width) * sa_crop_height != 0;
    malloc_ptr<int32_t> box;
    const int32_t *source = marimage.data;
    int width = image_width, height = image_height;
    if (cropped) {
        box = crop_box();
        source = box.get();
        width = sa_crop_width;
        height = sa_crop_height;
    }

    // Display pixels (colour-level numbers) at the output size.
    const bool scaled = jpeg_scale != 100.0f;
    const double s = jpeg_scale / 100.0;
    const int out_w = scaled ? scaled_side(width, s) : width;
    const int out_h = scaled ? scaled_side(height, s) : height;
    const size_t out_n = checked_bytes(static_cast<int64_t>(out_w) * out_h, 1);
    malloc_ptr<unsigned char> levels(out_n ? static_cast<unsigned char *>(malloc(out_n)) : nullptr);
    malloc_ptr<int32_t> reduced;
    if (scaled && out_n) reduced.reset(static_cast<int32_t *>(malloc(out_n * sizeof(int32_t))));
    if (!levels || (scaled && !reduced)) {
        fprintf(stderr, "vesk: not enough memory for %d x %d pixel image.", image_width, image_height);
        end_program(-1);
    }
    if (!scaled) {
        // Unreduced values: the plain converters, whatever the smoothing mode.
        scale_factor = 1.0;
        if (cropped)
            data_to_pixel_scaled(source, levels.get(), width, height, contrast_min, contrast_max, ncolors);
        else
            data_to_pixel(source, levels.get(), width, height, contrast_min, contrast_max, ncolors);
    } else {
        // The scale the values were reduced at tells data_to_pixel_scaled
        // whether they are padded-smoothing output.
        scale_factor = s;
        z_filter3(source, width, height, reduced.get(), s);
        data_to_pixel_scaled(reduced.get(), levels.get(), out_w, out_h, contrast_min, contrast_max, ncolors);
    }
    if (cropped) {
        sa_crop_width = out_w;
        sa_crop_height = out_h;
    } else {
        image_width = out_w;
        image_height = out_h;
    }

    // A JPEG for "stdout" goes to standard output; a file is written beside
    // the file its name leads to (through the user's symbolic links) and put
    // in place when complete, replacing what had that name.
    const bool to_stdout = kind == 2 && strcmp(output, "stdout") == 0;
    staged_output &out = batch_output;
    if (!to_stdout && !out.open(output)) {
        fprintf(stderr, "vesk: can not open output file %s: %s\n", output, strerror(errno));
        end_program(-1);
    }
    FILE *stream = to_stdout ? stdout : out.stream();
    int written;
    if (kind == 1 && tiff32)
        // The 32-bit values are data: they are written exactly, at the
        // source's own size, whatever -jpeg_scale asks of the picture.
        written = write_tiff_int32(source, width, height, stream, output);
    else if (kind == 1)
        written = write_tiff_palette(levels.get(), out_w, out_h, stream, output);
    else
        written = write_jpeg_image(levels.get(), out_w, out_h, stream, output);
    if (written != 1) {
        if (out.in_place()) fprintf(stderr, "vesk: %s was written in place and is incomplete\n", output);
        end_program(-1);
    }
    if (!to_stdout && !out.commit(existing_output::replace)) {
        fprintf(stderr, "vesk: can not write output file %s: %s\n", output, strerror(errno));
        end_program(-1);
    }
    end_program(0);
}

}  // namespace

void batch_convert(int argc, char **argv)
{
    parse_options(argc, argv);
    if (argc <= 3) print_usage();
    const int kind = conversion_output_kind(argv[argc - 1]);
    if (kind == 0) print_usage_with_status(-1);
    static char output[1024];
    copy_bounded(output, sizeof output, take_batch_name(argv[argc - 1]));
    const char *input = take_batch_name(argv[argc - 2]);
    if (kind == 3) convert_to_smv(input, output);
    convert_to_picture(input, output, kind);
}
