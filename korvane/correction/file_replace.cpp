// Writing a file whole through a temporary file renamed over it.
#include "korvane/correction/file_replace.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::correction {

namespace {

/// A link is replaced at its target, not turned into a file of its own.
std::string targetOf(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved)) return resolved;
    }
    return path;
}

bool writeAll(int fd, std::string_view content) {
    const char *p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

/// The open file itself gets the content: its owner, permissions and links stay.
bool writeInPlace(int fd, std::string_view content) {
    bool ok = writeAll(fd, content);
    ok = ok && ftruncate(fd, static_cast<off_t>(content.size())) == 0;
    ok = ok && fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

/// A new file beside the target, or -1 with errno from the last attempt.
int createTemporary(const std::string &target, std::string &tmp) {
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = target + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(serial++);
        const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); // the umask applies
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

} // namespace

bool replaceFile(const std::string &path, std::string_view content) {
    if (path.empty()) return false;
    const std::string target = targetOf(path);
    struct stat st {};
    const bool exists = stat(target.c_str(), &st) == 0;
    // A device, pipe or folder is no file to write: renaming over it would replace the node itself.
    if (exists && !S_ISREG(st.st_mode)) return false;
    int existing = -1;
    if (exists) {
        // The rights of the file itself decide, not those of its folder.
        existing = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (existing < 0) return false;
        // A new inode would leave the file's other names with the old content.
        if (st.st_nlink > 1) return writeInPlace(existing, content);
    }
    std::string tmp;
    const int fd = createTemporary(target, tmp);
    if (fd < 0) {
        const bool folderClosed = errno == EACCES || errno == EPERM || errno == EROFS;
        if (existing >= 0 && folderClosed) return writeInPlace(existing, content);
        if (existing >= 0) close(existing);
        return false;
    }
    bool ok = true;
    if (exists) {
        // Owner and group first: a change of owner clears the set-id bits that fchmod then gives back.
        struct stat made {};
        const bool sameOwner = fstat(fd, &made) == 0 && made.st_uid == st.st_uid && made.st_gid == st.st_gid;
        if (!sameOwner && fchown(fd, st.st_uid, st.st_gid) != 0) {
            close(fd);
            unlink(tmp.c_str());
            return writeInPlace(existing, content);
        }
        ok = fchmod(fd, st.st_mode & 07777) == 0;
        close(existing);
    }
    ok = ok && writeAll(fd, content);
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && std::rename(tmp.c_str(), target.c_str()) == 0;
    if (!ok) unlink(tmp.c_str());
    return ok;
}

} // namespace korvane::correction
