// An output file written under a temporary name beside its target and put in
// place only once it is complete: a failed or abandoned save leaves nothing
// behind and keeps whatever file had the name.
//
// A symbolic link under the output name is the user's way of sending the
// output elsewhere (a web folder's current picture): it is followed, the
// temporary made beside the file it leads to and renamed over that file, so
// the link stays. A link in a shared sticky folder (/tmp) is followed only
// when its owner is the user or the folder's owner, as the kernel follows
// links there. Where no temporary can be made beside the target (a folder the
// user cannot write) but the target is a regular file the user may write, it
// is written in place: complete or not, that file is never removed.
//
// What only the kernel's open of the name would write as the user expects is
// written into, never replaced: a FIFO or a device (a reader gets the whole
// file, the node stays), a regular file with more than one name (every name
// shows the new contents) and another account's file (its owner, group and
// mode stay). The output is still made complete first, in a temporary file,
// and then copied in. A file the user may not write is refused (EACCES) as
// the kernel's open refuses it; root may write what the kernel lets it.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// How a staged output reaches its name: what open found decides it.
enum class output_mode {
    // A temporary beside the target, renamed (or linked) onto the name by
    // commit.
    by_rename,
    // A temporary (in the temporary folder for a FIFO or a device) copied
    // into the target, opened at open and changed only by commit.
    written_into,
    // The target itself, when no temporary can be made beside it: a failure
    // has already changed it.
    in_place,
};

// What becomes of a file that already has the output's name. replace: open
// may write into it or in place of it, and commit puts the output over it.
// keep: open refuses a target it would have to write into (errno EEXIST) or
// write in place, and commit puts the output in place only where nothing has
// the name (errno EEXIST otherwise).
enum class existing_output { replace, keep };

class staged_output {
public:
    staged_output() = default;
    staged_output(const staged_output &) = delete;
    staged_output &operator=(const staged_output &) = delete;
    // Removes the temporary file unless it was put in place.
    ~staged_output();

    // Finds the file the name leads to and makes the temporary file beside
    // it (or, with existing_output::replace, opens that file itself, see
    // above), open for writing. false (errno tells why) when neither can be
    // done. An output that must never replace a file passes
    // existing_output::keep: it is then never written into anything either
    // (errno EEXIST). A FIFO that nobody reads is waited for a few seconds
    // only (errno ENXIO then).
    bool open(const std::string &name, existing_output existing = existing_output::replace);
    // For an output that only ever takes a name nothing has (the remote
    // save_image): the name itself, never followed (a link under it is
    // something that has it), refused with EEXIST when anything has it. The
    // temporary is made beside it and commit(existing_output::keep) links it onto the name
    // complete, so that a reader who waits for the name to appear never finds
    // half a file, and a file that appears there meanwhile is kept too.
    bool open_new(const std::string &name);
    // The open stream, which every writer takes; null after close_stream or
    // release_stream.
    FILE *stream() const { return file; }
    // The output's name as the user gave it, for the writers' messages.
    const std::string &name() const { return given; }
    output_mode mode() const { return how; }
    // The target is written in place: a failure has already changed it.
    bool in_place() const { return how == output_mode::in_place; }
    // Closes the stream; false when the close reports an error.
    bool close_stream();
    // Hands the stream to a writer that closes it itself.
    FILE *release_stream();
    // Puts the file in place under the target's name: replacing what has the
    // name with existing_output::replace, else only when nothing has it
    // (errno EEXIST then). Closes the stream first. false (errno tells why) on failure, and
    // the temporary file is removed. A target written into gets the
    // temporary's contents here; a failure then may leave it incomplete.
    bool commit(existing_output existing);

private:
    bool take_stream(int fd);
    bool commit_into(existing_output existing);
    bool commit_by_rename(existing_output existing);

    std::string given, target, temporary;
    // The temporary's slot among the names a signal's ending removes (-1:
    // none, as for an output written in place).
    int slot = -1;
    FILE *file = nullptr;
    // The target opened for writing into, until commit copies the output in.
    int into = -1;
    output_mode how = output_mode::by_rename;
    bool placed = false;
};

// Removes the temporary file of every output this process is staging: run
// when a signal ends the program (and by end_program), so that an output
// stopped half way leaves nothing, hidden or not. Safe in a signal handler:
// it walks a table fixed at start and calls unlink.
void remove_staged_outputs();

// How long an output into a FIFO waits for the FIFO's reader, in
// milliseconds of the monotonic clock: 5000 unless set. For the tests, which
// shorten it; returns the value it had.
int set_fifo_reader_wait_ms(int ms);

// The file an output name leads to: the name itself, or where its chain of
// symbolic links ends (which need not exist yet). false with errno ELOOP for
// too many links, EACCES for a link that is not followed (see above).
bool resolve_output_name(const std::string &name, std::string *resolved);

// A small output written whole by fill into the stream, then put in place as
// open and commit(existing_output::replace) do (following the user's link, replacing or writing
// into what has the name). false (errno tells why) when it cannot be opened,
// written or put in place; what had the name is then as it was, unless it
// was written in place.
bool write_whole_output(const std::string &name, const std::function<void(FILE *)> &fill);
