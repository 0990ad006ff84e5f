// The structure probe: the metadata of a newly opened HDF5 file read once
// in the reading process before the viewer opens it, the viewer's side and
// the worker's. See hdf5_probe.h.
#include "imagefiles/hdf5/hdf5_probe.h"

#include "common/file_identity.h"
#include "common/globals.h"
#include "imagefiles/child_read.h"
#include "imagefiles/hdf5/hdf5_access.h"
#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_job.h"
#include "imagefiles/hdf5/hdf5_layout.h"
#include "imagefiles/hdf5/hdf5_listing.h"
#include "imagefiles/hdf5/hdf5_opened_files.h"
#include "imagefiles/hdf5/hdf5_pattern_blocks.h"
#include "imagefiles/hdf5/hdf5_process.h"
#include "imagefiles/hdf5/hdf5_read_steps.h"
#include "imagefiles/hdf5/hdf5_reader.h"
#include "imagefiles/hdf5/hdf5_refusals.h"
#include "imagefiles/hdf5/hdf5_route.h"
#include "imagefiles/hdf5/hdf5_virtual.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What the structure probe says in the first byte of its result: HDF5
// refused the file cleanly (the real open reports it), read its structure,
// or could not find the file the viewer claimed (written anew meanwhile).
// PROBE_BLOCKS: the structure read, the blocks probed with it not yet.
constexpr unsigned char PROBE_REFUSED = 0, PROBE_READ = 1, PROBE_ANOTHER_FILE = 2, PROBE_BLOCKS = 3;

// The blocks of a pattern-named data set holding the frames a read asks for
// are probed in the job that probes their master, each as a probe of its own
// would probe it; at most this many, so that the job stays short.
constexpr size_t PROBED_BLOCKS = 4;

// After the first byte of the probe's result: how many blocks were probed
// (a byte), the length of the description of the file's virtual data sets
// in the payload (eight bytes, least significant first), then for each
// block its identity as it was through the probe, the length of its place
// (two bytes) and the place.
constexpr size_t PROBE_DESCRIBED_AT = 2, PROBE_BLOCKS_AT = PROBE_DESCRIBED_AT + 8;
constexpr size_t PROBED_BLOCK_HEAD = sizeof(file_identity) + 2;

// The chosen data set ds among the described: named as the choice opened
// it, and whether the viewer would send its values to the reading process
// (its route, as the viewer decides it).
void note_chosen(const hdf5_kept_file &file, hid_t ds, std::vector<described_virtual> *described)
{
    quiet_hdf5_errors quiet;
    H5O_info_t object, holder;
    if (H5Oget_info2(ds, &object, H5O_INFO_BASIC) < 0 ||
        H5Oget_info2(file.id.get(), &holder, H5O_INFO_BASIC) < 0 || object.fileno != holder.fileno)
        return;
    for (described_virtual &v : *described) {
        if (v.address != object.addr) continue;
        chunk_layout l;
        v.chosen = hdf5_object_path(ds);
        v.read_there = read_chunk_layout(ds, hdf5_process::viewer, &l) && l.route == read_route::virtual_elsewhere;
        return;
    }
}

// The structure of the kept file read as a read will first ask it of HDF5:
// the object listing, the data set chosen and its type and space. The places
// of the pattern-named blocks holding frames [first, first + count) of that
// data set into *blocks.
// With described, the virtual data sets the listing may describe to the
// viewer, the chosen one marked.
void read_structure(hdf5_kept_file &file, unsigned long long first, unsigned long long count,
                    std::vector<std::string> *blocks, std::vector<described_virtual> *described = nullptr)
{
    hdf5_header_clear();
    h5_dump_header(file.id.get(), described);
    const h5_handle ds(hdf5_choose_dataset(file));
    if (!ds.valid()) return;
    const h5_handle type(H5Dget_type(ds.get()));
    const h5_handle space(hdf5_dataset_space(ds.get()));
    if (described) note_chosen(file, ds.get(), described);
    if (blocks) *blocks = pattern_block_places(ds.get(), first, count, PROBED_BLOCKS);
}

// The description into the payload and its length into the result. (The
// result area moves when the payload grows it: it is asked for again.)
void hand_over_described(const std::vector<described_virtual> &described)
{
    if (described.empty()) return;
    const std::vector<unsigned char> bytes = hdf5_described_bytes(described);
    void *payload = isolated_work_payload(bytes.size());
    unsigned char *out = isolated_work_result();
    if (!payload || !out) return;
    memcpy(payload, bytes.data(), bytes.size());
    for (size_t i = 0; i < 8; i++)
        out[PROBE_DESCRIBED_AT + i] = static_cast<unsigned char>(bytes.size() >> (8 * i));
}

// Each block file probed in the reading process (the kept file closed), and
// said in the result at *out when its file stayed the same through the probe.
void probe_blocks(hdf5_kept_file &file, const std::vector<std::string> &places, unsigned char *out)
{
    size_t at = PROBE_BLOCKS_AT;
    for (const std::string &place : places) {
        file_identity before, after;
        if (place.size() > 0xffff || at + PROBED_BLOCK_HEAD + place.size() > ISOLATED_RESULT_SIZE) break;
        if (!identity_of_path(place.c_str(), &before)) continue;
        file.name = place;
        file.id.reset(hdf5_open_read_only(place.c_str()));
        if (file.id.valid()) read_structure(file, 0, 0, nullptr);
        hdf5_close_file();
        if (!identity_of_path(place.c_str(), &after) || !after.same_contents(before)) continue;
        memcpy(out + at, &before, sizeof before);
        out[at + sizeof before] = static_cast<unsigned char>(place.size() >> 8);
        out[at + sizeof before + 1] = static_cast<unsigned char>(place.size() & 0xff);
        memcpy(out + at + PROBED_BLOCK_HEAD, place.data(), place.size());
        at += PROBED_BLOCK_HEAD + place.size();
        out[1] = static_cast<unsigned char>(out[1] + 1);
    }
}

// The blocks a probe's result says it probed, each length checked against
// the result's size: their structure is read as they are now.
void note_probed_blocks(const unsigned char *result)
{
    size_t at = PROBE_BLOCKS_AT;
    for (unsigned n = result[1]; n > 0; n--) {
        if (at + PROBED_BLOCK_HEAD > ISOLATED_RESULT_SIZE) return;
        file_identity identity;
        memcpy(&identity, result + at, sizeof identity);
        const size_t length = size_t(result[at + sizeof identity]) << 8 | result[at + sizeof identity + 1];
        at += PROBED_BLOCK_HEAD;
        if (length == 0 || length > ISOLATED_RESULT_SIZE - at) return;
        virtual_source_probed(std::string(reinterpret_cast<const char *>(result + at), length), identity);
        at += length;
    }
}

// The claimed file for the probe: claimed again by the path the viewer's
// descriptor has (a name a link leads elsewhere by now is not asked), known
// by the user's name, so that the probe looks for what it names where the
// viewer will; -1 with *another when that path holds another file now.
hid_t open_claimed_for_probe(const char *name, const hdf5_job_request &q, bool *another)
{
    {
        hdf5_claim claim;
        *another = !claim.take(q.path.empty() ? name : q.path.c_str()) ||
                   claim.identity().device != q.file.device || claim.identity().inode != q.file.inode;
        if (*another) return -1;
    }
    // By that path, as the read of its values opens it (so that a read after
    // the probe in this process finds it open), that file or none.
    bool changed = false;
    const hid_t file = hdf5_open_by_name(name, q.path.c_str(), q.file, &changed);
    *another = changed;
    return file;
}

}  // namespace

// The reading process's part of the probe: everything the first read of a
// file asks of HDF5's metadata (open, the object listing, the data set chosen
// and its type and space), its messages discarded; a 1 in the result when
// all went through.
void hdf5_probe_isolated_work(const isolated_work_job &job)
{
    // The worker serves many probes: the descriptor that silenced its
    // standard error is closed once it is copied there.
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0 && quiet != STDERR_FILENO) {
        dup2(quiet, STDERR_FILENO);
        close(quiet);
    }
    unsigned char *out = isolated_work_result();
    if (out) memset(out, 0, PROBE_BLOCKS_AT);  // PROBE_REFUSED, no blocks, no description
    hdf5_set_up_reading_process();             // the listing's reads of values decode here
    hdf5_init_dataset_names();
    hdf5_kept_file &file = hdf5_kept;
    file.name = job.name ? job.name : "";
    // The viewer's claimed file, or none: one not found any more is said,
    // and no other file is probed for it.
    hdf5_job_request q;
    if (!hdf5_job_parse(job.text, &q)) return;
    hdf5_job_reads(q.claimed && job.input_length == 0 ? &q.file : nullptr);
    bool another = false;
    if (q.claimed)
        file.id.reset(open_claimed_for_probe(file.name.c_str(), q, &another));
    else
        file.id.reset(job.input_length > 0 ? hdf5_open_memory_image(job.input, job.input_length)
                                           : hdf5_open_read_only(job.name));
    if (another) {
        if (out) out[0] = PROBE_ANOTHER_FILE;
        isolated_work_ended_cleanly();
        return;
    }
    if (!file.id.valid()) return;
    if (job.input_length > 0) hdf5_name_memory_image(file.id.get(), job.name);
    std::vector<std::string> blocks;
    std::vector<described_virtual> described;
    read_structure(file, q.first, q.count, &blocks, &described);
    hand_over_described(described);
    out = isolated_work_result();
    // The virtual data sets of a file opened by its name stay open for the
    // read of its values that follows in this worker; the file closed and
    // the shared input let go, the worker may serve the next probe.
    if (q.claimed && job.input_length == 0) hdf5_keep_held_for(q.file);
    hdf5_close_file();
    if (out && !blocks.empty()) {
        out[0] = PROBE_BLOCKS;
        probe_blocks(file, blocks, out);
    }
    if (out) out[0] = PROBE_READ;
    isolated_work_ended_cleanly();
}

namespace {

// The viewer's part of the probe. A claimed file's device, inode and path
// go with the job: the probe reads that file, or says it is not to be found
// any more. with_blocks: the blocks of a pattern-named data set that hold
// the frames asked (current_slab on) probed in the same job as their
// master.
// The description of the file's virtual data sets the probe handed over
// (its result said), into *described; none when it is not whole.
void take_described(const unsigned char *result, std::vector<described_virtual> *described)
{
    described->clear();
    uint64_t length = 0;
    for (int i = 7; i >= 0; i--) length = length << 8 | result[PROBE_DESCRIBED_AT + size_t(i)];
    if (length == 0 || length > (uint64_t(1) << 30)) return;
    std::vector<unsigned char> bytes(static_cast<size_t>(length));
    if (!isolated_payload(bytes.data(), bytes.size()) ||
        !hdf5_described_parse(bytes.data(), bytes.size(), described))
        described->clear();
}

hdf5_probe_outcome probe_structure(const char *name, const unsigned char *image, size_t length,
                                   const hdf5_claim *claimed, bool with_blocks,
                                   std::vector<described_virtual> *described)
{
    if (described) described->clear();
    isolated_job job;
    job.kind = isolated_kind::hdf5_probe;
    job.name = name;
    job.input = image;
    job.input_length = length;
    // Longer for a larger file: the mappings of its virtual data sets are
    // decoded as the probe opens them.
    file_identity probed;
    if (image)
        probed.size = int64_t(length);
    else if (claimed)
        probed = claimed->identity();
    else if (!identity_of_path(name, &probed))
        probed = file_identity();
    job.timeout_ms = hdf5_structure_time_ms(probed.size);
    job.blocked_ms = HDF5_STRUCTURE_MS;
    hdf5_job_request request;
    if (claimed) {
        request.claimed = true;
        request.file = claimed->identity();
        request.path = claimed->path();
        request.first = uint64_t(std::max(current_slab, 0));
        request.count = with_blocks ? uint64_t(std::max(slab_thickness, 1)) : 0;
    }
    const std::string text = hdf5_job_text(request);
    job.text = text.c_str();
    isolated_answer answer;
    if (!run_isolated(job, &answer)) return hdf5_probe_outcome::readable;  // no reading process: read as before
    // A clean refusal by HDF5 (no PROBE_READ in the result) is reported by
    // the real open.
    if (answer.ended_well) {
        unsigned char said[ISOLATED_RESULT_SIZE];
        said[0] = PROBE_REFUSED;
        const bool whole = (claimed && with_blocks) || described;
        if (!isolated_result(said, whole ? sizeof said : 1)) said[0] = PROBE_REFUSED;
        if (said[0] == PROBE_READ && claimed && with_blocks) note_probed_blocks(said);
        if (said[0] == PROBE_READ && described) take_described(said, described);
        return said[0] == PROBE_ANOTHER_FILE ? hdf5_probe_outcome::another_file : hdf5_probe_outcome::readable;
    }
    // A job that ended while it probed the blocks has read the master's
    // structure, yet a block may be what failed: the master is probed again
    // alone (the result's byte may be a job's before), and the block,
    // probed on its own when it is read, fails naming it.
    unsigned char stage = PROBE_REFUSED;
    if (claimed && with_blocks && isolated_result(&stage, 1) && stage == PROBE_BLOCKS)
        return probe_structure(name, image, length, claimed, false, described);
    // Said as every job of the reading process says how it ended.
    hdf5_refuse("Vesk: %s.",
                isolated_failure_text(answer, "HDF5", std::string("the structure of ") + name).c_str());
    return hdf5_probe_outcome::failed;
}

}  // namespace

hdf5_probe_outcome hdf5_probe_structure(const char *name, const unsigned char *image, size_t length,
                                        const hdf5_claim *claimed, std::vector<described_virtual> *described)
{
    return probe_structure(name, image, length, claimed, true, described);
}

bool hdf5_structure_readable(const char *name, const unsigned char *image, size_t length)
{
    return probe_structure(name, image, length, nullptr, true, nullptr) != hdf5_probe_outcome::failed;
}
