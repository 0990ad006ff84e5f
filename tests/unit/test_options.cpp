// The option parser run in-process: every option against the globals it sets,
// the presets, the environment, the file names and the fatal option errors.
#include <gtest/gtest.h>  // before the X headers, which define None

#include "app/options.h"
#include "app/startup.h"
#include "common/display_state.h"
#include "common/files.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/predictions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace test_options {

namespace {

// Every global the table below names, read as a double.
const std::map<std::string, std::function<double()>> &globals_by_name()
{
    // clang-format off
    static const std::map<std::string, std::function<double()>> m = {
#define G(name) {#name, [] { return static_cast<double>(name); }}
        G(debug_mode), G(verbose_mode), G(q_axis), G(private_colormap), G(raw_float), G(header_skip),
        G(image_width), G(image_height), G(hist_32bits), G(invert_colors), G(color_scheme),
        G(no_pixmap), G(no_display), G(no_backing_store), G(peaks_vsk), G(beam_center_file_enabled),
        G(new_pixmap), G(smooth_threshold), G(smoothing_chosen), G(border_flags), G(auto_rotate),
        G(auto_sigma), G(swap_bytes), G(swap_words), G(swap_dwords), G(old_genfile), G(old_contrast),
        G(text_white_background), G(fuji_mode), G(raw_unsigned_short), G(pixel_size),
        G(pixel_size_fixed), G(force_marccd), G(force_bruker), G(force_edf), G(force_numpy),
        G(force_mrc), G(pilatus12m), G(postscript_level), G(use_gl), G(gl_quad_strip_bug), G(gl_lines),
        G(small_cursor), G(ncolors), G(o_direct), G(overload_value), G(header_overload_value),
        G(overload_fixed), G(underload_value), G(show_underload), G(smv_32bits), G(flip_flags),
        G(beam_flip_flags), G(rotate_angle), G(pending_beam_x_px), G(pending_beam_y_px),
        G(beam_center_fixed), G(swap_beam_center), G(ring_mode), G(rings_no_labels), G(rings_given),
        G(ring_count), G(use_scandir), G(crystal_distance), G(distance_fixed), G(two_theta),
        G(two_theta_fixed), G(jpeg_quality), G(jpeg_scale), G(pixel_iscale), G(log_scale),
        G(pixel_offset), G(use_label_pixmaps), G(wavelength), G(wavelength_fixed), G(visual_class),
        G(visual_id), G(autoload), G(standalone), G(sa_crop_width), G(sa_crop_height), G(sa_crop_x),
        G(sa_crop_y), G(raw_int), G(force_tiff), G(tiff32), G(raw_long), G(raw_unsigned_int),
        G(raw_signed_short), G(raw_unsigned_char), G(raw_signed_char), G(raw_double),
        G(socket_enabled), G(socket_port), G(group_count), G(movie_delay_usecs), G(exit_after_load),
        G(min_valid_value), G(min_valid_fixed), G(padsmooth), G(show_predictions_window),
        G(scan_origin_px), G(scan_origin_mm), G(mosflm_convention), G(fast_scan_px), G(fast_scan_mm),
        G(spindle_horizontal), G(spindle_clockwise), G(find_peaks_mode), G(fix_contrast), G(slow_cbf),
        G(no_own_cbf_reader), G(force_minicbf), G(contrast_min), G(contrast_max),
        G(contrast_min_fixed), G(contrast_max_fixed), G(print_header_flag), G(no_dectris_kludge),
        G(dectris_kludge), G(current_slab), G(slab_thickness), G(slab_combine_sum), G(frame_stride),
        G(pixel_map_type), G(image_shown), G(ramp_alpha), G(ramp_power), G(dataset_from_info_list),
        G(scale_factor), G(fit_to_window), G(magnify_mode), G(magnify_value_autowidth),
        G(magnification), G(sort_alphabetical), G(linewidth), G(line_window_mode), G(profile_sampling),
        G(lineinterp), G(plotmode), G(beam_center_in_pixels), G(spot_fields_in_pixels), G(spot_action),
        G(show_overload), G(gl_lighting), G(gl_smooth), G(save_format), G(save_source),
        G(predictions_shown), G(predictions_loaded), G(mar_packed), G(smv_packed), G(hist_factor),
        G(hist_offset), G(rb_mode), G(main_iconified), G(increment_slabs), G(file_type),
        G(pixel_mask_loaded), G(min_valid_value),
#undef G
    };
    // clang-format on
    return m;
}

std::vector<std::string> split_words(const std::string &line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Runs parse_options on "vesk" followed by the words.
void parse_words(const std::vector<std::string> &words)
{
    std::vector<std::string> storage = {"vesk"};
    storage.insert(storage.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string &s : storage) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    parse_options(static_cast<int>(storage.size()), argv.data());
}

void parse_line(const std::string &line) { parse_words(split_words(line)); }

class Options : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("VESK_SHOW_PIXELS");
        unsetenv("NO_VESK_BEAM_CENTER");
    }
    void TearDown() override { SetUp(); }
};

struct expectation {
    const char *global;
    double value;
};

struct option_case {
    const char *args;
    std::vector<expectation> expect;
};

void check(const option_case &c)
{
    parse_line(c.args);
    for (const expectation &e : c.expect) {
        auto it = globals_by_name().find(e.global);
        ASSERT_NE(it, globals_by_name().end()) << "no accessor for " << e.global;
        EXPECT_DOUBLE_EQ(it->second(), e.value) << "\"" << c.args << "\" -> " << e.global;
    }
}

}  // namespace

// Every global at its start-up value when no argument is given.
TEST_F(Options, PresetsWithoutArguments)
{
    // clang-format off
    const option_case presets = {"", {
        {"debug_mode", 0}, {"verbose_mode", 0}, {"q_axis", 0}, {"private_colormap", 0},
        {"hist_32bits", 0}, {"color_scheme", 1}, {"no_pixmap", 0}, {"no_display", 0},
        {"no_backing_store", 0}, {"peaks_vsk", 0}, {"beam_center_file_enabled", 1}, {"new_pixmap", 0},
        {"smooth_threshold", 50}, {"smoothing_chosen", 0}, {"border_flags", 1}, {"auto_rotate", 1},
        {"auto_sigma", 0}, {"swap_bytes", 0}, {"old_genfile", 0}, {"old_contrast", 0},
        {"text_white_background", 1}, {"postscript_level", 2}, {"use_gl", 0}, {"gl_lines", 0},
        {"gl_quad_strip_bug", 1}, {"ncolors", 64}, {"overload_value", 65000},
        {"header_overload_value", 0}, {"overload_fixed", 0}, {"underload_value", -1},
        {"show_underload", 0}, {"flip_flags", 0}, {"beam_flip_flags", 0}, {"rotate_angle", 0},
        {"header_skip", 0}, {"pending_beam_x_px", -1000}, {"pending_beam_y_px", -1000},
        {"beam_center_fixed", 0}, {"ring_mode", 0}, {"rings_no_labels", 0}, {"ring_count", 0},
        {"rings_given", 0}, {"crystal_distance", 0}, {"distance_fixed", 0}, {"two_theta", 0},
        {"jpeg_quality", 75}, {"jpeg_scale", 100}, {"pixel_iscale", 1}, {"log_scale", 0},
        {"pixel_offset", 0}, {"use_label_pixmaps", 1}, {"wavelength", 0}, {"pixel_size", 0},
        {"visual_class", -1}, {"visual_id", 0}, {"autoload", 0}, {"standalone", 0},
        {"sa_crop_width", 0}, {"tiff32", 0}, {"socket_enabled", 0}, {"socket_port", -1},
        {"group_count", 1}, {"image_width", 0}, {"image_height", 0}, {"movie_delay_usecs", 0},
        {"exit_after_load", 0}, {"min_valid_value", 0}, {"min_valid_fixed", 0}, {"padsmooth", 0},
        {"show_predictions_window", 0}, {"scan_origin_px", 1}, {"scan_origin_mm", 3},
        {"fast_scan_px", 1}, {"fast_scan_mm", 1}, {"mosflm_convention", 0}, {"spindle_horizontal", 1},
        {"spindle_clockwise", 1}, {"find_peaks_mode", 0}, {"fix_contrast", 0},
        {"contrast_min", -9999}, {"contrast_max", -9999}, {"contrast_min_fixed", 0},
        {"print_header_flag", 0}, {"current_slab", 0}, {"slab_thickness", 1},
        {"slab_combine_sum", 1}, {"frame_stride", 1}, {"image_shown", 0}, {"ramp_alpha", 1.3},
        {"ramp_power", 1.0}, {"dataset_from_info_list", 0}, {"scale_factor", 1}, {"fit_to_window", 1},
        {"magnify_mode", 3}, {"magnify_value_autowidth", 1}, {"magnification", 8},
        {"sort_alphabetical", 1}, {"linewidth", 1}, {"line_window_mode", 2}, {"profile_sampling", 1},
        {"lineinterp", 0}, {"plotmode", 2}, {"beam_center_in_pixels", 1}, {"spot_fields_in_pixels", 0},
        {"spot_action", 3}, {"show_overload", 1}, {"gl_lighting", 0}, {"gl_smooth", 0},
        {"save_format", 2}, {"save_source", 0}, {"predictions_shown", 0}, {"predictions_loaded", 0},
        {"mar_packed", 0}, {"smv_packed", 0}, {"hist_factor", 1}, {"hist_offset", 0}, {"rb_mode", 4},
        {"main_iconified", 0}, {"increment_slabs", 0}, {"file_type", 6}, {"pixel_mask_loaded", 0},
    }};
    // clang-format on
    // A second run starts from scratch, whatever the first one set.
    parse_line("-debug -ncolors 16 -rotate 90 -rings 2.0 -socket 9000 -sa_crop 10x10+1+1 -colors heat");
    check(presets);
    EXPECT_STREQ(pixel_mask_dataset, "/entry/instrument/detector/detectorSpecific/pixel_mask");
    EXPECT_STREQ(image_file_name, "");
    EXPECT_STREQ(pred_filename, "");
    EXPECT_STREQ(hdf5_dataset_names[1], "");
    EXPECT_STREQ(image_font_name, "");
    EXPECT_STREQ(ring_font_name, "");
}

// One row per option of the vocabulary, in the order the parser tests them.
TEST_F(Options, EveryOptionSetsItsGlobals)
{
    // clang-format off
    const option_case cases[] = {
        {"-debug", {{"debug_mode", 1}}},
        {"-verbose", {{"verbose_mode", 1}}},
        {"-q", {{"q_axis", 1}}},
        {"-colormap", {{"private_colormap", 1}}},
        {"-display :7 img", {{"debug_mode", 0}}},
        {"-h5", {{"raw_float", 1}, {"header_skip", 2144}, {"image_width", 2399}, {"image_height", 2399}}},
        {"-hist32bits", {{"hist_32bits", 1}}},
        {"-invert_colors", {{"invert_colors", 1}}},
        {"-colors heat", {{"color_scheme", 0}}},
        {"-colors Rainbow", {{"color_scheme", 2}}},
        {"-colors GREY", {{"color_scheme", 1}}},
        {"-colors gray", {{"color_scheme", 1}}},
        {"-nopixmap", {{"no_pixmap", 1}}},
        {"-nodisplay", {{"no_display", 1}}},
        {"-no_default_win_pos", {{"debug_mode", 0}}},
        {"-win_pos_delta_x -50 -win_pos_delta_y 20 -debug", {{"debug_mode", 1}}},
        {"-nobs", {{"no_backing_store", 1}}},
        {"-peaksvsk", {{"peaks_vsk", 1}}},
        {"-peaks_vsk", {{"peaks_vsk", 1}}},
        {"-no_vesk_beam_center", {{"beam_center_file_enabled", 0}}},
        {"-newpixmap", {{"new_pixmap", 1}}},
        {"-nosmooth", {{"smooth_threshold", 0}, {"smoothing_chosen", 1}}},
        {"-small_spots", {{"smooth_threshold", 100}, {"smoothing_chosen", 1}}},
        {"-no_small_spots", {{"smooth_threshold", 25}, {"smoothing_chosen", 1}}},
        {"-noborder", {{"border_flags", 0}}},
        {"-border", {{"border_flags", 3}}},
        {"-border -noborder", {{"border_flags", 2}}},
        {"-norotate", {{"auto_rotate", 0}}},
        {"-auto_sigma", {{"auto_sigma", 1}}},
        {"-swap", {{"swap_bytes", 1}}},
        {"-swab", {{"swap_bytes", 1}}},
        {"-swapbytes", {{"swap_bytes", 1}}},
        {"-swaw", {{"swap_words", 1}}},
        {"-swadw", {{"swap_dwords", 1}}},
        {"-oldgen", {{"old_genfile", 1}}},
        {"-oldcontrast", {{"old_contrast", 1}}},
        {"-newgen", {{"old_genfile", 2}}},
        {"-itext", {{"text_white_background", 0}}},
        {"-fuji10bit", {{"fuji_mode", 1}, {"raw_unsigned_short", 1}, {"image_width", 2048},
                        {"image_height", 2560}, {"pixel_size", 0.1}, {"pixel_size_fixed", 0}}},
        {"-marccd", {{"force_marccd", 1}}},
        {"-bruker", {{"force_bruker", 1}}},
        {"-edf", {{"force_edf", 1}}},
        {"-numpy", {{"force_numpy", 1}}},
        {"-mrc", {{"force_mrc", 1}}},
        {"-pilatus12m", {{"pilatus12m", 1}}},
        {"-PILATUS12M", {{"pilatus12m", 1}}},
        {"-fuji", {{"fuji_mode", 1}, {"raw_unsigned_short", 1}, {"image_width", 2048},
                   {"image_height", 2560}, {"pixel_size", 0.1}}},
        {"-level1", {{"postscript_level", 1}}},
        {"-gl", {{"use_gl", 1}}},
        {"-use_gl", {{"use_gl", 1}}},
        {"-gl_quad_strip_bug", {{"gl_quad_strip_bug", 1}}},
        {"-shm", {{"debug_mode", 0}}},
        {"-noshm", {{"debug_mode", 0}}},
        {"-gl_lines", {{"use_gl", 1}, {"gl_lines", 1}}},
        {"-small_cursor", {{"small_cursor", 1}}},
        {"-ncolors 16", {{"ncolors", 16}}},
        {"-ncolors 0", {{"ncolors", 0}}},
        {"-O_DIRECT", {{"o_direct", 1}}},
        {"-overload 50000.7", {{"overload_value", 50000}, {"header_overload_value", 50000}, {"overload_fixed", 1}}},
        {"-underload -3.9", {{"underload_value", -3}}},
        {"-show_underload", {{"show_underload", 1}}},
        {"-smv32bits", {{"smv_32bits", 1}}},
        {"-flip h -flip V", {{"flip_flags", 3}}},
        {"-flip vertical", {{"flip_flags", 2}}},
        {"-flip_beam H", {{"beam_flip_flags", 1}}},
        {"-rotate 90", {{"rotate_angle", 90}}},
        {"-rotate 270", {{"rotate_angle", -90}}},
        {"-rotate -180", {{"rotate_angle", 180}}},
        {"-rotate 720", {{"rotate_angle", 0}}},
        {"-rotate -450", {{"rotate_angle", -90}}},
        {"-skip 2048", {{"header_skip", 2048}}},
        {"-beam_center_pixels 1024.5 -7", {{"pending_beam_x_px", 1024.5}, {"pending_beam_y_px", -7}, {"beam_center_fixed", 1}}},
        {"-beam_center 0.1 2", {{"pending_beam_x_px", static_cast<double>(0.1f)}, {"pending_beam_y_px", 2}, {"beam_center_fixed", 1}}},
        {"-swap_beam_center", {{"swap_beam_center", 1}}},
        {"-rings_only", {{"ring_mode", 1}, {"rings_no_labels", 1}}},
        {"-rings", {{"ring_mode", 1}, {"rings_given", 0}, {"ring_count", 0}}},
        {"-scandir", {{"use_scandir", 1}}},
        {"-distance 150.5", {{"crystal_distance", 150.5}, {"distance_fixed", 1}}},
        {"-twotheta -20", {{"two_theta", -20}, {"two_theta_fixed", 1}}},
        {"-jpeg_quality 90", {{"jpeg_quality", 90}}},
        {"-jpeg_scale 0.1", {{"jpeg_scale", static_cast<double>(0.1f * 100.0f)}}},
        {"-jpeg_scale 25", {{"jpeg_scale", 25}}},
        {"-jpeg_scale 250", {{"jpeg_scale", 100}}},
        {"-jpeg_scale 1.0", {{"jpeg_scale", 100}}},
        {"-jpeg_scale 0.5", {{"jpeg_scale", 50}}},
        {"-iscale 0.5", {{"pixel_iscale", 0.5}}},
        {"-log", {{"log_scale", 1}}},
        {"-offset -100", {{"pixel_offset", -100}}},
        {"-offset +7", {{"pixel_offset", 7}}},
        {"-uselabelpixmap", {{"use_label_pixmaps", 1}}},
        {"-parallel", {{"debug_mode", 0}}},
        {"-NOLABELPIXMAP", {{"use_label_pixmaps", 0}}},
        {"-wavelength 0.979", {{"wavelength", 0.979}, {"wavelength_fixed", 1}}},
        {"-pixelsize 0.172", {{"pixel_size", 0.172}, {"pixel_size_fixed", 1}}},
        {"-visual 0x26", {{"visual_id", 38}, {"visual_class", -1}}},
        {"-visual 33", {{"visual_id", 33}}},
        {"-visual 0X26", {{"visual_id", 0}}},
        {"-visual TrueColor", {{"visual_class", 4}, {"visual_id", 0}}},
        {"-visual staticgray", {{"visual_class", 0}}},
        {"-visual GrayScale", {{"visual_class", 1}}},
        {"-visual StaticColor", {{"visual_class", 2}}},
        {"-visual PseudoColor", {{"visual_class", 3}}},
        {"-visual DirectColor", {{"visual_class", 5}}},
        {"-autoload", {{"autoload", 1}}},
        {"-thin_cursor", {{"debug_mode", 0}}},
        {"-fp /fonts -debug", {{"debug_mode", 1}}},
        {"-nofp", {{"debug_mode", 0}}},
        {"-sa in.img out.tif", {{"standalone", 1}}},
        {"-sa_crop 100x200+10+20", {{"sa_crop_width", 100}, {"sa_crop_height", 200}, {"sa_crop_x", 10}, {"sa_crop_y", 20}, {"standalone", 0}}},
        {"-sa_crop 64x32", {{"sa_crop_width", 64}, {"sa_crop_height", 32}, {"sa_crop_x", 0}, {"sa_crop_y", 0}}},
        {"-raw", {{"raw_int", 1}}},
        {"-tiff", {{"force_tiff", 1}}},
        {"-tiff32", {{"tiff32", 1}}},
        {"-int", {{"raw_int", 1}}},
        {"-long", {{"raw_long", 1}}},
        {"-uint", {{"raw_unsigned_int", 1}}},
        {"-ushort", {{"raw_unsigned_short", 1}}},
        {"-sshort", {{"raw_signed_short", 1}}},
        {"-short", {{"raw_signed_short", 1}}},
        {"-uchar", {{"raw_unsigned_char", 1}}},
        {"-char", {{"raw_signed_char", 1}}},
        {"-float", {{"raw_float", 1}}},
        {"-double", {{"raw_double", 1}}},
        {"-socket 8200", {{"socket_enabled", 1}, {"socket_port", 8200}}},
        {"-socket", {{"socket_enabled", 1}, {"socket_port", -1}}},
        {"-socket -debug", {{"socket_enabled", 1}, {"socket_port", -1}, {"debug_mode", 1}}},
        {"-group 5", {{"group_count", 5}}},
        {"-group 0", {{"group_count", 1}}},
        {"-group -3", {{"group_count", 1}}},
        {"-nx 1152 -ny 1024", {{"image_width", 1152}, {"image_height", 1024}}},
        {"-delay 250", {{"movie_delay_usecs", 250000}}},
        {"-exit image.img", {{"exit_after_load", 1}}},  // alone it ends the process: below
        {"-zero -1", {{"min_valid_value", -1}, {"min_valid_fixed", 1}}},
        {"-minval 10", {{"min_valid_value", 10}, {"min_valid_fixed", 1}}},
        {"-padsmooth", {{"padsmooth", 1}}},
        {"-weak_data", {{"padsmooth", 1}}},
        {"-ps", {{"show_predictions_window", 1}}},
        {"-psn_0_12345", {{"show_predictions_window", 0}}},
        {"-mosflm", {{"rotate_angle", 90}, {"flip_flags", 2}, {"scan_origin_px", 1}, {"scan_origin_mm", 1}, {"mosflm_convention", 1}}},
        {"-scan_origin_px LR", {{"scan_origin_px", 4}, {"mosflm_convention", 0}}},
        {"-scan_origin_px ur", {{"scan_origin_px", 2}}},
        {"-scan_origin_px Ll", {{"scan_origin_px", 1}}},
        {"-scan_origin_mm UL", {{"scan_origin_mm", 1}, {"mosflm_convention", 1}}},
        {"-scan_origin_mm Ur", {{"scan_origin_mm", 3}, {"mosflm_convention", 1}}},
        {"-fast_scan_px V", {{"fast_scan_px", 0}}},
        {"-fast_scan_px h", {{"fast_scan_px", 1}}},
        {"-fast_scan_mm v", {{"fast_scan_mm", 0}, {"mosflm_convention", 1}}},
        {"-spindle_orient V", {{"spindle_horizontal", 0}}},
        {"-spindle_rot anti", {{"spindle_clockwise", 0}}},
        {"-spindle_rot Clock", {{"spindle_clockwise", 1}}},
        {"-find_peaks", {{"find_peaks_mode", 1}}},
        {"-fix_contrast", {{"fix_contrast", 1}}},
        {"-slowcbf", {{"slow_cbf", 1}}},
        {"-slow_cbf", {{"slow_cbf", 1}}},
        {"-noveskcbf", {{"no_own_cbf_reader", 1}}},
        {"-no_vesk_cbf", {{"no_own_cbf_reader", 1}}},
        {"-minicbf", {{"force_minicbf", 1}}},
        {"-contrast 10.9 -200.5", {{"contrast_min", 10}, {"contrast_max", -200}, {"fix_contrast", 1}}},
        {"-contrast_min 5", {{"contrast_min", 5}, {"contrast_min_fixed", 1}, {"contrast_max", -9999}}},
        {"-contrast_max 900", {{"contrast_max", 900}, {"contrast_max_fixed", 1}}},
        {"-printheader", {{"print_header_flag", 1}}},
        {"-no_dectris_kludge", {{"no_dectris_kludge", 1}}},
        {"-dectris_kludge", {{"dectris_kludge", 1}}},
        {"-slab 1", {{"current_slab", 0}}},
        {"-slab 12", {{"current_slab", 11}}},
        {"-slabs 10", {{"slab_thickness", 10}}},
        {"-slab_combine Avg", {{"slab_combine_sum", 0}}},
        {"-slab_combine average", {{"slab_combine_sum", 0}}},
        {"-slab_combine SUM", {{"slab_combine_sum", 1}}},
        {"-stride 3", {{"frame_stride", 3}}},
    };
    // clang-format on
    for (const option_case &c : cases) check(c);
}

// Options that end the process are checked in a child process each, never in
// the table above, whose later rows would go unchecked.
TEST_F(Options, ExitWithoutAnImageEndsTheProcess)
{
    // No image was read: a failure for the script that asked for -exit.
    EXPECT_EXIT(parse_line("-exit"), ::testing::ExitedWithCode(255), "");
    EXPECT_EXIT(parse_line("-debug -exit -slab 3"), ::testing::ExitedWithCode(255), "Vesk Version");
}

TEST_F(Options, TextValues)
{
    parse_line("-hdf5dataset /entry/data/data -rfont fixed -ifont 9x15 -pixel_mask_dataset /mask img.h5");
    EXPECT_STREQ(hdf5_dataset_names[1], "/entry/data/data");
    EXPECT_STREQ(ring_font_name, "fixed");
    EXPECT_STREQ(image_font_name, "9x15");
    EXPECT_STREQ(pixel_mask_dataset, "/mask");
    EXPECT_STREQ(image_file_name, "img.h5");
}

// A value is the next word unchanged, even when it looks like an option.
TEST_F(Options, ValuesMayBeginWithMinus)
{
    parse_line("-distance -debug -verbose");
    EXPECT_EQ(debug_mode, 0);
    EXPECT_EQ(verbose_mode, 1);
    EXPECT_EQ(distance_fixed, 1);
    EXPECT_DOUBLE_EQ(crystal_distance, 0.0);  // lenient: no number gives 0
}

TEST_F(Options, FileNames)
{
    struct name_case {
        const char *args;
        const char *image;
        const char *pred;
        int debug;
    } cases[] = {
        {"image.img", "image.img", "", 0},
        {"image.img lyso.x", "image.img", "lyso.x", 0},
        {"spots.vsk image.img", "image.img", "spots.vsk", 0},
        {".vsk", ".vsk", "", 0},  // 4 characters: always the image
        {"a.x", "a.x", "", 0},
        {"a.VSK image.img", "a.VSK", "image.img", 0},             // the ending is case-sensitive
        {"-verbose image.img -debug", "image.img", "-debug", 0},  // options after the names are not parsed
        {"image.img pred.x third ignored", "image.img", "pred.x", 0},
        {"-socket image.img", "image.img", "", 0},
        {"-rings 2.0,3.5 \"1.8\" image.img", "image.img", "", 0},
    };
    for (const name_case &c : cases) {
        parse_line(c.args);
        EXPECT_STREQ(image_file_name, c.image) << c.args;
        EXPECT_STREQ(pred_filename, c.pred) << c.args;
        EXPECT_EQ(debug_mode, c.debug) << c.args;
    }
}

TEST_F(Options, RingsListSortedAndCapped)
{
    parse_line("-rings 2.0,3.5 \"1.8\" image.img");
    EXPECT_EQ(ring_mode, 1);
    EXPECT_EQ(rings_given, 1);
    ASSERT_EQ(ring_count, 3);
    EXPECT_DOUBLE_EQ(ring_resolutions[0], 3.5);
    EXPECT_DOUBLE_EQ(ring_resolutions[1], 2.0);
    EXPECT_DOUBLE_EQ(ring_resolutions[2], 1.8);
    EXPECT_STREQ(image_file_name, "image.img");

    // Forty resolutions in one word and more in the next: the first 32 are kept, sorted.
    std::string list;
    for (int i = 1; i <= 40; i++) list += (i > 1 ? "," : "") + std::to_string(i);
    parse_words({"-rings", list, "-debug"});
    ASSERT_EQ(ring_count, 32);
    EXPECT_DOUBLE_EQ(ring_resolutions[0], 32.0);
    EXPECT_DOUBLE_EQ(ring_resolutions[31], 1.0);
    EXPECT_EQ(debug_mode, 1);  // the first word that is no number list is parsed as usual

    // Blanks inside one quoted word split it too.
    parse_words({"-rings", "4 2.5", "\"3\""});
    ASSERT_EQ(ring_count, 3);
    EXPECT_DOUBLE_EQ(ring_resolutions[0], 4.0);
    EXPECT_DOUBLE_EQ(ring_resolutions[2], 2.5);
}

TEST_F(Options, Environment)
{
    setenv("VESK_SHOW_PIXELS", "60000", 1);
    parse_line("");
    EXPECT_EQ(overload_value, 60000);
    EXPECT_EQ(overload_fixed, 1);
    EXPECT_EQ(beam_center_file_enabled, 1);

    // The option is read later and wins; both fix the value against headers.
    parse_line("-overload 50000");
    EXPECT_EQ(overload_value, 50000);
    EXPECT_EQ(overload_fixed, 1);

    unsetenv("VESK_SHOW_PIXELS");
    setenv("NO_VESK_BEAM_CENTER", "", 1);  // set to anything, even empty
    parse_line("");
    EXPECT_EQ(beam_center_file_enabled, 0);
    EXPECT_EQ(overload_value, 65000);
    EXPECT_EQ(overload_fixed, 0);
}

TEST_F(Options, OptionNamesAreCaseSensitiveExceptFive)
{
    for (const char *word : {"-PILATUS12M", "-o_DIRECT", "-USELABELPIXMAP", "-Parallel", "-NoLabelPixmap"})
        EXPECT_EXIT(
            {
                parse_line(word);
                exit(7);
            },
            ::testing::ExitedWithCode(7), "")
            << word;
    EXPECT_EXIT(parse_line("-Debug"), ::testing::ExitedWithCode(0), "Unknown option: -Debug");
    EXPECT_EXIT(parse_line("-NX 5"), ::testing::ExitedWithCode(0), "Unknown option: -NX");
}

TEST_F(Options, FatalValues)
{
    struct fatal_case {
        const char *args;
        int status;
        const char *message;
    } cases[] = {
        {"-rotate 45", 255, "for -rotate, angle must be 0, 90, 180 or 270"},
        {"-rotate 100000000000000000000", 255, "for -rotate, angle must be 0, 90, 180 or 270"},
        {"-slab 0", 255, "Slab must be greater than 0"},
        {"-slab -2", 255, "Slab must be greater than 0"},
        {"-sa one.img", 255, "Error. When running vesk in standalone \\(-sa\\) mode"},
        {"-sa one.img two.tif three", 255, "the last two file names on the command line must be"},
        {"-sa", 255, "This reads test_1_001.img and writes test_1_001.tif."},
        {"-sa -fp", 255, "standalone"},
        // Usage errors: the usage text (on standard output) and status 0.
        {"-bogus", 0, "Unknown option: -bogus"},
        {"-colors blue", 0, ""},
        {"-flip x", 0, ""},
        {"-flip_beam", 0, ""},
        {"-visual fancy", 0, ""},
        {"-slab_combine median", 0, ""},
        {"-offset 1e5", 0, ""},
        {"-contrast 1", 0, ""},
        {"-beam_center 1", 0, ""},
        {"-beam_center_pixels", 0, ""},
        {"-nx", 0, ""},
        {"-pixelmap", 0, ""},
        {"-delay", 0, ""},
        {"-zero", 0, ""},
        {"-minval", 0, ""},
    };
    for (const fatal_case &c : cases)
        EXPECT_EXIT(parse_line(c.args), ::testing::ExitedWithCode(c.status), c.message) << c.args;

    // "-sa -printheader" and "-sa -find_peaks" take one name.
    EXPECT_EXIT(
        {
            parse_line("-sa -printheader one.img");
            exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}

// Sizes, ports and counts from the command line are checked before use.
TEST_F(Options, RefusedSizesPortsAndCounts)
{
    // clang-format off
    const char *cases[] = {
        "-nx 0", "-ny -5", "-nx 268435457", "-nx 99999999999999999999",
        "-nx 65536 -ny 65536",  // each fine alone, too many pixels together
        "-skip -1", "-skip 4294967296", "-group 268435457", "-socket 0", "-socket 65536",
        "-socket 99999999999999999999", "-ncolors -1", "-ncolors 1025", "-slabs 0",
        "-sa_crop 70000x70000+0+0", "-jpeg_scale 0", "-jpeg_scale abc", "-jpeg_scale -5",
    };
    // clang-format on
    for (const char *args : cases) EXPECT_EXIT(parse_line(args), ::testing::ExitedWithCode(0), "vesk: ") << args;

    parse_line("-socket 65535 -skip 0 -nx 16384 -ny 16384 -ncolors 1024 -sa_crop 0x0+5+5");
    EXPECT_EQ(socket_port, 65535);
    EXPECT_EQ(image_width, 16384);
    EXPECT_EQ(ncolors, 1024);
}

// Values longer than their fixed storage are refused, never cut or overflowed.
TEST_F(Options, OverlongValuesRefused)
{
    std::string long_name(2000, 'a');
    std::string name1023(1023, 'd'), name1024(1024, 'd'), font127(127, 'f'), font128(128, 'f');
    parse_words({"-hdf5dataset", name1023, "-rfont", font127});
    EXPECT_EQ(std::string(hdf5_dataset_names[1]), name1023);
    EXPECT_EQ(std::string(ring_font_name), font127);

    // clang-format off
    const std::vector<std::vector<std::string>> cases = {
        {"-hdf5dataset", name1024}, {"-rfont", font128}, {"-ifont", font128},
        {"-pixel_mask_file", long_name}, {"-pixel_mask_dataset", long_name}, {long_name},
        {"image.img", long_name},
    };
    // clang-format on
    for (const auto &words : cases)
        EXPECT_EXIT(parse_words(words), ::testing::ExitedWithCode(0), "too long") << words[0];
}

TEST_F(Options, PixelMapMessages)
{
    std::string dir = ::testing::TempDir();
    std::string small = dir + "/vesk_small.map", other = dir + "/vesk_other.map";
    FILE *f = fopen(small.c_str(), "wb");
    fputs("abc", f);
    fclose(f);
    f = fopen(other.c_str(), "wb");
    fputs("not an hdf5 file", f);
    fclose(f);

    testing::internal::CaptureStderr();
    parse_words({"-pixelmap", dir + "/vesk_no_such.map", "-debug"});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Can not open geometry file: " + dir + "/vesk_no_such.map\n"), std::string::npos);
    EXPECT_EQ(debug_mode, 1);  // parsing goes on
    EXPECT_STREQ(pixel_map_path, "");

    testing::internal::CaptureStderr();
    parse_words({"-pixelmap", small});
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Read error on geometry file: " + small + "\n"), std::string::npos);

    testing::internal::CaptureStderr();
    parse_words({"-pixelmap", other});
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("CrystFEL format no longer supported.\n"), std::string::npos);
    EXPECT_EQ(std::string(pixel_map_path), other);
    EXPECT_EQ(pixel_map_type, 0);
    remove(small.c_str());
    remove(other.c_str());
}

TEST_F(Options, MessagesOfHarmlessOptions)
{
    testing::internal::CaptureStderr();
    parse_line("-shm -parallel -psn_0_12345 -verbose -sa_crop 10x20+3+4");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("shared memory not supported.\n"), std::string::npos);
    EXPECT_NE(err.find("Vesk not compiled with -DVESK_PARALLEL\n"), std::string::npos);
    EXPECT_NE(err.find("OSX Process Serial Number : -psn_0_12345\n"), std::string::npos);
    EXPECT_NE(err.find("crop 10x20+3+4\n"), std::string::npos);
    EXPECT_NE(err.find("Machine is little-endian\n"), std::string::npos);
}

// The version line ends every interactive parse; the batch modes leave it out.
TEST_F(Options, VersionLineOnlyWhenInteractive)
{
    testing::internal::CaptureStderr();
    parse_line("image.img");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Vesk Version " VESK_VERSION "\n", 0), 0u) << err;

    testing::internal::CaptureStderr();
    parse_line("-sa in.img out.tif");
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Vesk Version"), std::string::npos) << err;
}

TEST(OptionWords, NumberListsAndDigits)
{
    struct word_case {
        const char *word;
        int number_list;
        int all_digits;
    } cases[] = {
        {"", 0, 1},          {"12", 1, 1},    {"2.0,3.5", 1, 0}, {"\"1.8\"", 1, 0}, {"-100", 1, 0},
        {"+7", 1, 0},        {"1 2 3", 1, 0}, {"1e5", 0, 0},     {"-", 0, 0},       {",.\" ", 0, 0},
        {"image.img", 0, 0}, {"0x26", 0, 0},  {"1\t2", 0, 0},    {"007", 1, 1},
    };
    for (const word_case &c : cases) {
        EXPECT_EQ(is_number_list(c.word), c.number_list) << "\"" << c.word << "\"";
        EXPECT_EQ(is_all_digits(c.word), c.all_digits) << "\"" << c.word << "\"";
    }
}

TEST(OptionWords, LenientNumbers)
{
    EXPECT_EQ(lenient_int("42abc"), 42);
    EXPECT_EQ(lenient_int("  -17"), -17);
    EXPECT_EQ(lenient_int("abc"), 0);
    EXPECT_EQ(lenient_int(""), 0);
    EXPECT_EQ(lenient_int("99999999999999999999"), 2147483647);
    EXPECT_EQ(lenient_int("-99999999999999999999"), -2147483647 - 1);
    EXPECT_DOUBLE_EQ(lenient_double("1.5mm"), 1.5);
    EXPECT_DOUBLE_EQ(lenient_double("x"), 0.0);
}

TEST(OptionWords, CompareDoubleDescending)
{
    double v[] = {1.8, 3.5, 2.0, 3.5, -1.0};
    qsort(v, 5, sizeof(double), compare_double_desc);
    EXPECT_DOUBLE_EQ(v[0], 3.5);
    EXPECT_DOUBLE_EQ(v[1], 3.5);
    EXPECT_DOUBLE_EQ(v[2], 2.0);
    EXPECT_DOUBLE_EQ(v[3], 1.8);
    EXPECT_DOUBLE_EQ(v[4], -1.0);
}

TEST(OptionWords, FileReadable)
{
    std::string path = ::testing::TempDir() + "/vesk_readable.txt";
    FILE *f = fopen(path.c_str(), "w");
    fputs("x", f);
    fclose(f);
    EXPECT_EQ(file_readable(path.c_str()), 1);
    EXPECT_EQ(file_openable(path.c_str()), 1);
    EXPECT_EQ(file_readable(""), 0);
    EXPECT_EQ(file_readable(nullptr), 0);
    EXPECT_EQ(file_readable((path + ".missing").c_str()), 0);
    remove(path.c_str());
}

}  // namespace test_options
