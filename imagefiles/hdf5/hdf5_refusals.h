// Why an HDF5 read failed, said where the user looks. Whatever refuses a read
// (a data file missing, a filter not available, a damaged chunk, a reading
// process that did not answer) says it on standard error where it finds it,
// and the first reason of the read is kept: when the read fails in the
// viewer, the Control window's message area says that same reason, in place
// of the library's status. The reading process keeps its own and hands it
// back with its answer. One reason per thread: the read-ahead's are its own.
#pragma once

#include <cstdint>
#include <string>

// What keeps a file that a read needs (a data file, a virtual data set's
// source, a pattern's block, an external raw file) from giving its values:
// the faults as source_refusal_text words them (FILE the file, WHAT the data
// set it must hold, the place it was looked for at or the words of its
// failure, HELD and WANTED numbers).
enum class source_fault {
    // Nothing is there under its name, where libhdf5 looks for it:
    // "x_data_000001.h5 is missing" (as while a collection is still being
    // written); with WHAT the one place it was looked for at, "FILE is
    // missing (looked for at WHAT)".
    missing,
    // No place holds an HDF5 file of that name, but one holds a file of no
    // bytes (a writer's file just created, or cut to nothing): "FILE is
    // empty".
    empty,
    // No place holds an HDF5 file of that name, but one holds a file that
    // does not begin as one: "FILE is there, but it is not an HDF5 file".
    not_hdf5,
    // Something is there that libhdf5 cannot open as an HDF5 file, said as
    // it was found, without guessing why (cut short, damaged, not yet
    // written whole): "FILE is there, but HDF5 cannot open it".
    unopenable,
    // The place it was found (FILE) is no regular file, which must not be
    // opened (a FIFO's open waits for a writer): "FILE: not a regular file".
    not_regular,
    // The reading process could not read its structure: "FILE cannot be read".
    unreadable,
    // "FILE holds no data set WHAT".
    no_dataset,
    // Fewer frames than the read takes: "FILE holds HELD frames of WHAT, not
    // WANTED".
    too_few_frames,
    // Smaller than mapped in a dimension after the frames': "FILE holds a
    // smaller WHAT than mapped".
    smaller_than_mapped,
    // Its data stored past the file's end: "FILE holds its frames past its
    // end: the file is cut short or damaged".
    past_end,
    // A virtual data set that is a source of itself through its sources:
    // "FILE is a source of itself through its sources: the file is damaged".
    source_of_itself,
    // The data set read maps itself (in its own file, no other named): "the
    // data set maps itself: the file is damaged".
    maps_itself,
    // Sources of sources deeper than a read follows: "FILE maps sources more
    // than WANTED levels deep".
    too_deep,
    // A filter step libhdf5 cannot load (WHAT: missing_filter_text,
    // hdf5_steps.h): "WHAT to read FILE".
    filter_missing,
    // Its read failed for the reason WHAT (its own words, or libhdf5's):
    // "FILE: WHAT".
    failed,
    // A mapping of the virtual data set in FILE pairs HELD elements with
    // WANTED (libhdf5 would read past what one side holds): "a mapping in
    // FILE pairs HELD elements with WANTED: the file is damaged".
    unequal_mapping,
    // The read's sources lie in more files than the reading process may
    // hold open at once (WANTED, how many more it could open when the read
    // began, its limit less what it holds); libhdf5 would read those it
    // cannot open as the fill value: "its sources are in more files than
    // the reading process can hold open at once (WANTED)".
    too_many_files,
    // The file changed while the read took values from it (written anew in
    // place, or another file put under its name): "FILE changed while it
    // was read".
    changed,  // (the last: the reading process's answer carries a kind as its number)
};

// A file's or data set's name as a refusal says it, on one line with its
// control characters escaped (said_text, common/strings.h): whole up to a
// length that leaves room for the reason in every place a reason is kept,
// else its beginning and its end (where the file's own name is) with "..."
// between, cut between characters.
std::string said_name(const std::string &name);

// A reason to be kept in at most `most` bytes (the reading process's
// answer): whole when it fits, else its beginning and its end, where the
// cause is said, with "..." between, cut between characters.
std::string reason_within(const std::string &text, size_t most);

// The one wording of a file's refusal, a phrase without the program's name
// before it or its full stop (the read's reason puts the frames and the data
// set read around it): the same words wherever the file is met.
std::string source_refusal_text(source_fault fault, const std::string &file = "", const std::string &what = "",
                                uint64_t held = 0, uint64_t wanted = 0);

// The words of the faults met outside virtual data sets too (a data file, an
// external link's file, an external raw file): source_refusal_text's.
std::string file_missing_words(const std::string &file);
std::string file_unopenable_words(const std::string &file);
std::string file_not_regular_words(const std::string &file);

// Why libhdf5's last call on this thread failed, in its own words (the
// innermost error of its stack, where the failure began), as one short line:
// 'HDF5 says "..."', or "HDF5 gives no reason". Asked at once after the
// call, before any other call of the library.
std::string hdf5_error_words();

// The reason of the read running on this thread. said: already on standard
// error; shown: already in the message area.
struct hdf5_reason {
    std::string text;
    bool said = false;
    bool shown = false;
    // What failed, apart from the words that frame it: its kind and its
    // cause ("filter 307 (bzip2) is not available", libhdf5's words, a
    // damaged chunk's), for a read that frames it anew (a virtual data set's
    // run names its own frames and data file). "" when not known apart.
    source_fault fault = source_fault::failed;
    std::string cause;
    // A source changed while the read took its values: a read again may
    // find it whole.
    bool source_changed = false;
};
hdf5_reason &hdf5_read_reason();

// A new read: no reason yet.
void hdf5_forget_reason();

// Says the line (a printf format, without its newline) on standard error and
// keeps it as the read's reason unless one is kept already; on one line,
// whatever the names put in hold (said_text).
void hdf5_refuse(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Keeps the line as the read's reason unless one is kept already (or, with
// replace, in its place: a frame refused names the frame and its data file,
// which says more than what failed on the way); said: it is on standard error
// already (from the reading process), else the read's report says it
// (hdf5_report_reason).
void hdf5_keep_reason(const std::string &line, bool said, bool replace = false);
// The same, with the fault's kind and cause kept apart (hdf5_reason::cause).
void hdf5_keep_cause(const std::string &line, bool said, source_fault fault, const std::string &cause);
// Says "Vesk: SUBJECT cannot be read: CAUSE." on standard error and keeps it
// as the read's reason, unless one is kept already, with its kind and cause.
void hdf5_refuse_cause(const std::string &subject, source_fault fault, const std::string &cause);

// Keeps the line as the read's reason, in place of any, marked as a source
// that changed while it was read (hdf5_reason::source_changed).
void hdf5_keep_source_change(const std::string &line);
// How many times a read whose source changed under it is made, each from a
// fresh open of everything, before it is refused naming the source: a
// writer that re-creates its files is seldom caught more than once.
constexpr int HDF5_READS_WHILE_SOURCES_CHANGE = 4;

// The failed read's report of its reason, when one is kept: said on standard
// error if it was not, and shown in the message area (unless the read is a
// retry of autoload, which said it at its first try, or a step through the
// frames on screen, which names the frame itself). False when no reason is
// kept.
bool hdf5_report_reason();
