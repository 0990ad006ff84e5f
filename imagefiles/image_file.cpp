// Opening an image file, directly or through a decompression command, and
// deciding its type from the options, its name and its first 512 bytes.
#include "imagefiles/image_file.h"

#include "common/file_types.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/strings.h"
#include "imagefiles/paths.h"
#include "imagefiles/readers.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

enum { KIND_PLAIN = 1, KIND_PIPE = 2 };

struct decompressor {
    const char *suffix;
    const char *program;
    const char *options[2];  // null-padded; what the program needs to write to standard output
};

// Tested in this order; a suffix counts only at the very end of the name and
// compares case-sensitively, as the programs themselves expect. lz4 gets -c
// because it only falls back to standard output with a warning.
const decompressor decompressors[] = {
    {".Z", "zcat", {nullptr, nullptr}},   {".gz", "gunzip", {"-c", nullptr}},
    {".xz", "xzcat", {nullptr, nullptr}}, {".bz", "bunzip2", {"-c", nullptr}},
    {".bz2", "bunzip2", {"-c", nullptr}}, {".lz4", "lz4", {"-d", "-c"}},
};

// Compression endings a type suffix may carry behind it ("x.edf.gz").
const char *const compression_suffixes[] = {".Z", ".gz", ".bz", ".bz2", ".xz", ".lz4"};

// The type-suffix test of detection: case-insensitive, and only for a name
// longer than the suffix.
bool has_suffix_nocase(const char *name, const char *suffix)
{
    return strlen(name) > strlen(suffix) && ends_with_nocase(name, suffix);
}

// The type suffix alone or followed by one of the compression endings.
bool has_type_suffix(const char *name, const char *type_suffix)
{
    if (has_suffix_nocase(name, type_suffix)) return true;
    for (const char *c : compression_suffixes) {
        std::string both = std::string(type_suffix) + c;
        if (has_suffix_nocase(name, both.c_str())) return true;
    }
    return false;
}

const decompressor *decompressor_for(const char *name)
{
    for (const decompressor &d : decompressors)
        if (ends_with(name, d.suffix)) return &d;
    return nullptr;
}

bool starts_with(const unsigned char *head, size_t len, const char *prefix)
{
    size_t p = strlen(prefix);
    return len >= p && memcmp(head, prefix, p) == 0;
}

bool starts_with_bytes(const unsigned char *head, size_t len, const unsigned char *prefix, size_t p)
{
    return len >= p && memcmp(head, prefix, p) == 0;
}

const unsigned char *find_text(const unsigned char *from, size_t len, const char *text)
{
    return static_cast<const unsigned char *>(memmem(from, len, text, strlen(text)));
}

// A mini-CBF file names its header convention ("PILATUS_1.2", "SLS_1.0")
// within the 16 characters after the convention key.
bool minicbf_convention(const unsigned char *head, size_t len)
{
    static const char key[] = "_array_data.header_convention";
    const unsigned char *k = find_text(head, len, key);
    if (!k) return false;
    size_t start = size_t(k - head) + (sizeof key - 1);
    size_t window = len - start < 16 ? len - start : 16;
    return find_text(head + start, window, "PILATUS") || find_text(head + start, window, "SLS");
}

bool mar_first_word_plausible(const image_record &rec)
{
    return rec.total_pixels_x >= 1 && rec.total_pixels_x <= 20000;
}

// Starts program [options] reading the already opened file on its standard
// input, with its output on a pipe and its error output discarded. No name
// reaches the command: it cannot be taken for an option, and the file read is
// the one that was checked to be a regular file. Takes over fd.
int start_decompressor(const decompressor &d, int fd, image_file *f)
{
    char *argv[4];
    int argc = 0;
    argv[argc++] = const_cast<char *>(d.program);
    for (const char *option : d.options)
        if (option) argv[argc++] = const_cast<char *>(option);
    argv[argc] = nullptr;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        close(fd);
        return -1;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The command must die quietly when the reader stops early and closes the
    // pipe, even if this process ignores SIGPIPE.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, d.program, &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    close(fd);
    if (rc != 0) {
        close(fds[0]);
        errno = rc;
        return -1;
    }

    FILE *stream = fdopen(fds[0], "rb");
    if (!stream) {
        int err = errno;
        close(fds[0]);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        errno = err;
        return -1;
    }
    f->file = stream;
    f->kind = KIND_PIPE;
    f->child = pid;
    return 1;
}

}  // namespace

const char *decompression_command(const char *name)
{
    if (!name) return nullptr;
    const decompressor *d = decompressor_for(name);
    return d ? d->program : nullptr;
}

const char *decompression_suffix(const char *name)
{
    if (!name) return nullptr;
    const decompressor *d = decompressor_for(name);
    return d ? d->suffix : nullptr;
}

int open_image_file(const char *name, image_file *f)
{
    if (!f) {
        errno = EINVAL;
        return -1;
    }
    *f = image_file{};
    if (!name || !name[0]) {
        errno = ENOENT;
        return -1;
    }

    // O_NONBLOCK keeps the open from waiting for a FIFO's writer; the type is
    // then checked on the descriptor itself, so nothing can swap the file.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        f->not_regular = 1;
        errno = EINVAL;
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    if (const decompressor *d = decompressor_for(name)) return start_decompressor(*d, fd, f);

    FILE *stream = fdopen(fd, "rb");
    if (!stream) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    f->file = stream;
    f->kind = KIND_PLAIN;
    return 1;
}

int image_file_descriptor(const image_file *f)
{
    return f && f->kind == KIND_PLAIN && f->file ? fileno(f->file) : -1;
}

void close_image_file(const char *name, image_file *f)
{
    if (!f) return;
    if (f->kind != KIND_PLAIN && f->kind != KIND_PIPE) {
        fprintf(stderr, "error: unknown file type: %d (%s)\n", f->kind, name ? name : "");
    }
    if (f->file) fclose(f->file);
    f->file = nullptr;
    // The command is waited for even when a reader closed the stream itself.
    if (f->child > 0) {
        while (waitpid(f->child, nullptr, 0) < 0 && errno == EINTR) {
        }
        f->child = -1;
    }
}

size_t image_file_read(image_file *f, void *buffer, size_t n)
{
    if (!f || !buffer) return 0;
    unsigned char *out = static_cast<unsigned char *>(buffer);
    size_t done = 0;
    if (f->head_pos < f->head_len) {
        size_t from_head = f->head_len - f->head_pos;
        if (from_head > n) from_head = n;
        memcpy(out, f->head + f->head_pos, from_head);
        f->head_pos += from_head;
        done = from_head;
    }
    if (done < n && f->file) done += fread(out + done, 1, n - done, f->file);
    return done;
}

int image_file_read_all(image_file *f, unsigned char *(*grow)(size_t want, void *context), void *context,
                        size_t *length)
{
    if (length) *length = 0;
    if (!f || !grow || !length) return -1;
    const size_t head = f->head_pos < f->head_len ? f->head_len - f->head_pos : 0;
    unsigned char *buffer = grow(head + IMAGE_STREAM_BLOCK, context);
    if (!buffer) return -1;
    size_t len = image_file_read(f, buffer, head);
    while (f->file) {
        buffer = grow(len + IMAGE_STREAM_BLOCK, context);
        if (!buffer) return -1;
        const size_t got = fread(buffer + len, 1, IMAGE_STREAM_BLOCK, f->file);
        if (got == 0) break;
        len += got;
    }
    *length = len;
    return 1;
}

int detect_file_type(const char *name, image_file *f)
{
    if (!name || !f) return -1;
    f->head_len = 0;
    f->head_pos = 0;

    // Raw data: the options alone decide, nothing is read.
    if (raw_int) {
        file_type = FT_BINARY_SIGNED_INT;
        return 1;
    }
    if (raw_long) {
        file_type = FT_BINARY_SIGNED_LONG;
        if (pixel_iscale == 1.0 && pixel_offset == 0)
            fputs("Warning: vesk compiled for 32-bit data. 64 bit data may need -iscale.\n", stderr);
        return 1;
    }
    // clang-format off
    const struct { int *flag; int code; } raw_types[] = {
        {&raw_unsigned_short, FT_BINARY_UNSIGNED_SHORT}, {&raw_unsigned_char, FT_BINARY_UNSIGNED_CHAR},
        {&raw_signed_char, FT_BINARY_SIGNED_CHAR},       {&raw_signed_short, FT_BINARY_SIGNED_SHORT},
        {&raw_float, FT_BINARY_FLOAT},                   {&raw_double, FT_BINARY_DOUBLE},
        {&raw_unsigned_int, FT_BINARY_UNSIGNED_INT},
    };
    // clang-format on
    for (const auto &r : raw_types) {
        if (*r.flag) {
            file_type = r.code;
            return 1;
        }
    }
    if (has_suffix_nocase(name, ".pck")) {
        raw_packed = 1;
        file_type = FT_BINARY_SIGNED_SHORT;
        return 1;
    }

    size_t got = f->file ? fread(f->head, 1, IMAGE_HEAD_SIZE, f->file) : 0;
    f->head_len = got;
    f->head[got] = 0;
    if (got < IMAGE_HEAD_SIZE) {
        fprintf(stderr, "%s: read error on  %s\n", program_name, name);
        return -1;
    }
    const unsigned char *head = f->head;
    const size_t len = f->head_len;

    if (head[0] == '{' && find_text(head, len, "HEADER_BYTES")) {
        file_type = FT_SMV;
        return 1;
    }

    if (starts_with(head, len, "###CBF:") || starts_with(head, len, "###_CRYSTALLOGRAPHIC_BINARY_FILE")) {
        if (force_minicbf) {
            file_type = FT_MINICBF;
        } else if (minicbf_convention(head, len) && !no_own_cbf_reader && !slow_cbf) {
            file_type = FT_MINICBF;
            fputs("Recognized MINICBF format data.\n", stderr);
        } else {
            file_type = FT_CBF;
            fputs("Recognized CBF format data.\n", stderr);
        }
        return 1;
    }

    if (strlen(name) > 4) {
        if (force_minicbf) {
            file_type = FT_MINICBF;
            return 1;
        }
        if (has_suffix_nocase(name, ".cbf")) {
            file_type = FT_CBF;
            fputs("Recognized CBF file extension.\n", stderr);
            return 1;
        }
    }

    if (is_hdf5_signature(head)) {
        file_type = FT_HDF5;
        fputs("Recognized HDF5 format data.\n", stderr);
        return 1;
    }
    static const unsigned char hdf4_signature[4] = {0x0E, 0x03, 0x13, 0x01};
    if (starts_with_bytes(head, len, hdf4_signature, 4))
        fputs("Looks like HDF4 format data. Vesk can not read HDF4.\n", stderr);

    if (starts_with(head, len, "R-AXIS2")) {
        file_type = FT_RAXIS2;
        fputs("Recognized R-AXIS2 format data.\n", stderr);
        return 1;
    }
    if (starts_with(head, len, "RAXIS4") || starts_with(head, len, "RAXIS") || starts_with(head, len, "R-AXIS4")) {
        file_type = FT_RAXIS4;
        fputs("Recognized R-AXIS4 format data.\n", stderr);
        return 1;
    }

    if (force_marccd) {
        file_type = FT_MARCCD;
        return 1;
    }
    if (has_suffix_nocase(name, ".tif") || has_suffix_nocase(name, ".tiff") || force_tiff) {
        file_type = FT_TIFF;
        return 1;
    }
    static const unsigned char tiff_little_endian[4] = {0x49, 0x49, 0x2A, 0x00};
    if (starts_with_bytes(head, len, tiff_little_endian, 4) || has_type_suffix(name, ".mccd")) {
        file_type = FT_MARCCD;
        return 1;
    }

    const struct {
        int *flag;
        int code;
    } forced[] = {
        {&force_edf, FT_EDF}, {&force_bruker, FT_BRUKER}, {&force_numpy, FT_NUMPY}, {&force_mrc, FT_MRC}};
    for (const auto &r : forced) {
        if (*r.flag) {
            file_type = r.code;
            return 1;
        }
    }
    const struct {
        const char *suffix;
        int code;
    } by_suffix[] = {
        {".edf", FT_EDF}, {".sfrm", FT_BRUKER}, {".npy", FT_NUMPY}, {".mrc", FT_MRC}, {".mrcs", FT_MRC}};
    for (const auto &r : by_suffix) {
        if (has_type_suffix(name, r.suffix)) {
            file_type = r.code;
            return 1;
        }
    }

    // MAR image plate or MAR345: a plausible first word in either byte order.
    image_record copy;
    memset(&copy, 0, sizeof copy);
    memcpy(&copy, head, len < MAR_HEADER_BYTES ? len : MAR_HEADER_BYTES);
    if (!mar_first_word_plausible(copy)) {
        swap_mar_header(&copy);
        if (!mar_first_word_plausible(copy)) return -1;
    }
    file_type = FT_MAR;
    return 1;
}
