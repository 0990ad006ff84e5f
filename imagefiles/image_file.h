// An open image file as every reader receives it, and its opening, type
// detection and closing.
#pragma once

#include <cstddef>
#include <cstdio>
#include <sys/types.h>

constexpr size_t IMAGE_HEAD_SIZE = 512;

struct image_file {
    FILE *file = nullptr;                          // plain file, or the read end of a decompression command
    int kind = 0;                                  // 1 plain file, 2 decompression pipe
    pid_t child = -1;                              // the decompression command, kind 2
    unsigned char head[IMAGE_HEAD_SIZE + 1] = {};  // first bytes, zero-terminated
    size_t head_len = 0;                           // bytes of the stream already in head
    size_t head_pos = 0;                           // bytes of head already handed out by image_file_read
    int not_regular = 0;                           // open_image_file refused a FIFO, socket, device or directory
};

// 1, or -1 when the file or the command cannot be opened (errno tells why; a
// name that is no regular file, which could block the open or the reads for
// ever, sets not_regular).
int open_image_file(const char *name, image_file *f);
// 1 with file_type set, or -1 when no type fits.
int detect_file_type(const char *name, image_file *f);
// Closes whatever open_image_file opened; safe on an already closed record.
void close_image_file(const char *name, image_file *f);
// The descriptor of the regular file open_image_file opened (the file whose
// type was detected), or -1 for a decompression command's output or none. A
// reader that opens the file again takes this descriptor rather than the name.
int image_file_descriptor(const image_file *f);

// Reads exactly n bytes of the file's content from its start position onward:
// first what is left of head, then the stream. Returns the bytes delivered.
size_t image_file_read(image_file *f, void *buffer, size_t n);

// Reads the rest of the file's content (what is left of head, then the stream
// until a read returns nothing) in blocks of IMAGE_STREAM_BLOCK bytes into a
// buffer the caller owns. Before each block grow(want, context) must make room
// for at least want bytes and return the buffer's start, or null when it
// cannot (too large, out of memory). 1 with *length the bytes read, or -1 when
// grow refused.
constexpr size_t IMAGE_STREAM_BLOCK = 16384;
int image_file_read_all(image_file *f, unsigned char *(*grow)(size_t want, void *context), void *context,
                        size_t *length);

// The decompression command open_image_file would run for this name, or null
// when the name is opened as a plain file.
const char *decompression_command(const char *name);
// The compression ending (".gz", ".bz2", ...) that makes open_image_file run
// that command, or null.
const char *decompression_suffix(const char *name);
