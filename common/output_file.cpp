// Staged output files.
#include "common/output_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::string directory_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Whether a link in that folder may be followed: in a sticky folder that
// everyone may write, only a link of the user or of the folder's owner.
bool link_may_be_followed(const std::string &link, const struct stat &link_st)
{
    struct stat dir;
    if (stat(directory_of(link).c_str(), &dir) != 0) return false;
    const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    if (!shared) return true;
    const uid_t me = geteuid();
    return link_st.st_uid == me || link_st.st_uid == dir.st_uid;
}

constexpr int MAX_LINKS = 40;  // as the kernel allows in one path

// The hidden names of the staged outputs this process has made and neither
// put in place nor removed: what remove_staged_outputs removes when a signal
// ends the program. A table fixed at start, which a signal handler may walk
// (it may neither allocate nor lock): a slot is claimed, its name written,
// and only then armed; the handler reads armed slots only. Outputs are staged
// one or two at a time; a name no path may exceed fits a slot.
enum staged_slot_state { slot_free, slot_claimed, slot_armed };
struct staged_name_slot {
    std::atomic<int> state{slot_free};
    pid_t owner = 0;  // a forked child removes none of its parent's outputs
    char path[PATH_MAX] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots' states");
constexpr int STAGED_NAME_SLOTS = 16;
staged_name_slot staged_names[STAGED_NAME_SLOTS];

// Records the name of a file about to be made: the slot, or -1 (errno) when
// the name is too long for any path or every slot is taken.
int record_staged_name(const std::string &path)
{
    if (path.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (int i = 0; i < STAGED_NAME_SLOTS; i++) {
        int expected = slot_free;
        if (!staged_names[i].state.compare_exchange_strong(expected, slot_claimed)) continue;
        staged_name_slot &slot = staged_names[i];
        slot.owner = getpid();
        memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.state.store(slot_armed, std::memory_order_release);
        return i;
    }
    errno = EMFILE;
    return -1;
}

// The name is no longer there to remove (renamed onto the output, or removed).
void forget_staged_name(int *slot)
{
    if (*slot >= 0 && *slot < STAGED_NAME_SLOTS) staged_names[*slot].state.store(slot_free);
    *slot = -1;
}

// How long a FIFO without a reader is waited for: a reader started just
// before the writer gets the file, a FIFO nobody reads does not hold the
// viewer. Tried every few milliseconds, for that long by the monotonic clock
// (on a loaded machine each pause lasts longer than asked). The tests shorten
// it with set_fifo_reader_wait_ms.
std::atomic<int> fifo_reader_wait_ms{5000};
constexpr long FIFO_READER_POLL_MS = 10;

long monotonic_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return long(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A new file under a hidden name that still says what it will become
// (prefix + "." + base + ".XXXXXX"), created with the mode (less the umask,
// as any new file), open for reading and writing; its name in *made, its
// slot among the names a signal's ending removes in *slot. -1 (errno tells
// why) when none can be made there.
int create_hidden_temporary(const std::string &prefix, std::string base, mode_t mode, std::string *made, int *slot)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Short enough for any file system's name limit.
    if (base.size() > 200) base.resize(200);
    static unsigned long counter = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random)) {
            struct timespec now;
            clock_gettime(CLOCK_REALTIME, &now);
            unsigned long mixed = static_cast<unsigned long>(now.tv_nsec) ^
                                  (static_cast<unsigned long>(getpid()) << 20) ^ (++counter * 2654435761ul);
            for (unsigned char &r : random) {
                r = static_cast<unsigned char>(mixed & 0xff);
                mixed = (mixed >> 8) | (mixed << 56);
            }
        }
        std::string name = prefix + "." + base + ".";
        for (unsigned char r : random) name += letters[r % (sizeof letters - 1)];
        // Recorded before it is made: at no moment is the file there and
        // unknown to a signal's removal.
        *slot = record_staged_name(name);
        if (*slot < 0) return -1;
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            *made = name;
            return fd;
        }
        const int e = errno;
        forget_staged_name(slot);
        errno = e;
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// Whether an existing target is written into rather than replaced: what the
// kernel's open of the name writes is not a new file of the user's there.
bool written_into(const struct stat &st)
{
    return !S_ISREG(st.st_mode) || st.st_nlink > 1 || st.st_uid != geteuid();
}

// The existing target opened for writing, without emptying it yet and without
// waiting long for a FIFO's reader; the descriptor blocks as a file's does.
int open_for_writing_into(const std::string &target, const struct stat &st)
{
    const long deadline = monotonic_ms() + fifo_reader_wait_ms.load();
    for (;;) {
        const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            const int flags = fcntl(fd, F_GETFL);
            if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
                const int e = errno;
                close(fd);
                errno = e;
                return -1;
            }
            return fd;
        }
        if (errno == EINTR) continue;
        if (errno != ENXIO || !S_ISFIFO(st.st_mode)) return -1;
        const long left = deadline - monotonic_ms();
        if (left <= 0) {
            errno = ENXIO;
            return -1;
        }
        const struct timespec pause = {0, std::min(left, FIFO_READER_POLL_MS) * 1000000L};
        nanosleep(&pause, nullptr);
        errno = ENXIO;
    }
}

// Writes all of the bytes; false (errno) on the first failure.
bool write_output_bytes(int fd, const char *data, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        data += w;
        n -= size_t(w);
    }
    return true;
}

// A FIFO whose reader went away gives EPIPE instead of ending the viewer:
// SIGPIPE is held while the output is copied, and one it raised is taken.
class sigpipe_held {
public:
    sigpipe_held()
    {
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        sigemptyset(&before);
        pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
        sigemptyset(&pending);
        sigpending(&pending);
    }
    sigpipe_held(const sigpipe_held &) = delete;
    sigpipe_held &operator=(const sigpipe_held &) = delete;
    ~sigpipe_held()
    {
        const int e = errno;
        if (!sigismember(&before, SIGPIPE) && !sigismember(&pending, SIGPIPE)) {
            const struct timespec none = {0, 0};
            while (sigtimedwait(&pipe_only, nullptr, &none) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        errno = e;
    }

private:
    sigset_t pipe_only, before, pending;
};

// The complete output copied into the target's descriptor: a regular file is
// emptied first, as an open for writing would. false (errno) on failure.
bool copy_into(const std::string &from, int to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    bool ok = fstat(to, &st) == 0 && (!S_ISREG(st.st_mode) || ftruncate(to, 0) == 0);
    sigpipe_held held;
    std::vector<char> buffer(size_t(1) << 16);
    while (ok) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = write_output_bytes(to, buffer.data(), size_t(n));
    }
    const int e = errno;
    close(in);
    errno = e;
    return ok;
}

}  // namespace

int set_fifo_reader_wait_ms(int ms) { return fifo_reader_wait_ms.exchange(std::max(ms, 0)); }

bool resolve_output_name(const std::string &name, std::string *resolved)
{
    std::string path = name;
    for (int hops = 0; hops <= MAX_LINKS; hops++) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *resolved = path;
            return true;
        }
        if (hops == MAX_LINKS) break;
        if (!link_may_be_followed(path, st)) {
            errno = EACCES;
            return false;
        }
        std::vector<char> buf(PATH_MAX + 1);
        const ssize_t n = readlink(path.c_str(), buf.data(), buf.size() - 1);
        if (n <= 0) return false;
        const std::string to(buf.data(), size_t(n));
        // A relative link is relative to the folder that holds it.
        path = to[0] == '/' || path.find('/') == std::string::npos ? to : directory_of(path) + "/" + to;
    }
    errno = ELOOP;
    return false;
}

staged_output::~staged_output()
{
    if (file) fclose(file);
    if (into >= 0) close(into);
    if (!temporary.empty() && !placed && how != output_mode::in_place) unlink(temporary.c_str());
    forget_staged_name(&slot);
}

bool staged_output::open(const std::string &path, existing_output existing)
{
    const bool in_place_allowed = existing == existing_output::replace;
    if (!temporary.empty() || path.empty() || path.back() == '/') {
        errno = path.empty() || path.back() == '/' ? EISDIR : EBUSY;
        return false;
    }
    if (!resolve_output_name(path, &target)) return false;
    given = path;
    struct stat st;
    const bool exists = lstat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    const bool write_into = exists && written_into(st);
    if (write_into && !in_place_allowed) {
        errno = EEXIST;
        return false;
    }
    // A file the user may not write is kept, as the kernel's open keeps it
    // (the folder's permission would let a rename replace it).
    if (exists && !write_into && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;
    if (write_into) {
        into = open_for_writing_into(target, st);
        if (into < 0) return false;
        how = output_mode::written_into;
    }
    const size_t slash = target.rfind('/');
    const std::string beside = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // A replacement is private until it takes the replaced file's mode; a new
    // file has the mode the kernel gives it (0666 less the umask).
    const mode_t mode = exists ? 0600 : 0666;
    int fd;
    if (write_into && !S_ISREG(st.st_mode)) {
        // A FIFO or a device has no folder of files of its own: the output
        // is made in the temporary folder.
        const char *tmp = getenv("TMPDIR");
        const std::string folder = tmp && tmp[0] ? tmp : "/tmp";
        fd = create_hidden_temporary(folder + "/", base, mode, &temporary, &slot);
    } else {
        fd = create_hidden_temporary(beside, base, mode, &temporary, &slot);
    }
    if (fd < 0) {
        // No temporary beside it: a regular file the user may write is
        // written where it is.
        const int why = errno;
        if (in_place_allowed && exists && S_ISREG(st.st_mode)) {
            if (into >= 0) {
                fd = ftruncate(into, 0) == 0 ? into : -1;
                if (fd >= 0) into = -1;
            } else {
                fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
            }
        }
        if (fd < 0) {
            if (into >= 0) close(into);
            into = -1;
            how = output_mode::by_rename;
            errno = why;
            return false;
        }
        temporary = target;
        how = output_mode::in_place;
    }
    return take_stream(fd);
}

bool staged_output::open_new(const std::string &path)
{
    if (!temporary.empty() || path.empty() || path.back() == '/') {
        errno = path.empty() || path.back() == '/' ? EISDIR : EBUSY;
        return false;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    if (errno != ENOENT) return false;
    given = target = path;
    how = output_mode::by_rename;
    const size_t slash = path.rfind('/');
    const std::string beside = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const int fd = create_hidden_temporary(beside, base, 0666, &temporary, &slot);
    if (fd < 0) return false;
    return take_stream(fd);
}

// The stream over the descriptor open gave; on failure nothing of the output
// stays (errno tells why).
bool staged_output::take_stream(int fd)
{
    file = fdopen(fd, "w");
    if (file) return true;
    const int e = errno;
    close(fd);
    if (into >= 0) close(into);
    into = -1;
    if (how != output_mode::in_place) unlink(temporary.c_str());
    forget_staged_name(&slot);
    temporary.clear();
    how = output_mode::by_rename;
    errno = e;
    return false;
}

bool staged_output::close_stream()
{
    if (!file) return true;
    const bool ok = fclose(file) == 0;
    file = nullptr;
    return ok;
}

FILE *staged_output::release_stream()
{
    FILE *f = file;
    file = nullptr;
    return f;
}

bool staged_output::commit(existing_output existing)
{
    if (temporary.empty() || placed) {
        errno = EINVAL;
        return false;
    }
    if (how == output_mode::in_place) {
        // Nothing to move: the file stays whatever came of it.
        placed = close_stream();
        const int e = errno;
        temporary.clear();
        errno = e;
        return placed;
    }
    if (!close_stream()) {
        const int e = errno;
        unlink(temporary.c_str());
        forget_staged_name(&slot);
        temporary.clear();
        errno = e;
        return false;
    }
    const bool ok = how == output_mode::written_into ? commit_into(existing) : commit_by_rename(existing);
    const int e = errno;
    // Copied in, linked or renamed: the temporary's name is no longer wanted.
    if (how == output_mode::written_into || !ok) unlink(temporary.c_str());
    forget_staged_name(&slot);
    temporary.clear();
    placed = ok;
    errno = e;
    return ok;
}

// Only now is what has the name changed: the complete output is copied in.
bool staged_output::commit_into(existing_output existing)
{
    bool ok = existing == existing_output::replace;
    int e = EEXIST;
    if (ok) {
        ok = copy_into(temporary, into);
        e = errno;
    }
    if (close(into) != 0 && ok) {
        ok = false;
        e = errno;
    }
    into = -1;
    errno = e;
    return ok;
}

bool staged_output::commit_by_rename(existing_output existing)
{
    // A replaced regular file's mode goes to its replacement; a new file
    // keeps the one it was made with.
    struct stat st;
    if (lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) chmod(temporary.c_str(), st.st_mode & 07777);
    if (existing == existing_output::replace) return rename(temporary.c_str(), target.c_str()) == 0;
    // A hard link is made only where no name exists yet, atomically; the
    // temporary's own name then goes.
    if (link(temporary.c_str(), target.c_str()) == 0) {
        unlink(temporary.c_str());
        return true;
    }
    // File systems without hard links (FAT on a memory stick): a rename that
    // refuses an existing name, where the file system has one; else the name
    // is looked at first, and the file then renamed onto it.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    struct stat there;
    if (lstat(target.c_str(), &there) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(temporary.c_str(), target.c_str()) == 0;
}

void remove_staged_outputs()
{
    const pid_t self = getpid();
    for (staged_name_slot &slot : staged_names) {
        // Taken out of the table first, so that no other thread reuses the
        // slot while its name is removed.
        int armed = slot_armed;
        if (!slot.state.compare_exchange_strong(armed, slot_claimed, std::memory_order_acquire)) continue;
        if (slot.owner == self) unlink(slot.path);
        slot.state.store(slot.owner == self ? slot_free : slot_armed);
    }
}

bool write_whole_output(const std::string &name, const std::function<void(FILE *)> &fill)
{
    staged_output out;
    if (!out.open(name)) return false;
    errno = 0;
    fill(out.stream());
    if (ferror(out.stream())) {
        if (errno == 0) errno = EIO;
        return false;
    }
    return out.commit(existing_output::replace);
}
