// The one chunk decoder: see hdf5_chunks.h.
#include "imagefiles/hdf5/hdf5_chunks.h"

#include "imagefiles/chunk_codecs.h"
#include "imagefiles/hdf5/hdf5_links.h"
#include "imagefiles/hdf5/hdf5_reader.h"
#include "imagefiles/hdf5/hdf5_refusals.h"
#include "imagefiles/hdf5/hdf5_route.h"
#include "imagefiles/hdf5/hdf5_virtual.h"

#include <H5PLextern.h>
#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {
hdf5_process hdf5_process_now = hdf5_process::viewer;
}

hdf5_process hdf5_this_process() { return hdf5_process_now; }

void hdf5_become_reading_process() { hdf5_process_now = hdf5_process::reading_process; }

namespace {

bool chunk_is_partial(const chunk_layout &l, const hsize_t *offset)
{
    for (int i = 0; i < l.rank; i++)
        if (offset[i] + l.chunk[i] > l.dims[i]) return true;
    return false;
}

bool step_skipped(uint32_t mask, int k) { return k < 32 && (mask & (1u << k)); }

// What undoing step k gives: what step k was given when the chunk was
// written. Exactly the chunk (with the checksums of the Fletcher-32 steps
// before it still on) when only shuffle and Fletcher-32 ran before it;
// after a compressing step only a bound is known.
struct step_room {
    bool exact = true;
    size_t size = 0;
};

step_room step_output_room(const chunk_layout &l, uint32_t mask, int k)
{
    step_room r;
    r.size = l.chunk_bytes;
    for (int j = 0; j < k; j++) {
        if (step_skipped(mask, j)) continue;
        if (l.step[j].id == H5Z_FILTER_FLETCHER32)
            r.size += 4;
        else if (l.step[j].id != H5Z_FILTER_SHUFFLE)
            r.exact = false;
    }
    if (!r.exact) r.size = 2 * l.chunk_bytes + 65536 + 4 * size_t(k);
    return r;
}

// Fletcher's checksum over 16-bit big-endian words, as HDF5 computes it.
uint32_t fletcher32_of(const unsigned char *p, size_t len)
{
    uint32_t sum1 = 0, sum2 = 0;
    size_t words = len / 2;
    while (words) {
        size_t run = words > 360 ? 360 : words;
        words -= run;
        do {
            sum1 += (uint32_t(p[0]) << 8) | p[1];
            p += 2;
            sum2 += sum1;
        } while (--run);
        sum1 = (sum1 & 0xffff) + (sum1 >> 16);
        sum2 = (sum2 & 0xffff) + (sum2 >> 16);
    }
    if (len & 1) {
        sum1 += uint32_t(*p) << 8;
        sum2 += sum1;
        sum1 = (sum1 & 0xffff) + (sum1 >> 16);
        sum2 = (sum2 & 0xffff) + (sum2 >> 16);
    }
    sum1 = (sum1 & 0xffff) + (sum1 >> 16);
    sum2 = (sum2 & 0xffff) + (sum2 >> 16);
    return (sum2 << 16) | sum1;
}

// The checksum at the end of in[len]: stored little-endian, or (files of
// HDF5 1.6.2 to 1.6.4) with the bytes of each half swapped.
bool fletcher32_holds(const unsigned char *in, size_t len)
{
    if (len < 4) return false;
    const unsigned char *s = in + len - 4;
    const uint32_t stored = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
    const uint32_t sum = fletcher32_of(in, len - 4);
    const uint32_t swapped = ((sum & 0x00ff00ffu) << 8) | ((sum >> 8) & 0x00ff00ffu);
    return stored == sum || stored == swapped;
}

// One filter step this viewer decodes, undone from in[len] into dest[want]
// (at most want when the length is only bounded): the bytes handed on, or
// -1. Fletcher-32 hands on its input less the checksum, in place (dest
// unused).
int64_t undo_native_step(const chunk_layout &l, const chunk_filter_step &f, const unsigned char *in, size_t len,
                         unsigned char *dest, size_t want)
{
    switch (f.id) {
    case H5Z_FILTER_DEFLATE: return deflate_chunk_decode(in, len, dest, want);
    case H5Z_FILTER_SHUFFLE: {
        if (len > want) return -1;
        const size_t elem = f.ncd >= 1 && f.cd[0] ? f.cd[0] : l.elem_size;
        byte_unshuffle(in, dest, len, elem);
        return int64_t(len);
    }
    case H5Z_FILTER_FLETCHER32:
        if (len < 4 || len - 4 > want || !fletcher32_holds(in, len)) return -1;
        return int64_t(len - 4);
    case H5Z_FILTER_LZ4_ID: return lz4_chunk_decode(in, len, dest, want);
    case H5Z_FILTER_BITSHUFFLE_ID:
        if (f.ncd < 3 || f.cd[2] == 0) return -1;
        return bitshuffle_chunk_decode(in, len, f.cd[2], f.ncd > 4 ? f.cd[4] : BSHUF_COMPRESS_NONE,
                                       f.ncd > 3 ? f.cd[3] : 0, dest, want);
    case H5Z_FILTER_LZF_ID: return lzf_chunk_decode(in, len, dest, want);
    case H5Z_FILTER_BLOSC_ID: return blosc_chunk_decode(in, len, dest, want);
    default: return -1;
    }
}

// ---- The step table ------------------------------------------------------------

// How a filter step is decoded.
enum class step_decoder {
    native,          // by this viewer's own decoder (undo_native_step)
    by_header,       // Blosc: by the compressor its chunk's header names, here or, for one only Blosc's library
                     // decodes, by the plugin in the reading process (undo_blosc_elsewhere)
    by_compression,  // bitshuffle: by this viewer's own decoder for the compression inside that it knows
                     // (bitshuffle_decoded_in), any other by the plugin in the reading process
    function,        // by libhdf5's function for it (foreign_step_function), in the reading process only
};

// What a step hands on, as told without running it: the check ahead of
// libhdf5's own decoding takes a step libhdf5 runs itself, and any step after
// one whose output was not seen, by this rule.
enum class step_length {
    by_decoding,    // only decoding it tells
    same,           // its input's length (shuffle)
    less_checksum,  // its input less the 4-byte checksum (Fletcher-32)
    nbit,           // its parameters' elements x size; its input as long as they say (N-bit)
    scaleoffset,    // its parameters' elements x size; its input as long as its header says (scale-offset)
    szip,           // the length leading its input (SZIP)
};

// One kind of step: how it is decoded and how it is checked.
struct step_kind {
    H5Z_filter_t id;
    step_decoder decoder;
    step_length length;
    const char *library_class;  // function: the filter class libhdf5 exports for it
};

constexpr step_kind STEP_KINDS[] = {
    {H5Z_FILTER_DEFLATE, step_decoder::native, step_length::by_decoding, nullptr},
    {H5Z_FILTER_SHUFFLE, step_decoder::native, step_length::same, nullptr},
    {H5Z_FILTER_FLETCHER32, step_decoder::native, step_length::less_checksum, nullptr},
    {H5Z_FILTER_LZ4_ID, step_decoder::native, step_length::by_decoding, nullptr},
    {H5Z_FILTER_BITSHUFFLE_ID, step_decoder::by_compression, step_length::by_decoding, nullptr},
    {H5Z_FILTER_LZF_ID, step_decoder::native, step_length::by_decoding, nullptr},
    {H5Z_FILTER_BLOSC_ID, step_decoder::by_header, step_length::by_decoding, nullptr},
    {H5Z_FILTER_NBIT, step_decoder::function, step_length::nbit, "H5Z_NBIT"},
    {H5Z_FILTER_SCALEOFFSET, step_decoder::function, step_length::scaleoffset, "H5Z_SCALEOFFSET"},
    {H5Z_FILTER_SZIP, step_decoder::function, step_length::szip, "H5Z_SZIP"},
};
// Any other filter is a plugin's (or one of the library's that no function
// here decodes): only its function decodes it, only its run tells its length.
constexpr step_kind PLUGIN_STEP = {H5Z_FILTER_NONE, step_decoder::function, step_length::by_decoding, nullptr};

const step_kind &step_kind_of(H5Z_filter_t id)
{
    for (const step_kind &k : STEP_KINDS)
        if (k.id == id) return k;
    return PLUGIN_STEP;
}

// The compression inside a bitshuffle step (its fifth parameter).
unsigned bitshuffle_compression(const chunk_filter_step &f) { return f.ncd > 4 ? f.cd[4] : BSHUF_COMPRESS_NONE; }

// Whether the process's own decoder takes a bitshuffle step: none and LZ4
// inside in either process; Zstandard (libzstd) in the reading process
// only, which alone lets a decoder from outside this viewer meet a file's
// bytes. Any other compression is the plugin's, in the reading process.
bool bitshuffle_decoded_in(hdf5_process process, const chunk_filter_step &f)
{
    const unsigned c = bitshuffle_compression(f);
    return c == BSHUF_COMPRESS_NONE || c == BSHUF_COMPRESS_LZ4 ||
           (c == BSHUF_COMPRESS_ZSTD && process == hdf5_process::reading_process);
}

// ---- Steps libhdf5 decodes in the reading process -----------------------------

// The filter class of a plugin in HDF5's plugin path, found the way HDF5
// finds it (every library of each folder asked for its filter), or null.
const H5Z_class2_t *plugin_filter_class(H5Z_filter_t id)
{
    static std::map<H5Z_filter_t, const H5Z_class2_t *> found;
    auto it = found.find(id);
    if (it != found.end()) return it->second;
    const H5Z_class2_t *cls = nullptr;
    unsigned folders = 0;
    if (H5PLsize(&folders) < 0) folders = 0;
    for (unsigned i = 0; i < folders && !cls; i++) {
        char folder[4096];
        if (H5PLget(i, folder, sizeof folder) <= 0) continue;
        DIR *d = opendir(folder);
        if (!d) continue;
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() < 4 || name.compare(name.size() - 3, 3, ".so") != 0) continue;
            void *lib = dlopen((std::string(folder) + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!lib) continue;
            auto type_of = reinterpret_cast<H5PL_type_t (*)()>(dlsym(lib, "H5PLget_plugin_type"));
            auto info_of = reinterpret_cast<const void *(*)()>(dlsym(lib, "H5PLget_plugin_info"));
            const H5Z_class2_t *c = type_of && info_of && type_of() == H5PL_TYPE_FILTER
                                        ? static_cast<const H5Z_class2_t *>(info_of())
                                        : nullptr;
            if (c && c->version == H5Z_CLASS_T_VERS && c->id == id && c->filter) {
                cls = c;  // the library stays loaded
                break;
            }
            dlclose(lib);
        }
        closedir(d);
    }
    found[id] = cls;
    return cls;
}

// A length handed on fits its room: exactly, or within the bound.
bool fits_room(uint64_t got, const step_room &room) { return room.exact ? got == room.size : got <= room.size; }

// The decode function libhdf5 runs for a step that is not ours: a plugin's
// (found as HDF5 finds it) or one of the library's own N-bit, scale-offset
// and SZIP classes, which it exports; null when this process has none. Only
// ever asked in the reading process: no plugin is loaded into the viewer.
H5Z_func_t foreign_step_function(H5Z_filter_t id)
{
    const char *builtin = step_kind_of(id).library_class;
    if (builtin) {
        const auto *c = static_cast<const H5Z_class2_t *>(dlsym(RTLD_DEFAULT, builtin));
        const bool usable =
            c && c->version == H5Z_CLASS_T_VERS && c->id == id && c->filter && H5Zfilter_avail(id) > 0;
        return usable ? c->filter : nullptr;
    }
    if (id < 256) return nullptr;  // the library's own, none decoded but those above
    const H5Z_class2_t *cls = plugin_filter_class(id);
    return cls ? cls->filter : nullptr;
}

// A filter function run backwards on in[len]: its output must fit the room,
// and is copied into dest (*out_len bytes).
bool function_step_holds(H5Z_func_t fn, const chunk_filter_step &f, const unsigned char *in, size_t len,
                         unsigned char *dest, const step_room &room, size_t *out_len)
{
    if (!fn) return false;
    void *buf = H5allocate_memory(len ? len : 1, 0);
    if (!buf) return false;
    memcpy(buf, in, len);
    size_t buf_size = len ? len : 1;
    const size_t got = fn(H5Z_FLAG_REVERSE, f.ncd, f.cd, len, &buf_size, &buf);
    const bool whole = got > 0 && fits_room(got, room) && buf_size >= got;
    if (whole) memcpy(dest, buf, got);
    *out_len = got;
    H5free_memory(buf);
    return whole;
}

// The bytes N-bit's decoder reads for a chunk (its parameters: 1 no
// compression, 2 elements, 3 class, 4 size, 6 precision); 0 when it is not
// one of plain numbers. Its output is elements × size.
uint64_t nbit_input_length(const chunk_filter_step &f, size_t len)
{
    if (f.ncd < 8) return 0;
    const uint64_t out = uint64_t(f.cd[2]) * f.cd[4];
    if (f.cd[1]) return len == out ? len : 0;                             // stored as it is
    if (f.cd[3] != 1 || f.cd[6] == 0 || f.cd[6] > f.cd[4] * 8) return 0;  // atomic only
    return (uint64_t(f.cd[2]) * f.cd[6] + 7) / 8;
}

// The bytes scale-offset's decoder reads (a 21-byte header whose first four
// bytes give the bits per value, then the packed values); 0 when the
// header is impossible. Parameters: 2 elements, 4 size.
uint64_t scaleoffset_input_length(const chunk_filter_step &f, const unsigned char *in, size_t len)
{
    if (f.ncd < 5 || len < 21) return 0;
    const uint64_t bits = uint64_t(in[0]) | uint64_t(in[1]) << 8 | uint64_t(in[2]) << 16 | uint64_t(in[3]) << 24;
    const uint64_t full = uint64_t(f.cd[4]) * 8;
    if (bits > full) return 0;
    if (bits == full) return 21 + uint64_t(f.cd[2]) * f.cd[4];
    return 21 + (uint64_t(f.cd[2]) * bits + 7) / 8;
}

uint32_t le32(const unsigned char *in)
{
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

// The length step f (of kind k) hands on by its kind's rule, into *out:
// false when the rule needs bytes not known (in null), the input cannot hold
// what its decoder reads, or the length does not fit the room.
bool step_length_holds(const step_kind &k, const chunk_filter_step &f, const unsigned char *in, size_t len,
                       const step_room &room, size_t *out)
{
    uint64_t need = 0;
    switch (k.length) {
    case step_length::by_decoding: return false;
    case step_length::same: *out = len; return fits_room(len, room);
    case step_length::less_checksum:
        if (len < 4) return false;
        *out = len - 4;
        return fits_room(len - 4, room);
    case step_length::nbit: need = nbit_input_length(f, len); break;
    case step_length::scaleoffset:
        if (!in) return false;
        need = scaleoffset_input_length(f, in, len);
        break;
    case step_length::szip:
        // The decoded length leads the chunk, little-endian.
        if (!in || len < 4) return false;
        *out = le32(in);
        return fits_room(*out, room);
    }
    *out = size_t(uint64_t(f.cd[2]) * f.cd[4]);
    return need != 0 && len >= need && fits_room(*out, room);
}

void fill_chunk(const chunk_layout &l, unsigned char *out)
{
    if (l.elem_size == 0 || l.elem_size > sizeof l.fill) {
        memset(out, 0, l.chunk_bytes);
        return;
    }
    for (size_t i = 0; i < l.chunk_elems; i++) memcpy(out + i * l.elem_size, l.fill, l.elem_size);
}

// "filter 32001 (blosc) is not available"; for bitshuffle, which vesk
// decodes itself with some compressions inside, the compression it lacks:
// "filter 32008 (bitshuffle) with compression 7 inside is not available".
std::string step_missing_text(const chunk_filter_step &f)
{
    std::string text = "filter " + std::to_string(int(f.id)) + " (" + (f.name[0] ? f.name : "unnamed") + ")";
    if (step_kind_of(f.id).decoder == step_decoder::by_compression)
        text += " with compression " + std::to_string(bitshuffle_compression(f)) + " inside";
    return text + " is not available";
}

const char *const NOT_WHOLE = "does not hold what its filters decode to a whole chunk";

// A step whose filter this process lacks: -2, *what naming the filter.
int refuse_unavailable(const chunk_filter_step &f, const char **what)
{
    static thread_local std::string missing;
    missing = step_missing_text(f);
    *what = missing.c_str();
    return -2;
}

// A Blosc chunk whose header names a compressor only Blosc's library
// decodes: in the reading process the plugin decodes it; in the viewer the
// read goes there (CHUNK_DECODED_ELSEWHERE), no plugin being loaded here.
int undo_blosc_elsewhere(const chunk_layout &l, const chunk_filter_step &f, const unsigned char *in, size_t len,
                         unsigned char *dest, const step_room &room, size_t *got, const char **what)
{
    if (l.process == hdf5_process::viewer) {
        *what = "is decoded only in the reading process";
        return CHUNK_DECODED_ELSEWHERE;
    }
    const H5Z_func_t fn = foreign_step_function(f.id);
    if (!fn) return refuse_unavailable(f, what);
    if (!function_step_holds(fn, f, in, len, dest, room, got)) {
        *what = NOT_WHOLE;
        return -1;
    }
    return 1;
}

// One step's bytes: in[len] (null: not known, a step before was only
// checked) undone into dest, of room; next the bytes handed on (null: not
// known), got their length.
struct step_pass {
    const unsigned char *in = nullptr;
    size_t len = 0;
    unsigned char *dest = nullptr;
    step_room room;
    const unsigned char *next = nullptr;
    size_t got = 0;
};

// A step libhdf5's function decodes, run on its bytes once its kind's rule
// (if it has one) holds.
int run_function_step(const step_kind &k, const chunk_filter_step &f, step_pass &p, const char **what)
{
    size_t due = 0;
    if (k.length != step_length::by_decoding && !step_length_holds(k, f, p.in, p.len, p.room, &due)) {
        *what = NOT_WHOLE;
        return -1;
    }
    const H5Z_func_t fn = foreign_step_function(f.id);
    if (!fn) return refuse_unavailable(f, what);
    if (!function_step_holds(fn, f, p.in, p.len, p.dest, p.room, &p.got)) {
        *what = NOT_WHOLE;
        return -1;
    }
    p.next = p.dest;
    return 1;
}

// The decode pass's step, on bytes known: by its kind's decoder. 1; -1, -2
// or CHUNK_DECODED_ELSEWHERE with *what saying why.
int decode_step(const chunk_layout &l, const step_kind &k, const chunk_filter_step &f, step_pass &p,
                const char **what)
{
    if (k.decoder == step_decoder::function) return run_function_step(k, f, p, what);
    if (k.decoder == step_decoder::by_compression && !bitshuffle_decoded_in(l.process, f)) {
        // No plugin is loaded into the viewer: the read goes to the reading
        // process, whose decoder or plugin takes the chunk.
        if (l.process == hdf5_process::viewer) {
            *what = "is decoded only in the reading process";
            return CHUNK_DECODED_ELSEWHERE;
        }
        return run_function_step(k, f, p, what);
    }
    const int64_t n = undo_native_step(l, f, p.in, p.len, p.dest, p.room.size);
    if (n == BLOSC_DECODED_ELSEWHERE && k.decoder == step_decoder::by_header) {
        p.next = p.dest;
        return undo_blosc_elsewhere(l, f, p.in, p.len, p.dest, p.room, &p.got, what);
    }
    if (n < 0 || !fits_room(uint64_t(n), p.room)) {
        *what = f.id == H5Z_FILTER_FLETCHER32 ? "fails its Fletcher-32 checksum" : "does not decode whole";
        return -1;
    }
    p.got = size_t(n);
    // Fletcher-32 hands on its input less the checksum, in place.
    p.next = f.id == H5Z_FILTER_FLETCHER32 ? p.in : p.dest;
    return 1;
}

// The check pass's step, ahead of libhdf5's own decoding: a step libhdf5
// runs whose kind has a rule for its length, and any step after one whose
// output was not seen, is checked by the rule, its output not known from
// then on; any other is decoded as the decode pass does (a plugin's run,
// only its run telling its length).
int check_step(const chunk_layout &l, const step_kind &k, const chunk_filter_step &f, step_pass &p,
               const char **what)
{
    const bool by_rule = k.decoder == step_decoder::function && k.length != step_length::by_decoding;
    if (p.in && !by_rule) return decode_step(l, k, f, p, what);
    if (!step_length_holds(k, f, p.in, p.len, p.room, &p.got)) {
        *what = NOT_WHOLE;
        return -1;
    }
    p.next = nullptr;
    return 1;
}

// What a pass over a chunk's steps is for: the chunk decoded into out, or
// (before libhdf5 decodes the chunks itself) its steps checked, out not
// holding the chunk after.
enum class chunk_pass { decode, check };

// The filter steps the mask did not skip, taken in the pipeline's reverse
// order from in[len] by the pass's step (decode_step, check_step). 1; -1
// (damaged), -2 (a filter not available) or CHUNK_DECODED_ELSEWHERE with
// *what saying why.
int undo_steps(const chunk_layout &l, uint32_t mask, const unsigned char *in, size_t len, chunk_scratch &s,
               unsigned char *out, chunk_pass pass, const char **what)
{
    const auto take_step = pass == chunk_pass::decode ? decode_step : check_step;
    int pending = 0;
    for (int k = 0; k < l.filters; k++)
        if (!step_skipped(mask, k)) pending++;
    const unsigned char *cur = in;
    int which = 0;
    for (int k = l.filters - 1; k >= 0; k--) {
        if (step_skipped(mask, k)) continue;
        const chunk_filter_step &f = l.step[k];
        step_pass p;
        p.in = cur;
        p.len = len;
        p.room = step_output_room(l, mask, k);
        pending--;
        // The decode pass's last step writes the chunk's place itself, except
        // deflate, which may fail after writing part of it.
        p.dest = out;
        if (pending > 0 || f.id == H5Z_FILTER_DEFLATE || f.id == H5Z_FILTER_FLETCHER32 ||
            pass == chunk_pass::check) {
            if (!s.step[which].reserve_with_room(p.room.size ? p.room.size : 1)) {
                *what = "does not fit in memory";
                return -1;
            }
            p.dest = s.step[which].data();
        }
        const int r = take_step(l, step_kind_of(f.id), f, p, what);
        if (r != 1) return r;
        cur = p.next;
        if (cur == s.step[which].data()) which ^= 1;
        len = p.got;
    }
    if (len != l.chunk_bytes) {
        *what = "is not a whole chunk";
        return -1;
    }
    if (pass == chunk_pass::decode && cur != out) memcpy(out, cur, len);
    return 1;
}

}  // namespace

bool step_decoded_here(const chunk_filter_step &f)
{
    switch (step_kind_of(f.id).decoder) {
    case step_decoder::native: return true;
    case step_decoder::by_header: return blosc_decoded_here(f.cd, f.ncd);
    case step_decoder::by_compression: return bitshuffle_decoded_in(hdf5_process::viewer, f);
    case step_decoder::function: return false;
    }
    return false;
}

namespace {

// The chunk shape and pipeline of a chunked data set; where it is read.
bool read_chunk_pipeline(hid_t dcpl, hid_t type, chunk_layout *l)
{
    if (H5Pget_chunk(dcpl, H5S_MAX_RANK, l->chunk) != l->rank || l->rank < 1) return false;
    uint64_t elems = 1;
    for (int i = 0; i < l->rank; i++) {
        if (l->chunk[i] == 0 || elems > MAX_HDF5_CHUNK_BYTES / l->chunk[i]) return false;
        elems *= l->chunk[i];
    }
    if (l->elem_size == 0 || elems > MAX_HDF5_CHUNK_BYTES / l->elem_size) return false;
    l->chunk_elems = size_t(elems);
    l->chunk_bytes = size_t(elems * l->elem_size);
    unsigned opts = 0;
    l->edges_unfiltered = H5Pget_chunk_opts(dcpl, &opts) >= 0 && (opts & H5D_CHUNK_DONT_FILTER_PARTIAL_CHUNKS);
    const int n = H5Pget_nfilters(dcpl);
    if (n < 0 || n > MAX_CHUNK_FILTERS) return false;
    l->filters = n;
    bool native = true, native_parameters = true;
    for (int k = 0; k < n; k++) {
        chunk_filter_step &f = l->step[k];
        unsigned flags = 0, config = 0;
        f.ncd = sizeof f.cd / sizeof f.cd[0];
        f.id = H5Pget_filter2(dcpl, unsigned(k), &flags, &f.ncd, f.cd, sizeof f.name, f.name, &config);
        if (f.id < 0) return false;
        f.name[sizeof f.name - 1] = '\0';
        // More parameters than held here: only libhdf5 can run it.
        if (f.ncd > sizeof f.cd / sizeof f.cd[0]) {
            f.ncd = sizeof f.cd / sizeof f.cd[0];
            native = false;
            native_parameters = false;
        }
        if (!step_decoded_here(f)) native = false;
    }
    if (l->elem_size <= sizeof l->fill && H5Pget_fill_value(dcpl, type, l->fill) < 0)
        memset(l->fill, 0, sizeof l->fill);
    l->variable = H5Tdetect_class(type, H5T_VLEN) > 0 || H5Tis_variable_str(type) > 0 ||
                  (H5Tget_class(type) == H5T_COMPOUND && H5Tdetect_class(type, H5T_STRING) > 0);
    const bool reading_process = l->process == hdf5_process::reading_process;
    if (native && l->same_order && !l->variable)
        l->route = read_route::chunks_here;
    else if (!reading_process || l->variable)
        l->route = reading_process ? read_route::libhdf5 : read_route::elsewhere;
    else {
        // The reading process decodes any pipeline through the same decoder;
        // the bytes come out in the stored type, converted by the caller. A
        // step whose filter it lacks is judged chunk by chunk, as libhdf5
        // judges it: a chunk whose filter mask skips it (an optional filter
        // that was not there when the chunk was written) reads, one that
        // needs it is refused naming the filter.
        l->route = native_parameters ? read_route::chunks_here : read_route::libhdf5;
    }
    return true;
}

}  // namespace

namespace {

// Where libhdf5's own read goes, in each process: storage the viewer does not
// decode is read in the reading process; there libhdf5 reads it.
read_route libhdf5_route(hdf5_process process)
{
    return process == hdf5_process::reading_process ? read_route::libhdf5 : read_route::elsewhere;
}

}  // namespace

bool read_chunk_layout(hid_t ds, hdf5_process process, chunk_layout *l)
{
    *l = chunk_layout();
    l->process = process;
    l->route = libhdf5_route(process);
    quiet_hdf5_errors quiet;
    h5_handle dcpl(H5Dget_create_plist(ds));
    if (!dcpl.valid()) return false;
    const H5D_layout_t layout = H5Pget_layout(dcpl.get());
    const int external = H5Pget_external_count(dcpl.get());
    // The many small values of a listing: plain storage needs nothing more.
    if ((layout == H5D_CONTIGUOUS || layout == H5D_COMPACT) && external == 0) {
        l->route = read_route::plain_here;
        return true;
    }
    {
        const h5_handle space(hdf5_dataset_space(ds));
        l->rank = space.valid() ? H5Sget_simple_extent_dims(space.get(), l->dims, nullptr) : -1;
    }
    const h5_handle type_handle(H5Dget_type(ds));
    const hid_t type = type_handle.get();
    if (l->rank < 0 || type < 0) return false;
    l->elem_size = H5Tget_size(type);
    {
        const h5_handle native(H5Tget_native_type(type, H5T_DIR_ASCEND));
        l->same_order = native.valid() && H5Tequal(type, native.get()) > 0;
    }
    bool ok = true;
    if (external != 0) {
        l->route = libhdf5_route(process);  // raw files named by the file itself
    } else if (layout == H5D_CHUNKED) {
        ok = read_chunk_pipeline(dcpl.get(), type, l);
        if (!ok) {
            // Nothing of a pipeline half read is used: libhdf5 reads it, in
            // the reading process.
            l->route = libhdf5_route(process);
            l->filters = 0;
            l->chunk_bytes = 0;
            l->missing_step = -1;
        }
    } else if (layout == H5D_VIRTUAL && process == hdf5_process::reading_process) {
        l->route = read_route::libhdf5_virtual;
    } else if (layout == H5D_VIRTUAL) {
        read_virtual_pieces(ds, l);
        l->route = l->pieces.empty() ? read_route::virtual_elsewhere : read_route::virtual_runs;
    } else {
        l->route = libhdf5_route(process);  // a layout yet to come
    }
    return ok;
}

std::string missing_filter_text(const chunk_layout &l)
{
    return l.missing_step >= 0 && l.missing_step < l.filters ? step_missing_text(l.step[l.missing_step]) : "";
}

namespace {

// Whether the index holds no address for the chunk at offset: the one sign
// of a chunk never written.
bool chunk_never_written(hid_t ds, const hsize_t *offset)
{
    unsigned info_mask = 0;
    haddr_t addr = 0;
    hsize_t info_size = 0;
    return H5Dget_chunk_info_by_coord(ds, offset, &info_mask, &addr, &info_size) >= 0 && addr == HADDR_UNDEF;
}

// The stored chunk at offset into s.raw: its length, 0 when never written,
// -1 when it cannot be had (what says why). The length comes from the same
// chunk lookup as the bytes H5Dread_chunk writes.
int64_t take_raw_chunk(hid_t ds, const hsize_t *offset, chunk_scratch &s, uint32_t *mask, const char **what)
{
    quiet_hdf5_errors quiet;
    hsize_t stored = 0;
    if (H5Dget_chunk_storage_size(ds, offset, &stored) < 0) {
        // HDF5 1.10 fails this lookup for a chunk never written; the index
        // tells such a chunk by its missing address (its length is not used).
        if (chunk_never_written(ds, offset)) return 0;
        *what = "cannot be looked up";
        return -1;
    }
    if (stored == 0) {
        // Only a chunk without an address was never written: an index entry
        // at an address that says no bytes are stored there is damage.
        if (chunk_never_written(ds, offset)) return 0;
        *what = "has an address but no stored bytes";
        return -1;
    }
    if (stored > MAX_HDF5_CHUNK_BYTES || !s.raw.reserve_with_room(size_t(stored))) {
        *what = "is larger than any chunk";
        return -1;
    }
    *mask = 0;
    if (H5Dread_chunk(ds, H5P_DEFAULT, offset, mask, s.raw.data()) < 0) {
        *what = "cannot be read";
        return -1;
    }
    return int64_t(stored);
}

int take_and_undo(hid_t ds, const chunk_layout &l, const hsize_t *offset, chunk_scratch &s, unsigned char *out,
                  chunk_pass pass, bool report)
{
    const char *what = "";
    uint32_t mask = 0;
    const int64_t stored = take_raw_chunk(ds, offset, s, &mask, &what);
    int r = -1;
    if (stored == 0) {
        if (pass == chunk_pass::decode) fill_chunk(l, out);
        return 1;
    }
    if (stored > 0) {
        // A partial edge chunk of a layout that leaves them unfiltered is
        // stored as it is, whatever its mask says.
        if (l.edges_unfiltered && chunk_is_partial(l, offset)) mask = 0xffffffffu;
        r = undo_steps(l, mask, s.raw.data(), size_t(stored), s, out, pass, &what);
    }
    if (r == CHUNK_DECODED_ELSEWHERE) {
        // The caller hands the read to the reading process; a check (which
        // stands before a read by libhdf5 here) refuses it.
        if (pass == chunk_pass::check && report) {
            const std::string name = hdf5_object_path(ds, HDF5_PATH_SAID);
            hdf5_refuse("Vesk: %s is stored in a way read only in the reading process.", name.c_str());
        }
        return r;
    }
    if (r == -2 && report) {
        const std::string name = hdf5_object_path(ds, HDF5_PATH_SAID);
        hdf5_refuse("Vesk: %s cannot be read: %s.", name.c_str(), what);
    } else if (r < 0 && report) {
        char text[200];
        // A length that could not be looked up is no length to tell.
        if (stored < 0)
            snprintf(text, sizeof text, "%s", what);
        else
            snprintf(text, sizeof text, "(%lld bytes stored) %s", static_cast<long long>(stored), what);
        report_damaged_chunk(ds, offset, l.rank, text);
    }
    return r < 0 ? -1 : r;
}

}  // namespace

int decode_one_chunk(hid_t ds, const chunk_layout &l, const hsize_t *offset, chunk_scratch &s, unsigned char *out,
                     bool report)
{
    return take_and_undo(ds, l, offset, s, out, chunk_pass::decode, report);
}

namespace {

// The most elements of a box of chunks read at once.
constexpr uint64_t MOST_BOX_ELEMENTS = MAX_HDF5_CHUNK_BYTES * 4;

// The bounding box of the selection, which must be all of it and within the
// data set, of at most MOST_BOX_ELEMENTS.
bool selected_box(const chunk_layout &l, hid_t file_space, hsize_t *start, hsize_t *end, size_t *volume)
{
    uint64_t v = 0;
    if (!selection_box(file_space, l.rank, l.dims, start, end, &v) || v > MOST_BOX_ELEMENTS) return false;
    *volume = size_t(v);
    return true;
}

// The next chunk of the box, in row-major order; false after the last.
bool next_chunk(const chunk_layout &l, const hsize_t *start, const hsize_t *end, hsize_t *offset)
{
    for (int i = l.rank - 1; i >= 0; i--) {
        offset[i] += l.chunk[i];
        if (offset[i] <= end[i]) return true;
        offset[i] = start[i] - start[i] % l.chunk[i];
    }
    return false;
}

// The chunk lies inside the box and its elements are one run of the box's:
// it can be decoded in place.
bool chunk_is_run_of_box(const chunk_layout &l, const hsize_t *offset, const hsize_t *start, const hsize_t *end)
{
    int first = 0;
    while (first < l.rank && l.chunk[first] == 1) first++;
    for (int i = 0; i < l.rank; i++) {
        if (offset[i] < start[i] || offset[i] + l.chunk[i] - 1 > end[i]) return false;
        if (i > first && l.chunk[i] != end[i] - start[i] + 1) return false;
    }
    return true;
}

// Copies the part of the box in the decoded chunk (at offset) into dst.
void copy_chunk_part(const chunk_layout &l, const hsize_t *offset, const hsize_t *start, const hsize_t *end,
                     const unsigned char *chunk, unsigned char *dst)
{
    const int rank = l.rank;
    size_t cstride[H5S_MAX_RANK], bstride[H5S_MAX_RANK];
    cstride[rank - 1] = bstride[rank - 1] = 1;
    for (int i = rank - 2; i >= 0; i--) {
        cstride[i] = cstride[i + 1] * size_t(l.chunk[i + 1]);
        bstride[i] = bstride[i + 1] * size_t(end[i + 1] - start[i + 1] + 1);
    }
    hsize_t lo[H5S_MAX_RANK], hi[H5S_MAX_RANK], p[H5S_MAX_RANK];
    for (int i = 0; i < rank; i++) {
        lo[i] = std::max(offset[i], start[i]);
        hi[i] = std::min(offset[i] + l.chunk[i] - 1, end[i]);
        p[i] = lo[i];
    }
    const size_t row = size_t(hi[rank - 1] - lo[rank - 1] + 1) * l.elem_size;
    for (;;) {
        size_t from = 0, to = 0;
        for (int i = 0; i < rank; i++) {
            from += size_t(p[i] - offset[i]) * cstride[i];
            to += size_t(p[i] - start[i]) * bstride[i];
        }
        memcpy(dst + to * l.elem_size, chunk + from * l.elem_size, row);
        int i = rank - 2;
        for (; i >= 0; i--) {
            if (++p[i] <= hi[i]) break;
            p[i] = lo[i];
        }
        if (i < 0) return;
    }
}

size_t box_index(const chunk_layout &l, const hsize_t *offset, const hsize_t *start, const hsize_t *end)
{
    size_t at = 0;
    for (int i = 0; i < l.rank; i++) at = at * size_t(end[i] - start[i] + 1) + size_t(offset[i] - start[i]);
    return at;
}

}  // namespace

int read_box_of_chunks(hid_t ds, const chunk_layout &l, hid_t file_space, chunk_scratch &s, unsigned char *dst,
                       size_t dst_bytes)
{
    if (l.route != read_route::chunks_here || l.rank < 1 || l.rank > 4 || l.elem_size == 0) return 0;
    hsize_t start[H5S_MAX_RANK], end[H5S_MAX_RANK], offset[H5S_MAX_RANK];
    size_t volume = 0;
    if (!selected_box(l, file_space, start, end, &volume) || volume > dst_bytes / l.elem_size) return 0;
    for (int i = 0; i < l.rank; i++) offset[i] = start[i] - start[i] % l.chunk[i];
    do {
        int r;
        if (chunk_is_run_of_box(l, offset, start, end)) {
            r = decode_one_chunk(ds, l, offset, s, dst + box_index(l, offset, start, end) * l.elem_size);
        } else {
            if (!s.tile.reserve_with_room(l.chunk_bytes)) return -1;
            r = decode_one_chunk(ds, l, offset, s, s.tile.data());
            if (r == 1) copy_chunk_part(l, offset, start, end, s.tile.data(), dst);
        }
        // A chunk that only the reading process decodes: the caller reads
        // the box there.
        if (r == CHUNK_DECODED_ELSEWHERE) return r;
        if (r != 1) return -1;
        hdf5_direct_chunk_reads++;
    } while (next_chunk(l, start, end, offset));
    return 1;
}

bool chunks_come_out_whole(hid_t ds, hid_t file_space, const chunk_layout &l)
{
    // In the reading process the steps libhdf5 decodes are checked, not run;
    // the viewer decodes every step of the chunks it lets libhdf5 read.
    const chunk_pass pass = l.process == hdf5_process::reading_process ? chunk_pass::check : chunk_pass::decode;
    if (pass == chunk_pass::check && (l.filters == 0 || l.chunk_bytes == 0)) return true;  // no chunks of ours
    hsize_t start[H5S_MAX_RANK], end[H5S_MAX_RANK], offset[H5S_MAX_RANK];
    size_t volume = 0;
    if (l.rank < 1 || !selected_box(l, file_space, start, end, &volume)) {
        // Not one box: every chunk of the data set.
        for (int i = 0; i < l.rank; i++) {
            if (l.dims[i] == 0) return true;
            start[i] = 0;
            end[i] = l.dims[i] - 1;
        }
    }
    if (l.rank < 1) return true;
    static thread_local chunk_scratch scratch;
    if (!scratch.tile.reserve_with_room(l.chunk_bytes)) return false;
    for (int i = 0; i < l.rank; i++) offset[i] = start[i] - start[i] % l.chunk[i];
    do {
        if (take_and_undo(ds, l, offset, scratch, scratch.tile.data(), pass, true) != 1) return false;
    } while (next_chunk(l, start, end, offset));
    return true;
}

void report_damaged_chunk(hid_t dataset, const hsize_t *offset, int rank, const char *what)
{
    const std::string name = hdf5_object_path(dataset, HDF5_PATH_SAID);
    std::string at;
    for (int i = 0; i < rank; i++) at += (i ? ", " : "") + std::to_string(offset[i]);
    hdf5_refuse("Vesk: the chunk at (%s) of %s %s: the file is damaged.", at.c_str(), name.c_str(), what);
}
