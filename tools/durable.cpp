/*
 * Replaces a file so that its path holds either the old text or the new, by syncing the new text
 * under a temporary name before the rename and the folder after it.
 */
#include "durable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "results.h"

namespace qvtool {

void SyncFolder(const std::string &dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// "a/b" gives "a", "/b" gives "/" and "b" gives ".".
std::string FolderOf(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

void WriteWhole(int fd, const std::string &text, const std::string &path) {
    for (size_t at = 0; at < text.size();) {
        ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        // Interrupted before anything was written, so the same position is tried again; a partial
        // write moves at on instead.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Error("cannot write " + path + ": " + std::strerror(errno));
        at += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0)
        throw Error("cannot write " + path + ": " + std::strerror(errno));
}

void ReplaceFile(const std::string &path, const std::string &text, const std::string &tmp) {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw Error("cannot write " + tmp + ": " + std::strerror(errno));
    try {
        WriteWhole(fd, text, tmp);
    } catch (...) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        // Copied first, because unlink may change errno.
        std::string why = std::strerror(errno);
        ::unlink(tmp.c_str());
        throw Error("cannot write " + path + ": " + why);
    }
    // The rename is a change to the folder, which syncing the file does not cover.
    SyncFolder(FolderOf(path));
}

} // namespace qvtool
