// The short and long help texts. Each option row is a tab, the usage form padded
// with blanks to 26 columns (a longer form runs straight into its help), and the
// help text with its own newline.
#include "app/usage.h"
#include "common/program_end.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Width of the option column, counted after the leading tab. It is an int because printf takes the
// value for a * width as an int argument; a size_t here would not match. Forms shorter than this
// get a gap: "-colors Gray|Heat|Rainbow" has 25 characters and one blank after it. At 26 or more
// no blank is added, which is why the two 27-character -scan_origin forms carry a leading blank in
// their help text.
constexpr int FORM_WIDTH = 26;

// One printed row. Both pointers refer to string literals, so nothing is owned or freed. An empty
// form marks a continuation: it is padded to 26 blanks, which puts its help under the help of the
// row above.
struct usage_row {
    // Must not be null, since it goes to printf as a string and, in format_rows, to strcmp as
    // well. A row without an option uses "" instead.
    const char *form;
    // Has to end in a newline, because print_row adds none; without it the next row would carry on
    // in the same output line.
    const char *help;
};

// The * takes its width from FORM_WIDTH and the minus sign pads on the right. The width is a
// minimum, so a long form is printed whole and never cut. Form and help are arguments, not the
// format, so a percent sign in a table row needs no doubling.
void print_row(const char *form, const char *help) { printf("\t%-*s%s", FORM_WIDTH, form, help); }

// Prints a table in its stored order, so a continuation row must stay directly below the option it
// belongs to. The count has to match the array, which is why the callers take it from
// row_count_of.
void print_rows(const usage_row *rows, size_t n)
{
    for (size_t i = 0; i < n; i++) print_row(rows[i].form, rows[i].help);
}

// Shared first line of both help texts. Its leading newline sets the text apart from whatever the
// terminal already shows, such as the message about a too long -fp value that comes just before
// print_usage.
const char USAGE_HEADER[] = "\nUsage: vesk [options] [file [predictions]]\n";

// Rows of the -HELP text. They are only text: prescan_arguments, for one, compares the arguments
// with its own strings, so adding or renaming a row here does not change which options are
// accepted. An option that also appears in short_rows has its text there a second time, and both
// copies need the same edit.
const usage_row long_rows[] = {
    {"-autoload", "Automatically load images specified in $XFORMSTATUSFILE\n"},
    {"-auto_sigma", "Different sigma calculation algorithm for spots\n"},
    {"-beam_center_pixels X Y", "Beam Center (pixels)\n"},
    {"-border", "Draw a 1 pixel border around the image\n"},
    {"-bruker", "File is Bruker format\n"},
    {"-char", "File is binary signed chars\n"},
    {"-colormap", "Create a new colormap\n"},
    {"-colors Gray|Heat|Rainbow", "Initial colors\n"},
    {"-contrast Min Max", "Image Contrast\n"},
    {"-contrast_min Min", "Image Contrast, Min threshold\n"},
    {"-contrast_max Max", "Image Contrast, Max threshold\n"},
    {"-debug", "Print debugging info\n"},
    {"-dectris_kludge", "Treat unsigned 16-bit data as signed.\n"},
    {"", "This is so that 65535 is displayed as -1 at module boundaries.\n"},
    {"-delay t", "Delay (in milliseconds) for displaying images in movie mode.\n"},
    {"-display DISPLAY", "X11 display to use\n"},
    {"-distance X", "Distance (mm)\n"},
    {"-double", "File is binary doubles\n"},
    {"-edf", "File is EDF format\n"},
    {"-fast_scan_mm H/V", "Fast scan direction (mm). Default is H\n"},
    {"-fast_scan_px H/V", "Fast scan direction (pixels). Default is H\n"},
    {"-find_peaks", "Run peak search and exit\n"},
    {"-fix_contrast", "Do not auto adjust image contrast\n"},
    {"-flip H/V", "Flip image about a Horizontal or Vertical axis\n"},
    {"-flip_beam H/V", "Flip beam center about a Horizontal or Vertical axis\n"},
    {"-float", "File is binary floats\n"},
    {"-fp FontPath", "Font Path\n"},
    {"-fuji", "Fuji image plate\n"},
    {"-fuji10bit", "Fuji 10bit image plate\n"},
    {"-gl", "Use OpenGL for 3-D display\n"},
    {"-gl_lines", "Draw 3-D display with lines\n"},
    {"-gl_quad_strip_bug", "Fix some OpenGL weirdness\n"},
    {"-group N", "Number of consecutive files to load and sum together\n"},
    {"-hdf5dataset <datasetname>", "Name of HDF5 data set (i.e. /data)\n"},
    {"-hist32bits", "Use 32-bits for histogram (default is 16-bits)\n"},
    {"-ifont <fontname>", "Text font to use in the image window\n"},
    {"-int", "File is binary signed ints\n"},
    {"-invert_colors", "Invert colormap\n"},
    {"-iscale X", "Scale factor to scale pixel values by\n"},
    {"-itext", "Draw text in image window with white background\n"},
    {"-jpeg_quality N", "Output jpeg quality. 0 is worst, 100 is best, default is 75.\n"},
    {"-jpeg_scale N", "Output jpeg and tif scale. 0 - 1.0, default is 1.0.\n"},
    {"-level1", "Output level1 postscript (default is  level2)\n"},
    {"-log", "Take the log of all the pixels: p = log(p)*1000\n"},
    {"-long", "File is binary signed longs\n"},
    {"-marccd", "Mar ccd image\n"},
    {"-minicbf", "Assume cbf files are in minicbf format\n"},
    {"-minval N", "Pixels with value <= N are not valid data pixels\n"},
    {"-mosflm", "Mimic Mosflm's coordinate system. Shortcut for:\n"},
    {"", "-rotate 90 -flip V -scan_origin_px UL -scan_origin_mm UL\n"},
    {"-mrc", "File is MRC format\n"},
    {"-ncolors N", "Use N colors for the colormap. If N=0, use max possible\n"},
    {"-newpixmap", "Create a new pixmap for each new image\n"},
    {"-no_vesk_beam_center", "Do not read or write the .vesk_beam_center file\n"},
    {"-noborder", "Do not draw a border around the image\n"},
    {"-nobs", "Do not use Backing Store on the display\n"},
    {"-no_dectris_kludge", "Leave 16-bit unsigned data as unsigned\n"},
    {"-no_default_win_pos", "Allow window manager to select initial window positions\n"},
    {"-nofp", "Do try to set up font path\n"},
    {"-nodisplay", "Do not display the image\n"},
    {"-nopixmap", "Use a Window instead of a Pixmap for the display\n"},
    {"-norotate", "Do not rotate mar .image files 90 degrees before displaying\n"},
    {"-nosmooth", "Do not smooth the displayed image when scale factor is < 0.25\n"},
    {"-nolabelPixmap", "Labels are not drawn from Pixmaps\n"},
    {"-numpy", "File is NUMPY format\n"},
    {"-nx N", "Number of pixels in horizontal direction\n"},
    {"-ny N", "Number of pixels in vertical direction\n"},
    {"-o_direct", "Open files with O_DIRECT for faster I/O\n"},
    {"-offset X", "Constant to add to all pixel values\n"},
    {"-oldcontrast", "Use old contrast calculation\n"},
    {"-overload N", "Pixel overload value\n"},
    {"-peaks_vsk", "Write peaks.vsk (X Y I/Sigma) for peak search.\n"},
    {"-pixelmap <pixelmap>", "Cheetah pixelmap file (hdf5 format)\n"},
    {"-pixelsize X", "Pixelsize (mm)\n"},
    {"-printheader", "Print image header to the standard output\n"},
    {"-ps", "Show Prediction Window\n"},
    {"-q", "Line Window horizontal scale is in q-space units\n"},
    {"-raw", "File is binary signed ints\n"},
    {"-rfont <fontname>", "Font to use for resolution rings\n"},
    {"-rings [res1, res2, ...]", "display resolution rings by default\n"},
    {"-rings_only", "draw only the rings, not the resolutions\n"},
    {"-rotate N", "Rotate image 90, 180 or 270 degrees\n"},
    {"-sa", "Standalone mode to save jpeg, tiff or ADSC images\n"},
    {"-sa_crop WxH+X+Y", "Standalone cropped jpeg or tiff image\n"},
    {"-scandir", "Use stat() instead of d_type field to determine file type\n"},
    {"-scan_origin_mm UL/UR/LL/LR", " Scan origin (mm). Default is LL\n"},
    {"-scan_origin_px UL/UR/LL/LR", " Scan origin (pixels). Default is UL\n"},
    {"-short", "File is binary signed shorts\n"},
    {"-show_underload", "Show pixels below a threshold\n"},
    {"-skip N", "Skip N bytes before reading binary data\n"},
    {"-slab_combine Sum|Avg", "Sum or Average data when combining multiple slabs\n"},
    {"-slab N", "First slab of multi-dimensional hdf5 data to display\n"},
    {"-slabs N", "Number of slabs of multi-dimensional hdf5 data to merge and display\n"},
    {"-stride N", "Number of Slabs/Files to step when loading the next image\n"},
    {"-slowcbf", "Slower routine to open CBF files\n"},
    {"-small_cursor", "Small curson in Image Window\n"},
    {"-small_spots", "Better image display for images with small spots\n"},
    {"-smv32bits", "Output SMV files are 32 bit signed integer, not unsigned short\n"},
    {"-socket [port_number]", "Listen for a socket connection. Default port is 8100\n"},
    {"-spindle_orient H/V", "Spindle Orientation (for DPS)\n"},
    {"-spindle_rot clock/anti", "Spindle Rotation (for DPS)\n"},
    {"-sshort", "File is binary signed shorts\n"},
    {"-stride N", "Number of Slabs/Files to step when loading the next image\n"},
    {"-swab", "Swap bytes\n"},
    {"-swap_beam_center", "Swap x and y position of beam center\n"},
    {"-swaw", "Swap words\n"},
    {"-swadw", "Swap double words\n"},
    {"-tiff", "Input file format is TIFF\n"},
    {"-tiff32", "Output TIFF file format will be 32-bit integer\n"},
    {"-twotheta X", "2-Theta (degrees)\n"},
    {"-uchar", "File is binary unsigned chars\n"},
    {"-underload N", "Threshold below which to show pixels\n"},
    {"-uint", "File is binary unsigned ints\n"},
    {"-ushort", "File is binary unsigned shorts\n"},
    {"-verbose", "More verbose text messages\n"},
    {"-version", "Print version and exit\n"},
    {"-visual Visual", "Visual Class or ID to use\n"},
    {"-wavelength X", "Wavelength (angstroms)\n"},
    {"-weak_data", "Better image display for low intensity images\n"},
    {"-win_pos_delta_x N", "Translate all default horizontal window positions by N pixels\n"},
    {"-win_pos_delta_y N", "Translate all default vertical window positions by N pixels\n"},
};

// The short text's rows: a subset of the long ones, plus -HELP.
const usage_row short_rows[] = {
    {"-beam_center_pixels X Y", "Beam Center (pixels)\n"},
    {"-colors Gray|Heat|Rainbow", "Initial colors\n"},
    {"-contrast Min Max", "Image Contrast\n"},
    {"-distance X", "Distance (mm)\n"},
    {"-fix_contrast", "Do not auto adjust image contrast\n"},
    {"-gl", "Use OpenGL for 3-D display\n"},
    {"-HELP", "Print more, less common options\n"},
    {"-mosflm", "Mimic Mosflm's coordinate system. Shortcut for:\n"},
    {"", "-rotate 90 -flip V -scan_origin_px UL -scan_origin_mm UL\n"},
    {"-no_vesk_beam_center", "Do not read or write the .vesk_beam_center file\n"},
    {"-overload N", "Pixel overload value\n"},
    {"-pixelsize X", "Pixelsize (mm)\n"},
    {"-rings [res1, res2, ...]", "display resolution rings by default\n"},
    {"-sa", "Standalone mode to save jpeg, tiff or ADSC images\n"},
    {"-sa_crop WxH+X+Y", "Standalone cropped jpeg or tiff image\n"},
    {"-small_spots", "Better image display for images with small spots\n"},
    {"-twotheta X", "2-Theta (degrees)\n"},
    {"-verbose", "More verbose text messages\n"},
    {"-wavelength X", "Wavelength (angstroms)\n"},
};

// Used by both help texts through print_formats, so a new row shows up in both without further
// work. The first field holds a file suffix here instead of an option, padded to the same column.
const usage_row format_rows[] = {
    {".img", "ADSC / SMV\n"},
    {".image", "Mar image plate\n"},
    {".marxxxx", "Mar345 image plate\n"},
    {".mccd", "Mar ccd. Use -marccd if not recognized.\n"},
    {".raxis", "Raxis2 & Raxis4\n"},
    {".fuji", "Use -fuji or -fuji10bit\n"},
    {".cbf", "Crystallographic Binary File\n"},
    {".edf", "European Data Format\n"},
    {".npy", "Python NUMPY\n"},
    {".h5", "Hierarchical Data Format (HDF5)\n"},
};

// Also shared by both texts, and printed without any filter.
const usage_row prediction_rows[] = {
    {".x", "DENZO x file\n"},
    {".vsk", "ADSC format. Pairs of x,y values (pixels)\n"},
};

// Deduces the number of rows from the array type, so a table can grow without a count to maintain.
// It accepts only a real array: passing a pointer, such as the rows parameter of print_rows, fails
// to compile instead of giving a wrong count.
template <size_t N> size_t row_count_of(const usage_row (&)[N]) { return N; }

// File formats with or without the Fuji row, then the prediction formats.
void print_formats(bool with_fuji)
{
    // The table printed before this ends its last row with a newline, so this one produces an
    // empty line.
    printf("\n");
    printf("File formats:\n\n");
    // The loop is written out here because print_rows has no way to leave out a row.
    for (const usage_row &r : format_rows) {
        // The row is found by its text, so the string here must change together with the one in
        // format_rows; otherwise the row would appear in the short text too. That row refers to
        // -fuji and -fuji10bit, which only the long text lists. With the filter on, nine of the
        // ten rows are printed.
        if (!with_fuji && strcmp(r.form, ".fuji") == 0) continue;
        print_row(r.form, r.help);
    }
    printf("\n\tImages in compress, gzip, xz and bzip2 format may be read directly.\n");
    printf("\n");
    printf("Prediction formats:\n\n");
    print_rows(prediction_rows, row_count_of(prediction_rows));
}

// Shared by both help texts, after their examples. It opens with an empty line of its own but ends
// right after its last sentence, so each caller prints the newline that follows.
void print_useful_commands()
{
    printf("\nUseful commands:\n");
    printf("\n\tTyping 'h' in the image window adjusts the contrast based on the\n");
    printf("\tviewable portion of the image.\n");
    printf("\n\tTyping 'm' in the image window adjusts the contrast based on the\n");
    printf("\tmagnify window.\n");
    printf("\n\tTyping <Shift> <Right Mouse Button> in the image window raises\n");
    printf("\tthe control window.\n");
}

// Common end of both help texts. Because it does not return, neither do print_long_usage and
// print_usage_with_status, and callers depend on that: after a missing value prescan_arguments
// calls print_usage and then reads argv[++i], which would be the null pointer at argv[argc] if
// control came back.
[[noreturn]] void finish(int status = 0)
{
    // Output to a pipe or file is normally held in a buffer. Flushing here gets the whole text
    // out, for example to a pager, without relying on how end_program ends the process.
    fflush(stdout);
    end_program(status);
}

}  // namespace

// The text for -HELP: options, file formats with the Fuji row, examples, commands and environment
// variables, all on standard output. It ends the process with status 0, the default of finish, so
// code placed after a call is not reached.
void print_long_usage()
{
    printf("%s", USAGE_HEADER);
    printf("\n");
    print_rows(long_rows, row_count_of(long_rows));
    print_formats(true);

    printf("\nExamples:\n");
    printf("\n\tDisplay 1152x1152 binary unsigned short data, skip 2048 byte header\n");
    printf("\tand swap bytes:\n\n");
    printf("\t\tvesk -ushort -nx 1152 -ny 1152 -skip 2048 -swab <raw_data_file>\n");
    printf("\n\tUse a PseudoColor visual:\n\n");
    printf("\t\tvesk -visual PseudoColor\n");
    printf("\n\tSpecify an exact visual and use OpenGL for the 3-D display:\n\n");
    printf("\t\tvesk -visual 0x26 -gl\n");
    // This string is itself the printf format, so the percent sign is doubled; the user sees
    // "100%". The same holds for the other literal texts here, unlike the table rows.
    printf("\n\tTo make nice figures scale image to 100%%, display resolution rings\n");
    printf("\tand save as tiff or postscript:\n\n");
    // No newline at the end: the next call completes the same command line with the font name.
    printf("\t\tvesk -rings -rfont ");
    // The printed quotes are part of the example. The font pattern contains asterisks, which a
    // shell could otherwise expand as file names.
    printf("\"-*-lucidatypewriter-bold-r-normal-sans-180-*-*-*-*-*-*-*\" \n");
    printf("\n\tAutomatically save image as a 1/10 size jpeg file:\n\n");
    printf("\t\tvesk -sa -jpeg_scale 0.1 nnos6_001.img nnos6_001.jpeg\n");
    printf("\n\tDisplay CSPAD hdf5 images:\n\n");
    printf("\t\tvesk -pixelsize 0.110 -pixelmap pixelmap.h5 CxiDs1-image.h5\n");

    print_useful_commands();

    printf("\n");
    printf("Environment variables:\n");
    printf("\n");
    printf("\tVESK_PATTERN\n");
    printf("\tDefault pattern to list files in the Load window. \n");
    // The single quotes belong in the output, so that the shell stores the pattern itself and not
    // the names of matching files.
    printf("\tsetenv VESK_PATTERN '*.cbf'\n");
    printf("\n");
    printf("\tVESK_SHOW_PIXELS\n");
    printf("\tShow overloaded pixels greater than this value. \n");
    printf("\tsetenv VESK_SHOW_PIXELS 60000\n");
    printf("\n");
    printf("\tNO_VESK_BEAM_CENTER\n");
    printf("\tDo not read or write the .vesk_beam_center file.\n");
    printf("\tsetenv NO_VESK_BEAM_CENTER 1\n");
    printf("\n");
    printf("\tVESK_DISPLAY_PORT\n");
    printf("\tPort to use for socket communication with vesk.\n");
    printf("\tsetenv VESK_DISPLAY_PORT 8100\n");
    printf("\n");
    printf("\tVESK_SOCKET_ADDRESS\n");
    printf("\tAddress on which -socket listens. Default is 127.0.0.1 (this machine only);\n");
    printf("\t0.0.0.0 lets any host that reaches this one send commands.\n");
    printf("\tsetenv VESK_SOCKET_ADDRESS 0.0.0.0\n");
    printf("\n");
    printf("\tRUZOZEZ\n");
    // This describes set_font_path: with RUZOZEZ set to /opt/a and no -fp, it builds /opt/a/fonts.
    // The step is skipped when -nofp or -display was given.
    printf("\tAdds $RUZOZEZ/fonts to fontpath.\n");
    printf("\n");
    printf("\tXFORMSTATUSFILE\n");
    printf("\tRead when vesk is run in -autoload mode.\n");
    printf("\n");
    finish();
}

// Short help with status 0, for -help as well as for an option whose value is missing in
// prescan_arguments. A caller that has to report a different status uses print_usage_with_status
// directly.
void print_usage() { print_usage_with_status(0); }

// Prints the short help and ends the process with the given status. The status has no effect on
// the text, which goes to standard output in either case.
void print_usage_with_status(int status)
{
    printf("%s", USAGE_HEADER);
    printf("\n");
    print_rows(short_rows, row_count_of(short_rows));
    // Leaves out the Fuji row, as the options it names are not among short_rows.
    print_formats(false);

    printf("\nExamples:\n");
    printf("\n\tDisplay ADSC .img file:\n\n");
    printf("\t\tvesk nnos6_1_001.img\n");
    printf("\n\tDisplay image file and denzo predictions:\n\n");
    printf("\t\tvesk ../nnos6_1_001.img x/nnos6_1_001.x\n");
    printf("\n\tAutomatically save image as a tiff file:\n\n");
    printf("\t\tvesk -sa myo_4_001.img myo_4_001.tif\n");
    printf("\n\tConvert a MAR CCD image to an ADSC format image:\n\n");
    printf("\t\tvesk -sa chib_001.mccd chib_001.img\n");

    print_useful_commands();
    printf("\n");
    // Does not return, so print_usage, which only forwards to this function, does not return
    // either.
    finish(status);
}
