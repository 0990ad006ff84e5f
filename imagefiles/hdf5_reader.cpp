// HDF5, NeXus and Eiger reading. The last file stays open so that stepping
// through the frames of a stack only reads the frames asked for. Frames stored
// one per chunk with a filter of our own (or none) are read as raw chunks and
// decoded straight into buffers that only grow, which avoids HDF5's chunk cache
// and its copies; everything else goes through H5Dread.
#include "imagefiles/hdf5_reader.h"

#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "imagefiles/ccp4_pack.h"
#include "imagefiles/child_read.h"
#include "imagefiles/detector_io.h"
#include "imagefiles/dispatch.h"
#include "imagefiles/frame_prefetch.h"
#include "imagefiles/hdf5_filters.h"
#include "imagefiles/hdf5_listing.h"
#include "imagefiles/hdf5_pixelmap.h"
#include "imagefiles/hdf5_slabs.h"
#include "imagefiles/header_values.h"
#include "imagefiles/image_file.h"
#include "imagefiles/image_store.h"
#include "imagefiles/readers.h"

#include <H5LTpublic.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

hid_t hdf5_file_id = -1;
char hdf5_file_name[HDF5_FILE_NAME_SIZE];
int hdf5_signed16 = 0;
unsigned char *hdf5_image_buffer = nullptr;
size_t hdf5_image_capacity = 0;
long hdf5_direct_chunk_reads = 0;

namespace {

// Buffers that only grow: the raw stored elements of the frames being read, a
// raw chunk, and the remapping work buffer. A compressed chunk of the next
// file is often a little larger than any before: the buffer grows with room
// to spare, in place where the allocator can, so that the pages already used
// stay in use (the first touch of fresh memory costs several times the read
// itself, and a whole new buffer would be all fresh).
struct growing_buffer {
    unsigned char *data = nullptr;
    size_t capacity = 0;
    bool reserve(size_t n)
    {
        if (n <= capacity && data) return true;
        const size_t room = n > SIZE_MAX / 9 * 8 ? n : n + n / 8;
        void *p = realloc(data, room ? room : 1);
        if (!p) return false;
        data = static_cast<unsigned char *>(p);
        capacity = room;
        return true;
    }
};
growing_buffer element_buffer, chunk_buffer, work_buffer;

// Suspends HDF5's error printing for a probe whose failure is expected.
struct quiet_hdf5_errors {
    H5E_auto2_t func = nullptr;
    void *data = nullptr;
    quiet_hdf5_errors()
    {
        H5Eget_auto2(H5E_DEFAULT, &func, &data);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~quiet_hdf5_errors() { H5Eset_auto2(H5E_DEFAULT, func, data); }
};

// The data set and spaces of one read, closed on every path.
struct read_handles {
    hid_t dataset = -1, memory_space = -1, file_space = -1, stored_type = -1, native_type = -1;
    ~read_handles()
    {
        if (native_type >= 0) H5Tclose(native_type);
        if (stored_type >= 0) H5Tclose(stored_type);
        if (memory_space >= 0) H5Sclose(memory_space);
        if (file_space >= 0) H5Sclose(file_space);
        if (dataset >= 0) H5Dclose(dataset);
    }
};

void forget_file_name() { hdf5_file_name[0] = '\0'; }

// The name the open file was opened under, whatever its length: the folder
// where its external links' files lie.
std::string opened_file_name;

hid_t open_hdf5_read_only(const char *name);

// The folder of a file's name, with its "/" ("" for a name without one).
std::string folder_of(const char *name)
{
    const char *slash = name ? strrchr(name, '/') : nullptr;
    return slash ? std::string(name, size_t(slash - name) + 1) : std::string();
}

}  // namespace

hid_t h5_open_dataset(hid_t file, const char *path, const char *holder_name)
{
    bool external = false;
    H5L_info_t info;
    {
        quiet_hdf5_errors quiet;
        external = H5Lexists(file, path, H5P_DEFAULT) > 0 && H5Lget_info(file, path, &info, H5P_DEFAULT) >= 0 &&
                   info.type == H5L_TYPE_EXTERNAL;
    }
    if (!external) return H5Dopen2(file, path, H5P_DEFAULT);

    // HDF5 itself would also look for a link's file in the working directory
    // (and under a prefix from the environment): with the right file missing
    // or damaged, another collection's file of the same name would be shown
    // as this one's frames. The file is looked for beside the file holding
    // the link only.
    std::vector<char> value(info.u.val_size > 0 ? info.u.val_size : 1);
    const char *target = nullptr, *object = nullptr;
    unsigned flags = 0;
    {
        quiet_hdf5_errors quiet;
        if (H5Lget_val(file, path, value.data(), value.size(), H5P_DEFAULT) < 0 ||
            H5Lunpack_elink_val(value.data(), value.size(), &flags, &target, &object) < 0 || !target || !object ||
            !target[0])
            return -1;
    }
    const std::string where = target[0] == '/' ? std::string(target) : folder_of(holder_name) + target;
    hid_t linked = -1;
    {
        quiet_hdf5_errors quiet;
        linked = open_hdf5_read_only(where.c_str());
    }
    if (linked < 0) return -1;
    hid_t ds = -1;
    {
        quiet_hdf5_errors quiet;
        ds = H5Dopen2(linked, object, H5P_DEFAULT);
    }
    // The data set keeps its file open until it is closed itself.
    H5Fclose(linked);
    return ds;
}

namespace {

// Slots 2 to 11 of the candidate paths: where NeXus, Eiger and other writers
// put their images, tried in this order.
void init_builtin_dataset_names()
{
    static const char *builtin[HDF5_DATASET_NAME_COUNT - 2] = {
        "/data", "/data/data", "/intensities", "/real", "/entry/data", "/entry/data/data",
        "/entry_1/data_1/data", "/entry_1/image_1/data", "/entry_1/instrument_1/detector_1/data",
        "/entry/instrument/detector/data"};
    static bool done = false;
    if (done) return;
    done = true;
    for (int i = 2; i < HDF5_DATASET_NAME_COUNT; i++)
        if (!hdf5_dataset_names[i][0]) copy_bounded(hdf5_dataset_names[i], HDF5_DATASET_NAME_SIZE, builtin[i - 2]);
}

// The metadata lookups: case-insensitive key search in the listing; the value
// is the number after the '=' on the key's own line.
struct key_rule {
    const char *key;
    int conversion;  // 0 none, 1 energy eV -> A, 2 energy J -> A, 3 m -> mm below 1, 4 m -> mm below 0.01
    int accept;      // 0 always, 1 0<v<20, 2 0<v<100, 3 v != 0
};

bool value_after_key(const char *text, const char *key, double *value, size_t *from)
{
    const size_t klen = strlen(key);
    for (const char *p = text + *from; *p;) {
        const char *hit = strcasestr(p, key);
        if (!hit) return false;
        *from = size_t(hit - text) + klen;
        const char *q = hit + klen;
        while (*q && *q != '=' && *q != '\n') q++;
        if (*q == '=') {
            *value = atof(q + 1);
            return true;
        }
        p = hit + klen;  // no '=' on this line: look for the key's next line
    }
    return false;
}

double lookup(const key_rule *rules, size_t n)
{
    if (!hdf5_header_text) return H5_NOT_FOUND;
    for (size_t i = 0; i < n; i++) {
        size_t from = 0;
        double v;
        if (!value_after_key(hdf5_header_text, rules[i].key, &v, &from)) continue;
        switch (rules[i].conversion) {
        case 1: v = v != 0.0 ? 12398.42 / v : 0.0; break;
        case 2: v = v != 0.0 ? 1.98645e-15 / v : 0.0; break;
        case 3: if (v < 1.0) v *= 1000.0; break;
        case 4: if (v < 0.01) v *= 1000.0; break;
        default: break;
        }
        bool ok = true;
        switch (rules[i].accept) {
        case 1: ok = v > 0.0 && v < 20.0; break;
        case 2: ok = v > 0.0 && v < 100.0; break;
        case 3: ok = v != 0.0; break;
        default: break;
        }
        if (ok) return v;
    }
    return H5_NOT_FOUND;
}

// Does the listing hold a data-set or link line for this path?
bool listing_has_path(const char *path)
{
    if (!hdf5_header_text || !path[0]) return false;
    const std::string a = std::string("\n") + path + " =";
    const std::string b = std::string("\n") + path + " ->";
    return strstr(hdf5_header_text, a.c_str()) || strstr(hdf5_header_text, b.c_str());
}

hid_t open_dataset_quietly(const char *path)
{
    quiet_hdf5_errors quiet;
    return h5_open_dataset(hdf5_file_id, path, opened_file_name.c_str());
}

hid_t choose_dataset()
{
    if (pixel_mask_loaded == 2) {
        hid_t ds = h5_open_dataset(hdf5_file_id, pixel_mask_dataset, opened_file_name.c_str());
        if (ds >= 0) {
            fprintf(stderr, "Found Dataset %s\n", pixel_mask_dataset);
            return ds;
        }
    }
    const int last = dataset_from_info_list == 1 ? 0 : HDF5_DATASET_NAME_COUNT - 1;
    for (int slot = 0; slot <= last; slot++) {
        char path[HDF5_DATASET_NAME_SIZE];
        copy_bounded(path, sizeof path, hdf5_dataset_names[slot]);
        if (!path[0]) continue;
        if (verbose_mode) fprintf(stderr, "Looking for Dataset: %s\n", path);
        if (slot <= 1 && debug_mode) {
            hid_t ds = h5_open_dataset(hdf5_file_id, path, opened_file_name.c_str());
            if (ds >= 0) {
                fprintf(stderr, "Found Dataset %s\n", path);
                return ds;
            }
            continue;
        }
        if (!listing_has_path(path)) continue;
        fprintf(stderr, "Found Dataset %s\n", path);
        hid_t ds = h5_open_dataset(hdf5_file_id, path, opened_file_name.c_str());
        if (ds >= 0) return ds;
    }
    // A master file's frames are its first /entry/data/data_NNNNNN link, not
    // the first image-like data set of the listing (often a flat field). When
    // none of the frame data sets it names can be opened (their files are
    // missing or damaged) the read fails: the pixel mask or a flat field
    // shown in their place would be taken for the frame.
    const std::vector<std::pair<std::string, std::string>> frames = h5_master_frames();
    for (const auto &frame : frames) {
        hid_t ds = open_dataset_quietly(frame.first.c_str());
        if (ds >= 0) {
            fprintf(stderr, "Found Dataset %s\n", frame.first.c_str());
            return ds;
        }
    }
    if (!frames.empty()) {
        const std::string &where = frames.front().second.empty() ? frames.front().first : frames.front().second;
        fprintf(stderr, "Vesk: the frames of %s (%s) cannot be read: %s is missing or damaged.\n",
                hdf5_file_name[0] ? hdf5_file_name : "the master file", frames.front().first.c_str(), where.c_str());
        return -1;
    }
    std::string guess = h5_guess_dataset();
    if (!guess.empty()) {
        fprintf(stderr, "Trying to open dataset: %s\n", guess.c_str());
        hid_t ds = h5_open_dataset(hdf5_file_id, guess.c_str(), opened_file_name.c_str());
        if (ds >= 0) return ds;
    }
    // The first words of the listing: the root line and the first object after it.
    if (hdf5_header_text) {
        const char *p = hdf5_header_text;
        std::string words[2];
        for (int k = 0; k < 2; k++) {
            while (*p && isspace(static_cast<unsigned char>(*p))) p++;
            const char *s = p;
            while (*p && !isspace(static_cast<unsigned char>(*p))) p++;
            words[k].assign(s, size_t(p - s));
        }
        const std::string &word = words[0] == "/" ? words[1] : words[0];
        if (!word.empty()) {
            hid_t ds = open_dataset_quietly(word.c_str());
            if (ds >= 0) return ds;
        }
    }
    return -1;
}

// Native memory types the reader converts, with the element size.
enum class element_kind { none, i8, u8, i16, u16, i32, u32, i64, u64, f32, f64 };

element_kind element_kind_of(hid_t native)
{
    struct pair { hid_t t; element_kind k; };
    const pair table[] = {
        {H5T_NATIVE_SCHAR, element_kind::i8}, {H5T_NATIVE_UCHAR, element_kind::u8},
        {H5T_NATIVE_SHORT, element_kind::i16}, {H5T_NATIVE_USHORT, element_kind::u16},
        {H5T_NATIVE_INT, element_kind::i32}, {H5T_NATIVE_UINT, element_kind::u32},
        {H5T_NATIVE_LONG, element_kind::i64}, {H5T_NATIVE_ULONG, element_kind::u64},
        {H5T_NATIVE_LLONG, element_kind::i64}, {H5T_NATIVE_ULLONG, element_kind::u64},
        {H5T_NATIVE_FLOAT, element_kind::f32}, {H5T_NATIVE_DOUBLE, element_kind::f64},
    };
    for (const pair &p : table)
        if (H5Tequal(native, p.t) > 0) return p.k;
    return element_kind::none;
}

size_t element_size(element_kind k)
{
    switch (k) {
    case element_kind::i8: case element_kind::u8: return 1;
    case element_kind::i16: case element_kind::u16: return 2;
    case element_kind::i32: case element_kind::u32: case element_kind::f32: return 4;
    case element_kind::i64: case element_kind::u64: case element_kind::f64: return 8;
    default: return 0;
    }
}

hid_t memory_type(element_kind k)
{
    switch (k) {
    case element_kind::i8: return H5T_NATIVE_SCHAR;
    case element_kind::u8: return H5T_NATIVE_UCHAR;
    case element_kind::i16: return H5T_NATIVE_SHORT;
    case element_kind::u16: return H5T_NATIVE_USHORT;
    case element_kind::i32: return H5T_NATIVE_INT;
    case element_kind::u32: return H5T_NATIVE_UINT;
    case element_kind::i64: return H5T_NATIVE_LLONG;
    case element_kind::u64: return H5T_NATIVE_ULLONG;
    case element_kind::f32: return H5T_NATIVE_FLOAT;
    case element_kind::f64: return H5T_NATIVE_DOUBLE;
    default: return -1;
    }
}

// Direct chunk reading. Eligible when each chunk holds whole frames (the
// leading chunk dimensions are 1, the trailing ones span the data set), the
// stored type is the native one, and the pipeline is empty or one filter we
// decode ourselves. Returns 1 when the frames were decoded into dst, 0 when the
// data set is not eligible (the caller reads through HDF5), -1 on a damaged chunk.
int read_frames_direct(hid_t ds, hid_t file_space, size_t elem_size, unsigned char *dst, size_t dst_bytes)
{
    hid_t dcpl = H5Dget_create_plist(ds);
    if (dcpl < 0) return 0;
    struct plist_closer { hid_t id; ~plist_closer() { H5Pclose(id); } } closer{dcpl};
    if (H5Pget_layout(dcpl) != H5D_CHUNKED) return 0;
    const int rank = H5Sget_simple_extent_ndims(file_space);
    if (rank < 2 || rank > 4) return 0;
    hsize_t dims[4], chunk[4], start[4], end[4];
    if (H5Sget_simple_extent_dims(file_space, dims, nullptr) != rank) return 0;
    if (H5Pget_chunk(dcpl, rank, chunk) != rank) return 0;
    if (H5Sget_select_bounds(file_space, start, end) < 0) return 0;
    // k: the first dimension that the chunk spans; the ones before it hold frames.
    int k = rank;
    while (k > 0 && chunk[k - 1] == dims[k - 1]) k--;
    for (int i = 0; i < k; i++)
        if (chunk[i] != 1) return 0;
    if (rank - k < 2 && !(k == 0)) return 0;
    for (int i = k; i < rank; i++)
        if (start[i] != 0 || end[i] + 1 != dims[i]) return 0;
    size_t frame_elems = 1;
    for (int i = k; i < rank; i++) {
        if (dims[i] == 0 || dims[i] > size_t(MAX_IMAGE_PIXELS)) return 0;
        frame_elems *= size_t(dims[i]);
        if (frame_elems > size_t(MAX_IMAGE_PIXELS)) return 0;
    }
    const size_t frame_bytes = frame_elems * elem_size;
    // The filter: none, or one of ours.
    const int nfilters = H5Pget_nfilters(dcpl);
    if (nfilters < 0 || nfilters > 1) return 0;
    H5Z_filter_t filter = H5Z_FILTER_NONE;
    unsigned cd[8] = {0};
    size_t ncd = 8;
    if (nfilters == 1) {
        unsigned flags = 0, config = 0;
        filter = H5Pget_filter2(dcpl, 0, &flags, &ncd, cd, 0, nullptr, &config);
        if (filter != H5Z_FILTER_LZ4_ID && filter != H5Z_FILTER_BITSHUFFLE_ID && filter != H5Z_FILTER_LZF_ID)
            return 0;
        if (ncd > 8) ncd = 8;
        if (filter == H5Z_FILTER_BITSHUFFLE_ID) {
            if (ncd < 3 || cd[2] != elem_size) return 0;
            const unsigned comp = ncd > 4 ? cd[4] : BSHUF_COMPRESS_NONE;
            if (comp != BSHUF_COMPRESS_LZ4 && comp != BSHUF_COMPRESS_NONE) return 0;
        }
    }
    // The frames in selection order: an odometer over the leading dimensions.
    size_t nframes = 1;
    for (int i = 0; i < k; i++) nframes *= size_t(end[i] - start[i] + 1);
    if (nframes == 0 || nframes > dst_bytes / frame_bytes) return 0;
    hsize_t offset[4] = {0, 0, 0, 0};
    for (int i = 0; i < k; i++) offset[i] = start[i];
    for (size_t f = 0; f < nframes; f++) {
        hsize_t stored = 0;
        {
            quiet_hdf5_errors quiet;
            if (H5Dget_chunk_storage_size(ds, offset, &stored) < 0 || stored == 0) return 0;  // never written
        }
        if (stored > (uint64_t(1) << 32)) return -1;
        if (!chunk_buffer.reserve(size_t(stored))) return -1;
        uint32_t mask = 0;
        if (H5Dread_chunk(ds, H5P_DEFAULT, offset, &mask, chunk_buffer.data) < 0) return -1;
        unsigned char *out = dst + f * frame_bytes;
        const size_t in_len = size_t(stored);
        int64_t got;
        if (filter == H5Z_FILTER_NONE || (mask & 1u)) {
            if (in_len != frame_bytes) return -1;
            memcpy(out, chunk_buffer.data, in_len);
            got = int64_t(in_len);
        } else if (filter == H5Z_FILTER_LZ4_ID) {
            got = lz4_chunk_decode(chunk_buffer.data, in_len, out, frame_bytes);
        } else if (filter == H5Z_FILTER_BITSHUFFLE_ID) {
            got = bitshuffle_chunk_decode(chunk_buffer.data, in_len, elem_size,
                                          ncd > 4 ? cd[4] : BSHUF_COMPRESS_NONE, ncd > 3 ? cd[3] : 0,
                                          out, frame_bytes);
        } else {
            got = lzf_chunk_decode(chunk_buffer.data, in_len, out, frame_bytes);
        }
        if (got != int64_t(frame_bytes)) return -1;
        hdf5_direct_chunk_reads++;
        for (int i = k - 1; i >= 0; i--) {  // next frame
            if (++offset[i] <= end[i]) break;
            offset[i] = start[i];
        }
    }
    return 1;
}

// Failure after the file was opened: close it, forget it, and have the
// listing shown in the Info window.
int fail_open_file()
{
    hdf5_close_file();
    last_read_report.show_header = true;
    last_read_report.hdf5_listing = true;
    return -1;
}

}  // namespace

int is_hdf5_signature(const unsigned char *b)
{
    static const unsigned char sig[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    return b && memcmp(b, sig, 8) == 0 ? 1 : 0;
}

int is_hdf4_signature(const unsigned char *b)
{
    static const unsigned char sig[4] = {0x0e, 0x03, 0x13, 0x01};
    return b && memcmp(b, sig, 4) == 0 ? 1 : 0;
}

void hdf5_close_file()
{
    prefetch_wait();  // a frame read ahead may use the file
    if (hdf5_file_id >= 0) H5Fclose(hdf5_file_id);
    hdf5_file_id = -1;
    forget_file_name();
}

double h5_wavelength()
{
    static const key_rule rules[] = {
        {"/wavelength ", 0, 1}, {"/detector_energy_in_eV ", 1, 1}, {"photon_wavelength ", 0, 1},
        {"photon_energy_ev ", 1, 1}, {"wavelength ", 0, 1}, {"/energy ", 2, 2},
    };
    return lookup(rules, sizeof rules / sizeof rules[0]);
}

double h5_distance()
{
    static const key_rule rules[] = {{"/detector_distance ", 3, 3}, {"DISTANCE ", 3, 3}};
    return lookup(rules, 2);
}

double h5_pixel_size()
{
    static const key_rule rules[] = {{"detector_pixelsize ", 4, 3}, {"PIXEL_SIZE ", 4, 3}};
    return lookup(rules, 2);
}

double h5_beam_x()
{
    static const key_rule rules[] = {
        {"/detector_beam_center_x ", 0, 0}, {"BEAM_CENTER_X ", 0, 0}, {"BEAM_CENTRE_X ", 0, 0}};
    return lookup(rules, 3);
}

double h5_beam_y()
{
    static const key_rule rules[] = {
        {"/detector_beam_center_y ", 0, 0}, {"BEAM_CENTER_Y ", 0, 0}, {"BEAM_CENTRE_Y ", 0, 0}};
    return lookup(rules, 3);
}

double h5_overload()
{
    static const key_rule rules[] = {
        {"/saturation_value ", 0, 3}, {"/detector_overload ", 0, 3},
        {"/detectorSpecific/countrate_correction_cutoff ", 0, 3}, {"/countrate_correction_cutoff ", 0, 3}};
    return lookup(rules, 4);
}

void h5_apply_metadata(image_record *rec, bool keep_typed)
{
    // A value the listing lacks leaves its target as it was; the pixel size,
    // the beam centre and the overload are current values, not the record's.
    header_values hv;
    auto found = [](double v) { return v != H5_NOT_FOUND; };
    double v = h5_wavelength();
    if (found(v)) hv.wavelength = float(v);
    v = h5_distance();
    if (found(v)) hv.distance = float(v);
    v = h5_pixel_size();
    if (found(v)) hv.current_pixel_size = v;
    v = h5_beam_x();
    if (found(v)) hv.beam_x = v;
    v = h5_beam_y();
    if (found(v)) hv.beam_y = v;
    // A centre in the metadata is the image's own, like a header centre of the
    // other formats: a beam-centre file written for another size cannot
    // replace it.
    hv.beam_marks_known = hv.beam_x.has_value() && hv.beam_y.has_value();
    v = h5_overload();
    // An overload of 4294967295 (all bits set) saturates instead of turning negative.
    if (found(v)) hv.overload = saturate_to_int32(v);
    if (keep_typed) {
        const current_image_record &c = current_image;
        if (c.read.wavelength_from == VALUE_FROM_USER) hv.wavelength.reset();
        if (c.read.distance_from == VALUE_FROM_USER) hv.distance.reset();
        if (c.read.pixel_size_from == VALUE_FROM_USER) hv.current_pixel_size.reset();
    }
    if (!rec) return;
    start_header_values(rec, false);
    apply_header_values(hv, rec);
}

std::string h5_guess_dataset()
{
    if (!hdf5_header_text) return "";
    for (const char *p = hdf5_header_text; *p;) {
        const char *nl = strchr(p, '\n');
        if (!nl) break;  // only whole lines count
        const std::string line(p, size_t(nl - p));
        p = nl + 1;
        const bool image_like = scan_dimensions(line.c_str()) && line.find("H5T_COMPOUND") == std::string::npos;
        if (image_like || (!scan_dimensions(line.c_str()) && line.find("stream of opaque bytes") != std::string::npos)) {
            const size_t eq = line.find(" =");
            if (eq != std::string::npos) return line.substr(0, eq);
        }
    }
    return "";
}

std::vector<std::pair<std::string, std::string>> h5_master_frames()
{
    std::vector<std::pair<std::string, std::string>> frames;
    if (!hdf5_header_text) return frames;
    static const char prefix[] = "\n/entry/data/data_";
    for (const char *p = strstr(hdf5_header_text, prefix); p; p = strstr(p + 1, prefix)) {
        const char *q = p + sizeof prefix - 1;
        const char *digits = q;
        while (isdigit(static_cast<unsigned char>(*q))) q++;
        if (q == digits) continue;
        std::string path(p + 1, size_t(q - p - 1)), file;
        if (strncmp(q, " -> ", 4) == 0) {
            // An external link: "-> file" or "-> file ( object )".
            const char *start = q + 4, *end = strchr(start, '\n');
            std::string target = end ? std::string(start, size_t(end - start)) : std::string(start);
            const size_t paren = target.find(" ( ");
            file = paren == std::string::npos ? target : target.substr(0, paren);
        } else if (strncmp(q, " =", 2) != 0) {
            continue;
        }
        frames.emplace_back(path, file);
    }
    return frames;
}

std::string h5_first_master_frame()
{
    const auto frames = h5_master_frames();
    return frames.empty() ? std::string() : frames.front().first;
}

int h5_read_converted(hid_t ds, hid_t memory_space, hid_t file_space, int32_t *out)
{
    hsize_t dims[H5S_MAX_RANK];
    int rank = -1;
    if (memory_space >= 0) rank = H5Sget_simple_extent_dims(memory_space, dims, nullptr);
    hid_t own_space = -1;
    if (rank < 1) {
        own_space = H5Dget_space(ds);
        rank = own_space >= 0 ? H5Sget_simple_extent_dims(own_space, dims, nullptr) : -1;
        if (own_space >= 0) H5Sclose(own_space);
    }
    if (rank < 2 || rank > 3) {
        fprintf(stderr, "Error: can not convert a %d-dimensional selection\n", rank);
        return -1;
    }
    for (int i = 0; i < rank; i++)
        if (dims[i] == 0 || dims[i] > hsize_t(MAX_IMAGE_PIXELS)) return -1;
    size_t n = 0;
    int frames = 1;
    if (rank == 2) {
        if (!checked_pixel_count(int64_t(dims[1]), int64_t(dims[0]), &n)) return -1;
    } else if (dims[2] == 1) {
        if (!checked_pixel_count(int64_t(dims[1]), int64_t(dims[0]), &n)) return -1;
        frames = slab_thickness;
        if (slab_thickness > 1) {
            fprintf(stderr, "Warning: dims[2]: %d Slab Thick: %d\n", 1, slab_thickness);
            slab_thickness = 1;
        }
        frames = 1;
    } else {
        if (!checked_pixel_count(int64_t(dims[2]), int64_t(dims[1]), &n)) return -1;
        frames = slab_thickness;
        if (dims[0] < hsize_t(slab_thickness)) {
            fprintf(stderr, "Warning: dims[0]: %d Slab Thick: %d\n", int(dims[0]), slab_thickness);
            slab_thickness = int(dims[0]);
        }
        frames = int(dims[0]);
    }
    if (frames < 1) frames = 1;
    hid_t stored = H5Dget_type(ds);
    hid_t native = stored >= 0 ? H5Tget_native_type(stored, H5T_DIR_ASCEND) : -1;
    const bool same_order = native >= 0 && H5Tequal(stored, native) > 0;
    const element_kind kind = native >= 0 ? element_kind_of(native) : element_kind::none;
    if (native >= 0) H5Tclose(native);
    if (stored >= 0) H5Tclose(stored);
    if (kind == element_kind::none) {
        fprintf(stderr, "Error: Unknown type: %d\n", int(native));
        return -1;
    }
    const size_t esize = element_size(kind);
    const size_t count = n * size_t(frames);
    const size_t bytes = checked_bytes(int64_t(count), esize);
    const bool plain = frames == 1 && pixel_iscale == 1.0 && pixel_offset == 0 && !swap_bytes &&
                       !swap_words && !swap_dwords;
    const bool straight = plain && (kind == element_kind::i32 || kind == element_kind::u32);
    if (bytes == 0 || (!straight && !element_buffer.reserve(bytes))) {
        post_formatted(kind == element_kind::i16 ? "1 not enough memory: %ld bytes."
                                                 : "not enough memory: %ld bytes.",
                       long(count * esize));
        return -1;
    }
    // A plain 32-bit frame is decoded straight into the image; anything else
    // into the element buffer and then converted.
    unsigned char *dst = straight ? reinterpret_cast<unsigned char *>(out) : element_buffer.data;
    int direct = 0;
    if (same_order) direct = read_frames_direct(ds, file_space, esize, dst, bytes);
    if (direct < 0) return -1;
    if (direct == 0) {
        herr_t r = read_dataset_checked(ds, memory_type(kind), memory_space >= 0 ? memory_space : H5S_ALL,
                                        file_space >= 0 ? file_space : H5S_ALL, dst);
        if (r < 0) return int(r);
    }
    if (straight) return 0;
    apply_swap_options(element_buffer.data, bytes);
    const int ni = int(n);
    const void *src = element_buffer.data;
    switch (kind) {
    case element_kind::i8: slab_combine_i8(out, static_cast<const int8_t *>(src), ni, frames, pixel_iscale, pixel_offset); break;
    case element_kind::u8: slab_combine_u8(out, static_cast<const uint8_t *>(src), ni, frames, pixel_iscale, pixel_offset); break;
    case element_kind::i16: slab_combine_i16(out, static_cast<const int16_t *>(src), ni, frames, pixel_iscale, pixel_offset); break;
    case element_kind::u16:
        if (hdf5_signed16 == 1 && no_dectris_kludge == 0)
            slab_combine_i16(out, static_cast<const int16_t *>(src), ni, frames, pixel_iscale, pixel_offset);
        else
            slab_combine_u16(out, static_cast<const uint16_t *>(src), ni, frames, pixel_iscale, pixel_offset);
        break;
    case element_kind::i32: case element_kind::u32:
        slab_combine_i32(out, static_cast<const int32_t *>(src), ni, frames, pixel_iscale, pixel_offset); break;
    case element_kind::i64: case element_kind::u64:
        slab_combine_i64(out, static_cast<const int64_t *>(src), ni, frames, pixel_iscale, pixel_offset); break;
    case element_kind::f32: slab_combine_f32(out, static_cast<const float *>(src), ni, frames, pixel_iscale, pixel_offset); break;
    case element_kind::f64: slab_combine_f64(out, static_cast<const double *>(src), ni, frames, pixel_iscale, pixel_offset); break;
    default: return -1;
    }
    return 0;
}

namespace {

// Room for a decompression command's whole output in hdf5_image_buffer,
// which only grows, 16384 bytes at a time once it holds the head.
unsigned char *grow_image_buffer(size_t want, void *)
{
    if (want <= hdf5_image_capacity) return hdf5_image_buffer;
    if (want > (size_t(1) << 34)) return nullptr;
    const size_t next = std::max(want, hdf5_image_capacity + IMAGE_STREAM_BLOCK);
    unsigned char *grown = static_cast<unsigned char *>(realloc(hdf5_image_buffer, next));
    if (!grown) return nullptr;
    hdf5_image_buffer = grown;
    hdf5_image_capacity = next;
    return grown;
}

// Whether the file's superblock (version 3) says that a single-writer/
// multiple-reader writer holds it open.
bool held_by_swmr_writer(const char *name)
{
    unsigned char sb[12] = {0};
    FILE *fp = fopen(name, "rb");
    if (!fp) return false;
    const bool got = fread(sb, 1, sizeof sb, fp) == sizeof sb;
    fclose(fp);
    return got && is_hdf5_signature(sb) && sb[8] >= 3 && (sb[11] & 0x04);
}

// A single-writer/multiple-reader reader gets no end-of-allocation checks from
// HDF5: addresses and sizes are taken as the file states them and reads past
// its end come back as zeros, so one damaged size makes the library allocate
// and clear gigabytes; and a damaged checksum is read again many times with
// pauses between. That access is asked for only for a file that such a
// writer holds open, which the plain read-only open refuses.
hid_t open_hdf5_read_only(const char *name)
{
    hid_t id;
    {
        quiet_hdf5_errors quiet;
        id = H5Fopen(name, H5F_ACC_RDONLY, H5P_DEFAULT);
    }
    if (id >= 0 || !held_by_swmr_writer(name)) return id;
    // HDF5 reads a metadata entry whose checksum fails again and again,
    // doubling its pause each time (from a nanosecond): its hundred tries
    // never end on a damaged file. A writer's entry caught half-written is
    // whole again within a fraction of a second, which these tries cover
    // (about 0.13 s of pauses in all).
    constexpr unsigned SWMR_READ_ATTEMPTS = 27;
    hid_t access = H5Pcreate(H5P_FILE_ACCESS);
    if (access >= 0) H5Pset_metadata_read_attempts(access, SWMR_READ_ATTEMPTS);
    id = H5Fopen(name, H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, access >= 0 ? access : H5P_DEFAULT);
    if (access >= 0) H5Pclose(access);
    return id;
}

// HDF5 hid_t of the file: a memory image of `length` bytes in
// hdf5_image_buffer, or the named file when length is 0.
hid_t open_source(const char *name, size_t length)
{
    if (length > 0)
        return H5LTopen_file_image(hdf5_image_buffer, length, H5LT_FILE_IMAGE_DONT_COPY | H5LT_FILE_IMAGE_DONT_RELEASE);
    return open_hdf5_read_only(name);
}

}  // namespace

void hdf5_prepare_reading_process()
{
    H5open();
    hdf5_register_filters();
}

// The reading process's part of the probe: everything the first read of a
// file asks of HDF5's metadata (open, the object listing, the data set chosen
// and its type and space), its messages discarded; a 1 in the result when
// all went through.
void hdf5_probe_isolated_work(const isolated_work_job &job)
{
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) dup2(quiet, STDERR_FILENO);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    hdf5_register_filters();
    init_builtin_dataset_names();
    if (job.input_length) hdf5_image_buffer = const_cast<unsigned char *>(job.input);
    opened_file_name = job.name ? job.name : "";
    hdf5_file_id = open_source(job.name, job.input_length);
    if (hdf5_file_id < 0) return;
    hdf5_header_clear();
    h5_dump_header(hdf5_file_id);
    const hid_t ds = choose_dataset();
    if (ds >= 0) {
        const hid_t type = H5Dget_type(ds), space = H5Dget_space(ds);
        if (type >= 0) H5Tclose(type);
        if (space >= 0) H5Sclose(space);
        H5Dclose(ds);
    }
    unsigned char *out = isolated_work_result();
    if (out) out[0] = 1;
    // The file closed and the shared input let go, the worker may serve the
    // next probe.
    hdf5_close_file();
    if (job.input_length) hdf5_image_buffer = nullptr;
    isolated_work_ended_cleanly();
}

namespace {

// HDF5 itself crashes on some damaged files (a link message or B-tree header
// whose fields it trusts), which no check of ours can foresee in full. The
// metadata of a newly opened file are therefore read once in a separate
// process first; a crash or a hang there makes the file fail with a message,
// and the viewer goes on. True when the file may be opened here.
bool probe_hdf5_file(const char *name, size_t length)
{
    isolated_job job;
    job.kind = isolated_kind::hdf5_probe;
    job.name = name;
    job.input = length ? hdf5_image_buffer : nullptr;
    job.input_length = length;
    job.timeout_ms = 20000;
    isolated_answer answer;
    if (!run_isolated(job, &answer)) return true;  // no reading process: read as before
    // A clean refusal by HDF5 (no 1 in the result) is reported by the real open.
    if (answer.ended_well) return true;
    fprintf(stderr, "Vesk: HDF5 could not read the structure of %s (%s): the file is damaged.\n", name,
            answer.why.c_str());
    return false;
}

// The file kept open as it was when opened: one rewritten or replaced since
// is opened again, so that its new contents are read.
file_identity opened_identity;

bool unchanged_since_opened(const char *name)
{
    file_identity now;
    return identity_of_path(name, &now) && now == opened_identity;
}

int open_file(const char *name, image_file *f)
{
    hdf5_close_file();
    if (strlen(name) < HDF5_FILE_NAME_SIZE) copy_bounded(hdf5_file_name, HDF5_FILE_NAME_SIZE, name);
    opened_file_name = name;
    size_t length = 0;
    if (f && f->kind == 2) {
        const bool ok = image_file_read_all(f, grow_image_buffer, nullptr, &length) == 1;
        close_image_file(name, f);
        if (!ok) {
            fprintf(stderr, "Vesk: memory allocation error\n");
            forget_file_name();
            return -1;
        }
        if (length == 0) length = 1;  // an empty stream is no file; HDF5 refuses the one byte
    } else if (f) {
        close_image_file(name, f);
    }
    if (!probe_hdf5_file(name, length)) {
        forget_file_name();
        return -1;
    }
    hdf5_file_id = open_source(name, length);
    if (hdf5_file_id < 0) {
        fprintf(stderr, "Vesk: can not open HDF5 file %s.\n", name);
        hdf5_file_id = -1;
        forget_file_name();
        return -1;
    }
    if (!identity_of_path(name, &opened_identity)) opened_identity = file_identity();
    return 1;
}

}  // namespace

namespace {

// The frames of a stack that the slab position names: checked against the
// file's count, announced, and selected in the file's space with a memory
// space of their own. -1 when the position does not fit the file.
int select_slabs(read_handles &h, int rank, const hsize_t *dims)
{
    take_slab_from_end();
    if (current_slab < 0 || current_slab >= total_slabs) {
        fprintf(stderr, "WARNING: Bad slab value. Range is %d - %d\n", 1, total_slabs);
        return -1;
    }
    if (slab_thickness < 1 || slab_thickness > total_slabs) {
        fprintf(stderr, "WARNING: Bad slab thickness. Range is %d - %d\n", 1, total_slabs);
        return -1;
    }
    if (int64_t(current_slab) + slab_thickness > total_slabs) {
        fprintf(stderr, "WARNING: current_slab + slab_thickness > total_slabs\n");
        return -1;
    }
    if (slab_thickness == 1)
        post_formatted("Reading slab %d of %d", current_slab + 1, total_slabs);
    else
        post_formatted("Reading slabs %d-%d of %d", current_slab + 1, current_slab + slab_thickness, total_slabs);
    const hsize_t t = hsize_t(slab_thickness), c = hsize_t(current_slab);
    if (rank == 3) {
        const hsize_t start[3] = {c, 0, 0}, count[3] = {t, dims[1], dims[2]};
        H5Sselect_hyperslab(h.file_space, H5S_SELECT_SET, start, nullptr, count, nullptr);
        h.memory_space = H5Screate_simple(3, count, nullptr);
    } else {
        const hsize_t start[4] = {0, c, 0, 0}, count[4] = {1, t, dims[2], dims[3]};
        H5Sselect_hyperslab(h.file_space, H5S_SELECT_SET, start, nullptr, count, nullptr);
        const hsize_t mem[3] = {t, dims[2], dims[3]};
        h.memory_space = H5Screate_simple(3, mem, nullptr);
    }
    return h.memory_space < 0 ? -1 : 1;
}

// The message of a failed read of the pixels, which names the element type.
void report_read_error(hid_t native_type, int status, const char *name)
{
    static const struct { hid_t t; const char *fmt; } messages[] = {
        {H5T_NATIVE_SCHAR, "7read error %d on %s\n"}, {H5T_NATIVE_UCHAR, "8read error %d on %s\n"},
        {H5T_NATIVE_SHORT, "9read error %d on %s\n"}, {H5T_NATIVE_USHORT, "10read error %d on %s\n"},
        {H5T_NATIVE_INT, "11read error %d on %s\n"}, {H5T_NATIVE_UINT, "12read error %d on %s\n"},
        {H5T_NATIVE_LONG, "0read error %d on %s\n"}, {H5T_NATIVE_ULONG, "1read error %d on %s\n"},
        {H5T_NATIVE_LLONG, "2read error %d on %s\n"}, {H5T_NATIVE_ULLONG, "3read error %d on %s\n"},
        {H5T_NATIVE_FLOAT, "4read error %d on %s\n"}, {H5T_NATIVE_DOUBLE, "5read error %d on %s\n"},
    };
    for (const auto &m : messages)
        if (H5Tequal(native_type, m.t) > 0) {
            post_formatted(m.fmt, status, name);
            break;
        }
}

// With a pixel map the image is remapped onto the map's grid: its size
// (into out_w, out_h) and whether the values go through the map. -1 when the
// map cannot be used.
int pixel_map_output(int width, int height, bool ccp4, int *out_w, int *out_h, bool *remap)
{
    if (!pixel_map_path[0]) return 1;
    if (pixel_map_type == 20) {
        if (width != pixel_map_width || height != pixel_map_height)
            fprintf(stderr, "Warning: Image size: %d x %d, Geom size: %d x %d\n", width, height,
                    pixel_map_width, pixel_map_height);
        if (!pixel_map_index_built || pixel_size == 0.0 ||
            std::fabs(pixel_size - pixel_map_index_pixel_size) > 1e-6) {
            pixel_map_index_built = 0;
            if (build_pixelmap_index(pixel_map_x, pixel_map_y, pixel_map_height, pixel_map_width,
                                     pixel_size / 1000.0) < 0)
                return -1;  // a map too large is a failed read, not an empty image
            pixel_map_index_built = 1;
            pixel_map_index_pixel_size = pixel_size;
        }
        if (!pixel_map_index || pixel_map_out_width < 1 || pixel_map_out_height < 1) return -1;
        *out_w = pixel_map_out_width;
        *out_h = pixel_map_out_height;
        *remap = !ccp4;
    } else {
        fprintf(stderr, "CrystFEL format no longer supported.\n");
    }
    return 1;
}

// ---- The dataset: its type and its shape --------------------------------------------

// Opens the chosen dataset and its types: the stored type must be a number
// (or compound or opaque, told apart by the caller). 1, or -1 (reported).
int open_pixel_dataset(read_handles &h, bool *compound, bool *opaque)
{
    h.dataset = choose_dataset();
    if (h.dataset < 0) {
        fprintf(stderr, "Vesk: can not open HDF5 dataset.\n");
        return -1;
    }
    h.stored_type = H5Dget_type(h.dataset);
    h.native_type = h.stored_type >= 0 ? H5Tget_native_type(h.stored_type, H5T_DIR_ASCEND) : -1;
    if (h.stored_type < 0 || h.native_type < 0) {
        fprintf(stderr, "Warning: Unknown type.\n");
        return -1;
    }
    if (H5Tget_class(h.stored_type) == H5T_STRING) {
        fprintf(stderr, "Warning: Vesk can not read H5T_STRING data.\n");
        return -1;
    }
    const H5T_class_t native_class = H5Tget_class(h.native_type);
    *compound = native_class == H5T_COMPOUND;
    *opaque = native_class == H5T_OPAQUE;
    if (!*compound && !*opaque && element_kind_of(h.native_type) == element_kind::none) {
        fprintf(stderr, "Warning: Unknown type.\n");
        return -1;
    }
    return 1;
}

// What the dataset's shape makes of it.
struct dataset_shape {
    int rank = -1;
    hsize_t dims[H5S_MAX_RANK] = {0};
    int64_t width = 0, height = 0;
    bool select = false;  // a stack: the slab position picks its frames
    bool ccp4 = false;    // one opaque CCP4-packed PILATUS 6M frame
};

// A 2-D image, a 3-D stack (or a 2-D image with a last dimension of 1), a
// 4-D stack of stacks, or packed bytes; total_slabs counts the frames.
// 1, or -1 (reported).
int read_dataset_shape(read_handles &h, bool opaque, dataset_shape *d)
{
    h.file_space = H5Dget_space(h.dataset);
    const hsize_t *dims = d->dims;
    d->rank = h.file_space >= 0 ? H5Sget_simple_extent_dims(h.file_space, d->dims, nullptr) : -1;
    for (int i = 0; i < d->rank; i++)
        if (dims[i] > hsize_t(INT_MAX)) {
            fprintf(stderr, "Vesk: HDF5 dataset dimension %d is too large: %llu\n", i,
                    static_cast<unsigned long long>(dims[i]));
            return -1;
        }
    total_slabs = 1;
    if (d->rank == 2 || (d->rank == 3 && dims[2] == 1)) {
        d->width = int64_t(dims[1]);
        d->height = int64_t(dims[0]);
    } else if (d->rank == 3) {
        total_slabs = int(dims[0]);
        if (dims[0] == 1) {
            slab_thickness = 1;
            current_slab = 0;
        }
        d->width = int64_t(dims[2]);
        d->height = int64_t(dims[1]);
        d->select = true;
    } else if (d->rank == 4) {
        total_slabs = int(dims[1]);
        fprintf(stderr, "Dimensions: %d x %d x %d x %d\n", int(dims[0]), int(dims[1]), int(dims[2]), int(dims[3]));
        d->width = int64_t(dims[3]);
        d->height = int64_t(dims[2]);
        d->select = true;
    } else if (d->rank == 1 && opaque) {
        fprintf(stderr, "Read Opaque data here. %d bytes\n", int(dims[0]));
        d->width = 2463;
        d->height = 2527;
        d->ccp4 = true;
    } else {
        fprintf(stderr, "Dataset is not two-dimensional\n");
        fprintf(stderr, "Vesk: HDF5 dataset is %d dimensional.\n", d->rank);
        return -1;
    }
    return 1;
}

// ---- The pixels ---------------------------------------------------------------------------

// Where the values are read to: the record, or with a pixel map the work
// buffer (cleared to -1) that the map then picks from. Null when there is no
// memory (reported).
int32_t *pixel_target(image_record *rec, bool remap, size_t out_pixels, size_t image_pixels)
{
    if (!remap) return rec->data;
    const size_t map_pixels = size_t(pixel_map_width) * size_t(pixel_map_height);
    const size_t work = std::max(std::max(map_pixels, out_pixels), image_pixels);
    if (!work_buffer.reserve(work * sizeof(int32_t))) {
        post_formatted("not enough memory: %d bytes.", saturate_to_int32(double(work) * 4.0));
        return nullptr;
    }
    int32_t *target = reinterpret_cast<int32_t *>(work_buffer.data);
    for (size_t i = 0; i < work; i++) target[i] = -1;
    return target;
}

// The opaque bytes of a packed PILATUS 6M frame, decoded into out. 1, or -1.
int read_packed_dataset(const read_handles &h, const dataset_shape &d, int32_t *out, size_t out_pixels)
{
    if (H5Tget_size(h.native_type) != 1 || d.dims[0] < 1 || d.dims[0] > hsize_t(MAX_IMAGE_PIXELS) * 4) {
        fprintf(stderr, "Vesk: opaque data set of %llu bytes is not a packed image\n",
                static_cast<unsigned long long>(d.dims[0]));
        return -1;
    }
    std::vector<unsigned char> packed(static_cast<size_t>(d.dims[0]));
    if (read_dataset_checked(h.dataset, h.native_type, H5S_ALL, H5S_ALL, packed.data()) < 0) return -1;
    if (unpack_ccp4_buffer(packed.data(), packed.size(), 2463, 2527, out, out_pixels) < 0) return -1;
    return 1;
}

// The values into the record's out_w x out_h pixels, through the pixel map
// when it remaps them. 1, or -1.
int read_hdf5_pixels(const char *name, image_record *rec, const read_handles &h, const dataset_shape &d,
                     bool compound, size_t image_pixels)
{
    // Output size: the image's, or the remapped grid of a pixel map.
    int out_w = int(d.width), out_h = int(d.height);
    bool remap = false;
    if (pixel_map_output(int(d.width), int(d.height), d.ccp4, &out_w, &out_h, &remap) != 1) return -1;
    size_t out_pixels = 0;
    if (!checked_pixel_count(out_w, out_h, &out_pixels)) {
        fprintf(stderr, "Vesk: file %s is %d x %d pixels.\n", name, out_w, out_h);
        return -1;
    }
    rec->total_pixels_x = out_w;
    rec->total_pixels_y = out_h;
    if (prepare_record_pixels(rec, out_w, out_h, out_pixels, "marimage == mar2\n", "Vesk") != 1) return -1;

    int32_t *target = pixel_target(rec, remap, out_pixels, image_pixels);
    if (!target) return -1;
    if (compound) {
        fprintf(stderr, "Warning: Can't read H5T_COMPOUND data type.\n");
        return -1;
    }
    if (d.ccp4) {
        if (read_packed_dataset(h, d, rec->data, out_pixels) != 1) return -1;
    } else if (!remap && d.select && d.rank == 3 &&
               take_prefetched_hdf5_frame(name, h.dataset, out_w, out_h, rec)) {
        // The frame was read ahead while the one before it was shown.
    } else {
        const int status = h5_read_converted(h.dataset, h.memory_space, h.file_space, target);
        if (status < 0) {
            report_read_error(h.native_type, status, name);
            return -1;
        }
    }
    if (remap) {
        const size_t cells = size_t(out_w) * size_t(out_h);
        for (size_t i = 0; i < cells; i++)
            rec->data[i] = pixel_map_index[i] == -1 ? -1 : target[pixel_map_index[i]];
    }
    return 1;
}

}  // namespace

namespace {

// Is the image on screen (the record before this read) from this file?
bool file_on_screen(const char *name)
{
    if (!image_shown || !image_file_name[0]) return false;
    if (strcmp(name, image_file_name) == 0) return true;
    file_identity a, b;
    return identity_of_path(name, &a) && identity_of_path(image_file_name, &b) && a == b;
}

}  // namespace

int read_hdf5_image(const char *name, image_record *rec, image_file *f)
{
    if (!name || !rec) return -1;
    hdf5_register_filters();
    init_builtin_dataset_names();
    const bool reuse = hdf5_file_id >= 0 && hdf5_file_name[0] && strcmp(name, hdf5_file_name) == 0 &&
                       unchanged_since_opened(name);
    if (!reuse) {
        if (open_file(name, f) < 0) return -1;
        hdf5_signed16 = 0;
        hdf5_header_clear();
        h5_dump_header(hdf5_file_id);
    }
    // The metadata are the geometry of a file that replaces another on
    // screen, also of the file kept open (an HDF5 file shown again after an
    // SMV image). While the reads stay in the file on screen (its slabs, steps
    // and the movie) a value the user typed since keeps its place.
    h5_apply_metadata(rec, file_on_screen(name));
    if (dectris_kludge == 1) hdf5_signed16 = 1;

    read_handles h;
    bool compound = false, opaque = false;
    if (open_pixel_dataset(h, &compound, &opaque) != 1) return fail_open_file();
    dataset_shape d;
    if (read_dataset_shape(h, opaque, &d) != 1) return fail_open_file();
    if (d.select && select_slabs(h, d.rank, d.dims) != 1) return fail_open_file();
    size_t image_pixels = 0;
    if (d.width * d.height < 1 || !checked_pixel_count(d.width, d.height, &image_pixels)) {
        fprintf(stderr, "Vesk: file %s is %d x %d pixels.\n", name, saturate_to_int32(double(d.width)),
                saturate_to_int32(double(d.height)));
        return fail_open_file();
    }
    rec->overflow_pixels = 0;
    rec->total_pixels_x = int32_t(d.width);
    rec->total_pixels_y = int32_t(d.height);
    free(rec->unsubtracted_data);
    rec->unsubtracted_data = nullptr;
    if (read_hdf5_pixels(name, rec, h, d, compound, image_pixels) != 1) return fail_open_file();
    return 1;
}
