// Staged output files.
#include "common/output_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

staged_output::~staged_output()
{
    if (file) fclose(file);
    if (!temporary.empty() && !placed) unlink(temporary.c_str());
}

bool staged_output::open(const std::string &path)
{
    if (!temporary.empty() || path.empty() || path.back() == '/') {
        errno = path.empty() || path.back() == '/' ? EISDIR : EBUSY;
        return false;
    }
    target = path;
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // A hidden name that still says what it will become; short enough for
    // any file system's name limit.
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.size() > 200) base.resize(200);
    std::string pattern = dir + "." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    temporary = name.data();
    file = fdopen(fd, "w");
    if (!file) {
        const int e = errno;
        close(fd);
        unlink(temporary.c_str());
        temporary.clear();
        errno = e;
        return false;
    }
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
