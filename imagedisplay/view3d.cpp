// The 3-D view of the Magnify window's region: a height field rising from a
// base level taken from the region's histogram. With OpenGL a surface of
// flat-topped cells with walls (or coloured lines), lit on request; without
// it a wire mesh of Xlib lines. An arcball turns both.
#include "imagedisplay/view3d.h"

#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/export_tiff_jpeg.h"
#include "imagedisplay/magnify.h"

#include <GL/gl.h>
#include <GL/glx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Draws a rectangle of pixel values as a relief, by one of two paths chosen in draw_view. With
// use_gl, draw_gl_surface compiles the cells into a display list through build_mesh and then only
// replays it under a new matrix. Otherwise project_mesh, alloc_mesh_lines, fill_mesh_lines and
// draw_mesh_lines must run in that order, each using the buffers the one before left. Both paths
// histogram the region into the shared mesh_histogram to find the level heights are measured from.
// They share zoom, height scale and pan, but the surface turns by view_rotation.m_now and the wire
// mesh by view_matrix.
arcball view_rotation;
// Need not be exactly of unit length, as quat_to_matrix divides the length out. With OpenGL,
// reset_3d_orientation overwrites it with no rotation; for the wire mesh it keeps what is stored
// here.
double view_quaternion[4] = {-0.4, -0.13, -0.22, 0.88};
// Stays the identity, a view straight down on the grid, until reset_3d_orientation or another
// writer fills it.
double view_matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// Zero means unscaled on both paths: the surface gets 10 * 10^-1 = 1 and the wire mesh 0 / H + 1 =
// 1.
double view_zoom = 0.0, view_height_scale = 0.0;
int view_shift_x = 0, view_shift_y = 0;
int32_t mesh_histogram[HIST_BINS];

namespace {

// ---- Arcball ------------------------------------------------------------------

void copy4(const double *from, double *to) { memcpy(to, from, 4 * sizeof(double)); }

// Works through temporaries, so out may be a or b. The fourth element of out is left untouched; a
// caller that needs it sets it.
void cross(const double a[4], const double b[4], double out[4])
{
    const double x = a[1] * b[2] - a[2] * b[1];
    const double y = a[2] * b[0] - a[0] * b[2];
    const double z = a[0] * b[1] - a[1] * b[0];
    out[0] = x, out[1] = y, out[2] = z;
}

double dot3(const double a[4], const double b[4]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// ---- OpenGL state ----------------------------------------------------------------

GLXContext gl_context = nullptr;
// True once list number 1 has been compiled in the present context.
bool gl_list_made = false;
// The window size the projection and the list were made for; 0 makes the next draw set both up.
int gl_window_w = 0, gl_window_h = 0;
// The width and height of -1 match no region that draw_gl_surface accepts, so the first draw
// always compiles.
int gl_region[4] = {0, 0, -1, -1};  // first column, first row, width, height of the list

// RGB mode (a direct-colour visual), else colour-index mode.
bool rgb_mode() { return visual_class == DirectColor || direct_pixels; }

// The pixel of colour level 0 as the host holds it.
unsigned long level0_pixel() { return colors[0].pixel; }

// Needs a current context. The background takes the pixel of colour level 0, so it has to be set
// again whenever the colours change; both build_mesh and draw_gl_surface do so.
void set_clear_colour()
{
    const unsigned long p0 = level0_pixel();
    if (rgb_mode()) {
        unsigned char rgba[4];
        make_rgb(uint32_t(p0), rgba, 1, 0);
        glClearColor(rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f, 1.0f);
    } else {
        glClearIndex(float(p0));
    }
}

// A pixel of mag_cdata as the host holds it (colour-index mode needs the
// cell number itself).
uint32_t cdata_pixel(size_t index)
{
    switch (bytes_per_pixel) {
    case 1: return mag_cdata[index];
    case 2: {
        uint16_t v;
        // Copied bytewise because mag_cdata is addressed in bytes and index counts pixels, hence
        // the factor 2.
        memcpy(&v, mag_cdata + 2 * index, 2);
        // 0x1234 becomes 0x3412. RGB mode skips the swap since the value goes on to make_rgb as
        // stored, while glIndexi needs the true number.
        if (swap_pixel_bytes && !rgb_mode()) v = uint16_t((v >> 8) | (v << 8));
        return v;
    }
    default: {
        uint32_t v;
        memcpy(&v, mag_cdata + 4 * index, 4);
        if (swap_pixel_bytes && !rgb_mode()) v = __builtin_bswap32(v);
        return v;
    }
    }
}

// Vertex colours of the region's cells: red, green, blue bytes (RGB mode)
// or the colour index.
std::vector<unsigned char> cell_rgb;
// Only one of the two arrays is filled, as rgb_mode() decides; set_vertex_color makes the same
// choice when reading.
std::vector<uint32_t> cell_index;

// Takes one colour per cell from mag_cdata, which must already hold the region's pixels in the
// same row order as the values. The arrays only grow, so their size may exceed the present
// region's count.
void make_cell_colours(int count)
{
    if (debug_mode) {
        const char *name = bytes_per_pixel == 1   ? "mag_czoom_gl"
                           : bytes_per_pixel == 2 ? "mag_szoom_gl"
                                                  : "mag_izoom_gl";
        fprintf(stderr, "Called %s\n", name);
    }
    if (rgb_mode()) {
        if (cell_rgb.size() < size_t(count) * 3) cell_rgb.resize(size_t(count) * 3);
        for (int i = 0; i < count; i++) {
            unsigned char rgba[4];
            make_rgb(cdata_pixel(size_t(i)), rgba, 1, 1);
            // Only three of the four bytes are kept, so cell i starts at 3 * i.
            memcpy(&cell_rgb[size_t(i) * 3], rgba, 3);
        }
    } else {
        if (cell_index.size() < size_t(count)) cell_index.resize(size_t(count));
        for (int i = 0; i < count; i++) cell_index[size_t(i)] = cdata_pixel(size_t(i));
    }
}

// The index is row * nx + column. OpenGL keeps the colour until the next call, so one call serves
// all four corners of a face.
void set_vertex_color(size_t index)
{
    if (rgb_mode())
        glColor3ub(cell_rgb[index * 3], cell_rgb[index * 3 + 1], cell_rgb[index * 3 + 2]);
    else
        glIndexi(GLint(cell_index[index]));
}

void set_frustum(double angle_degrees, double aspect, double near_plane, double far_plane)
{
    // The angle is the full vertical opening, so degrees * pi / 360 gives half of it in radians.
    // For 14.25 degrees and a near plane of 1, top is 0.125, which grows to 0.5 at distance 4.
    const double top = std::tan(angle_degrees * M_PI / 360.0) * near_plane;
    const double right = top * aspect;
    glFrustum(-right, right, -top, top, near_plane, far_plane);
}

void normalize(double v[3])
{
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector stays zero instead of becoming NaN.
    if (l > 0) v[0] /= l, v[1] /= l, v[2] /= l;
}

// Multiplies a viewing transform onto the current matrix, so the caller loads the identity first.
// The up vector must not be parallel to the line of sight, or the side vector comes out zero.
void look_at(const double eye[3], const double target[3], const double up[3])
{
    // Points from the target back to the eye, because OpenGL looks along the negative z axis.
    double f[4] = {eye[0] - target[0], eye[1] - target[1], eye[2] - target[2], 0};
    normalize(f);
    double upv[4] = {up[0], up[1], up[2], 0}, s[4], u[4];
    // With the eye at (0, 0, 4) and up (0, -1, 0), f is (0, 0, 1), s is (-1, 0, 0) and u is (0,
    // -1, 0). Both screen axes are reversed: rows then run downwards, and draw_gl_surface turns
    // the columns back with its negative x scale.
    cross(upv, f, s);
    normalize(s);
    cross(f, s, u);
    normalize(u);
    // Rows s, u, f; OpenGL takes the array column by column.
    const double m[16] = {s[0], u[0], f[0], 0, s[1], u[1], f[1], 0, s[2], u[2], f[2], 0, 0, 0, 0, 1};
    glMultMatrixd(m);
    // Issued after the rotation so that it acts on the vertices first: they are moved relative to
    // the eye, then turned.
    glTranslated(-eye[0], -eye[1], -eye[2]);
}

// ---- Wire-mesh state ---------------------------------------------------------------

XPoint *mesh_points = nullptr;  // one per grid point, grown only
// Counted in points, not bytes; 0 whenever the buffer is missing.
size_t mesh_point_capacity = 0;
XPoint *mesh_lines = nullptr;  // two per grid point: the rows, then the columns
// Counted in points too, so a grid needs 2 * nx * ny.
size_t mesh_line_capacity = 0;
// 0 until the first projection, which therefore skips the rescaling.
int mesh_scaled_height = 0;              // window height view_zoom and view_height_scale were scaled for
std::vector<double> column_x, column_y;  // the column terms of the projection

// Reads values[0] before the loop, so count must be at least 1. The sum is a double because many
// 32-bit values would overflow an integer of that size.
void region_min_mean(const int32_t *values, size_t count, int *min_value, double *mean)
{
    int lo = values[0];
    double sum = 0;
    for (size_t i = 0; i < count; i++) {
        lo = std::min(lo, values[i]);
        sum += values[i];
    }
    *min_value = lo;
    *mean = sum / double(count);
}

// The histogram maps a value v to bin (v + hist_offset) * hist_factor; this is that bin for v = 0.
// Offset 100 and factor 0.5 give bin 50.
int zero_bin() { return int(hist_offset * hist_factor); }

}  // namespace

// ---- Arcball -------------------------------------------------------------------------

void quat_multiply(const double l[4], const double r[4], double out[4])
{
    // The Hamilton product with w last: the result turns by r first and then by l. All four terms
    // are computed before out is written, so out may be l or r.
    const double x = l[3] * r[0] + l[0] * r[3] + l[1] * r[2] - l[2] * r[1];
    const double y = l[3] * r[1] + l[1] * r[3] + l[2] * r[0] - l[0] * r[2];
    const double z = l[3] * r[2] + l[2] * r[3] + l[0] * r[1] - l[1] * r[0];
    const double w = l[3] * r[3] - l[0] * r[0] - l[1] * r[1] - l[2] * r[2];
    out[0] = x, out[1] = y, out[2] = z, out[3] = w;
}

// For a unit quaternion this is the opposite rotation.
void quat_conjugate(const double q[4], double out[4])
{
    out[0] = -q[0], out[1] = -q[1], out[2] = -q[2], out[3] = q[3];
}

void quat_to_matrix(const double q_in[4], double m[16])
{
    const double x = q_in[0], z = q_in[2], w = q_in[3];
    const double y = use_gl ? q_in[1] : -q_in[1];  // the wire mesh's y axis points down
    const double n = x * x + y * y + z * z + w * w;
    // Dividing by the squared length makes q and any nonzero multiple of it give the same matrix.
    // A zero quaternion gives the identity.
    const double f = n > 0 ? 2.0 / n : 0.0;
    // clang-format off
    const double v[16] = {1 - f * (y * y + z * z), f * (x * y - w * z),     f * (x * z + w * y),     0,
                          f * (x * y + w * z),     1 - f * (x * x + z * z), f * (y * z - w * x),     0,
                          f * (x * z - w * y),     f * (y * z + w * x),     1 - f * (x * x + y * y), 0,
                          0,                       0,                       0,                       1};
    // clang-format on
    memcpy(m, v, sizeof v);
}

// Lifts a pointer position onto the trackball, using only x and y of v and center. A radius of 0
// counts as 1.
void mouse_on_sphere(const double v[4], const double center[4], double radius, double out[4])
{
    const double r = radius != 0 ? radius : 1.0;
    double x = (v[0] - center[0]) / r, y = (v[1] - center[1]) / r;
    const double d = x * x + y * y;
    double z = 0;
    // Far from the centre the point is pushed to the rim with z = 0: (0.75, 0) with radius 0.75
    // gives (1, 0, 0). Nearer in, z falls to 0 as d approaches 0.5, so the direction does not jump
    // between the branches. Their lengths differ, which only scales the drag quaternion;
    // quat_to_matrix divides that out.
    if (d >= 0.5) {
        const double s = std::sqrt(d);
        x /= s, y /= s;
    } else {
        z = std::sqrt(0.5 - d);
    }
    out[0] = x, out[1] = y, out[2] = z, out[3] = 0;
}

// The cross product holds the axis times the sine and the dot product the cosine of the angle
// between the points, so the rotation is twice that angle. From (1, 0, 0) to (0, 1, 0), 90 degrees
// apart, gives (0, 0, 1, 0), a half turn. Equal points give no rotation.
void quat_from_ball_points(const double from[4], const double to[4], double out[4])
{
    cross(from, to, out);
    out[3] = dot3(from, to);
}

// The reverse of quat_from_ball_points for a unit quaternion: finds two points whose arc stands
// for q, the first at right angles to the axis and in the plane z = 0.
void quat_to_ball_points(const double q[4], double from[4], double to[4])
{
    const double s = std::sqrt(q[0] * q[0] + q[1] * q[1]);
    // The axis is along z, or there is no rotation, so any direction in the plane would do.
    if (s == 0) {
        from[0] = 0, from[1] = 1, from[2] = 0;
    } else {
        from[0] = -q[1] / s, from[1] = q[0] / s, from[2] = 0;
    }
    from[3] = 0;
    to[0] = from[0] * q[3] - q[2] * from[1];
    to[1] = q[2] * from[0] + from[1] * q[3];
    to[2] = q[0] * from[1] - q[1] * from[0];
    to[3] = 0;
    // Must come after to is computed from the unflipped point. Reversing one end turns an arc of
    // over 90 degrees into the shorter one for -q, which is the same rotation.
    if (q[3] < 0) from[0] = -from[0], from[1] = -from[1], from[2] = -from[2];
}

void arcball_set_point(arcball *ball, double x, double y) { ball->v_now[0] = x, ball->v_now[1] = y; }

// Recomputes the orientation from the press point and the present point. The matrix is refreshed
// even when no drag is on.
void arcball_update(arcball *ball)
{
    mouse_on_sphere(ball->v_down, ball->center, ball->radius, ball->v_from);
    mouse_on_sphere(ball->v_now, ball->center, ball->radius, ball->v_to);
    if (ball->dragging) {
        quat_from_ball_points(ball->v_from, ball->v_to, ball->q_drag);
        // The whole drag since the press is applied on top of the orientation at the press, so
        // pointer events do not add up errors and returning to the press point undoes the turn.
        quat_multiply(ball->q_drag, ball->q_down, ball->q_now);
    }
    quat_to_ball_points(ball->q_down, ball->arc_from, ball->arc_to);
    double c[4];
    // quat_to_matrix writes row by row while OpenGL reads column by column. The conjugate's matrix
    // is the transpose, so OpenGL sees the rotation of q_now itself.
    quat_conjugate(ball->q_now, c);
    quat_to_matrix(c, ball->m_now);
}

// The press point must already be in v_now. q_down is not touched: it holds the orientation left
// by the last drag or reset.
void arcball_begin_drag(arcball *ball)
{
    ball->dragging = 1;
    copy4(ball->v_now, ball->v_down);
}

// Keeps the orientation of the last arcball_update, so a final pointer move has to be followed by
// an update before this call.
void arcball_end_drag(arcball *ball)
{
    ball->dragging = 0;
    copy4(ball->q_now, ball->q_down);
    memcpy(ball->m_down, ball->m_now, sizeof ball->m_now);
}

void arcball_get_matrix(const arcball *ball, double m[16]) { memcpy(m, ball->m_now, sizeof ball->m_now); }

void reset_3d_orientation()
{
    if (use_gl) {
        view_quaternion[0] = view_quaternion[1] = view_quaternion[2] = 0.0;
        view_quaternion[3] = 1.0;
    }
    arcball &b = view_rotation;
    b.center[0] = b.center[1] = b.center[2] = 0.0;
    b.center[3] = 1.0;
    b.radius = 0.75;
    copy4(view_quaternion, b.q_now);
    copy4(view_quaternion, b.q_down);
    copy4(view_quaternion, b.v_now);
    copy4(view_quaternion, b.v_down);
    double c[4], m[16];
    quat_conjugate(view_quaternion, c);
    quat_to_matrix(c, m);
    // The wire mesh does not read m_now; its orientation goes into view_matrix below.
    if (use_gl) {
        memcpy(b.m_now, m, sizeof m);
        memcpy(b.m_down, m, sizeof m);
    }
    b.dragging = 0;
    // Drops the fourth row and column, which hold no rotation: element (r, k) moves from 4 * r + k
    // to 3 * r + k.
    for (int r = 0; r < 3; r++)
        for (int k = 0; k < 3; k++) view_matrix[3 * r + k] = m[4 * r + k];
}

// ---- Base level and heights ------------------------------------------------------------

int base_search_end()
{
    // The end is exclusive, so without a positive overload value every bin but the last is
    // searched.
    if (overload_value <= 0) return HIST_BINS - 1;
    // Converted with saturation because the product may not fit an int. The clamp may then give 0,
    // an empty search that makes histogram_base_level return its fallback.
    const int end = saturate_to_int32((double(overload_value) + hist_offset) * hist_factor);
    return std::clamp(end, 0, HIST_BINS - 1);
}

int histogram_base_level(const int32_t *hist, int first, int end, int zero, int min_count, int fallback)
{
    int best = -1;
    int32_t most = -1;
    for (int b = std::max(0, first); b < end && b < HIST_BINS; b++) {
        if (b == zero) continue;
        // Strictly greater, so among equally full bins the lowest wins. Starting from -1 lets even
        // an empty bin be chosen, which the min_count test then sorts out.
        if (hist[b] > most) {
            most = hist[b];
            best = b;
        }
    }
    // Also guards the division below against a zero factor.
    if (best < 0 || most < min_count || hist_factor == 0.0) return fallback;
    // Undoes the histogram's mapping and rounds: with factor 0.5 and offset 100, bin 150 gives 300
    // - 100 + 0.5, so 200.
    return int(best / hist_factor - hist_offset + 0.5);
}

double mesh_height_factor(double height_scale, double zoom, int window_h, double max_magnitude)
{
    const double H = window_h > 0 ? window_h : 1;
    // For large values the start is set so that, with no height drag and 40 * H below the maximum,
    // the factor is 40 * H / max_magnitude times k. H = 500 and a maximum of 1000000 give e =
    // -0.387 and a factor of 0.02. Smaller images start at 0.85^8, about 0.27.
    const double e = max_magnitude > 65535 ? height_scale / H - (1.0 - std::pow(40.0 * H / max_magnitude, 0.125))
                                           : height_scale / H - 0.15;
    const double k = zoom / H + 1.0;
    // The pieces join without a jump: 0 at e = -1, k at e = 0 and 2 * k at e = 1.
    if (e < -1.0) return 0.0;
    if (e < 0.0) return std::pow(1.0 - std::fabs(e), 8.0) * k;
    if (e < 1.0) return (e + 1.0) * k;
    return (e * e + 1.0) * k;
}

// ---- OpenGL surface ----------------------------------------------------------------

void init_gl()
{
    if (!use_gl) return;
    if (!display || !magnify_xwindow) {
        use_gl = 0;
        return;
    }
    int error_base = 0, event_base = 0;
    if (!glXQueryExtension(display, &error_base, &event_base)) {
        fprintf(stderr, "GLX Extension not supported.\n");
        use_gl = 0;
        return;
    }
    if (debug_mode) {
        int major = 0, minor = 0;
        glXQueryVersion(display, &major, &minor);
        fprintf(stderr, "GLX Version: %d.%d\n", major, minor);
    }
    gl_context = glXCreateContext(display, &visual_info, nullptr, True);
    if (!gl_context || !glXMakeCurrent(display, magnify_xwindow, gl_context)) {
        fprintf(stderr, "Warning: glXMakeCurrent returned 0\n");
        if (!gl_context) {
            // Without a context there is nothing to draw with: the wire mesh serves.
            use_gl = 0;
            return;
        }
    }
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_DEPTH_TEST);
    set_clear_colour();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // draw_gl_surface scales the model, which would also change the length of the normals and with
    // it the lighting.
    glEnable(GL_NORMALIZE);
    glLineWidth(1.0f);
}

void close_gl()
{
    if (gl_context && display) {
        // The context is released first, since GLX puts off destroying one that is still current.
        glXMakeCurrent(display, None, nullptr);
        glXDestroyContext(display, gl_context);
    }
    gl_context = nullptr;
    // The list and the projection belonged to the old context, so both must be made again in the
    // next one.
    gl_list_made = false;
    gl_window_w = gl_window_h = 0;
    gl_region[0] = gl_region[1] = 0;
    gl_region[2] = gl_region[3] = -1;
}

// Compiles the region into display list 1. Needs a current context and the window size in
// gl_window_w and gl_window_h, so it is called from draw_gl_surface after those are set.
void build_mesh(const int32_t *values, int nx, int ny)
{
    if (debug_mode) fprintf(stderr, "Called build_mesh nx=%d ny=%d\n", nx, ny);
    size_t count = 0;
    if (!values || !checked_pixel_count(nx, ny, &count)) return;
    int vmin = values[0], vmax = values[0];
    for (size_t i = 0; i < count; i++) {
        vmin = std::min(vmin, values[i]);
        vmax = std::max(vmax, values[i]);
    }
    histogram_region(values, nx, ny, 0, 0, nx - 1, ny - 1, mesh_histogram, HIST_BINS - 2);
    const int zb = zero_bin();
    const int end = base_search_end();
    if (debug_mode) fprintf(stderr, "zero_ind= %d ovf_ind = %d hmax_val=%d\n", zb, end, 0);
    // When the bin of value 0 lies at or below the first bin, bin 0 is left out as well. A peak of
    // fewer than 4 pixels gives way to the region's minimum.
    int base = histogram_base_level(mesh_histogram, zb < 1 ? 1 : 0, end, zb, 4, vmin);
    if (debug_mode)
        fprintf(stderr, "ovf_value=%d idata_min = %f hist_avg=%d\n", overload_value, double(vmin), base);
    double range = double(vmax) - base;
    // Keeps height() from dividing by zero when the highest value equals the base.
    if (range == 0) range = base = 1;

    set_clear_colour();
    if (gl_lighting) {
        if (debug_mode) fprintf(stderr, "Lighting is ON...\n");
        // The last component 0 makes this a direction, not a place. It is fixed by the modelview
        // matrix of the moment, before the arcball's rotation is applied, so the light stays put
        // while the surface turns.
        const GLfloat position[4] = {0.5f, 0.5f, 4.0f, 0.0f};
        glLightfv(GL_LIGHT0, GL_POSITION, position);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        // Without this the lighting would ignore the vertex colours.
        glEnable(GL_COLOR_MATERIAL);
    } else {
        if (debug_mode) fprintf(stderr, "Lighting is OFF...\n");
        glDisable(GL_LIGHTING);
    }
    if (gl_smooth && direct_pixels) {
        if (debug_mode) fprintf(stderr, "GL_LINE_SMOOTH ON\nGL_POLYGON_SMOOTH ON\n");
        glEnable(GL_LINE_SMOOTH);
        glEnable(GL_POLYGON_SMOOTH);
    } else {
        if (debug_mode) fprintf(stderr, "GL_LINE_SMOOTH OFF\nGL_POLYGON_SMOOTH OFF\n");
        glDisable(GL_LINE_SMOOTH);
        glDisable(GL_POLYGON_SMOOTH);
    }

    // The cells' colours: the region's display pixels, one per cell.
    if (region_display_pixels() == -1) return;
    make_cell_colours(int(count));
    // Compiled only, not drawn; glCallList does that later. The list stores colours and corners by
    // value, so new colours or new values show only after another compile.
    glNewList(1, GL_COMPILE);

    const double g = std::max(1, magnification);
    const double W = gl_window_w > 0 ? gl_window_w : 1, H = gl_window_h > 0 ? gl_window_h : 1;
    const double a = W / H;
    // Centres the region. With a 600 x 400 window, 100 columns and magnification 4, a is 1.5 and
    // x0 is (100 / 600 - 0.5) * 1.5 = -0.5. Each column is then 0.01 wide, so the region ends at
    // 0.5.
    double x0 = (-double((nx * int(g)) / 2 - int(W) / 2) / W - 0.5) * a;
    double y0 = -double((ny * int(g)) / 2 - int(H) / 2) / H - 0.5;
    const double dx = g * a / W, dy = g / H;
    // 0 at the base level and 1 at the region's maximum; values under the base go negative.
    auto height = [&](int i, int j) { return (values[size_t(j) * size_t(nx) + size_t(i)] - base) / range; };
    auto value = [&](int i, int j) { return values[size_t(j) * size_t(nx) + size_t(i)]; };
    auto cell = [&](int i, int j) { return size_t(j) * size_t(nx) + size_t(i); };

    if (gl_lines) {
        // Half a cell further, so the line ends sit at cell centres and not at corners.
        x0 += g * a / (2 * W);
        y0 += g / (2 * H);
        glBegin(GL_LINES);
        // The lines joining each row to the next; the second loop joins neighbours within a row.
        // Each end has its own cell's colour.
        for (int j = 0; j + 1 < ny; j++)
            for (int i = 0; i < nx; i++) {
                set_vertex_color(cell(i, j));
                glVertex3d(x0 + i * dx, y0 + j * dy, height(i, j));
                set_vertex_color(cell(i, j + 1));
                glVertex3d(x0 + i * dx, y0 + (j + 1) * dy, height(i, j + 1));
            }
        for (int j = 0; j < ny; j++)
            for (int i = 0; i + 1 < nx; i++) {
                set_vertex_color(cell(i, j));
                glVertex3d(x0 + i * dx, y0 + j * dy, height(i, j));
                set_vertex_color(cell(i + 1, j));
                glVertex3d(x0 + (i + 1) * dx, y0 + j * dy, height(i + 1, j));
            }
        glEnd();
    } else {
        if (debug_mode) fprintf(stderr, "gl_quad_strip_bug=%d, using %s\n", gl_quad_strip_bug, "GL_QUADS");
        for (int r = 0; r < ny; r++) {
            const double ya = y0 + r * dy, yb = y0 + (r + 1) * dy;
            glBegin(GL_QUADS);
            for (int i = 0; i < nx; i++) {
                const double xa = x0 + i * dx, xb = x0 + (i + 1) * dx, z = height(i, r);
                set_vertex_color(cell(i, r));
                glNormal3d(0, 0, 1);
                glVertex3d(xa, ya, z);
                glVertex3d(xb, ya, z);
                glVertex3d(xb, yb, z);
                glVertex3d(xa, yb, z);
                // Neighbours of equal value leave no gap to close. The outer edges of the region
                // get no wall.
                if (i + 1 < nx && value(i + 1, r) != value(i, r)) {
                    const bool next_lower = value(i + 1, r) < value(i, r);
                    const double zn = height(i + 1, r);
                    // The wall belongs to the higher of the two cells: it takes that cell's
                    // colour, and its normal points towards the lower one.
                    set_vertex_color(next_lower ? cell(i, r) : cell(i + 1, r));
                    glNormal3d(next_lower ? 1 : -1, 0, 0);
                    glVertex3d(xb, ya, z);
                    glVertex3d(xb, yb, z);
                    glVertex3d(xb, yb, zn);
                    glVertex3d(xb, ya, zn);
                }
            }
            glEnd();
            // The last row has no neighbour below it, so no walls follow.
            if (r + 1 >= ny) continue;
            glBegin(GL_QUADS);
            for (int i = 0; i < nx; i++) {
                // The same rule as for the walls between columns, now along y.
                if (value(i, r + 1) == value(i, r)) continue;
                const bool next_lower = value(i, r + 1) < value(i, r);
                const double xa = x0 + i * dx, xb = x0 + (i + 1) * dx;
                const double z = height(i, r), zn = height(i, r + 1);
                set_vertex_color(next_lower ? cell(i, r) : cell(i, r + 1));
                glNormal3d(0, next_lower ? 1 : -1, 0);
                glVertex3d(xa, yb, z);
                glVertex3d(xb, yb, z);
                glVertex3d(xb, yb, zn);
                glVertex3d(xa, yb, zn);
            }
            glEnd();
        }
    }
    glEndList();
    gl_list_made = true;
}

// Draws one frame. Pure rotation, pan or zoom replays the stored list; a changed window size or
// region compiles it again even with rebuild 0. New values in the same region are not noticed, so
// the caller must pass rebuild 1 for them.
void draw_gl_surface(const int32_t *values, int width, int height, int window_w, int window_h, int rebuild)
{
    if (!use_gl || !gl_context || !display || !magnify_xwindow || !values || width <= 0 || height <= 0 ||
        window_w <= 0 || window_h <= 0)
        return;
    glXMakeCurrent(display, magnify_xwindow, gl_context);
    set_clear_colour();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Smooth shading blends each line between its two end colours; flat shading keeps each face in
    // a single one.
    glShadeModel(gl_lines ? GL_SMOOTH : GL_FLAT);
    glViewport(0, 0, window_w, window_h);
    if (window_w != gl_window_w || window_h != gl_window_h) {
        gl_window_w = window_w;
        gl_window_h = window_h;
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // At the eye's distance the view spans -0.5 to 0.5 vertically.
        set_frustum(14.250032697803595, double(window_w) / window_h, 1.0, 10.0);
        glMatrixMode(GL_MODELVIEW);
        // The viewing transform is set only on a size change and stays on the matrix stack; the
        // push and pop below keep each frame's rotation from piling up on it.
        glLoadIdentity();
        const double eye[3] = {0, 0, 4}, target[3] = {0, 0, 0}, up[3] = {0, -1, 0};
        look_at(eye, target, up);
        rebuild = 1;  // the cell geometry follows the window's aspect
    }
    const int region[4] = {mag_region_x, mag_region_y, width, height};
    if (rebuild || !gl_list_made || memcmp(region, gl_region, sizeof region) != 0) {
        build_mesh(values, width, height);
        memcpy(gl_region, region, sizeof region);
    }
    double m[16];
    arcball_get_matrix(&view_rotation, m);
    // The region's shorter side in window pixels, the unit the pan is measured in. A region one
    // cell wide or high gives 0 and is not panned.
    const double l = double(std::max(1, magnification)) * (std::min(width, height) - 1);
    if (l > 0) {
        // Elements 12 and 13 are the x and y translation in OpenGL's order. view_shift_y moves
        // along x and view_shift_x along y, as in project_mesh.
        m[12] += view_shift_y / l;
        m[13] += -view_shift_x / l;
    }
    glPushMatrix();
    glMultMatrixd(m);
    // Holds the exponents below at -41 or more.
    view_zoom = std::max(view_zoom, -20.0 * window_h);
    view_height_scale = std::max(view_height_scale, -20.0 * window_h);
    // A zoom of half the window height gives 10 * 10^0, ten times the size; minus half gives a
    // tenth.
    const float s = float(10.0 * std::pow(10.0, 2.0 * view_zoom / window_h - 1.0));
    const float t = float(10.0 * std::pow(10.0, 2.0 * view_height_scale / window_h - 1.0));
    // The negative x undoes the left-right reversal of the viewing transform, so columns run to
    // the right.
    glScalef(-s, s, t);
    glCallList(1);
    glPopMatrix();
    glXSwapBuffers(display, magnify_xwindow);
    glFlush();
}

// ---- Wire mesh ------------------------------------------------------------------------

int project_mesh(const int32_t *values, int nx, int ny, int W, int H)
{
    size_t count = 0;
    if (!values || !checked_pixel_count(nx, ny, &count) || W <= 0 || H <= 0) return -1;
    if (count > mesh_point_capacity) {
        // Freed before the new allocation because nothing in it is needed again. The capacity is
        // zeroed at once, so a failed malloc leaves no stale size behind.
        free(mesh_points);
        mesh_point_capacity = 0;
        const size_t bytes = checked_bytes(int64_t(count), sizeof(XPoint));
        mesh_points = bytes ? static_cast<XPoint *>(malloc(bytes)) : nullptr;
        if (!mesh_points) {
            fprintf(stderr, "error: not enough memory for %d bytes\n",
                    saturate_to_int32(double(count) * sizeof(XPoint)));
            fprintf(stderr, "Too many points: %d, nx=%d ny=%d\n", saturate_to_int32(double(count)), nx, ny);
            return -1;
        }
        mesh_point_capacity = count;
    }

    int vmin = 0;
    double mean = 0;
    region_min_mean(values, count, &vmin, &mean);
    histogram_region(values, nx, ny, 0, 0, nx - 1, ny - 1, mesh_histogram, HIST_BINS - 2);
    const int zb = zero_bin();
    const int end = base_search_end();
    if (debug_mode) fprintf(stderr, "zero_ind = %d ovf_ind = %d hmax_val=%d\n", zb, end, 0);
    // A region with negative values falls back to its mean, not to its minimum.
    const int fallback = vmin < 0 ? int(mean) : vmin;
    const int base = histogram_base_level(mesh_histogram, 0, end, zb, 4, fallback);
    if (debug_mode)
        fprintf(stderr, "ovf_value=%d center_z = %f min_z = %d hist_avg=%d\n", overload_value, mean, vmin, base);

    // A window of another height keeps the picture's proportions.
    if (H != mesh_scaled_height && mesh_scaled_height != 0) {
        const double ratio = double(H) / mesh_scaled_height;
        // A zoom of 100 in a window 500 high becomes 200.5 in one 1000 high, the same share of the
        // window.
        view_zoom = view_zoom * ratio + 0.5;
        view_height_scale = view_height_scale * ratio + 0.5;
    }
    mesh_scaled_height = H;
    // At -H the scale k reaches 0; anything lower would turn the picture inside out.
    view_zoom = std::max(view_zoom, -double(H));
    view_height_scale = std::max(view_height_scale, -double(H));

    // The extremes of the whole image, not of the region, so heights keep their scale as the
    // region moves.
    const double magnitude = std::max(std::fabs(double(data_max)), std::fabs(double(data_min)));
    const double factor = mesh_height_factor(view_height_scale, view_zoom, H, magnitude);
    const double k = view_zoom / H + 1.0;
    const double q = std::max(1, magnification) * k;
    // The third row would give depth, which this orthographic view does not need.
    const double r00 = view_matrix[0], r01 = view_matrix[1], r02 = view_matrix[2];
    const double r10 = view_matrix[3], r11 = view_matrix[4], r12 = view_matrix[5];
    const int cx = (nx - 1) / 2, cy = (ny - 1) / 2;

    // The column terms, once per column.
    if (column_x.size() < size_t(nx)) {
        column_x.resize(size_t(nx));
        column_y.resize(size_t(nx));
    }
    for (int i = 0; i < nx; i++) {
        const double X = q * (i - cx);
        column_x[size_t(i)] = r00 * X;
        column_y[size_t(i)] = r10 * X;
    }
    // Within the 16 bits of an XPoint, whose largest value is 32767.
    constexpr double LIMIT = 32000.0;
    for (int j = 0; j < ny; j++) {
        const double Y = q * (j - cy);
        // Joins the row's rotation, the window's centre and the pan, so each point adds only its
        // column and height terms.
        const double row_x = double(saturate_to_int32(r01 * Y + W / 2 - view_shift_y));
        const double row_y = double(saturate_to_int32(r11 * Y + H / 2 - view_shift_x));
        const int32_t *row = values + size_t(j) * size_t(nx);
        XPoint *out = mesh_points + size_t(j) * size_t(nx);
        for (int i = 0; i < nx; i++) {
            double Z = (double(row[i]) - base) * factor;
            double x = std::trunc(column_x[size_t(i)] + r02 * Z + row_x);
            double y = std::trunc(column_y[size_t(i)] + r12 * Z + row_y);
            // A point far off the window is pulled in by damping its height.
            for (int tries = 0; tries < 21 && (std::fabs(x) > LIMIT || std::fabs(y) > LIMIT); tries++) {
                // Up to 21 steps shrink the height to about 0.0006 of itself, so a spike keeps its
                // direction but stays in range.
                Z *= 0.7;
                x = std::trunc(column_x[size_t(i)] + r02 * Z + row_x);
                y = std::trunc(column_y[size_t(i)] + r12 * Z + row_y);
            }
            // Columns and rows themselves may lie beyond a 16-bit coordinate
            // at a large zoom: they are held at the limit.
            out[i].x = short(std::clamp(x, -LIMIT, LIMIT));
            out[i].y = short(std::clamp(y, -LIMIT, LIMIT));
        }
    }
    return 1;
}

// nx must be the width last given to project_mesh, and i and j must lie inside that grid; nothing
// is checked here.
void mesh_point(int nx, int i, int j, int *x, int *y)
{
    const XPoint &p = mesh_points[size_t(j) * size_t(nx) + size_t(i)];
    *x = p.x;
    *y = p.y;
}

// Makes room for every point twice. A larger buffer replaces the old one without copying, so
// fill_mesh_lines has to run afterwards.
int alloc_mesh_lines(int count)
{
    if (count < 0) return -1;
    const size_t wanted = size_t(count) * 2;
    if (debug_mode)
        fprintf(stderr, "Alloc: %d bytes for mesh_lines\n", saturate_to_int32(double(wanted) * sizeof(XPoint)));
    if (wanted <= mesh_line_capacity && mesh_lines) return 1;
    free(mesh_lines);
    mesh_line_capacity = 0;
    // At least one point, so an empty grid does not look like a failed allocation.
    const size_t bytes = checked_bytes(int64_t(wanted ? wanted : 1), sizeof(XPoint));
    mesh_lines = bytes ? static_cast<XPoint *>(malloc(bytes)) : nullptr;
    if (!mesh_lines) {
        fprintf(stderr, "Error: not enough memory\n");
        return -1;
    }
    mesh_line_capacity = wanted;
    return 1;
}

void fill_mesh_lines(int nx, int ny)
{
    if (!mesh_lines || !mesh_points || size_t(nx) * size_t(ny) * 2 > mesh_line_capacity) return;
    XPoint *out = mesh_lines;
    for (int j = 0; j < ny; j++)
        for (int i = 0; i < nx; i++) *out++ = mesh_points[size_t(j) * size_t(nx) + size_t(i)];
    // Stored column by column so that each column is one unbroken run for XDrawLines. With nx = 3
    // and ny = 2 the rows take points 0 to 5 and column i starts at 6 + 2 * i.
    for (int i = 0; i < nx; i++)
        for (int j = 0; j < ny; j++) *out++ = mesh_points[size_t(j) * size_t(nx) + size_t(i)];
}

void draw_mesh_lines(int nx, int ny)
{
    if (!display || !magnify_drawable || !magnify_gc || !mesh_lines) return;
    if (size_t(nx) * size_t(ny) * 2 > mesh_line_capacity) return;
    // Thin solid lines; the GC's dashes serve the rubber bands and come back after.
    XGCValues saved;
    // Only these three settings are saved; the cap and join styles are put back as constants
    // below.
    XGetGCValues(display, magnify_gc, GCLineWidth | GCLineStyle | GCFillStyle, &saved);
    XSetLineAttributes(display, magnify_gc, 0, LineSolid, CapButt, JoinMiter);
    XSetFillStyle(display, magnify_gc, FillSolid);
    const unsigned long ground = invert_colors ? background_pixel : foreground_pixel;
    const unsigned long ink = invert_colors ? foreground_pixel : background_pixel;
    XSetForeground(display, magnify_gc, ground);
    XFillRectangle(display, magnify_drawable, magnify_gc, 0, 0, unsigned(std::max(1, magnify_width)),
                   unsigned(std::max(1, magnify_height)));
    XSetForeground(display, magnify_gc, ink);
    const XPoint *rows = mesh_lines;
    const XPoint *columns = mesh_lines + size_t(nx) * size_t(ny);
    // A polyline needs two points, so a single column has no row lines, and a single row no column
    // lines.
    if (nx > 1)
        for (int j = 0; j < ny; j++)
            XDrawLines(display, magnify_drawable, magnify_gc, const_cast<XPoint *>(rows + size_t(j) * size_t(nx)),
                       nx, CoordModeOrigin);
    if (ny > 1)
        for (int i = 0; i < nx; i++)
            XDrawLines(display, magnify_drawable, magnify_gc,
                       const_cast<XPoint *>(columns + size_t(i) * size_t(ny)), ny, CoordModeOrigin);
    XSetLineAttributes(display, magnify_gc, unsigned(saved.line_width), saved.line_style, CapProjecting,
                       JoinMiter);
    XSetFillStyle(display, magnify_gc, saved.fill_style);
    XSetForeground(display, magnify_gc, foreground_pixel);
    if (magnify_xwindow) XClearWindow(display, magnify_xwindow);
}

namespace {

// Chooses the path for the present region. The wire mesh ignores rebuild, as it projects every
// point again each time. A failed step ends the drawing before the steps that need its buffer.
void draw_view(int rebuild)
{
    const int nx = mag_region_width, ny = mag_region_height;
    if (nx <= 0 || ny <= 0 || !mag_region_data) return;
    if (use_gl) {
        draw_gl_surface(mag_region_data, nx, ny, magnify_width, magnify_height, rebuild);
        return;
    }
    if (project_mesh(mag_region_data, nx, ny, magnify_width, magnify_height) != 1) return;
    if (alloc_mesh_lines(nx * ny) != 1) return;
    fill_mesh_lines(nx, ny);
    draw_mesh_lines(nx, ny);
}

}  // namespace

void draw_3d_view() { draw_view(1); }

// With OpenGL this replays the stored list unless the window size or the region has changed.
void redraw_mesh() { draw_view(0); }
