// The one protocol of the HDF5 jobs of the reading process: see hdf5_job.h.
//
// The text: one line of decimal numbers, each followed by one space, the
// last by a line's end (whether a file is claimed, its device and inode,
// the probe's first frame and count, the read's type, rank and bytes, the
// box's start and size in each of HDF5_JOB_RANK dimensions, the fold's
// frames, whether averaged, signed16, swaps, the bits of its scale and of
// its offset, then the lengths of the path and of the data set's path),
// then the path and the data set's path, exactly as long as said (either
// may hold any character but NUL).
//
// The structure probe's description of virtual data sets, the bytes of its
// answer: the magic and the count, then for each its address, rank,
// dimensions, mappings, whether read there, and the lengths and bytes of
// its path, its chosen name and its type; numbers of eight bytes, least
// significant first.
#include "imagefiles/hdf5/hdf5_job.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr int FOLD_FIELDS = 6;
constexpr int JOB_FIELDS = 8 + 2 * HDF5_JOB_RANK + FOLD_FIELDS + 2;

// The most a type's row can be: the table's rows and the data set's own.
constexpr uint64_t MOST_TYPE_INDEX = 1000;

// One decimal number of at most 20 digits at *at, ended by `end`: into
// *value, *at past the end; false when there is none, or it does not fit.
bool take_job_number(const char **at, char end, uint64_t *value)
{
    const char *p = *at;
    uint64_t v = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; p++, digits++) {
        const uint64_t d = uint64_t(*p - '0');
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    if (digits == 0 || *p != end) return false;
    *value = v;
    *at = p + 1;
    return true;
}

}  // namespace

int hdf5_structure_time_ms(int64_t file_bytes)
{
    const int64_t mib = file_bytes > 0 ? file_bytes >> 20 : 0;
    const int64_t most_mib = (HDF5_STRUCTURE_MOST_MS - HDF5_STRUCTURE_MS) / HDF5_STRUCTURE_MS_PER_MIB;
    if (mib >= most_mib) return HDF5_STRUCTURE_MOST_MS;
    return HDF5_STRUCTURE_MS + int(mib) * HDF5_STRUCTURE_MS_PER_MIB;
}

std::string hdf5_job_text(const hdf5_job_request &q)
{
    // The numbers in their order: the file, the probe's frames, the read's
    // type, rank, bytes and box, the lengths of the strings after them.
    std::vector<uint64_t> numbers = {q.claimed ? 1u : 0u, q.file.device, q.file.inode, q.first, q.count};
    numbers.insert(numbers.end(), {uint64_t(q.type_index), uint64_t(q.rank), q.bytes});
    for (int d = 0; d < HDF5_JOB_RANK; d++) numbers.insert(numbers.end(), {q.start[d], q.size[d]});
    // The scale and the offset travel as their bits: the fold is the viewer's to the last bit.
    uint64_t scale_bits = 0;
    memcpy(&scale_bits, &q.fold.scale, sizeof scale_bits);
    numbers.insert(numbers.end(), {q.fold.frames, q.fold.sum ? 0u : 1u, q.fold.signed16 ? 1u : 0u,
                                   uint64_t(q.fold.swaps), scale_bits, uint64_t(uint32_t(q.fold.offset))});
    numbers.insert(numbers.end(), {uint64_t(q.path.size()), uint64_t(q.dataset.size())});
    std::string text;
    for (size_t i = 0; i < numbers.size(); i++)
        text += std::to_string(numbers[i]) + (i + 1 < numbers.size() ? " " : "\n");
    return text + q.path + q.dataset;
}

bool hdf5_job_parse(const char *text, hdf5_job_request *q)
{
    if (!text) return false;
    uint64_t f[JOB_FIELDS];
    const char *at = text;
    for (int i = 0; i < JOB_FIELDS; i++)
        if (!take_job_number(&at, i + 1 < JOB_FIELDS ? ' ' : '\n', &f[i])) return false;
    const uint64_t path_length = f[JOB_FIELDS - 2], dataset_length = f[JOB_FIELDS - 1];
    const size_t rest = strlen(at);
    const uint64_t *fold = f + 8 + 2 * HDF5_JOB_RANK;
    if (f[0] > 1 || f[3] > INT_MAX || f[4] > INT_MAX || f[5] > MOST_TYPE_INDEX || f[6] > HDF5_JOB_RANK ||
        path_length > rest || dataset_length != rest - path_length)
        return false;
    const unsigned all_swaps = HDF5_JOB_SWAP_BYTES | HDF5_JOB_SWAP_WORDS | HDF5_JOB_SWAP_DWORDS;
    double scale = 0.0;
    memcpy(&scale, &fold[4], sizeof scale);
    if (fold[0] > INT_MAX || fold[1] > 1 || fold[2] > 1 || (fold[3] & ~uint64_t(all_swaps)) != 0 ||
        !std::isfinite(scale) || fold[5] > UINT32_MAX)
        return false;
    hdf5_job_request r;
    r.claimed = f[0] == 1;
    r.file.device = f[1];
    r.file.inode = f[2];
    r.first = f[3];
    r.count = f[4];
    r.type_index = int(f[5]);
    r.rank = int(f[6]);
    r.bytes = f[7];
    for (int d = 0; d < HDF5_JOB_RANK; d++) {
        r.start[d] = f[8 + 2 * d];
        r.size[d] = f[9 + 2 * d];
    }
    r.fold.frames = fold[0];
    r.fold.sum = fold[1] == 0;
    r.fold.signed16 = fold[2] == 1;
    r.fold.swaps = unsigned(fold[3]);
    r.fold.scale = scale;
    r.fold.offset = int32_t(uint32_t(fold[5]));
    r.path.assign(at, size_t(path_length));
    r.dataset.assign(at + path_length, size_t(dataset_length));
    *q = std::move(r);
    return true;
}

namespace {

// The bounds of a description that the viewer takes: a listing's objects,
// a name's length, a type's bytes.
constexpr size_t MOST_DESCRIBED = 20000, MOST_DESCRIBED_NAME = 65536, MOST_DESCRIBED_TYPE = 65536;
constexpr uint32_t DESCRIBED_MAGIC = 0x76647364;  // "vdsd"

// A number of the description, eight bytes, least significant first.
void put_number(std::vector<unsigned char> &out, uint64_t v)
{
    for (int i = 0; i < 8; i++) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A length and as many bytes.
void put_bytes(std::vector<unsigned char> &out, const void *bytes, size_t n)
{
    put_number(out, n);
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    out.insert(out.end(), p, p + n);
}

}  // namespace

std::vector<unsigned char> hdf5_described_bytes(const std::vector<described_virtual> &described)
{
    std::vector<unsigned char> out;
    put_number(out, DESCRIBED_MAGIC);
    put_number(out, described.size());
    for (const described_virtual &v : described) {
        put_number(out, v.address);
        put_number(out, uint64_t(v.rank));
        for (int d = 0; d < v.rank; d++) put_number(out, v.dims[d]);
        put_number(out, v.mappings);
        put_number(out, v.read_there ? 1 : 0);
        put_bytes(out, v.path.data(), v.path.size());
        put_bytes(out, v.chosen.data(), v.chosen.size());
        put_bytes(out, v.type.data(), v.type.size());
    }
    return out;
}

namespace {

// Reads the description's bytes back, each number and length checked.
class described_reader {
public:
    described_reader(const unsigned char *bytes, size_t n) : at_(bytes), end_(bytes + n) {}
    bool number(uint64_t *v, uint64_t most = UINT64_MAX)
    {
        if (end_ - at_ < 8) return false;
        uint64_t x = 0;
        for (int i = 7; i >= 0; i--) x = x << 8 | at_[i];
        at_ += 8;
        *v = x;
        return x <= most;
    }
    template <typename T> bool bytes(T *out, size_t most)
    {
        uint64_t n = 0;
        if (!number(&n, most) || uint64_t(end_ - at_) < n) return false;
        out->assign(at_, at_ + n);
        at_ += n;
        return true;
    }
    bool done() const { return at_ == end_; }

private:
    const unsigned char *at_, *end_;
};

bool read_one_described(described_reader &r, described_virtual *v)
{
    uint64_t address = 0, rank = 0, there = 0;
    if (!r.number(&address) || !r.number(&rank, H5S_MAX_RANK) || rank < 2) return false;
    v->address = haddr_t(address);
    v->rank = int(rank);
    for (int d = 0; d < v->rank; d++) {
        uint64_t side = 0;
        if (!r.number(&side)) return false;
        v->dims[d] = hsize_t(side);
    }
    if (!r.number(&v->mappings) || !r.number(&there, 1) || !r.bytes(&v->path, MOST_DESCRIBED_NAME) ||
        !r.bytes(&v->chosen, MOST_DESCRIBED_NAME) || !r.bytes(&v->type, MOST_DESCRIBED_TYPE))
        return false;
    v->read_there = there == 1;
    return true;
}

}  // namespace

bool hdf5_described_parse(const unsigned char *bytes, size_t n, std::vector<described_virtual> *described)
{
    described_reader r(bytes, n);
    uint64_t magic = 0, count = 0;
    if (!r.number(&magic) || magic != DESCRIBED_MAGIC || !r.number(&count, MOST_DESCRIBED)) return false;
    std::vector<described_virtual> read(static_cast<size_t>(count));
    for (described_virtual &v : read)
        if (!read_one_described(r, &v)) return false;
    if (!r.done()) return false;
    *described = std::move(read);
    return true;
}
