// An output file written under a temporary name beside its target and put in
// place only once it is complete: a failed or abandoned save leaves nothing
// behind and keeps whatever file had the name; the target is replaced as a
// name (a symbolic link there is replaced, never followed).
#pragma once

#include <cstdio>
#include <string>

class staged_output {
public:
    staged_output() = default;
    staged_output(const staged_output &) = delete;
    staged_output &operator=(const staged_output &) = delete;
    // Removes the temporary file unless it was put in place.
    ~staged_output();

    // Creates the temporary file in the target's directory, open for writing.
    // false (errno tells why) when it cannot be made.
    bool open(const std::string &target);
    // The open stream; null after close_stream or release_stream.
    FILE *stream() const { return file; }
    // The temporary file's path, for writers that open a file by name.
    const std::string &temporary_path() const { return temporary; }
    // Closes the stream; false when the close reports an error.
    bool close_stream();
    // Hands the stream to a writer that closes it itself.
    FILE *release_stream();
    // Puts the file in place under the target's name: replacing what has the
    // name when replace is true, else only when nothing has it (errno EEXIST
    // then). Closes the stream first. false (errno tells why) on failure, and
    // the temporary file is removed.
    bool commit(bool replace);

private:
    std::string target, temporary;
    FILE *file = nullptr;
    bool placed = false;
};
