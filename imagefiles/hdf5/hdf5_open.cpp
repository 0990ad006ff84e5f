// The kept HDF5 file: its open after the structure probe in the reading
// process (hdf5_probe.h), its close, and the choice of the data set that
// holds the images.
#include "imagefiles/hdf5/hdf5_reader.h"
#include "imagefiles/hdf5/hdf5_refusals.h"

#include "common/file_identity.h"
#include "common/globals.h"
#include "common/safety.h"
#include "common/strings.h"
#include "imagefiles/dispatch.h"
#include "imagefiles/frame_prefetch.h"
#include "imagefiles/hdf5/hdf5_access.h"
#include "imagefiles/hdf5/hdf5_layout.h"
#include "imagefiles/hdf5/hdf5_links.h"
#include "imagefiles/hdf5/hdf5_opened_files.h"
#include "imagefiles/hdf5/hdf5_probe.h"
#include "imagefiles/hdf5/hdf5_listing.h"
#include "imagefiles/hdf5/hdf5_read_steps.h"
#include "imagefiles/image_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Closes the kept file (once a frame read ahead from it is done) and forgets
// its name, so that nothing is reused from it.
void close_kept_file(hdf5_kept_file &file)
{
    prefetch_wait();
    hdf5_let_go_of_held();
    file.id.reset();
    file.name.clear();
    file.described.clear();
    hdf5_forget_closed_files();
}

}  // namespace

// Slots 2 to 11 of the candidate paths: where NeXus, Eiger and other writers
// put their images, tried in this order.
void hdf5_init_dataset_names()
{
    static const char *builtin[HDF5_DATASET_NAME_COUNT - 2] = {"/data",
                                                               "/data/data",
                                                               "/intensities",
                                                               "/real",
                                                               "/entry/data",
                                                               "/entry/data/data",
                                                               "/entry_1/data_1/data",
                                                               "/entry_1/image_1/data",
                                                               "/entry_1/instrument_1/detector_1/data",
                                                               "/entry/instrument/detector/data"};
    static bool done = false;
    if (done) return;
    done = true;
    for (int i = 2; i < HDF5_DATASET_NAME_COUNT; i++)
        if (!hdf5_dataset_names[i][0]) copy_bounded(hdf5_dataset_names[i], HDF5_DATASET_NAME_SIZE, builtin[i - 2]);
}

namespace {

// Whether a line of the listing begins with the text: the first line too,
// which no newline comes before (a name of bytes above 127 sorts before the
// root line).
bool line_begins_with(const char *listing, const std::string &text)
{
    if (strncmp(listing, text.c_str(), text.size()) == 0) return true;
    return strstr(listing, ("\n" + text).c_str()) != nullptr;
}

// Does the listing hold a data-set or link line for this path (which the
// listing says as said_text says it)?
bool listing_has_path(const char *path)
{
    const char *listing = hdf5_header_listing();
    if (!listing || !path[0]) return false;
    const std::string listed = said_text(path);
    return line_begins_with(listing, listed + " =") || line_begins_with(listing, listed + " ->");
}

hid_t open_dataset_quietly(const hdf5_kept_file &file, const char *path, std::string *why = nullptr)
{
    quiet_hdf5_errors quiet;
    return h5_open_dataset(file.id.get(), path, file.name.c_str(), why);
}

const char *name_or(const hdf5_kept_file &file, const char *instead)
{
    return !file.name.empty() ? file.name.c_str() : instead;
}

// A candidate that the listing holds but that cannot be read is passed over
// for the next one; what kept it from being read is said when it is known.
void say_why_not_read(const hdf5_kept_file &file, const char *path, const std::string &why)
{
    if (!why.empty())
        hdf5_refuse("Vesk: the HDF5 dataset %s of %s cannot be read: %s.", path, name_or(file, "the file"),
                    why.c_str());
}

}  // namespace

namespace {

// The candidate at path taken into *c: a virtual data set that the
// structure probe described as read in the reading process is taken as
// described, never opened here (libhdf5 would decode its mappings again);
// any other opened (quietly: HDF5's messages suspended). False when it does
// not open; why: what kept it, when that is known.
bool take_candidate(const hdf5_kept_file &file, const char *path, bool quietly, std::string *why,
                    chosen_dataset *c)
{
    for (const described_virtual &v : file.described)
        if (v.read_there && v.chosen == path) {
            c->described = &v;
            return true;
        }
    c->dataset = quietly ? open_dataset_quietly(file, path, why)
                         : h5_open_dataset(file.id.get(), path, file.name.c_str(), why);
    return c->dataset >= 0;
}

}  // namespace

hid_t hdf5_choose_dataset(const hdf5_kept_file &file) { return hdf5_choose(file).dataset; }

chosen_dataset hdf5_choose(const hdf5_kept_file &file)
{
    chosen_dataset c;
    if (pixel_mask_loaded == 2 && take_candidate(file, pixel_mask_dataset, false, nullptr, &c)) {
        fprintf(stderr, "Found Dataset %s\n", said_text(pixel_mask_dataset).c_str());
        return c;
    }
    const int last = dataset_from_info_list == 1 ? 0 : HDF5_DATASET_NAME_COUNT - 1;
    std::string why;
    // Paths already tried and refused: the guess below often lands on one of
    // them, and its refusal is said once.
    std::vector<std::string> refused;
    for (int slot = 0; slot <= last; slot++) {
        char path[HDF5_DATASET_NAME_SIZE];
        copy_bounded(path, sizeof path, hdf5_dataset_names[slot]);
        if (!path[0]) continue;
        if (verbose_mode) fprintf(stderr, "Looking for Dataset: %s\n", said_text(path).c_str());
        const bool listed = listing_has_path(path);
        if (slot <= 1 && debug_mode) {
            if (take_candidate(file, path, false, &why, &c)) {
                fprintf(stderr, "Found Dataset %s\n", said_text(path).c_str());
                return c;
            }
        } else if (listed) {
            fprintf(stderr, "Found Dataset %s\n", said_text(path).c_str());
            if (take_candidate(file, path, true, &why, &c)) return c;
        }
        // The data set the user named (-hdf5dataset) is the one read, or
        // none: another shown in its place would be taken for it, also where
        // the file holds no such data set. (A mask file's own data set is
        // another, pixel_mask_dataset.)
        if (slot == 1 && (listed || pixel_mask_loaded != 2)) {
            const char *reason = !why.empty()     ? why.c_str()
                                 : listed         ? "HDF5 cannot open it"
                                 : path[0] == '/' ? "it is not in the file"
                                                  : "it is not in the file (its paths begin with \"/\")";
            hdf5_refuse("Vesk: can not read the HDF5 dataset %s named by -hdf5dataset in %s: %s.", path,
                        name_or(file, "the file"), reason);
            return c;
        }
        if (!listed && !(slot <= 1 && debug_mode)) continue;
        if (slot == 0 && dataset_from_info_list == 1) break;
        if (listed) refused.emplace_back(path);
        say_why_not_read(file, path, why);
    }
    // A data set picked in the Info window is the one read, or none: another
    // shown in its place would be taken for the pick.
    if (dataset_from_info_list == 1) {
        if (why.empty())
            hdf5_refuse("Vesk: can not read the HDF5 dataset %s picked in the listing of %s.",
                        hdf5_dataset_names[0], name_or(file, "the file"));
        else
            hdf5_refuse("Vesk: can not read the HDF5 dataset %s picked in the listing of %s: %s.",
                        hdf5_dataset_names[0], name_or(file, "the file"), why.c_str());
        return c;
    }
    // A master file's frames are its first /entry/data/data_NNNNNN entry, not
    // the first image-like data set of the listing (often a flat field), nor a
    // later data file: its frames shown as the first ones would be numbered
    // wrong. When the first data set cannot be opened (its file is missing or
    // damaged) the read fails naming it.
    const std::vector<std::pair<std::string, std::string>> frames = h5_master_frames();
    if (!frames.empty()) {
        const std::string &first = frames.front().first;
        std::string reason;
        if (take_candidate(file, first.c_str(), true, &reason, &c)) {
            fprintf(stderr, "Found Dataset %s\n", said_text(first).c_str());
            return c;
        }
        if (reason.empty())
            reason = (frames.front().second.empty() ? first : frames.front().second) + " cannot be opened";
        hdf5_refuse("Vesk: the frames of %s (%s) cannot be read: %s.", name_or(file, "the master file"),
                    first.c_str(), reason.c_str());
        return c;
    }
    std::string guess = h5_guess_dataset();
    const bool guess_refused = std::find(refused.begin(), refused.end(), guess) != refused.end();
    if (!guess.empty() && !guess_refused) {
        fprintf(stderr, "Trying to open dataset: %s\n", said_text(guess).c_str());
        std::string reason;
        if (take_candidate(file, guess.c_str(), false, &reason, &c)) return c;
        refused.push_back(guess);
        say_why_not_read(file, guess.c_str(), reason);
    }
    // The first words of the listing: the root line and the first object after it.
    if (const char *listing = hdf5_header_listing()) {
        const char *p = listing;
        std::string words[2];
        for (int k = 0; k < 2; k++) {
            while (*p && isspace(static_cast<unsigned char>(*p))) p++;
            const char *s = p;
            while (*p && !isspace(static_cast<unsigned char>(*p))) p++;
            words[k].assign(s, size_t(p - s));
        }
        // The root line is the first line's one word: the second word begins the second line.
        const std::string word =
            words[0] == "/" ? hdf5_stored_name_on_line(1, words[1]) : hdf5_stored_name_on_line(0, words[0]);
        if (!word.empty() && std::find(refused.begin(), refused.end(), word) == refused.end() &&
            take_candidate(file, word.c_str(), true, nullptr, &c))
            return c;
    }
    return c;
}

// Failure after the file was opened: close it, forget it, and have the
// listing shown in the Info window.
int hdf5_fail_open_file(hdf5_kept_file &file)
{
    close_kept_file(file);
    last_read_report.show_header = true;
    last_read_report.hdf5_listing = true;
    return -1;
}

void hdf5_close_file() { close_kept_file(hdf5_kept); }

std::string h5_guess_dataset()
{
    const char *listing = hdf5_header_listing();
    if (!listing) return "";
    size_t number = 0;
    for (const char *p = listing; *p; number++) {
        const char *nl = strchr(p, '\n');
        if (!nl) break;  // only whole lines count
        const std::string line(p, size_t(nl - p));
        p = nl + 1;
        const bool image_like = scan_dimensions(line.c_str()) && line.find("H5T_COMPOUND") == std::string::npos;
        if (image_like ||
            (!scan_dimensions(line.c_str()) && line.find("stream of opaque bytes") != std::string::npos)) {
            const size_t eq = line.find(" =");
            if (eq != std::string::npos) return hdf5_stored_name_on_line(number, line.substr(0, eq));
        }
    }
    return "";
}

std::vector<std::pair<std::string, std::string>> h5_master_frames()
{
    std::vector<std::pair<std::string, std::string>> frames;
    const char *listing = hdf5_header_listing();
    if (!listing) return frames;
    static const char prefix[] = "\n/entry/data/data_";
    for (const char *p = strstr(listing, prefix); p; p = strstr(p + 1, prefix)) {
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

namespace {

// Room for a decompression command's whole output in the kept file's image
// buffer (the context), which only grows, 16384 bytes at a time once it
// holds the head.
unsigned char *grow_image_buffer(size_t want, void *context)
{
    byte_buffer &image = static_cast<hdf5_kept_file *>(context)->image;
    if (image && want <= image.capacity()) return image.data();
    if (want > (size_t(1) << 34)) return nullptr;
    if (!image.grow_keeping(std::max(want, image.capacity() + IMAGE_STREAM_BLOCK))) return nullptr;
    return image.data();
}

}  // namespace

bool hdf5_unchanged_since_opened(const hdf5_kept_file &file, const char *name, const image_file *f)
{
    // The file whose type was just detected, when there is one: the name may
    // lead elsewhere by now. The kept file's structure was read as it was
    // opened: one rewritten in place since, its times put back, is opened
    // (and its structure read) again.
    file_identity now;
    const int fd = image_file_descriptor(f);
    return (fd >= 0 ? identity_of_descriptor(fd, &now) : identity_of_path(name, &now)) &&
           now.unchanged_since_read(file.identity);
}

namespace {

// A file read through a decompression command, opened from its content.
int open_memory_image(hdf5_kept_file &file, const char *name, image_file *f)
{
    size_t length = 0;
    const bool ok = image_file_read_all(f, grow_image_buffer, &file, &length) == 1;
    close_image_file(name, f);
    if (!ok) {
        hdf5_refuse("Vesk: memory allocation error");
        return -1;
    }
    if (length == 0) length = 1;  // an empty stream is no file; HDF5 refuses the one byte
    if (hdf5_probe_structure(name, file.image.data(), length, nullptr, &file.described) !=
        hdf5_probe_outcome::readable)
        return -1;
    file.id.reset(hdf5_open_memory_image(file.image.data(), length));
    if (!file.id.valid()) {
        hdf5_refuse("Vesk: can not open HDF5 file %s.", name);
        return -1;
    }
    hdf5_name_memory_image(file.id.get(), name);
    file.image_length = length;
    if (!identity_of_path(name, &file.identity)) file.identity = file_identity();
    return 1;
}

// The claimed file (claimed by name when it is not yet): its structure
// probed, then opened. The reading process probes the claimed file and no
// other; when the name has been given to another file meanwhile (a "latest"
// link re-pointed, a file written anew), that one is claimed, as an open of
// the name would now find it.
int open_claimed_file(hdf5_kept_file &file, const char *name, hdf5_claim &claim)
{
    // As often as a read is made again whose source changed under it.
    for (int attempt = 0; attempt < HDF5_READS_WHILE_SOURCES_CHANGE; attempt++) {
        std::string why;
        if (claim.descriptor() < 0 && !claim.take(name, &why)) {
            if (why.empty())
                hdf5_refuse("Vesk: can not open HDF5 file %s.", name);
            else
                hdf5_refuse("Vesk: %s.", why.c_str());
            return -1;
        }
        const hdf5_probe_outcome probed = hdf5_probe_structure(name, nullptr, 0, &claim, &file.described);
        if (probed == hdf5_probe_outcome::failed) return -1;
        if (probed == hdf5_probe_outcome::readable) {
            const file_identity identity = claim.identity();
            bool changed = false;
            file.id.reset(hdf5_open_claimed(name, claim, &changed));
            if (file.id.valid()) {
                file.identity = identity;
                return 1;
            }
            if (!changed) {
                hdf5_refuse("Vesk: can not open HDF5 file %s.", name);
                return -1;
            }
        }
        claim.release();
    }
    hdf5_refuse("Vesk: %s was given to another file each time it was opened.", name);
    return -1;
}

}  // namespace

int hdf5_open_file(hdf5_kept_file &file, const char *name, image_file *f)
{
    close_kept_file(file);
    file.name = name;
    file.image_length = 0;
    int opened;
    if (f && f->kind == 2) {
        opened = open_memory_image(file, name, f);
    } else {
        // The file whose type was detected is the one read, not whatever
        // has the name by now.
        hdf5_claim claim;
        claim.take_descriptor(image_file_descriptor(f));
        if (f) close_image_file(name, f);
        opened = open_claimed_file(file, name, claim);
    }
    if (opened != 1) {
        file.id.reset();
        file.name.clear();
        file.identity = file_identity();
        file.described.clear();
    }
    return opened;
}
