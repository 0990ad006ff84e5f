// The steps of a CBF read through CBFlib, shared by the reader's files
// (cbf.cpp: the viewer's side; cbf_isolated.cpp: the reading process's side;
// cbf_categories.cpp: the geometry from the CIF categories and the comment
// lines; cbf_elements.cpp: the array's elements and their values). Not for
// use outside the CBF reader.
#pragma once

#include "imagefiles/cbf.h"
#include "imagefiles/child_read.h"

#include <cbf.h>

#include <cstddef>
#include <cstdint>

// ---- CBFlib's codes and the categories (cbf_categories.cpp) -----------------------------

// Reports a CBFlib code when it is not 0; returns it.
int cbflib_check(int code);

// The value of column `col` in the current row, or null.
const char *column_text(cbf_handle h, const char *col);

// PILATUS and SLS files keep their geometry in "#" comment lines; others in
// the CIF categories.
void cbf_geometry(cbf_handle h, const char *text, cbf_header_values *v);

// ---- The array's elements (cbf_elements.cpp) ---------------------------------------------

struct cbf_array_parameters {
    unsigned int compression = 0;
    int id = 0, elsigned = 0, elunsigned = 0, minelem = 0, maxelem = 0, realarray = 0;
    size_t elsize = 0, nelem = 0, dimfast = 0, dimmid = 0, dimslow = 0, padding = 0;
    const char *byteorder = nullptr;
};

// Room for what CBFlib may write for the array, from room_for; null when
// there is none (reported).
void *cbf_work_buffer(const cbf_array_parameters &p, size_t n, uint64_t source_bytes, void *(*room_for)(size_t));

// The array's first n elements into work, at the size CBFlib is asked for. 1, or -1.
int fetch_cbf_array(cbf_handle h, const cbf_array_parameters &p, void *work, size_t n);

// The values of the image, converted in place within the work buffer, with
// -iscale and -offset.
void convert_cbf_values(const cbf_array_parameters &p, void *work, size_t n);

// ---- Between the two processes (cbf_isolated.cpp, cbf.cpp) -------------------------------

// What the reading process hands back ahead of the pixels.
struct cbf_child_result {
    int err = -1;
    int pilatus12m = 0;
    int pixels_by_viewer = 0;      // the pixels are the viewer's own decode
    char checked_digest[32] = {};  // of the bytes the viewer may decode them from
    cbf_header_values values;
    uint64_t pixels = 0;
};
static_assert(sizeof(cbf_child_result) <= ISOLATED_RESULT_SIZE, "the result fits its area");

// How long the viewer waits for the reading process.
constexpr int CBF_CHILD_TIMEOUT_MS = 60000;
