// The frames asked of the next read of the image on screen.
//
// The Load window's load action (its Slab and Slabs fields), its slab arrows,
// the remote "slab", "slabs", "set_slab" and "set_slabs" and the steps
// through a stack's frames ask for frames here, never in the image record.
// The next read into the image on screen takes the ask: the frames become
// the record's current_slab and slab_thickness (common/current_image.h) only
// when that read succeeds. A frame, a thickness or a range the reader
// refuses leaves the frames on screen as they are and the ask as it was
// asked (with what the read lowered), so that the next command completes
// the ask: "slab 3" refused for its thickness, then "slabs 1", reads frame 3.
// Without an ask a read reads the frames on screen (so autoload keeps a
// frame chosen with "slab" for the files that follow).
#pragma once

#include "common/current_image.h"

struct frame_request {
    bool pending = false;
    int slab = 0;       // 0-based first frame
    int thickness = 1;  // frames combined
};
inline frame_request requested_frames;

// An ask begins from the frames on screen.
inline frame_request &open_frame_request()
{
    if (!requested_frames.pending) requested_frames = frame_request{true, current_slab, slab_thickness};
    return requested_frames;
}

// Asks for a first frame or a thickness; the other value of the ask is the
// one on screen unless it was asked for too.
inline void ask_slab(int slab) { open_frame_request().slab = slab; }
inline void ask_slab_thickness(int thickness) { open_frame_request().thickness = thickness; }

// What the next read would read: the ask, else the frames on screen.
inline int asked_slab() { return requested_frames.pending ? requested_frames.slab : current_slab; }
inline int asked_slab_thickness()
{
    return requested_frames.pending ? requested_frames.thickness : slab_thickness;
}

// A read into the image on screen begins: the asked frames go into the
// record for the readers, and the ask is held by the read (a failed read
// puts the record back, with the frames on screen, and asks again). Whether
// there was an ask.
inline bool take_frame_request()
{
    if (!requested_frames.pending) return false;
    current_slab = requested_frames.slab;
    slab_thickness = requested_frames.thickness;
    requested_frames = frame_request();
    return true;
}

// A read that took an ask failed: the frames it was asked for, as the read
// left them (a thickness lowered to the file's frames stays lowered), are
// asked again.
inline void ask_again(int slab, int thickness)
{
    requested_frames = frame_request{true, slab < 0 ? 0 : slab, thickness < 1 ? 1 : thickness};
}

// The ask is forgotten unread (a load that read nothing).
inline void drop_frame_request() { requested_frames = frame_request(); }
