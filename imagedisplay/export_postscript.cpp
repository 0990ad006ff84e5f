// Encapsulated PostScript export: the four encodings (level 1 or 2, indexed or
// RGB) behind one header and trailer. The picture's rows are turned into text
// a row at a time into one buffer that is written whole, so that a
// 16-megapixel picture takes a fraction of a second.
#include "imagedisplay/export_postscript.h"
#include "imagedisplay/visuals.h"

#include "common/display_state.h"
#include "common/globals.h"
#include "imagedisplay/export_tiff_jpeg.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Lower-case hexadecimal digits indexed by a value from 0 to 15, shared by hex_byte, the hex_pairs
// table and the run writer of level1_indexed.
const char HEX[] = "0123456789abcdef";

// Text for a DSC comment line: 7-bit printable characters only, so that a
// file or user name cannot break the comment or the "Clean7Bit" promise.
std::string comment_text(const char *s)
{
    std::string out;
    // A null pointer counts as an empty text. Bytes are read unsigned so that those from 128 up
    // fail the range test instead of turning negative; a two-byte UTF-8 letter becomes two
    // question marks.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s ? s : ""); *p; ++p)
        out.push_back(*p >= 32 && *p < 127 ? char(*p) : '?');
    return out;
}

// Buffered output to the stream that remembers a failed write.
class ps_stream {
public:
    explicit ps_stream(FILE *f) : file(f) { buffer.reserve(1 << 16); }
    void put(char c)
    {
        buffer.push_back(c);
        if (buffer.size() >= (1 << 16)) flush();
    }
    void put(const char *s, size_t n)
    {
        buffer.append(s, n);
        if (buffer.size() >= (1 << 16)) flush();
    }
    void text(const char *s) { put(s, strlen(s)); }
    // The format attribute counts the hidden object argument as 1, so fmt is 2 and the values
    // start at 3.
    void format(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        char line[512];
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(line, sizeof line, fmt, ap);
        va_end(ap);
        if (n < 0) return;
        // vsnprintf returns the length the whole text would have had, not what it stored, so the
        // count is held to the 511 characters that are really in line.
        put(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
    }
    // Appends without testing the flush limit; the buffer is emptied by a later put, reserve or
    // finish.
    void hex_byte(unsigned v)
    {
        buffer.push_back(HEX[(v >> 4) & 15]);
        buffer.push_back(HEX[v & 15]);
    }
    // Makes room for n more characters without a flush in between.
    void reserve(size_t n)
    {
        // After this, n characters can be appended through raw() without the string reallocating.
        // The flush comes first because it empties the buffer but keeps its capacity.
        if (buffer.size() + n > buffer.capacity()) flush();
        if (n > buffer.capacity()) buffer.reserve(n);
    }
    std::string &raw() { return buffer; }
    // The one place where success is reported: false if an earlier fwrite came up short, if the
    // last flush fails or if the stream has its error flag set. The stream stays open for the
    // caller.
    bool finish()
    {
        flush();
        return ok && fflush(file) == 0 && !ferror(file);
    }
    // The buffer is cleared even after a short write, so output goes on without growing memory,
    // and ok stays false from then on.
    void flush()
    {
        if (!buffer.empty() && fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size()) ok = false;
        buffer.clear();
    }

private:
    FILE *file;
    std::string buffer;
    bool ok = true;
};

// Builds login@host (full name) for the header, with "unknown" for a login or host that cannot be
// found and an empty full name when there is no password entry. Each part passes through
// comment_text.
std::string user_and_host()
{
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0) strcpy(host, "unknown");
    host[sizeof host - 1] = '\0';
    const struct passwd *pw = getpwuid(getuid());
    std::string login = pw && pw->pw_name ? pw->pw_name : "unknown";
    std::string full = pw && pw->pw_gecos ? pw->pw_gecos : "";
    // The full-name field ends at its first comma.
    full = full.substr(0, full.find(','));
    return comment_text(login.c_str()) + "@" + comment_text(host) + " (" + comment_text(full.c_str()) + ")";
}

// Leaves two things for what follows: the inch procedure, which the placement lines call, and an
// open gsave, which write_trailer closes with grestore. The bounding box is announced as (atend),
// so the trailer has to supply it.
void write_header(ps_stream &out, const char *title)
{
    out.text("%!PS-Adobe-3.0 EPSF-3.0\n");
    out.text("%%BoundingBox:(atend)\n");
    out.text("%%Creator: vesk\n");
    out.format("%%%%For: %s\n", user_and_host().c_str());
    out.text("%%DocumentData: Clean7Bit\n");
    out.format("%%%%Title: %s\n", comment_text(title).c_str());
    out.text("%%Pages: 1\n");
    out.text("%%Requirements: color\n%%Extensions: CMYK\n");
    out.text("%%EndComments\n\n");
    out.text("%%EndProlog\n");
    out.text("%%Page: 1 1\n\n");
    out.text("gsave\n");
    out.text("/inch {72 mul} def\n");
}

// The line starts with a percent sign, so an interpreter skips it; it takes effect only when
// someone removes the sign by hand.
void write_gamma_line(ps_stream &out)
{
    out.text("% [ { 1.0 exp } /exec load currenttransfer /exec load ] cvx settransfer % modify gamma\n");
}

void write_trailer(ps_stream &out, const postscript_page &page)
{
    out.text("showpage grestore\n\n");
    out.text("%%Trailer\n");
    out.format("%%%%BoundingBox: %.0f %.0f %.0f %.0f\n", page.bbox[0], page.bbox[1], page.bbox[2], page.bbox[3]);
    out.text("%%EOF\n");
}

// The placement lines: the picture's square moved to its origin and
// stretched to its extent.
std::string place_lines(const postscript_page &page)
{
    char line[256];
    // The translation must come before the scaling: in the other order the origin would be
    // multiplied by the picture's extent.
    snprintf(line, sizeof line, "%f inch %f inch translate\n%f inch %f inch scale\n", page.origin_x, page.origin_y,
             page.extent_x, page.extent_y);
    return line;
}

// The image matrix: rows from the top in portrait; turned a quarter in
// landscape, the picture's columns running up the page and its rows across.
std::string matrix_line(const postscript_page &page, int w, int h)
{
    // The matrix maps the unit square to picture coordinates. For 300 x 200 in portrait, [300 0 0
    // -200 0 200] takes the top left corner (0, 1) to column 0, row 0. In landscape, [0 200 300 0
    // 0 0] takes (0, 1) to column 300 and (1, 0) to row 200.
    char line[96];
    if (page.landscape)
        snprintf(line, sizeof line, "  [0 %d %d 0 0 0]", h, w);
    else
        snprintf(line, sizeof line, "  [%d 0 0 -%d 0 %d]", w, h, h);
    return line;
}

// Reads 256 entries from table, whatever number of colours is in use, and writes 768 bytes, the
// size both indexed encodings declare. XColor components have 16 bits, of which the high byte is
// kept.
void write_color_table(ps_stream &out, const XColor *table)
{
    for (int i = 0; i < 256; i++) {
        out.hex_byte(table[i].red >> 8);
        out.hex_byte(table[i].green >> 8);
        out.hex_byte(table[i].blue >> 8);
        // Twelve colours make a line of 72 digits. Since 256 is 21 times 12 plus 4, the last line
        // is a partial one and is ended after the loop.
        if (i % 12 == 11) out.put('\n');
    }
    out.put('\n');
}

// Two hexadecimal digits of every byte value.
struct hex_pairs {
    char pair[256][2];
    hex_pairs()
    {
        for (int v = 0; v < 256; v++) {
            pair[v][0] = HEX[v >> 4];
            pair[v][1] = HEX[v & 15];
        }
    }
};
const hex_pairs hex_of_byte;

// Hexadecimal RGB of every pixel, a line break before a pixel once the
// running count passes 79 characters.
void write_rgb_hex(ps_stream &out, XImage *image, int x0, int y0, int w, int h, const XColor *table)
{
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * 3);
    // Each pixel needs six digits and at most one line break, so seven characters a pixel always
    // hold a row.
    std::vector<char> text(static_cast<size_t>(w) * 7 + 16);
    int counter = 0;
    for (int y = 0; y < h; y++) {
        ximage_row_to_rgb_from(image, table, rgb.data(), x0, w, y0 + y);
        char *t = text.data();
        const unsigned char *c = rgb.data();
        for (int x = 0; x < w; x++, c += 3) {
            counter += 6;
            if (counter > 79) {
                *t++ = '\n';
                counter = 0;
            }
            memcpy(t, hex_of_byte.pair[c[0]], 2);
            memcpy(t + 2, hex_of_byte.pair[c[1]], 2);
            memcpy(t + 4, hex_of_byte.pair[c[2]], 2);
            t += 6;
        }
        out.put(text.data(), size_t(t - text.data()));
    }
}

// One-byte pixel values of a row.
void index_row(XImage *image, int x0, int y, int w, std::vector<uint32_t> &values,
               std::vector<unsigned char> &bytes)
{
    ximage_row_pixels(image, x0, y, w, values.data());
    // Keeping the low byte also keeps the value inside the 256-entry colour table. Both vectors
    // must already hold w elements.
    for (int x = 0; x < w; x++) bytes[x] = static_cast<unsigned char>(values[x] & 0xff);
}

// ---- Level 1 ---------------------------------------------------------------

int level1_rgb(ps_stream &out, XImage *image, int x0, int y0, int w, int h, const XColor *table,
               const postscript_page &page)
{
    write_gamma_line(out);
    out.text("%clippath 0 0 0 setrgbcolor fill % Black background\n");
    out.text(place_lines(page).c_str());
    out.format("%d %d %d\n", w, h, 8);
    // One string holds one row of RGB bytes, so colorimage calls the reading procedure once a row.
    // Level 1 data has no end mark: the interpreter stops after h rows, and exactly w * h pixels
    // must follow.
    out.format("/picstr %4d string def\n", 3 * w);
    out.format("%s\n", matrix_line(page, w, h).c_str());
    out.text("  {currentfile\n");
    out.text("    picstr readhexstring pop }\n");
    out.text("  false 3\n");
    out.text("  colorimage\n");
    write_rgb_hex(out, image, x0, y0, w, h, table);
    return 0;
}

int level1_indexed(ps_stream &out, XImage *image, int x0, int y0, int w, int h, const XColor *table,
                   const postscript_page &page)
{
    write_gamma_line(out);
    out.text("/buffer 2 string def\n");
    out.format("/rgbmap %4d string def\n", 768);
    out.text("/rgb (000) def\n");
    // The buffer holds one row of RGB bytes. It is large enough because the runs written below
    // never pass the end of a row; a longer one would make getinterval fail.
    out.format("/pixelbuf %d 3 mul string def %% 3 times max runlength possible\n", w);
    out.text("\n");
    out.text("/drawcolorimage {\n");
    out.format("  %4d %4d %2d\n", w, h, 8);
    out.format("%s\n", matrix_line(page, w, h).c_str());
    out.text("  {currentfile buffer readhexstring pop pop  % get run length & color info\n");
    out.text("    /npixels buffer 0 get 1 add 3 mul store  % number of pixels (run length)\n");
    out.text("    /color buffer 1 get 3 mul store          % color of pixels\n");
    out.text("    /pixels pixelbuf 0 npixels getinterval store % substring to hold colors\n");
    out.text("    /rgb rgbmap color 3 getinterval store    % get rgb value\n");
    out.text("    0 3 npixels -1 add {\n");
    out.text("\t  pixels exch rgb putinterval\n");
    out.text("    } for\n");
    out.text("    pixels                                   % Return color values\n");
    out.text("  }\n");
    out.text("  false 3\n");
    out.text("  colorimage\n");
    out.text("} bind def\n");
    out.text(place_lines(page).c_str());
    out.text("%clippath 0 0 0 setrgbcolor fill % Black background\n");
    out.text("\n% get rgb color table\n");
    out.text("currentfile rgbmap readhexstring pop pop\n");
    write_color_table(out, table);
    // The procedure reads its runs from the file right after this word, so the data must follow at
    // once. The colour table has to come before it, since rgbmap is filled by the preceding
    // readhexstring.
    out.text("\ndrawcolorimage\n");

    // Runs of equal pixels, at most 256 long, never across rows.
    std::vector<uint32_t> values(static_cast<size_t>(w));
    std::vector<unsigned char> row(static_cast<size_t>(w));
    int since_newline = 0;
    for (int y = 0; y < h; y++) {
        index_row(image, x0, y0 + y, w, values, row);
        // A row has at most w runs of four digits, each followed by at most one line break, so
        // five characters a pixel suffice for the direct appends below.
        out.reserve(size_t(w) * 5 + 16);
        std::string &b = out.raw();
        for (int x = 0; x < w;) {
            const unsigned char v = row[x];
            int n = 1;
            while (x + n < w && n < 256 && row[x + n] == v) n++;
            x += n;
            // The length is stored less one so that 256 fits in a byte. Five pixels of value 10
            // become 040a; the PostScript side computes (4 + 1) * 3 = 15 bytes to fill and takes
            // the colour at offset 10 * 3 = 30.
            const char s[4] = {HEX[(n - 1) >> 4], HEX[(n - 1) & 15], HEX[v >> 4], HEX[v & 15]};
            b.append(s, 4);
            since_newline += 4;
            if (x < w && since_newline > 79) {
                b.push_back('\n');
                since_newline = 0;
            }
        }
    }
    return 0;
}

// ---- Level 2 ---------------------------------------------------------------

void image_dictionary(ps_stream &out, const postscript_page &page, int w, int h, const char *decode,
                      const char *source)
{
    out.text("<<\n");
    out.text("     /ImageType 1\n");
    out.text("     /Width width /Height height\n");
    out.text("     /BitsPerComponent 8\n");
    out.text("     /MultipleDataSources false\n");
    out.format("     /Decode %s\n", decode);
    out.format("     /ImageMatrix %s\n", matrix_line(page, w, h).c_str());
    out.format("     /DataSource %s\n", source);
    out.text(">>\n");
}

int level2_rgb(ps_stream &out, XImage *image, int x0, int y0, int w, int h, const XColor *table,
               const postscript_page &page)
{
    out.format("/width %d def\n", w);
    out.format("/height %d def\n\n", h);
    write_gamma_line(out);
    out.text("% sclippath 0 0 0 setrgbcolor fill % Black background\n\n");
    out.text("/DeviceRGB setcolorspace \n");
    out.format("%s\n", place_lines(page).c_str());
    image_dictionary(out, page, w, h, "[0 1 0 1 0 1]", "currentfile /ASCIIHexDecode filter");
    out.text("image\n");
    write_rgb_hex(out, image, x0, y0, w, h, table);
    // Ends the data for the ASCIIHexDecode filter, so that the interpreter goes back to reading
    // the trailer as program text.
    out.put('>');
    return 0;
}

// ASCII85 text, a newline after every 80 characters.
class ascii85_encoder {
public:
    explicit ascii85_encoder(ps_stream &o) : out(o) {}
    void push(unsigned char b)
    {
        // The first byte ends up in the highest position, as ASCII85 requires.
        group = (group << 8) | b;
        if (++filled == 4) {
            // A full group of four zero bytes is shortened to the single letter z; finish writes a
            // partial group in digits even when it is zero.
            if (group == 0) {
                emit('z');
            } else {
                emit_group(5);
            }
            group = 0;
            filled = 0;
        }
    }
    void finish()
    {
        if (filled > 0) {
            const int n = filled;
            // A partial group of n bytes is filled with zeros at the low end and only its first n
            // + 1 digits are written. A lone last byte 128 gives the digits 41 and 11, written as
            // "J,".
            for (int i = filled; i < 4; i++) group <<= 8;
            emit_group(n + 1);
        }
        emit('~');
        emit('>');
    }

private:
    void emit_group(int count)
    {
        char c[5];
        uint32_t v = group;
        // The remainders come out lowest digit first, so the array is filled from the back.
        for (int i = 4; i >= 0; i--) {
            c[i] = char('!' + v % 85);
            v /= 85;
        }
        for (int i = 0; i < count; i++) emit(c[i]);
    }
    void emit(char c)
    {
        out.put(c);
        if (++column == 80) {
            out.put('\n');
            column = 0;
        }
    }
    ps_stream &out;
    uint32_t group = 0;
    int filled = 0;
    int column = 0;
};

// PostScript RunLength encoding: literal runs of up to 127 bytes that end
// before two equal bytes, repeats of 2 to 128 bytes, then the end byte 128.
class run_length_encoder {
public:
    explicit run_length_encoder(ascii85_encoder &o) : out(o) {}
    void push(unsigned char b)
    {
        // A running repeat ends when another byte comes or at 128 copies; the new byte then starts
        // a literal run, which is empty whenever a repeat is active.
        if (repeat > 0) {
            if (b == repeat_byte && repeat < 128) {
                repeat++;
                return;
            }
            emit_repeat();
        }
        // The byte before was stored as a literal, so it is taken back and becomes the first of
        // the pair. The bytes 5 5 5 7 are written as 254 5 for the repeat, then 0 7 for the
        // literal, then 128.
        if (literal > 0 && literal_bytes[literal - 1] == b) {
            literal--;
            emit_literal();
            repeat_byte = b;
            repeat = 2;
            return;
        }
        literal_bytes[literal++] = b;
        if (literal == 127) emit_literal();
    }
    void finish()
    {
        if (repeat > 0) emit_repeat();
        emit_literal();
        out.push(128);
    }

private:
    void emit_repeat()
    {
        // Repeats of 2 to 128 give the length bytes 255 down to 129, and literals of 1 to 127 give
        // 0 to 126, so 128 appears as a length only at the end.
        out.push(static_cast<unsigned char>(257 - repeat));
        out.push(repeat_byte);
        repeat = 0;
    }
    void emit_literal()
    {
        if (literal == 0) return;
        out.push(static_cast<unsigned char>(literal - 1));
        for (int i = 0; i < literal; i++) out.push(literal_bytes[i]);
        literal = 0;
    }
    ascii85_encoder &out;
    unsigned char literal_bytes[128];
    int literal = 0;
    unsigned char repeat_byte = 0;
    int repeat = 0;
};

int level2_indexed(ps_stream &out, XImage *image, int x0, int y0, int w, int h, const XColor *table,
                   const postscript_page &page)
{
    out.format("/ncolors %d def\n", 256);
    out.format("/width %d def\n", w);
    out.format("/height %d def\n\n", h);
    write_gamma_line(out);
    out.text("% sclippath 0 0 0 setrgbcolor fill % Black background\n\n");
    out.text("[/Indexed /DeviceRGB ncolors 1 sub\n<");
    write_color_table(out, table);
    out.text(">\n] setcolorspace\n\n");
    out.format("%s\n", place_lines(page).c_str());
    // The Decode range works out to 0 to 255, so each byte is its own colour index. The filters
    // undo the encoding in reverse: ASCII85 first, then the run lengths.
    image_dictionary(out, page, w, h, "[0 ncolors 1 sub]",
                     "currentfile /ASCII85Decode filter /RunLengthDecode filter");
    out.text("image\n");
    // Encoded as the rows come: no buffer of the whole picture is needed.
    ascii85_encoder text(out);
    // Bytes pass from runs to text to out. Unlike the level 1 runs, these may continue from one
    // row into the next.
    run_length_encoder runs(text);
    std::vector<uint32_t> values(static_cast<size_t>(w));
    std::vector<unsigned char> row(static_cast<size_t>(w));
    for (int y = 0; y < h; y++) {
        index_row(image, x0, y0 + y, w, values, row);
        for (int x = 0; x < w; x++) runs.push(row[x]);
    }
    // The order matters: runs.finish still pushes its last run and the end byte into text, and
    // text.finish then writes the partial group and the closing mark.
    runs.finish();
    text.finish();
    return 0;
}

}  // namespace

// Fits the picture into 8 x 10.5 inches, centred on a page of 8.5 x 11, upright or turned,
// whichever shows it larger; a tie, as for a square, stays upright. Both sides must be at least 1,
// because they are divisors.
postscript_page postscript_page_for(int width, int height)
{
    postscript_page page;
    const float w = float(width), h = float(height);
    float a = 8.0f, b = 10.5f;
    page.landscape = !(std::min(8.0f / w, 10.5f / h) >= std::min(10.5f / w, 8.0f / h));
    if (page.landscape) {
        a = 10.5f;
        b = 8.0f;
    }
    // a follows the picture's width, b its height.
    if (a * h >= b * w)
        a = b * w / h;
    else
        b = a * h / w;
    // Turned, the picture's width runs up the page, so the extents swap. A 4000 x 2000 picture
    // gets a = 10.5 and b = 5.25, hence an extent of 5.25 x 10.5 inches, an origin of (1.625,
    // 0.25) and a box of 117 18 495 774 points.
    if (page.landscape) {
        page.extent_x = b;
        page.extent_y = a;
    } else {
        page.extent_x = a;
        page.extent_y = b;
    }
    page.origin_x = 4.25f - page.extent_x / 2;
    page.origin_y = 5.5f - page.extent_y / 2;
    page.bbox[0] = page.origin_x * 72;
    page.bbox[1] = page.origin_y * 72;
    page.bbox[2] = (page.origin_x + page.extent_x) * 72;
    page.bbox[3] = (page.origin_y + page.extent_y) * 72;
    return page;
}

// Writes the region of image whose top left corner is (x0, y0) and returns 0, or -1 with a message
// on stderr. A refused region leaves the stream untouched, while a failed write may leave part of
// the output in it.
int write_postscript(XImage *image, int x0, int y0, int width, int height, const XColor *table, FILE *stream,
                     const char *title)
{
    if (width > POSTSCRIPT_MAX_WIDTH) {
        fprintf(stderr, "Vesk: image is too wide (%d), %d is max supported width\n", width, POSTSCRIPT_MAX_WIDTH);
        return -1;
    }
    // The sums are made in 64 bits so that a large offset cannot overflow and slip past the
    // comparison with the image's size.
    if (!image || !table || !stream || width < 1 || height < 1 || x0 < 0 || y0 < 0 ||
        int64_t(x0) + width > image->width || int64_t(y0) + height > image->height) {
        fprintf(stderr, "Vesk: no PostScript of a %d x %d region at %d, %d\n", width, height, x0, y0);
        return -1;
    }
    // Only one-byte pixels on a grey-scale or pseudo-colour visual are written as indexes into
    // table; other images are written as RGB.
    const bool indexed = bytes_per_pixel == 1 && (visual_class == GRAY_SCALE || visual_class == PSEUDO_COLOR);
    const postscript_page page = postscript_page_for(width, height);
    ps_stream out(stream);
    write_header(out, title);
    if (postscript_level == 1) {
        if (indexed)
            level1_indexed(out, image, x0, y0, width, height, table, page);
        else
            level1_rgb(out, image, x0, y0, width, height, table, page);
    } else {
        if (indexed)
            level2_indexed(out, image, x0, y0, width, height, table, page);
        else
            level2_rgb(out, image, x0, y0, width, height, table, page);
    }
    write_trailer(out, page);
    // The encoders' results are not looked at, since write errors are gathered in the stream and
    // show here, after the last flush.
    if (!out.finish()) {
        fprintf(stderr, "Vesk: error writing the PostScript output\n");
        return -1;
    }
    return 0;
}
