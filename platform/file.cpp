// Files: OpenFile with the search path for bare names, and the _l* calls on its handles.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platstate.h"

namespace {

struct FileState {
    std::vector<int> fds{-1}; // HFILE n is fds[n]; 0 is never handed out
    std::vector<std::string> dirs;
    int open = 0;
};

FileState &F() {
    static FileState *f = new FileState();
    return *f;
}

std::string AppDir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
        return {};
    buf[n] = 0;
    std::string p(buf);
    auto slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

void AppendPathList(std::vector<std::string> &out, const char *list) {
    if (!list)
        return;
    std::string s(list);
    size_t start = 0;
    while (start <= s.size()) {
        size_t colon = s.find(':', start);
        std::string part = s.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!part.empty())
            out.push_back(part);
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
}

// The installed data directory, found from wherever this code was loaded from, so that an
// installed tree works from any prefix and after it was moved.
std::string DataDir() {
#ifdef QV_LIBDIR_TO_DATADIR
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&PlatAddSearchDir), &info) || !info.dli_fname)
        return {};
    char real[PATH_MAX];
    std::string lib(realpath(info.dli_fname, real) ? real : info.dli_fname);
    size_t slash = lib.rfind('/');
    if (slash == std::string::npos)
        return {};
    std::string dir = lib.substr(0, slash + 1) + QV_LIBDIR_TO_DATADIR;
    return realpath(dir.c_str(), real) ? std::string(real) : dir;
#else
    return {};
#endif
}

// The directories a bare name is looked for in, in order.
std::vector<std::string> SearchPath() {
    plat::EnsureConfigured();
    std::vector<std::string> dirs;
    AppendPathList(dirs, std::getenv("QV117B_FIRMWARE_PATH"));
    dirs.push_back(".");
    for (const auto &d : F().dirs)
        dirs.push_back(d);
    std::string data = DataDir();
    if (!data.empty())
        dirs.push_back(data);
    std::string app = AppDir();
    if (!app.empty())
        dirs.push_back(app);
    AppendPathList(dirs, std::getenv("PATH"));
    return dirs;
}

int FdOf(HFILE h) {
    if (h <= 0 || static_cast<size_t>(h) >= F().fds.size())
        return -1;
    return F().fds[h];
}

} // namespace

namespace plat {
void ResetFiles() {
    for (size_t i = 1; i < F().fds.size(); ++i)
        if (F().fds[i] >= 0)
            close(F().fds[i]);
    F().fds.assign(1, -1);
    F().open = 0;
    F().dirs.clear();
}
} // namespace plat

/* OpenFile: opens lpFileName for reading (OF_READ) or writing. A name without a slash is
   looked for along the search path; the path found is left in lpReOpenBuff. Returns the
   file handle or HFILE_ERROR. */
HFILE OpenFile(LPCSTR lpFileName, OFSTRUCT *lpReOpenBuff, UINT uStyle) {
    plat::MemoryGuard guard;
    if (!lpFileName || !*lpFileName)
        return HFILE_ERROR;
    int flags = (uStyle & OF_READWRITE) ? O_RDWR : (uStyle & OF_WRITE) ? O_WRONLY : O_RDONLY;
    std::vector<std::string> candidates;
    if (std::strchr(lpFileName, '/'))
        candidates.emplace_back(lpFileName);
    else
        for (const auto &d : SearchPath())
            candidates.push_back(d + "/" + lpFileName);
    for (const auto &path : candidates) {
        int fd = open(path.c_str(), flags | O_CLOEXEC);
        if (fd < 0)
            continue;
        size_t slot = 1;
        while (slot < F().fds.size() && F().fds[slot] >= 0)
            ++slot;
        if (slot > 0x7FFF) {
            close(fd);
            return HFILE_ERROR;
        }
        if (slot == F().fds.size())
            F().fds.push_back(-1);
        F().fds[slot] = fd;
        ++F().open;
        if (lpReOpenBuff) {
            std::memset(lpReOpenBuff, 0, sizeof(*lpReOpenBuff));
            lpReOpenBuff->cBytes = sizeof(*lpReOpenBuff);
            std::strncpy(lpReOpenBuff->szPathName, path.c_str(), OFS_MAXPATHNAME - 1);
        }
        return static_cast<HFILE>(slot);
    }
    if (lpReOpenBuff) {
        std::memset(lpReOpenBuff, 0, sizeof(*lpReOpenBuff));
        lpReOpenBuff->nErrCode = 2; // file not found
    }
    return HFILE_ERROR;
}

/* _llseek: moves the file position (0 from the start, 1 from here, 2 from the end); returns
   the new position or -1. */
LONG _llseek(HFILE hFile, LONG lOffset, int nOrigin) {
    plat::MemoryGuard guard;
    int fd = FdOf(hFile);
    if (fd < 0)
        return -1;
    int whence = nOrigin == 1 ? SEEK_CUR : nOrigin == 2 ? SEEK_END : SEEK_SET;
    off_t r = lseek(fd, lOffset, whence);
    if (r < 0 || r > 0x7FFFFFFF)
        return -1;
    return static_cast<LONG>(r);
}

/* _lread: reads up to uBytes; returns the count read, or (UINT)-1 on error. */
UINT _lread(HFILE hFile, void *lpBuffer, UINT uBytes) {
    plat::MemoryGuard guard;
    int fd = FdOf(hFile);
    if (fd < 0)
        return static_cast<UINT>(-1);
    size_t done = 0;
    while (done < uBytes) {
        ssize_t n = read(fd, static_cast<uint8_t *>(lpBuffer) + done, uBytes - done);
        if (n < 0)
            return static_cast<UINT>(-1);
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<UINT>(done);
}

/* _lclose: 0 on success, HFILE_ERROR for a bad handle. */
HFILE _lclose(HFILE hFile) {
    plat::MemoryGuard guard;
    int fd = FdOf(hFile);
    if (fd < 0)
        return HFILE_ERROR;
    close(fd);
    F().fds[hFile] = -1;
    --F().open;
    return 0;
}

void PlatAddSearchDir(const char *dir) {
    plat::MemoryGuard guard;
    if (dir && *dir)
        F().dirs.emplace_back(dir);
}
void PlatClearSearchDirs(void) {
    plat::MemoryGuard guard;
    F().dirs.clear();
}
int PlatOpenFileCount(void) {
    plat::MemoryGuard guard;
    return F().open;
}

void PlatReportNotFound(LPCSTR lpFileName) {
    std::string dirs;
    {
        plat::MemoryGuard guard;
        for (const auto &d : SearchPath())
            dirs += (dirs.empty() ? "" : ", ") + d;
    }
    PlatReport("%s not found; searched %s", lpFileName, dirs.c_str());
}
