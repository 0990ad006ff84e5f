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

// Where the Load window's Slab and Slabs fields keep a text of their own
// that is not the ask: a stack of one frame read as that frame whatever the
// fields asked, a slab arrow at its end (the thickness set, the field as it
// was). The fields otherwise show the frames asked after every load; the
// next ask of the value (a command that writes the field, the load action
// that reads it) ends the difference.
struct fields_keeping_text {
    bool slab = false;
    bool thickness = false;
};
inline fields_keeping_text fields_keep_text;

// Asks for a first frame or a thickness; the other value of the ask is the
// one on screen unless it was asked for too.
inline void ask_slab(int slab)
{
    open_frame_request().slab = slab;
    fields_keep_text.slab = false;
}
inline void ask_slab_thickness(int thickness)
{
    open_frame_request().thickness = thickness;
    fields_keep_text.thickness = false;
}
// A thickness asked while the Slabs field keeps its text.
inline void ask_slab_thickness_unshown(int thickness)
{
    ask_slab_thickness(thickness);
    fields_keep_text.thickness = true;
}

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

// The frames the last read into the image on screen counted in its file,
// whether its frames were shown or refused (0 before any read): what
// "set_slabs" and the Slabs up arrow lower a thickness to. After a refused
// read the Load window names the refused file, which the next load reads
// again; the image on screen keeps its own count (current_image.h).
inline int last_read_frame_count = 0;

// A stack of one frame is read as that frame whatever was asked, without a
// word: the frames the next read takes (current_slab, slab_thickness) are
// its one, and the Slab and Slabs fields keep what they asked, which the
// next load action reads again.
inline void read_the_only_frame()
{
    if (current_slab != 0) fields_keep_text.slab = true;
    if (slab_thickness != 1) fields_keep_text.thickness = true;
    current_slab = 0;
    slab_thickness = 1;
}
