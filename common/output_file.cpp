// Staged output files.
#include "common/output_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The temporary files being written and the names their outputs were given,
// for messages of the writers that only see the temporary's path.
std::vector<std::pair<std::string, std::string>> &staged_names()
{
    static std::vector<std::pair<std::string, std::string>> names;
    return names;
}

void forget_staged_name(const std::string &temporary)
{
    auto &names = staged_names();
    for (size_t i = 0; i < names.size(); i++)
        if (names[i].first == temporary) {
            names.erase(names.begin() + long(i));
            return;
        }
}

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

}  // namespace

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

const char *output_name_for_messages(const char *path)
{
    if (!path) return "";
    for (const auto &n : staged_names())
        if (n.first == path) return n.second.c_str();
    return path;
}

staged_output::~staged_output()
{
    if (file) fclose(file);
    if (!temporary.empty() && !placed && !direct) unlink(temporary.c_str());
    if (!temporary.empty()) forget_staged_name(temporary);
}

bool staged_output::open(const std::string &path, bool in_place_allowed)
{
    if (!temporary.empty() || path.empty() || path.back() == '/') {
        errno = path.empty() || path.back() == '/' ? EISDIR : EBUSY;
        return false;
    }
    if (!resolve_output_name(path, &target)) return false;
    given = path;
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    // A hidden name that still says what it will become; short enough for
    // any file system's name limit.
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.size() > 200) base.resize(200);
    std::string pattern = dir + "." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd >= 0) {
        temporary = name.data();
    } else {
        // No temporary beside it: a regular file the user may write is
        // written where it is.
        const int why = errno;
        struct stat st;
        fd = in_place_allowed && lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                 ? ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC)
                 : -1;
        if (fd < 0) {
            errno = why;
            return false;
        }
        temporary = target;
        direct = true;
    }
    file = fdopen(fd, "w");
    if (!file) {
        const int e = errno;
        close(fd);
        if (!direct) unlink(temporary.c_str());
        temporary.clear();
        direct = false;
        errno = e;
        return false;
    }
    staged_names().emplace_back(temporary, given);
    return true;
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

bool staged_output::commit(bool replace)
{
    if (temporary.empty() || placed) {
        errno = EINVAL;
        return false;
    }
    if (direct) {
        // Written in place: nothing to move, and the file stays whatever
        // came of it.
        const bool ok = close_stream();
        const int e = errno;
        forget_staged_name(temporary);
        temporary.clear();
        placed = ok;
        errno = e;
        return ok;
    }
    forget_staged_name(temporary);
    if (!close_stream()) {
        const int e = errno;
        unlink(temporary.c_str());
        temporary.clear();
        errno = e;
        return false;
    }
    // The mode a new file gets (0666 less the umask), or that of the regular
    // file it replaces.
    const mode_t mask = umask(0);
    umask(mask);
    mode_t mode = 0666 & ~mask;
    struct stat st;
    if (lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
    chmod(temporary.c_str(), mode);

    bool ok, linked = false;
    if (replace) {
        ok = rename(temporary.c_str(), target.c_str()) == 0;
    } else {
        // A hard link is made only where no name exists yet, atomically.
        ok = link(temporary.c_str(), target.c_str()) == 0;
        linked = ok;
        // File systems without hard links (FAT on a memory stick): the name
        // is looked at first, and the file then renamed onto it.
        struct stat there;
        if (!ok && (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS)) {
            if (lstat(target.c_str(), &there) == 0)
                errno = EEXIST;
            else
                ok = rename(temporary.c_str(), target.c_str()) == 0;
        }
    }
    const int e = errno;
    if (linked) unlink(temporary.c_str());
    if (!ok) unlink(temporary.c_str());
    placed = ok;
    temporary.clear();
    errno = e;
    return ok;
}
