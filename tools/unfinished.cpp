/*
 * Keeps two kinds of record that outlive a killed process: a journal beside the disk image of
 * takes begun but not ended, and a locked file for each folder in which a run keeps temporary
 * files. The journal grows by appended lines, is replayed to find the open takes, and is rewritten
 * without a take when that one ends. A run's file names carry its id, and the lock under the same
 * id tells a later sweep whether the run still lives. The kernel drops the lock with the process,
 * so a leftover lock file by itself proves nothing.
 */
#include "unfinished.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "durable.h"
#include "loc.h"
#include "results.h"

namespace fs = std::filesystem;

namespace qvtool {

namespace {

// Names are kept in hexadecimal: a name may hold any byte, a line break too.
std::string HexOf(const std::string &s) {
    std::string h;
    char b[3];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        h += b;
    }
    // The dash keeps an empty name visible as a word: Open splits lines at blanks and refuses a
    // begin line without a fourth word.
    return h.empty() ? "-" : h;
}

std::string TextOf(const std::string &h) {
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

} // namespace

TakeJournal::TakeJournal(const std::string &image) {
    fs::path p(image);
    // The journal of /d/disk.img is /d/.disk.img.takes.
    path_ = (p.parent_path() / ("." + p.filename().string() + ".takes")).string();
}

void TakeJournal::Append(const std::string &line) {
    // This has to be asked before the open, which creates the file. Only a new file changes the
    // folder, so only then is the folder synced.
    bool fresh = !fs::exists(path_);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        throw Error("cannot write " + path_ + ": " + std::strerror(errno));
    try {
        WriteWhole(fd, line + "\n", path_);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    if (fresh)
        SyncFolder(FolderOf(path_));
}

void TakeJournal::Rewrite(const std::vector<std::string> &lines) {
    std::error_code ec;
    if (lines.empty()) {
        // Removing a file that is not there sets no error, so ending a take without a journal is
        // harmless.
        fs::remove(path_, ec);
        if (ec)
            throw Error("cannot remove " + path_ + ": " + ec.message());
        SyncFolder(FolderOf(path_));
        return;
    }
    std::string text;
    for (const std::string &l : lines)
        text += l + "\n";
    ReplaceFile(path_, text, path_ + ".new");
}

void TakeJournal::Begin(const tagSTAMP &st, Kind kind, const std::string &name) {
    Append("begin " + StampHex(st) + (kind == Kind::kImport ? " import " : " record ") + HexOf(name));
}

void TakeJournal::Named(const tagSTAMP &st) { Append("named " + StampHex(st)); }

void TakeJournal::End(const tagSTAMP &st) {
    // The journal is rebuilt from what Open understood, which also drops unreadable and repeated
    // lines. Each named line must follow its begin line, because Open ignores one whose stamp it
    // has not yet met.
    std::vector<std::string> keep;
    for (const Entry &e : Open())
        if (std::memcmp(&e.stamp, &st, sizeof st) != 0) {
            keep.push_back("begin " + StampHex(e.stamp) + (e.kind == Kind::kImport ? " import " : " record ") +
                           HexOf(e.name));
            if (e.named)
                keep.push_back("named " + StampHex(e.stamp));
        }
    Rewrite(keep);
}

std::vector<TakeJournal::Entry> TakeJournal::Open() const {
    std::vector<Entry> out;
    std::ifstream in(path_);
    // A line cut short by a kill while it was written names nothing and is skipped.
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string what, stamp, kind, name;
        ls >> what >> stamp >> kind >> name;
        tagSTAMP st;
        if (!ParseStampHex(stamp, &st))
            continue;
        auto it = std::find_if(out.begin(), out.end(),
                               [&](const Entry &e) { return std::memcmp(&e.stamp, &st, sizeof st) == 0; });
        // The first begin line of a stamp counts and repeats are ignored. A named line has just
        // two words, so kind and name stay empty for it.
        if (what == "begin" && (kind == "import" || kind == "record") && !name.empty() && it == out.end())
            out.push_back(
                {st, kind == "import" ? Kind::kImport : Kind::kRecord, name == "-" ? "" : TextOf(name), false});
        else if (what == "named" && it != out.end())
            it->named = true;
    }
    return out;
}

namespace {

constexpr const char *kRunStem = ".qvtool-run-";

// The lock of this run in each folder it used; released by the kernel when the process ends.
struct RunLock {
    int fd = -1;
    std::string prefix;
};

struct RunLocks {
    std::map<std::string, RunLock> byDir;
    // Runs at normal exit, as Locks holds a static object. The name is removed while the lock is
    // still held, so no other run can take the lock in between.
    ~RunLocks() {
        for (auto &[dir, l] : byDir) {
            ::unlink((l.prefix + ".lock").c_str());
            ::close(l.fd);
        }
    }
};

RunLocks &Locks() {
    static RunLocks locks;
    return locks;
}

// The run id a file name of the folder carries: "<pid>-<nonce>" (or "<pid>" from older runs).
std::string RunIdOf(const std::string &file) {
    // The name must start with kRunStem. For "412-0a1b2c3d.wav" the digits end at 3 and the nonce
    // at 12, which is 3 + 9, so the id is "412-0a1b2c3d". A suffix must therefore not begin with a
    // hexadecimal digit: the nonce would seem too long, the id would shrink to "412" and no longer
    // lead to the run's lock.
    std::string rest = file.substr(std::strlen(kRunStem));
    size_t pid = rest.find_first_not_of("0123456789");
    if (pid == 0)
        return "";
    std::string id = rest.substr(0, pid);
    if (pid != std::string::npos && rest[pid] == '-') {
        size_t nonce = rest.find_first_not_of("0123456789abcdef", pid + 1);
        if (nonce == pid + 9)
            id = rest.substr(0, nonce);
    }
    return id;
}

} // namespace

std::string RunPrefix(const std::string &dir) {
    RunLocks &locks = Locks();
    // One lock serves all files of a folder. The folder is compared as text, so another spelling
    // of it gets a prefix of its own.
    auto it = locks.byDir.find(dir);
    if (it != locks.byDir.end())
        return it->second.prefix;
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char nonce[16];
        std::snprintf(nonce, sizeof nonce, "%08x", static_cast<unsigned>(rd()));
        std::string prefix = dir + "/" + kRunStem + std::to_string(::getpid()) + "-" + nonce;
        std::string lock = prefix + ".lock";
        int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            throw Error("cannot make " + lock + ": " + std::strerror(errno));
        }
        // A sweep of another run may take the lock between the open and ours and remove the file;
        // the lock counts only while it is still the file of that name.
        struct stat held {
        }, named{};
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &held) != 0 || ::stat(lock.c_str(), &named) != 0 ||
            held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        locks.byDir[dir] = {fd, prefix};
        return prefix;
    }
    throw Error("cannot lock a run file in " + dir);
}

int ClearDeadRuns(const std::string &dir) {
    std::error_code ec;
    // Files are grouped by run first, so nothing is deleted while the folder is being read, and
    // one lock test decides for a whole group.
    std::map<std::string, std::vector<fs::path>> groups;
    for (const fs::directory_entry &e : fs::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        if (name.rfind(kRunStem, 0) != 0)
            continue;
        std::string id = RunIdOf(name);
        if (!id.empty())
            groups[id].push_back(e.path());
    }
    auto own = Locks().byDir.find(dir);
    int removed = 0;
    for (auto &[id, files] : groups) {
        std::string lock = dir + "/" + kRunStem + id + ".lock";
        if (own != Locks().byDir.end() && own->second.prefix + ".lock" == lock)
            continue;
        int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd); // a live run
            continue;
        }
        // A group without a lock file has no run holding it and is cleared too.
        for (const fs::path &f : files)
            if (f.string() != lock && fs::remove(f, ec))
                ++removed;
        // The lock file goes last and while still locked. A run waiting for it in RunPrefix then
        // gets a lock whose name is gone, notices that and tries a new nonce. It counts as removed
        // too: a dead run with one sound file gives 2.
        if (fd >= 0) {
            if (fs::remove(lock, ec))
                ++removed;
            ::close(fd);
        }
    }
    return removed;
}

} // namespace qvtool
