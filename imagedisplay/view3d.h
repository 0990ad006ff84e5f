// The Magnify window's 3-D view of its region: an OpenGL surface of
// flat-topped cells with walls (or coloured lines with gl_lines) under -gl,
// otherwise a wire mesh drawn with Xlib under a fixed orthographic
// orientation; both turned with an arcball. The region is the Magnify
// window's (mag_region_data, imagedisplay/magnify.h).
#pragma once

#include <cstdint>

#include "common/histogram.h"

// The rotation: a virtual trackball. Vectors and quaternions are x, y, z, w.
struct arcball {
    double center[4];
    double radius;
    double q_now[4], q_down[4], q_drag[4];
    double v_now[4], v_down[4], v_from[4], v_to[4];
    double arc_from[4], arc_to[4];  // ends of the rotation's arc (not drawn)
    double m_now[16], m_down[16];   // 4 x 4 rotation matrices, OpenGL's storage order
    int dragging;
};

// Orientation state, written by the Magnify window's pointer handlers and
// keys, read by the views.
extern arcball view_rotation;
extern double view_quaternion[4];            // the stored orientation
extern double view_matrix[9];                // upper-left 3 x 3 of the rotation, row by row
extern double view_zoom, view_height_scale;  // pointer drags, window pixels
extern int view_shift_x, view_shift_y;       // pan, window pixels
// Histogram of the region (hist_offset, hist_factor mapping), also the keys'
// work histogram.
extern int32_t mesh_histogram[HIST_BINS];

// Makes the OpenGL context of the 3-D view (with -gl), once at start-up; no
// GLX turns -gl off for the run.
void init_gl();
// Lets go of the OpenGL context before its display connection is closed: a
// context still current would later be flushed through the closed connection
// (onto whatever connection took its socket). The next init_gl starts afresh.
void close_gl();
// Puts the 3-D view back to its start orientation.
void reset_3d_orientation();
// The 3-D view of the present region: the OpenGL surface (rebuilt) with -gl,
// else the wire mesh.
void draw_3d_view();
// The view again after a drag, pan, zoom or resize (the surface not rebuilt).
void redraw_mesh();

// The OpenGL surface of width x height values in a window_w x window_h window;
// rebuild 1 compiles its display list again.
void draw_gl_surface(const int32_t *values, int width, int height, int window_w, int window_h, int rebuild);
void build_mesh(const int32_t *values, int nx, int ny);

// The wire mesh: projects the grid into window points (1, or -1 when the
// point buffer cannot grow), sizes, fills and draws the polylines.
int project_mesh(const int32_t *values, int nx, int ny, int window_w, int window_h);
int alloc_mesh_lines(int count);
void fill_mesh_lines(int nx, int ny);
void draw_mesh_lines(int nx, int ny);
// The projected grid point of column i, row j (after project_mesh).
void mesh_point(int nx, int i, int j, int *x, int *y);

// The base level a surface rises from: the value of the most populated bin of
// the region's histogram among bins first .. end - 1 other than the bin of the
// value 0, or the fallback when that bin holds fewer than min_count pixels.
int histogram_base_level(const int32_t *hist, int first, int end, int zero_bin, int min_count, int fallback);
// End of the bins searched for the base level: the bin of the overload value
// (0: none searched), at most 65536.
int base_search_end();
// Height factor of the wire mesh for a window height and the whole image's
// extreme magnitude.
double mesh_height_factor(double height_scale, double zoom, int window_h, double max_magnitude);

// Arcball operations. The caller stores the pointer point (x, y) in v_now
// (arcball_set_point) before each call.
void arcball_set_point(arcball *ball, double x, double y);
void arcball_begin_drag(arcball *ball);
void arcball_end_drag(arcball *ball);
void arcball_update(arcball *ball);
void arcball_get_matrix(const arcball *ball, double m[16]);
void quat_multiply(const double l[4], const double r[4], double out[4]);
void quat_conjugate(const double q[4], double out[4]);
void quat_to_matrix(const double q[4], double m[16]);
void mouse_on_sphere(const double v[4], const double center[4], double radius, double out[4]);
void quat_from_ball_points(const double from[4], const double to[4], double out[4]);
void quat_to_ball_points(const double q[4], double from[4], double to[4]);
