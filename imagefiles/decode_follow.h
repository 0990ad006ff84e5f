// Work that follows a decode on the other cores. A reader that decodes a
// frame's values in order on one thread says where it decodes them and how
// far it has got; what the display will make of that frame (its statistics
// and histogram, its box mean at the shown size) is then made meanwhile, on
// the values already final, instead of in passes after the read.
//
// The followers only read the values below the decoder's mark and write
// buffers of their own. What they made is staged for the display of this read
// (as for a frame read ahead) only when the decode ended well; the display
// takes it only for these very pixels, unchanged, at the same settings.
#pragma once

#include <cstddef>
#include <cstdint>

struct decode_followers {
    // Main thread, inside a read, before the decode: the width x height
    // values at `values` are about to be decoded in order. False when nothing
    // follows this decode (nothing wanted, a single core).
    bool (*begin)(const int32_t *values, int width, int height) = nullptr;
    // The decoding thread: the first `done` values are final.
    void (*advance)(size_t done) = nullptr;
    // Main thread: the decode ended (decoded: every value is final). Returns
    // once no follower runs; stages what they made when decoded.
    void (*finish)(bool decoded) = nullptr;
};
// Set once by the program (the displaying layer's functions); null members:
// nothing follows a decode.
extern decode_followers follow_decode;

// A decode followed from its start to its end (unless begin declined): the
// end is reported on every way out, as failed unless done() was called.
class followed_decode {
public:
    followed_decode(const int32_t *values, int width, int height)
    {
        on_ = follow_decode.begin && follow_decode.advance && follow_decode.finish &&
              follow_decode.begin(values, width, height);
    }
    ~followed_decode()
    {
        if (on_) follow_decode.finish(decoded_);
    }
    followed_decode(const followed_decode &) = delete;
    followed_decode &operator=(const followed_decode &) = delete;
    bool on() const { return on_; }
    void advance(size_t done) const
    {
        if (on_) follow_decode.advance(done);
    }
    // Every value was decoded: the followers' work may be staged.
    void done()
    {
        decoded_ = true;
        if (on_) follow_decode.finish(true);
        on_ = false;
    }

private:
    bool on_ = false;
    bool decoded_ = false;
};
