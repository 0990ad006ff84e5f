// The Magnify window's 3-D view: its OpenGL context and its orientation.
#pragma once

// Makes the OpenGL context of the 3-D view (with -gl), once at start-up.
void init_gl();
// Puts the 3-D view back to its start orientation.
void reset_3d_orientation();
