// A chunk's filter steps undone: see hdf5_steps.h.
#include "imagefiles/hdf5/hdf5_steps.h"

#include "common/strings.h"
#include "imagefiles/chunk_codecs.h"

#include <H5PLextern.h>
#include <dirent.h>
#include <dlfcn.h>

#include <cstring>
#include <map>
#include <string>

namespace {

bool step_skipped(uint32_t mask, int k) { return k < 32 && (mask & (1u << k)); }

// What undoing step k gives: what step k was given when the chunk was
// written. Exactly the chunk (with the checksums of the Fletcher-32 steps
// before it still on) when only shuffle and Fletcher-32 ran before it;
// after a compressing step only a bound is known.
struct step_room {
    bool exact = true;
    size_t size = 0;
};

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

// One filter step this viewer decodes, undone from in[len] into dest, of
// room (at most room.size when the length is only bounded): the bytes handed
// on, or -1. Fletcher-32 hands on its input less the checksum, in place
// (dest unused).
int64_t undo_native_step(const chunk_layout &l, const chunk_filter_step &f, const unsigned char *in, size_t len,
                         unsigned char *dest, const step_room &room)
{
    const size_t want = room.size;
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
    case H5Z_FILTER_BITSHUFFLE_ID: {
        const bitshuffle_step b = bitshuffle_step_of(f.cd, f.ncd);
        if (b.elem_size == 0) return -1;
        const unsigned form = b.chunk_form(in, len, [&room](uint64_t n) { return room.exact && n == room.size; });
        return bitshuffle_chunk_decode(in, len, b.elem_size, form, b.block_size, dest, want);
    }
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

// Where the decode pass's step writes what it hands on.
enum class step_output {
    any,         // anywhere: as the last step, straight into the chunk's place
    own_buffer,  // always a step buffer: it may fail after writing part of its output (deflate)
    in_place,    // nowhere: it hands on its input less the checksum it checked (Fletcher-32)
};

// One kind of step: how it is decoded, how it is checked, where it writes.
struct step_kind {
    H5Z_filter_t id;
    step_decoder decoder;
    step_length length;
    step_output output;
    const char *fails;          // what a chunk whose own decoding of it fails does (said in the report)
    const char *library_class;  // function: the filter class libhdf5 exports for it
};

constexpr const char *NOT_DECODED = "does not decode whole";

constexpr step_kind STEP_KINDS[] = {
    {H5Z_FILTER_DEFLATE, step_decoder::native, step_length::by_decoding, step_output::own_buffer, NOT_DECODED,
     nullptr},
    {H5Z_FILTER_SHUFFLE, step_decoder::native, step_length::same, step_output::any, NOT_DECODED, nullptr},
    {H5Z_FILTER_FLETCHER32, step_decoder::native, step_length::less_checksum, step_output::in_place,
     "fails its Fletcher-32 checksum", nullptr},
    {H5Z_FILTER_LZ4_ID, step_decoder::native, step_length::by_decoding, step_output::any, NOT_DECODED, nullptr},
    {H5Z_FILTER_BITSHUFFLE_ID, step_decoder::by_compression, step_length::by_decoding, step_output::any,
     NOT_DECODED, nullptr},
    {H5Z_FILTER_LZF_ID, step_decoder::native, step_length::by_decoding, step_output::any, NOT_DECODED, nullptr},
    {H5Z_FILTER_BLOSC_ID, step_decoder::by_header, step_length::by_decoding, step_output::any, NOT_DECODED,
     nullptr},
    {H5Z_FILTER_NBIT, step_decoder::function, step_length::nbit, step_output::any, NOT_DECODED, "H5Z_NBIT"},
    {H5Z_FILTER_SCALEOFFSET, step_decoder::function, step_length::scaleoffset, step_output::any, NOT_DECODED,
     "H5Z_SCALEOFFSET"},
    {H5Z_FILTER_SZIP, step_decoder::function, step_length::szip, step_output::any, NOT_DECODED, "H5Z_SZIP"},
};
// Any other filter is a plugin's (or one of the library's that no function
// here decodes): only its function decodes it, only its run tells its length.
constexpr step_kind PLUGIN_STEP = {
    H5Z_FILTER_NONE, step_decoder::function, step_length::by_decoding, step_output::any, NOT_DECODED, nullptr};

const step_kind &step_kind_of(H5Z_filter_t id)
{
    for (const step_kind &k : STEP_KINDS)
        if (k.id == id) return k;
    return PLUGIN_STEP;
}

// What undoing step k gives (see step_room).
step_room step_output_room(const chunk_layout &l, uint32_t mask, int k)
{
    step_room r;
    r.size = l.chunk_bytes;
    for (int j = 0; j < k; j++) {
        if (step_skipped(mask, j)) continue;
        const step_length length = step_kind_of(l.step[j].id).length;
        if (length == step_length::less_checksum)
            r.size += 4;
        else if (length != step_length::same)
            r.exact = false;
    }
    if (!r.exact) r.size = 2 * l.chunk_bytes + 65536 + 4 * size_t(k);
    return r;
}

// Whether the process's own decoder takes a bitshuffle step (see
// bitshuffle_step::decoded_in).
bool bitshuffle_decoded_in(hdf5_process process, const chunk_filter_step &f)
{
    return bitshuffle_step_of(f.cd, f.ncd).decoded_in(process);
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

// A filter's name as a message gives it: whole, or up to its first ';'
// (plugins name themselves "HDF5 bzip2 filter; see http://..."), without
// the blanks around it; "unnamed" when nothing is left. The file stores it,
// so it is said on one line (said_text).
std::string filter_name_said(const std::string &name)
{
    const size_t end = name.find(';');
    std::string said = name.substr(0, end);
    const size_t first = said.find_first_not_of(" \t"), last = said.find_last_not_of(" \t");
    return first == std::string::npos ? "unnamed" : said_text(said.substr(first, last - first + 1));
}

// "filter 32001 (blosc) is not available"; for bitshuffle, which vesk
// decodes itself with some compressions inside, the compression it lacks:
// "filter 32008 (bitshuffle) with compression 7 inside is not available".
std::string step_missing_text(const chunk_filter_step &f)
{
    std::string text = "filter " + std::to_string(int(f.id)) + " (" + filter_name_said(f.name) + ")";
    if (step_kind_of(f.id).decoder == step_decoder::by_compression)
        text += " with compression " + std::to_string(bitshuffle_step_of(f.cd, f.ncd).compression) + " inside";
    return text + " is not available";
}

const char *const NOT_WHOLE = "does not hold what its filters decode to a whole chunk";

// A step whose filter this process lacks: no_filter, *what naming the filter.
read_result refuse_unavailable(const chunk_filter_step &f, const char **what)
{
    static thread_local std::string missing;
    missing = step_missing_text(f);
    *what = missing.c_str();
    return read_result::no_filter;
}

// A Blosc chunk whose header names a compressor only Blosc's library
// decodes: in the reading process the plugin decodes it; in the viewer the
// read goes there (elsewhere), no plugin being loaded here.
read_result undo_blosc_elsewhere(const chunk_layout &l, const chunk_filter_step &f, const unsigned char *in,
                                 size_t len, unsigned char *dest, const step_room &room, size_t *got,
                                 const char **what)
{
    if (l.process == hdf5_process::viewer) {
        *what = "is decoded only in the reading process";
        return read_result::elsewhere;
    }
    const H5Z_func_t fn = foreign_step_function(f.id);
    if (!fn) return refuse_unavailable(f, what);
    if (!function_step_holds(fn, f, in, len, dest, room, got)) {
        *what = NOT_WHOLE;
        return read_result::damaged;
    }
    return read_result::done;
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
read_result run_function_step(const step_kind &k, const chunk_filter_step &f, step_pass &p, const char **what)
{
    size_t due = 0;
    if (k.length != step_length::by_decoding && !step_length_holds(k, f, p.in, p.len, p.room, &due)) {
        *what = NOT_WHOLE;
        return read_result::damaged;
    }
    const H5Z_func_t fn = foreign_step_function(f.id);
    if (!fn) return refuse_unavailable(f, what);
    if (!function_step_holds(fn, f, p.in, p.len, p.dest, p.room, &p.got)) {
        *what = NOT_WHOLE;
        return read_result::damaged;
    }
    p.next = p.dest;
    return read_result::done;
}

// The decode pass's step, on bytes known: by its kind's decoder, its output
// where its kind writes. done; damaged, no_filter or elsewhere with *what
// saying why.
read_result decode_step(const chunk_layout &l, const step_kind &k, const chunk_filter_step &f, step_pass &p,
                        const char **what)
{
    if (k.decoder == step_decoder::function) return run_function_step(k, f, p, what);
    if (k.decoder == step_decoder::by_compression && !bitshuffle_decoded_in(l.process, f)) {
        // No plugin is loaded into the viewer: the read goes to the reading
        // process, whose decoder or plugin takes the chunk.
        if (l.process == hdf5_process::viewer) {
            *what = "is decoded only in the reading process";
            return read_result::elsewhere;
        }
        return run_function_step(k, f, p, what);
    }
    const int64_t n = undo_native_step(l, f, p.in, p.len, p.dest, p.room);
    if (n == BLOSC_DECODED_ELSEWHERE && k.decoder == step_decoder::by_header) {
        p.next = p.dest;
        return undo_blosc_elsewhere(l, f, p.in, p.len, p.dest, p.room, &p.got, what);
    }
    if (n < 0 || !fits_room(uint64_t(n), p.room)) {
        *what = k.fails;
        return read_result::damaged;
    }
    p.got = size_t(n);
    p.next = k.output == step_output::in_place ? p.in : p.dest;
    return read_result::done;
}

// The check pass's step, ahead of libhdf5's own decoding: a step libhdf5
// runs whose kind has a rule for its length, and any step after one whose
// output was not seen, is checked by the rule, its output not known from
// then on; any other is decoded as the decode pass does (a plugin's run,
// only its run telling its length).
read_result check_step(const chunk_layout &l, const step_kind &k, const chunk_filter_step &f, step_pass &p,
                       const char **what)
{
    const bool by_rule = k.decoder == step_decoder::function && k.length != step_length::by_decoding;
    if (p.in && !by_rule) return decode_step(l, k, f, p, what);
    if (!step_length_holds(k, f, p.in, p.len, p.room, &p.got)) {
        *what = NOT_WHOLE;
        return read_result::damaged;
    }
    p.next = nullptr;
    return read_result::done;
}

}  // namespace

read_result undo_steps(const chunk_layout &l, uint32_t mask, const unsigned char *in, size_t len, chunk_scratch &s,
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
        const step_kind &kind = step_kind_of(f.id);
        step_pass p;
        p.in = cur;
        p.len = len;
        p.room = step_output_room(l, mask, k);
        pending--;
        // The decode pass's last step writes the chunk's place itself where
        // its kind lets it.
        p.dest = out;
        if (pending > 0 || kind.output != step_output::any || pass == chunk_pass::check) {
            if (!s.step[which].reserve_with_room(p.room.size ? p.room.size : 1)) {
                *what = "does not fit in memory";
                return read_result::damaged;
            }
            p.dest = s.step[which].data();
        }
        const read_result r = take_step(l, kind, f, p, what);
        if (r != read_result::done) return r;
        cur = p.next;
        if (cur == s.step[which].data()) which ^= 1;
        len = p.got;
    }
    if (len != l.chunk_bytes) {
        *what = "is not a whole chunk";
        return read_result::damaged;
    }
    if (pass == chunk_pass::decode && cur != out) memcpy(out, cur, len);
    return read_result::done;
}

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

std::string missing_filter_text(const chunk_layout &l)
{
    return l.missing_step >= 0 && l.missing_step < l.filters ? step_missing_text(l.step[l.missing_step]) : "";
}
