// The object listing of an HDF5 file. Every line is built as a std::string and
// appended to a growing text, so paths, link targets and values of any length
// stay whole. Line breaks inside a value are kept on the value's line by a
// marker while the lines are sorted, and turned back into line breaks (with a
// two-blank indent) afterwards, so a multi-line value stays with its data set.
#include "imagefiles/hdf5/hdf5_listing.h"

#include "common/helpers.h"
#include "common/image_buffer.h"
#include "common/strings.h"
#include "imagefiles/hdf5/hdf5_layout.h"
#include "imagefiles/hdf5/hdf5_links.h"
#include "imagefiles/hdf5/hdf5_pattern_blocks.h"
#include "imagefiles/hdf5/hdf5_route.h"
#include "imagefiles/hdf5/hdf5_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr const char *LINE_MARK = "AA_VESK  ";  // stands for a line break while sorting
constexpr int MAX_HEADER_LINES = 10000;
constexpr size_t MAX_LINK_VALUE = 1 << 16;  // link values beyond this are not queried

// The listing's characters and their terminator: grown as the walk appends
// lines, kept from file to file.
image_buffer<char> listing_text;
size_t header_length = 0;  // length of the listing
constexpr size_t MAX_LISTING_BYTES = size_t(1) << 30;
// Counts the changes of the listing, so that the copy of the image on
// screen is taken again only when the listing changed.
unsigned long header_changes = 1, shown_header_changes = 0;
std::string shown_listing;  // the listing of the HDF5 image on screen
// A name a line of the listing says (said_text) and the name the file
// stores for it.
using said_name_pair = std::pair<std::string, std::string>;
// The names each line says otherwise than the file stores them (a control
// character, a byte of no UTF-8 character), or that a name stored otherwise
// could be said alike (one holding a backslash: "a\\nb" is also the said
// form of "a", newline, "b"), by the line's number in the listing (0 the
// first), so that each line picks what the file holds for its own name.
// Bounded by the walk's bounds; emptied with the listing.
std::map<size_t, std::vector<said_name_pair>> line_names;
// While the walk lists: the names of the line being composed, then those of
// each line appended, by where the line begins in the unsorted text.
std::vector<said_name_pair> composed_names;
std::vector<std::pair<size_t, std::vector<said_name_pair>>> appended_names;

// The name as a line of the listing says it: one line, said_text.
std::string listed_name(const std::string &stored)
{
    std::string said = said_text(stored);
    if (said != stored || stored.find('\\') != std::string::npos) composed_names.emplace_back(said, stored);
    return said;
}

// Makes room for at least `more` further characters and the terminator.
bool header_reserve(size_t more)
{
    const size_t need = header_length + more + 1;
    if (listing_text && need <= listing_text.capacity()) return true;
    if (need > MAX_LISTING_BYTES) return false;
    const bool fresh = !listing_text;
    size_t want = std::max<size_t>(16384, listing_text.capacity() * 2);
    while (want < need) want *= 2;
    if (!listing_text.grow_keeping(want)) return false;
    if (fresh) listing_text.data()[0] = '\0';
    return true;
}

bool header_append(const std::string &s)
{
    // The names of the line composed go with the line.
    std::vector<said_name_pair> names;
    names.swap(composed_names);
    if (!header_reserve(s.size())) return false;
    if (!names.empty()) appended_names.emplace_back(header_length, std::move(names));
    char *text = listing_text.data();
    memcpy(text + header_length, s.data(), s.size());
    header_length += s.size();
    header_changes++;
    text[header_length] = '\0';
    return true;
}

// A value's line breaks become the sort marker; one final line break is dropped.
std::string mark_line_breaks(std::string v)
{
    if (!v.empty() && v.back() == '\n') v.pop_back();
    std::string out;
    out.reserve(v.size());
    for (char c : v) {
        if (c == '\n')
            out += LINE_MARK;
        else
            out += c;
    }
    return out;
}

template <typename T>
std::string number_list(hid_t ds, hid_t mem_type, hssize_t count, const char *first, const char *next,
                        bool *failed)
{
    T values[10];
    if (read_dataset_checked(ds, mem_type, H5S_ALL, H5S_ALL, values) < 0) {
        *failed = true;
        return "";
    }
    std::string s;
    char item[64];
    for (hssize_t i = 0; i < count; i++) {
        if constexpr (std::is_same_v<T, long long> || std::is_same_v<T, unsigned long long>)
            snprintf(item, sizeof item, i ? next : first, values[i]);
        else if constexpr (std::is_same_v<T, unsigned>)
            snprintf(item, sizeof item, i ? next : first, values[i]);
        else if constexpr (std::is_floating_point_v<T>)
            snprintf(item, sizeof item, i ? next : first, double(values[i]));
        else
            snprintf(item, sizeof item, i ? next : first, int(values[i]));
        s += item;
    }
    return s;
}

std::string string_value(hid_t ds, hid_t space, hid_t stored, hssize_t count, const char *path)
{
    const htri_t vlen = H5Tis_variable_str(stored);
    const h5_handle mem_type(H5Tcopy(H5T_C_S1));
    if (!mem_type.valid()) return "";
    const hid_t mem = mem_type.get();
    // Same character set as stored (h5py writes UTF-8): no conversion path otherwise.
    const H5T_cset_t cset = H5Tget_cset(stored);
    if (cset >= 0) H5Tset_cset(mem, cset);
    size_t s;
    herr_t r;
    if (vlen > 0) {
        s = H5Tget_size(stored);
        r = H5Tset_size(mem, H5T_VARIABLE);
    } else {
        s = H5Tget_size(stored) + 1;
        r = H5Tset_size(mem, s);
    }
    if (r < 0) fprintf(stderr, "error: H5Tset_size: %d\n", int(r));
    std::string value;
    if (s <= 512 && count <= 64 && count >= 1) {
        if (vlen > 0) {
            std::vector<char *> items(size_t(count), nullptr);
            if (read_dataset_checked(ds, mem, H5S_ALL, H5S_ALL, items.data()) >= 0) {
                if (items[0] && strlen(items[0]) < 1000) value = mark_line_breaks(items[0]);
                for (hssize_t i = 1; i < count; i++) {
                    if (!items[i] || !items[i][0]) continue;
                    std::string more = mark_line_breaks(items[i]);
                    if (value.size() + strlen(LINE_MARK) + more.size() > 999) continue;
                    value += LINE_MARK;
                    value += more;
                }
                H5Dvlen_reclaim(mem, space, H5P_DEFAULT, items.data());
            } else {
                fprintf(stderr, "error: H5Dread for %s\n", said_text(path).c_str());
            }
        } else {
            std::vector<char> buf(size_t(count) * s + 1, '\0');
            if (read_dataset_checked(ds, mem, H5S_ALL, H5S_ALL, buf.data()) >= 0)
                value = mark_line_breaks(std::string(buf.data(), strnlen(buf.data(), s)));
            else
                fprintf(stderr, "error: H5Dread for %s\n", said_text(path).c_str());
        }
    } else {
        char text[96];
        snprintf(text, sizeof text, "(%d byte string) * %ld", int(s), long(count));
        value = text;
    }
    return value;
}

// The listing lines of the soft and external links that are members of a group.
herr_t list_link(hid_t group, const char *name, const H5L_info_t *info, void *data)
{
    const std::string &group_path = *static_cast<const std::string *>(data);
    if (info->type != H5L_TYPE_SOFT && info->type < H5L_TYPE_UD_MIN) return 0;
    std::string line = listed_name(group_path + "/" + name) + " -> ";
    H5L_info_t li;
    bool ok =
        H5Lget_info(group, name, &li, H5P_DEFAULT) >= 0 && li.u.val_size > 0 && li.u.val_size <= MAX_LINK_VALUE;
    std::vector<char> val(ok ? li.u.val_size + 1 : 1, '\0');
    if (ok) ok = H5Lget_val(group, name, val.data(), li.u.val_size, H5P_DEFAULT) >= 0;
    if (ok && li.type == H5L_TYPE_SOFT) {
        line += listed_name(std::string(val.data(), strnlen(val.data(), li.u.val_size)));
    } else if (ok && li.type == H5L_TYPE_EXTERNAL) {
        const char *file = nullptr, *object = nullptr;
        unsigned flags = 0;
        if (H5Lunpack_elink_val(val.data(), li.u.val_size, &flags, &file, &object) >= 0 && file) {
            line += said_text(file);
            if (object && object[0]) line += " ( " + said_text(object) + " )";
        } else {
            line += "???";
        }
    } else {
        line += "???";
    }
    line += "\n";
    return header_append(line) ? 0 : -1;
}

void list_group_links(hid_t location, const char *path, const std::string &line_path)
{
    const h5_handle g(H5Gopen2(location, path, H5P_DEFAULT));
    if (!g.valid()) return;
    std::string group_path = line_path;
    H5Literate(g.get(), H5_INDEX_NAME, H5_ITER_INC, nullptr, list_link, &group_path);
}

}  // namespace

void hdf5_header_clear()
{
    header_changes++;
    header_length = 0;
    line_names.clear();
    composed_names.clear();
    appended_names.clear();
    if (listing_text) listing_text.data()[0] = '\0';
}

void hdf5_header_set(const std::string &text)
{
    hdf5_header_clear();
    if (!text.empty()) header_append(text);
}

std::string h5_type_name(hid_t type)
{
    struct named {
        hid_t id;
        const char *name;
    };
    const named types[] = {
        {H5T_IEEE_F32BE, "H5T_IEEE_F32BE"},       {H5T_IEEE_F32LE, "H5T_IEEE_F32LE"},
        {H5T_IEEE_F64BE, "H5T_IEEE_F64BE"},       {H5T_IEEE_F64LE, "H5T_IEEE_F64LE"},
        {H5T_STD_I8BE, "H5T_STD_I8BE"},           {H5T_STD_I8LE, "H5T_STD_I8LE"},
        {H5T_STD_I16BE, "H5T_STD_I16BE"},         {H5T_STD_I16LE, "H5T_STD_I16LE"},
        {H5T_STD_I32BE, "H5T_STD_I32BE"},         {H5T_STD_I32LE, "H5T_STD_I32LE"},
        {H5T_STD_I64BE, "H5T_STD_I64BE"},         {H5T_STD_I64LE, "H5T_STD_I64LE"},
        {H5T_STD_U8BE, "H5T_STD_U8BE"},           {H5T_STD_U8LE, "H5T_STD_U8LE"},
        {H5T_STD_U16BE, "H5T_STD_U16BE"},         {H5T_STD_U16LE, "H5T_STD_U16LE"},
        {H5T_STD_U32BE, "H5T_STD_U32BE"},         {H5T_STD_U32LE, "H5T_STD_U32LE"},
        {H5T_STD_U64BE, "H5T_STD_U64BE"},         {H5T_STD_U64LE, "H5T_STD_U64LE"},
        {H5T_STD_B8BE, "H5T_STD_B8BE"},           {H5T_STD_B8LE, "H5T_STD_B8LE"},
        {H5T_STD_B16BE, "H5T_STD_B16BE"},         {H5T_STD_B16LE, "H5T_STD_B16LE"},
        {H5T_STD_B32BE, "H5T_STD_B32BE"},         {H5T_STD_B32LE, "H5T_STD_B32LE"},
        {H5T_STD_B64BE, "H5T_STD_B64BE"},         {H5T_STD_B64LE, "H5T_STD_B64LE"},
        {H5T_NATIVE_SCHAR, "H5T_NATIVE_CHAR"},    {H5T_NATIVE_SCHAR, "H5T_NATIVE_SCHAR"},
        {H5T_NATIVE_UCHAR, "H5T_NATIVE_UCHAR"},   {H5T_NATIVE_SHORT, "H5T_NATIVE_SHORT"},
        {H5T_NATIVE_USHORT, "H5T_NATIVE_USHORT"}, {H5T_NATIVE_INT, "H5T_NATIVE_INT"},
        {H5T_NATIVE_UINT, "H5T_NATIVE_UINT"},     {H5T_NATIVE_LONG, "H5T_NATIVE_LONG"},
        {H5T_NATIVE_ULONG, "H5T_NATIVE_ULONG"},   {H5T_NATIVE_LLONG, "H5T_NATIVE_LLONG"},
        {H5T_NATIVE_ULLONG, "H5T_NATIVE_ULLONG"}, {H5T_NATIVE_FLOAT, "H5T_NATIVE_FLOAT"},
        {H5T_NATIVE_DOUBLE, "H5T_NATIVE_DOUBLE"}, {H5T_NATIVE_LDOUBLE, "H5T_NATIVE_LDOUBLE"},
        {H5T_NATIVE_B8, "H5T_NATIVE_B8"},         {H5T_NATIVE_B16, "H5T_NATIVE_B16"},
        {H5T_NATIVE_B32, "H5T_NATIVE_B32"},       {H5T_NATIVE_B64, "H5T_NATIVE_B64"},
        {H5T_NATIVE_OPAQUE, "H5T_NATIVE_OPAQUE"}, {H5T_NATIVE_HADDR, "H5T_NATIVE_HADDR"},
        {H5T_NATIVE_HSIZE, "H5T_NATIVE_HSIZE"},   {H5T_NATIVE_HSSIZE, "H5T_NATIVE_HSSIZE"},
        {H5T_NATIVE_HERR, "H5T_NATIVE_HERR"},     {H5T_NATIVE_HBOOL, "H5T_NATIVE_HBOOL"},
    };
    for (const named &t : types)
        if (H5Tequal(type, t.id) > 0) return t.name;
    return H5Tget_class(type) == H5T_COMPOUND ? "H5T_COMPOUND" : "UNKNOWN";
}

std::string h5_filter_names(hid_t dataset)
{
    std::string names;
    const std::shared_ptr<const h5_handle> dcpl_handle = dataset_creation(dataset);
    if (!dcpl_handle) return names;
    const hid_t dcpl = dcpl_handle->get();
    const int n = H5Pget_nfilters(dcpl);
    for (int i = 0; i < n; i++) {
        if (i) names += ", ";
        unsigned flags = 0, config = 0;
        size_t nelmts = 0;
        char name[128] = "";
        const H5Z_filter_t id =
            H5Pget_filter2(dcpl, unsigned(i), &flags, &nelmts, nullptr, sizeof name, name, &config);
        switch (id) {
        case H5Z_FILTER_DEFLATE: names += "H5Z_FILTER_DEFLATE"; break;
        case H5Z_FILTER_SHUFFLE: names += "H5Z_FILTER_SHUFFLE"; break;
        case H5Z_FILTER_FLETCHER32: names += "H5Z_FILTER_FLETCHER32"; break;
        case H5Z_FILTER_SZIP: names += "H5Z_FILTER_SZIP"; break;
        case H5Z_FILTER_NBIT: names += "H5Z_FILTER_NBIT"; break;
        case H5Z_FILTER_SCALEOFFSET: names += "H5Z_FILTER_SCALEOFFSET"; break;
        case 305: names += "H5Z_FILTER_LZO"; break;
        case 307: names += "H5Z_FILTER_BZIP2"; break;
        case 32000: names += "H5Z_FILTER_LZF"; break;
        case 32001: names += "H5Z_FILTER_BLOSC"; break;
        case 32002: names += "H5Z_FILTER_MAFISC"; break;
        case 32003: names += "H5Z_FILTER_SNAPPY"; break;
        case 32004:
            names += "H5Z_FILTER_LZ4";
            hdf5_kept.signed16 = true;
            break;
        case 32005: names += "H5Z_FILTER_APAX"; break;
        case 32006: names += "H5Z_FILTER_CBF"; break;
        case 32007: names += "H5Z_FILTER_JPEG-XR"; break;
        case 32008:
            names += "H5Z_FILTER_BITSHUFFLE";
            hdf5_kept.signed16 = true;
            break;
        default:
            // The name the file stores for it, on the data set's line.
            if (id >= 0) names += said_text(std::string(name, strnlen(name, sizeof name - 1)));
            break;
        }
    }
    return names;
}

namespace {

// What the walk hands each object's listing besides the object: the
// virtual data sets the structure probe may describe to the viewer (met),
// and those it described (known), listed as described.
struct dump_context {
    std::vector<described_virtual> *met = nullptr;
    const std::vector<described_virtual> *known = nullptr;
};

// A data set's extent and stored type as its line lists them: "2 x 100 x
// 80, H5T_STD_I32LE".
std::string extent_and_type(int ndims, const hsize_t *dims, hid_t stored)
{
    std::string text;
    char item[32];
    for (int i = 0; i < ndims && i < 16; i++) {
        snprintf(item, sizeof item, i ? " x %llu" : "%llu", static_cast<unsigned long long>(dims[i]));
        text += item;
    }
    return text + ", " + h5_type_name(stored);
}

// The described data set at that address and path, or null.
const described_virtual *described_at(const dump_context *context, haddr_t address, const std::string &path)
{
    if (!context || !context->known) return nullptr;
    for (const described_virtual &v : *context->known)
        if (v.address == address && v.path == path) return &v;
    return nullptr;
}

// The data set ds (at that address and path, its extent and stored type)
// into met when the structure probe may describe it.
void note_virtual(hid_t ds, haddr_t address, const std::string &path, hid_t space, hid_t stored,
                  std::vector<described_virtual> *met)
{
    if (!met || !describable_virtual(ds, space)) return;
    described_virtual v;
    v.address = address;
    v.path = path;
    v.rank = H5Sget_simple_extent_dims(space, v.dims, nullptr);
    size_t bytes = 0;
    if (v.rank < 2 || H5Tencode(stored, nullptr, &bytes) < 0 || bytes == 0) return;
    v.type.resize(bytes);
    if (H5Tencode(stored, v.type.data(), &bytes) < 0) return;
    const std::shared_ptr<const h5_handle> creation = dataset_creation(ds);
    v.mappings = creation ? virtual_mapping_count(creation->get()) : 0;
    met->push_back(std::move(v));
}

}  // namespace

herr_t h5_dump_object(hid_t location, const char *path, const H5O_info_t *info, void *data)
{
    composed_names.clear();
    const dump_context *context = static_cast<const dump_context *>(data);
    if (!header_reserve(8192)) {
        fprintf(stderr, "memory allocation error\n");
        return -1;
    }
    if (strcmp(path, ".") == 0) {
        if (!header_append("/\n")) return -1;
        // Links in the root group are listed like those of any other group.
        list_group_links(location, ".", "");
        return 0;
    }
    // A name on one line, whatever the file stores (a newline, an escape
    // that sets a terminal's title): said, and picked back by its said form.
    const std::string stored_path = std::string("/") + path, line_path = listed_name(stored_path);
    if (info->type == H5O_TYPE_NAMED_DATATYPE) return header_append(line_path + "  (Datatype)\n") ? 0 : -1;
    if (info->type == H5O_TYPE_GROUP) {
        if (!header_append(line_path + "/\n")) return -1;
        list_group_links(location, path, stored_path);
        return 0;
    }
    if (info->type != H5O_TYPE_DATASET) return header_append(line_path + "  (Unknown)\n") ? 0 : -1;
    // Described by the structure probe: listed as it found it.
    if (const described_virtual *v = described_at(context, info->addr, line_path)) {
        const h5_handle stored(described_type(*v));
        if (stored.valid())
            return header_append(line_path + " = " + extent_and_type(v->rank, v->dims, stored.get()) + "\n") ? 0
                                                                                                             : -1;
    }

    // Reached through hard links only (the walk follows no other): no linked
    // file is opened on the way.
    const h5_handle ds_handle(H5Dopen2(location, path, H5P_DEFAULT));
    if (!ds_handle.valid()) {
        fprintf(stderr, "error: could not get dataset for %s\n", said_text(path).c_str());
        return -1;
    }
    const hid_t ds = ds_handle.get();
    const h5_handle space_handle(hdf5_dataset_space(ds));
    if (!space_handle.valid()) {
        fprintf(stderr, "error: could not get dataspace for %s\n", said_text(path).c_str());
        return -1;
    }
    const hid_t space = space_handle.get();
    const h5_handle stored_handle(H5Dget_type(ds));
    if (!stored_handle.valid()) {
        fprintf(stderr, "error: could not get datatype for %s\n", said_text(path).c_str());
        return -1;
    }
    const hid_t stored = stored_handle.get();
    const h5_handle native_handle(H5Tget_native_type(stored, H5T_DIR_ASCEND));
    const hid_t native = native_handle.get();
    if (native < 0) fprintf(stderr, "error H5Tget_native_type: %d\n", int(native));
    const int ndims = H5Sget_simple_extent_ndims(space);
    const hssize_t count = H5Sget_simple_extent_npoints(space);
    std::string line = line_path + " = ";
    bool failed = false;
    if (ndims >= 2) {
        hsize_t dims[H5S_MAX_RANK];
        H5Sget_simple_extent_dims(space, dims, nullptr);
        line += extent_and_type(ndims, dims, stored);
        const std::string filters = h5_filter_names(ds);
        if (!filters.empty()) line += ", " + filters;
        hdf5_hold_if_virtual(ds);
        note_virtual(ds, info->addr, line_path, space, stored, context ? context->met : nullptr);
    } else if (const std::string refused = count > 0 && count <= 10 ? virtual_source_refusal(ds) : std::string();
               !refused.empty()) {
        // A virtual data set's values are never read from what is no file.
        line += "(" + refused + ")";
    } else {
        const bool small = count >= 0 && count <= 10;
        auto numbers = [&](auto tag, hid_t mem, const char *first, const char *next) -> std::string {
            using T = decltype(tag);
            if (!small) {
                char text[48];
                snprintf(text, sizeof text, "(%d values)", int(count));
                return text;
            }
            if (count == 0) return "";
            return number_list<T>(ds, mem, count, first, next, &failed);
        };
        auto is = [&](hid_t t) { return native >= 0 && H5Tequal(native, t) > 0; };
        if (is(H5T_NATIVE_FLOAT))
            line += numbers(float(), H5T_NATIVE_FLOAT, "%g", " %g");
        else if (is(H5T_NATIVE_DOUBLE))
            line += numbers(double(), H5T_NATIVE_DOUBLE, "%g", " %g");
        // Unsigned values are read as unsigned, so that 4294967295 lists as itself.
        else if (is(H5T_NATIVE_INT))
            line += numbers(int(), H5T_NATIVE_INT, "%d", " %d");
        else if (is(H5T_NATIVE_UINT))
            line += numbers(0u, H5T_NATIVE_UINT, "%u", " %u");
        else if (is(H5T_NATIVE_SHORT))
            line += numbers(short(), H5T_NATIVE_SHORT, "%d", " %d");
        else if (is(H5T_NATIVE_USHORT))
            line += numbers((unsigned short)0, H5T_NATIVE_USHORT, "%d", " %d");
        else if (is(H5T_NATIVE_SCHAR))
            line += numbers((signed char)0, H5T_NATIVE_SCHAR, "%d", " %d");
        else if (is(H5T_NATIVE_UCHAR))
            line += numbers((unsigned char)0, H5T_NATIVE_UCHAR, "%d", " %d");
        else if (is(H5T_NATIVE_LLONG) || is(H5T_NATIVE_LONG))
            line += numbers((long long)0, H5T_NATIVE_LLONG, "%lld", " %lld");
        else if (is(H5T_NATIVE_ULLONG) || is(H5T_NATIVE_ULONG))
            line += numbers((unsigned long long)0, H5T_NATIVE_ULLONG, "%llu", " %llu");
        else if (H5Tget_class(stored) == H5T_STRING)
            line += string_value(ds, space, stored, count, path);
        else if (H5Tget_class(stored) == H5T_OPAQUE && native >= 0) {
            char *tag = H5Tget_tag(native);
            if (tag) {
                line += mark_line_breaks(tag);
                H5free_memory(tag);
            }
        }
    }
    if (failed) {
        fprintf(stderr, "error: H5Dread for %s\n", said_text(path).c_str());
        return -1;
    }
    line += "\n";
    return header_append(line) ? 0 : -1;
}

// libhdf5's checksum of its metadata (Bob Jenkins' lookup3 from 0), which
// the library exports without a public declaration.
extern "C" uint32_t H5_checksum_metadata(const void *data, size_t len, uint32_t initval);

namespace {

// The walk's bounds: a damaged file (a link cycle through a damaged B-tree, an
// endless group chain) lists partially instead of keeping the viewer busy. The
// listing keeps 10000 lines anyway. The bounds count what the walk has
// visited, never time: the listing, and with it the data set chosen and the
// geometry, must not depend on how busy the machine is.
constexpr size_t WALK_MAX_OBJECTS = 20000;
constexpr size_t WALK_MAX_LINKS = 200000;
constexpr int WALK_MAX_DEPTH = 64;

// The raw bytes behind a file handle: the file of the POSIX driver, or the
// memory image of a file read through a decompression command. The walk
// checks each object header against the file's end before HDF5 reads it:
// HDF5 does not hold a single-writer/multiple-reader reader's addresses and
// sizes to the end, and where it does refuse a damaged header, its error path
// keeps memory it can never release, so that closing the library at exit
// never ends ("infinite loop closing library").
struct raw_file {
    int fd = -1;
    const unsigned char *memory = nullptr;
    uint64_t size = 0;
    int offset_size = 8, length_size = 8;
    // Whether a chunk's checksum is checked here: not for a file a
    // single-writer/multiple-reader writer holds, whose chunk caught while
    // it is rewritten libhdf5 reads again until it is whole.
    bool checksums = true;

    bool read(uint64_t at, void *buffer, size_t n) const
    {
        if (at > size || n > size - at) return false;
        if (memory) {
            memcpy(buffer, memory + at, n);
            return true;
        }
        unsigned char *out = static_cast<unsigned char *>(buffer);
        while (n > 0) {
            const ssize_t got = pread(fd, out, n, off_t(at));
            if (got <= 0) return false;
            out += got;
            at += uint64_t(got);
            n -= size_t(got);
        }
        return true;
    }
};

uint64_t load_le_width(const unsigned char *p, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

// The bytes and layout of a file opened through the POSIX or the memory
// driver; false for any other.
bool raw_file_of(hid_t file, raw_file *raw)
{
    hid_t driver = -1;
    {
        const h5_handle fapl(H5Fget_access_plist(file));
        if (!fapl.valid()) return false;
        driver = H5Pget_driver(fapl.get());
    }
    void *handle = nullptr;
    if ((driver != H5FD_SEC2 && driver != H5FD_CORE) || H5Fget_vfd_handle(file, H5P_DEFAULT, &handle) < 0 ||
        !handle)
        return false;
    unsigned intent = 0;
    if (H5Fget_intent(file, &intent) < 0) return false;
    raw->checksums = (intent & H5F_ACC_SWMR_READ) == 0;
    if (driver == H5FD_CORE) {
        // The memory driver's handle is where its image lies.
        hsize_t length = 0;
        raw->memory = *static_cast<unsigned char **>(handle);
        if (!raw->memory || H5Fget_filesize(file, &length) < 0) return false;
        raw->size = uint64_t(length);
    } else {
        raw->fd = *static_cast<int *>(handle);
        struct stat st {};
        if (fstat(raw->fd, &st) != 0 || st.st_size < 0) return false;
        raw->size = uint64_t(st.st_size);
    }
    // The superblock at the start (a file with a user block ahead of it is
    // left to HDF5's own checks). Addresses count from the superblock's
    // place, as libhdf5 takes them whatever base address it states (a file
    // whose user block was cut off still says where it was).
    static const unsigned char signature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    unsigned char sb[24] = {0};
    if (!raw->read(0, sb, sizeof sb) || memcmp(sb, signature, sizeof signature) != 0) return false;
    if (sb[8] >= 2) {
        raw->offset_size = sb[9];
        raw->length_size = sb[10];
    } else {
        raw->offset_size = sb[13];
        raw->length_size = sb[14];
    }
    return (raw->offset_size == 4 || raw->offset_size == 8) && (raw->length_size == 4 || raw->length_size == 8);
}

// One chunk of an object header as the file stores it: where it starts, how
// many bytes it takes, and where within them its messages begin.
struct header_chunk {
    uint64_t start, length;
    size_t messages;
};

// The prefix of a version 2 header ("OHDR", its version, its flags, the
// times and attribute phase change values the flags ask for, then the length
// of its first chunk's messages in the width the flags give): the first
// chunk, the prefix, its messages and the checksum. False where the prefix is
// not one (another version, flags this version does not define, a prefix
// past the bytes read).
bool version2_first_chunk(const unsigned char *prefix, size_t have, uint64_t addr, header_chunk *first)
{
    constexpr unsigned KNOWN_FLAGS = 0x3f;
    const unsigned flags = prefix[5];
    if (prefix[4] != 2 || (flags & ~KNOWN_FLAGS) != 0) return false;
    size_t pos = 6 + ((flags & 0x20) ? 16 : 0) + ((flags & 0x10) ? 4 : 0);
    const int width = 1 << (flags & 3);
    if (pos + size_t(width) > have) return false;
    const uint64_t length = load_le_width(prefix + pos, width);
    pos += size_t(width);
    if (length > UINT64_MAX - pos - 4) return false;
    *first = {addr, pos + length + 4, pos};
    return true;
}

// Whether the object header at addr, with every continuation chunk it names,
// lies within the file, each version 2 chunk holding its checksum where
// raw.checksums asks. Versions 1 and 2 of the header are understood; chunks
// above 16 MiB (no real header has them) count as damaged. A version 2 chunk
// ends in a checksum of its bytes before it, and a continuation chunk of it
// begins with "OCHK": the length its continuation message gives holds both,
// and its messages lie between them. What lies after a chunk's last message,
// too short for another message's header, is a gap.
bool object_header_fits(const raw_file &raw, uint64_t addr)
{
    constexpr uint64_t MAX_CHUNK = uint64_t(1) << 24;
    constexpr int MAX_CHUNKS = 256;
    constexpr size_t CHECKSUM = 4, SIGNATURE = 4;
    // The longest version 2 prefix: signature, version, flags, four times,
    // two phase change values and an 8-byte length.
    unsigned char prefix[34] = {0};
    if (addr >= raw.size) return false;
    const size_t have = size_t(std::min<uint64_t>(sizeof prefix, raw.size - addr));
    if (have < 16 || !raw.read(addr, prefix, have)) return false;

    std::vector<header_chunk> pending;
    bool v2;
    if (memcmp(prefix, "OHDR", 4) == 0) {
        v2 = true;
        header_chunk first{};
        if (!version2_first_chunk(prefix, have, addr, &first)) return false;
        pending.push_back(first);
    } else if (prefix[0] == 1) {
        v2 = false;
        pending.push_back({addr + 16, load_le_width(prefix + 8, 4), 0});
    } else {
        return false;
    }
    const bool creation_order = v2 && (prefix[5] & 0x04);
    std::vector<unsigned char> data;
    for (int n = 0; !pending.empty(); n++) {
        const header_chunk c = pending.back();
        pending.pop_back();
        if (n >= MAX_CHUNKS || c.length > MAX_CHUNK || c.start > raw.size || c.length > raw.size - c.start)
            return false;
        size_t end = size_t(c.length);
        if (v2 && end < c.messages + CHECKSUM) return false;
        data.resize(size_t(c.length));
        if (!raw.read(c.start, data.data(), data.size())) return false;
        if (v2) {
            end -= CHECKSUM;
            if (n > 0 && memcmp(data.data(), "OCHK", SIGNATURE) != 0) return false;
            if (raw.checksums && H5_checksum_metadata(data.data(), end, 0) != load_le_width(&data[end], CHECKSUM))
                return false;
        }
        size_t pos = c.messages;
        const size_t header = v2 ? (creation_order ? 6 : 4) : 8;
        while (pos + header <= end) {
            const unsigned type = v2 ? data[pos] : unsigned(load_le_width(&data[pos], 2));
            const size_t size = size_t(load_le_width(&data[pos + (v2 ? 1 : 2)], 2));
            pos += header;
            if (size > end - pos) return false;
            if (type == 0x10) {  // continuation: where the next chunk lies and its length
                if (size < size_t(raw.offset_size + raw.length_size)) return false;
                const uint64_t at = load_le_width(&data[pos], raw.offset_size);
                const uint64_t length = load_le_width(&data[pos + size_t(raw.offset_size)], raw.length_size);
                if (at >= raw.size) return false;
                pending.push_back({at, length, v2 ? SIGNATURE : 0});
            }
            pos += size;
            if (!v2) pos = (pos + 7) & ~size_t(7);
        }
    }
    return true;
}

struct walk_state {
    hid_t file = -1;
    dump_context *context = nullptr;
    std::unordered_set<haddr_t> seen;
    size_t objects = 0, links = 0;
    const char *stopped = nullptr;  // what bound ended the walk early
    bool check_headers = false;
    raw_file raw;
};

struct walk_frame {
    walk_state *state;
    std::string prefix;  // the group's path without a leading "/", empty for the root
    int depth;
};

// One member of a group: hard links lead to objects, listed once each and
// entered when they are groups; soft and external links are listed by their
// group (h5_dump_object) and never followed.
herr_t walk_link(hid_t group, const char *name, const H5L_info_t *info, void *data)
{
    walk_frame &frame = *static_cast<walk_frame *>(data);
    walk_state &st = *frame.state;
    if (++st.links > WALK_MAX_LINKS) {
        st.stopped = "too many links";
        return 1;
    }
    if (info->type != H5L_TYPE_HARD || !st.seen.insert(info->u.address).second) return 0;
    const std::string path = frame.prefix.empty() ? std::string(name) : frame.prefix + "/" + name;
    if (st.check_headers && !object_header_fits(st.raw, info->u.address)) {
        fprintf(stderr, "error: damaged object header for %s\n", said_text(path).c_str());
        return -1;
    }
    if (++st.objects > WALK_MAX_OBJECTS) {
        st.stopped = "too many objects";
        return 1;
    }
    H5O_info_t object;
    if (H5Oget_info_by_name2(group, name, &object, H5O_INFO_BASIC, H5P_DEFAULT) < 0) {
        fprintf(stderr, "error: could not get object information for %s\n", said_text(path).c_str());
        return -1;
    }
    const herr_t listed = h5_dump_object(st.file, path.c_str(), &object, st.context);
    if (listed != 0) return listed;
    if (object.type != H5O_TYPE_GROUP) return 0;
    if (frame.depth >= WALK_MAX_DEPTH) {
        st.stopped = "groups nested too deeply";
        return 0;
    }
    const h5_handle member(H5Gopen2(group, name, H5P_DEFAULT));
    if (!member.valid()) return 0;
    walk_frame inner{&st, path, frame.depth + 1};
    const herr_t r = H5Literate(member.get(), H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, walk_link, &inner);
    return r > 0 ? 1 : r < 0 ? -1 : 0;
}

// Every object reachable through hard links, each once and the root group
// first, in name order within each group, within the walk's bounds.
void walk_objects(hid_t file, dump_context *context)
{
    walk_state st;
    st.file = file;
    st.context = context;
    st.check_headers = raw_file_of(file, &st.raw);
    H5O_info_t root;
    if (H5Oget_info2(file, &root, H5O_INFO_BASIC) < 0) return;
    st.seen.insert(root.addr);
    if (h5_dump_object(file, ".", &root, context) != 0) return;
    walk_frame top{&st, std::string(), 1};
    H5Literate(file, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, walk_link, &top);
    if (st.stopped)
        fprintf(stderr, "Warning: HDF5 object listing stopped after %zu objects (%s).\n", st.objects, st.stopped);
}

// The lines a sorted line of the listing becomes once its markers are line
// breaks again (replace_in_place scans so, from the line's start).
size_t lines_once_unmarked(const char *line, size_t length)
{
    const size_t mark = strlen("AA_VESK");
    size_t lines = 1;
    for (const char *p = line, *end = line + length; size_t(end - p) >= mark;) {
        if (memcmp(p, "AA_VESK", mark) == 0) {
            lines++;
            p += mark;
        } else {
            p++;
        }
    }
    return lines;
}

// The names of each line appended by the walk, put under the number of the
// line it begins in the listing sorted (starts: where each sorted line began
// before the sort).
void number_line_names(const char *sorted, const std::vector<size_t> &starts)
{
    std::sort(appended_names.begin(), appended_names.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    size_t number = 0;
    const char *line = sorted;
    for (size_t start : starts) {
        if (!*line) break;
        const char *end = strchr(line, '\n');
        const size_t length = end ? size_t(end - line) : strlen(line);
        const auto found = std::lower_bound(
            appended_names.begin(), appended_names.end(), start,
            [](const std::pair<size_t, std::vector<said_name_pair>> &a, size_t s) { return a.first < s; });
        if (found != appended_names.end() && found->first == start) line_names[number] = std::move(found->second);
        number += lines_once_unmarked(line, length);
        line = end ? end + 1 : line + length;
    }
    appended_names.clear();
}

}  // namespace

void h5_dump_header(hid_t file, std::vector<described_virtual> *met, const std::vector<described_virtual> *known)
{
    if (!header_reserve(0)) {
        fprintf(stderr, "memory allocation error\n");
        return;
    }
    dump_context context;
    context.met = met;
    context.known = known;
    walk_objects(file, &context);
    composed_names.clear();
    std::vector<size_t> starts;
    sort_lines(listing_text.data(), &starts);
    number_line_names(listing_text.data(), starts);
    replace_in_place(listing_text.data(), "AA_VESK", "\n");
    header_length = strlen(listing_text.data());
    header_changes++;
}

namespace {

// Length of a run of decimal digits, and whether its value is 0.
size_t digit_run(const char *s, bool *zero, const char **significant)
{
    size_t n = 0;
    while (isdigit(static_cast<unsigned char>(s[n]))) n++;
    size_t lead = 0;
    while (lead < n && s[lead] == '0') lead++;
    *zero = lead == n;
    *significant = s + lead;
    return n;
}

inline int char_order(char ca, char cb)
{
    return static_cast<signed char>(cb) <= static_cast<signed char>(ca) ? 1 : -1;
}

}  // namespace

int compare_natural(const void *pa, const void *pb)
{
    const char *a = pa ? *static_cast<const char *const *>(pa) : nullptr;
    const char *b = pb ? *static_cast<const char *const *>(pb) : nullptr;
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    for (;;) {
        const char ca = *a, cb = *b;
        if (ca == '\0') return cb == '\0' ? 0 : char_order(ca, cb);
        if (cb == '\0') return char_order(ca, cb);
        if (isdigit(static_cast<unsigned char>(ca)) && isdigit(static_cast<unsigned char>(cb))) {
            // Digit runs compare by value, however long they are.
            bool za, zb;
            const char *sa, *sb;
            const size_t la = digit_run(a, &za, &sa), lb = digit_run(b, &zb, &sb);
            const size_t siga = la - size_t(sa - a), sigb = lb - size_t(sb - b);
            if (siga != sigb) return siga < sigb ? -1 : 1;
            const int c = strncmp(sa, sb, siga);
            if (c != 0) return c < 0 ? -1 : 1;
            if (za && la != lb) return la < lb ? -1 : 1;
            a += la;
            b += lb;
            continue;
        }
        if (ca != cb) return char_order(ca, cb);
        a++;
        b++;
    }
}

void sort_header_lines(char *text) { sort_lines(text, nullptr); }

void sort_lines(char *text, std::vector<size_t> *starts)
{
    if (starts) starts->clear();
    if (!text) return;
    const size_t len = strlen(text);
    char *copy = static_cast<char *>(calloc(len + 1, 1));
    if (!copy) return;
    std::vector<char *> lines;
    lines.reserve(256);
    lines.push_back(text);
    for (char *p = text; *p; p++) {
        if (*p == '\n' && p[1]) {
            if (int(lines.size()) >= MAX_HEADER_LINES) {
                fprintf(stderr, "Warning: too many lines in header. Over %d\n", MAX_HEADER_LINES);
                break;
            }
            lines.push_back(p + 1);
        }
    }
    if (int(lines.size()) >= MAX_HEADER_LINES) {
        // Whatever follows the last line kept is dropped.
        char *last = lines.back();
        char *end = strchr(last, '\n');
        if (end) end[1] = '\0';
    }
    sort_elements(lines.data(), lines.size(), sizeof(char *), compare_natural);
    char *w = copy;
    for (char *line : lines) {
        const char *end = strchr(line, '\n');
        const size_t n = end ? size_t(end - line) : strlen(line);
        memcpy(w, line, n);
        w += n;
        if (end) *w++ = '\n';
    }
    *w = '\0';
    const char *start = copy;
    size_t dropped = 0;  // the empty lines, which sort first
    while (*start == ' ' || *start == '\t' || *start == '\n') dropped += *start++ == '\n';
    if (starts)
        for (size_t k = std::min(dropped, lines.size()); k < lines.size(); k++)
            starts->push_back(size_t(lines[k] - text));
    memmove(text, start, strlen(start) + 1);
    free(copy);
}

void replace_in_place(char *text, const char *search, const char *replacement)
{
    if (!text || !search || !replacement) return;
    const size_t ns = strlen(search), nr = strlen(replacement);
    if (ns == 0 || ns < nr) return;
    char *r = text, *w = text;
    while (*r) {
        if (strncmp(r, search, ns) == 0) {
            memmove(w, replacement, nr);
            w += nr;
            r += ns;
        } else {
            *w++ = *r++;
        }
    }
    *w = '\0';
}

int scan_dimensions(const char *line)
{
    if (!line) return 0;
    const char *p = strchr(line, '=');
    if (!p) return 0;
    auto run = [&](char c) {
        const char *s = p;
        while (*p == c) p++;
        return p > s;
    };
    auto number = [&]() {
        while (isspace(static_cast<unsigned char>(*p))) p++;
        if (*p == '+' || *p == '-') p++;
        const char *s = p;
        while (isdigit(static_cast<unsigned char>(*p))) p++;
        return p > s;
    };
    return run('=') && run(' ') && number() && run(' ') && run('x') && run(' ') && number() ? 1 : 0;
}

std::string hdf5_stored_name_on_line(size_t line, const std::string &listed)
{
    const auto names = line_names.find(line);
    if (names != line_names.end())
        for (const said_name_pair &n : names->second)
            if (n.first == listed) return n.second;
    return listed;
}

std::string hdf5_stored_name(const std::string &listed)
{
    for (const auto &line : line_names)
        for (const said_name_pair &n : line.second)
            if (n.first == listed) return n.second;
    return listed;
}

hdf5_listing_copy hdf5_copy_listing()
{
    hdf5_listing_copy copy;
    if (const char *listing = hdf5_header_listing()) copy.text.assign(listing, header_length);
    copy.line_names.assign(line_names.begin(), line_names.end());
    return copy;
}

void hdf5_restore_listing(const hdf5_listing_copy &copy)
{
    hdf5_header_set(copy.text);
    line_names.insert(copy.line_names.begin(), copy.line_names.end());
}

const char *hdf5_header_listing()
{
    return listing_text && listing_text.data()[0] ? listing_text.data() : nullptr;
}

void hdf5_listing_shown()
{
    if (shown_header_changes == header_changes) return;
    shown_header_changes = header_changes;
    shown_listing.assign(listing_text ? listing_text.data() : "", listing_text ? header_length : 0);
}

const char *hdf5_shown_listing() { return shown_listing.empty() ? nullptr : shown_listing.c_str(); }
