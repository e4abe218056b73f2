// kill_trials: a writer process creates, writes, renames and deletes takes on an emulated
// card and is killed with SIGKILL at a random moment; a verifier then opens the same disk image
// and checks that every take the writer reported complete is there with its audio, that every
// change it reported done is on disk, and that nothing else appeared. Repeated for many trials
// on one image, each from what the last left.
//
//   kill_trials <firmware dir> [--trials N] [--seed S] [--max-delay-us U] [--dir D]
//               [--clock real|virtual]
//
// Prints a line per failure and a summary; exits 0 when every trial passed.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qvemu.h"
#include "qvint.h"

namespace {

// Main forks one Writer per trial; the two share the disk image and a pipe. The Writer sends a
// begin record before each change and a done record after it, so the last record tells what the
// kill may have cut short. Once the child is dead, main drains the pipe, reopens the image with
// OpenCard and lets Verify replay the records into the Model, which lives across trials. Audio is
// computed from the stamp, so it is neither stored nor sent.
constexpr uint16_t kPort = 0x300;
constexpr uint32_t kSectors = 8192;
constexpr char kLabel[] = QV_SDISK_LABEL;
constexpr int kMaxTakes = 40;
// The drive's start-up on the real clock: short, so that a trial costs little.
constexpr uint32_t kRealDriveStartupMs = 10;

int gClock = PLAT_CLOCK_VIRTUAL;

// The order matters: the begin values are odd and the done values even, and main tests op % 2 to
// count the kills that fell inside a change.
enum Op : uint8_t { kReady, kCreateBegin, kCreateDone, kDeleteBegin, kDeleteDone, kRenameBegin, kRenameDone };

// What the writer tells the verifier, one record per event, written before it goes on.
struct Record {
    uint8_t op;
    tagSTAMP st;
    // Set in the create records; the delete and rename records leave it 0.
    int32_t len;
    char name[14];
};

using Key = std::string;
// The key is the stamp's raw bytes with an explicit length, so a zero byte does not end it and
// Verify can copy it back into a tagSTAMP.
Key KeyOf(const tagSTAMP &st) { return Key(reinterpret_cast<const char *>(&st), sizeof st); }

// An FNV-1a hash of the stamp picks the starting value and each step of k adds 40503, modulo
// 65536. As 40503 is odd, no value recurs within 65536 samples, so a sample at the wrong place in
// a take differs from the expected one.
int16_t Sample(const tagSTAMP &st, int32_t k) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < sizeof st; ++i)
        h = (h ^ reinterpret_cast<const uint8_t *>(&st)[i]) * 16777619u;
    return static_cast<int16_t>((h >> 7) + static_cast<uint32_t>(k) * 40503u);
}

std::vector<int16_t> Audio(const tagSTAMP &st, int32_t len) {
    std::vector<int16_t> v(static_cast<size_t>(len));
    for (int32_t k = 0; k < len; ++k)
        v[static_cast<size_t>(k)] = Sample(st, k);
    return v;
}

// A fresh platform and library with a card on the image, opened; 0 on failure.
HQV OpenCard(const std::string &fwDir, const std::string &image, std::unique_ptr<qvemu::Card> *card, QVRESULT *pr) {
    // The verifier comes here once per trial in the same process, so the resets run before
    // anything is set up for the new card.
    PlatClockSetMode(gClock);
    PlatResetAll();
    PlatBusSkipConfiguration();
    QvLibReset();
    PlatAddSearchDir(fwDir.c_str());
    qvemu::CardConfig c;
    c.port = kPort;
    c.disk = image;
    c.sectors = kSectors;
    if (gClock == PLAT_CLOCK_REAL)
        c.drive_startup_ms = kRealDriveStartupMs;
    std::string error;
    *card = qvemu::Card::Create(c, &error);
    // The card must be attached before qvOpen looks for it at kPort. The caller owns it through
    // *card and has to keep it alive until the handle is closed.
    if (!*card || !qvemu::Attach(**card)) {
        std::fprintf(stderr, "no card: %s\n", error.c_str());
        *pr = QVERR_NO_DSP;
        return 0;
    }
    HQV h = 0;
    *pr = qvOpen(0, kPort, &h);
    return *pr == QV_OK ? h : 0;
}

std::vector<tagSTAMP> Present(HQV h) {
    std::vector<tagSTAMP> out;
    int32_t n = 0;
    // If the count fails, n stays 0 and the list is empty. A stamp that cannot be read is left out
    // below, so Verify reports such a take as lost if it was complete.
    qvGetTakeCount(h, &n);
    for (int32_t i = 0; i < n; ++i) {
        tagSTAMP st;
        if (qvGetTakeStamp(h, i, &st) == QV_OK)
            out.push_back(st);
    }
    return out;
}

void Send(int fd, Op op, const tagSTAMP &st, int32_t len = 0, const char *name = "") {
    Record r{};
    r.op = op;
    r.st = st;
    r.len = len;
    std::snprintf(r.name, sizeof r.name, "%s", name);
    // A record is far smaller than PIPE_BUF, so it enters the pipe whole or not at all. Once there
    // it outlives the writer, which is why a kill loses no report already sent.
    if (write(fd, &r, sizeof r) != static_cast<ssize_t>(sizeof r))
        _exit(3);
}

// The writer: never returns; the verifier kills it.
[[noreturn]] void Writer(const std::string &fwDir, const std::string &image, uint32_t trial, uint32_t seed, int fd) {
    std::unique_ptr<qvemu::Card> card;
    QVRESULT r;
    HQV h = OpenCard(fwDir, image, &card, &r);
    if (!h)
        _exit(2);
    // Main starts its delay on this record, so the kill lands in the loop below and not in the
    // open.
    Send(fd, kReady, tagSTAMP{});
    std::mt19937 rng(seed);
    for (uint32_t n = 0;; ++n) {
        std::vector<tagSTAMP> present = Present(h);
        const unsigned u = rng() % 100;
        // With no take there is nothing to delete or rename, so one is created. Otherwise about
        // 50% of rounds create, 30% delete and 20% rename; at kMaxTakes each round deletes,
        // whatever u is.
        if (present.empty() || (u < 50 && present.size() < kMaxTakes)) {
            tagSTAMP st;
            const uint32_t id[2] = {trial, n};
            std::memcpy(&st, id, sizeof st);
            st.btXtra |= 0x80; // never all zero
            const int32_t len = static_cast<int32_t>(256 + rng() % 5000);
            // Sent before the call, so that Verify accepts a partly made take under this stamp if
            // the kill comes before the done record.
            Send(fd, kCreateBegin, st, len);
            if (qvTakeCreate(h, &st, len) != QV_OK)
                _exit(4);
            // Two writes, so that a kill can fall between them too.
            const std::vector<int16_t> a = Audio(st, len);
            // An odd length leaves the extra sample to the second write: 5001 gives 2500 and 2501.
            const int32_t half = len / 2;
            int32_t m = half;
            if (qvTakeWrite(h, &st, 0, a.data(), &m) != QV_OK)
                _exit(5);
            m = len - half;
            if (qvTakeWrite(h, &st, half, a.data() + half, &m) != QV_OK)
                _exit(5);
            // The take was given no name here, so the one the library reports is read back for
            // Verify to compare.
            char name[16] = {};
            qvGetTakeName(h, &st, name, sizeof name);
            Send(fd, kCreateDone, st, len, name);
        } else if (u < 80 || present.size() >= kMaxTakes) {
            // The pick may be a take that an earlier kill left unfinished, as Present lists those
            // too.
            const tagSTAMP st = present[rng() % present.size()];
            Send(fd, kDeleteBegin, st);
            if (qvTakeDelete(h, &st) != QV_OK)
                _exit(6);
            Send(fd, kDeleteDone, st);
        } else {
            const tagSTAMP st = present[rng() % present.size()];
            char name[14];
            // The buffer holds 13 characters and the terminator, the same as Record::name, so the
            // name set and the name reported agree even if cut. Trial 12, round 345 gives
            // "r12.345".
            std::snprintf(name, sizeof name, "r%u.%u", trial, n);
            Send(fd, kRenameBegin, st, 0, name);
            if (qvSetTakeName(h, &st, name) != QV_OK)
                _exit(7);
            Send(fd, kRenameDone, st, 0, name);
        }
    }
}

struct Known {
    int32_t len;
    std::string name;
};

// After each Verify the two sets together hold exactly the keys on disk, which is the state the
// next trial starts from.
struct Model {
    std::map<Key, Known> complete; // reported complete and not reported deleted
    std::set<Key> unknown;         // on disk without a complete report (a create cut short)
};

struct Trial {
    std::vector<Record> events;
    int nOps = 0;
};

// Checks the disk against the model and the trial's events, then brings the model to what is
// on disk. Returns the number of failures printed.
int Verify(HQV h, Model &m, const Trial &t, uint32_t trial) {
    int nFail = 0;
    auto fail = [&](const std::string &what) {
        std::printf("trial %u: %s\n", trial, what.c_str());
        ++nFail;
    };
    // Each done record cancels its begin record. The writer makes one change at a time, so after
    // the replay at most one of creating, maybeGone and renaming still holds a take.
    std::set<Key> maybeGone, mustBeGone;
    std::map<Key, std::string> renaming; // the name a rename in flight gives
    Key creating;
    for (const Record &r : t.events) {
        const Key k = KeyOf(r.st);
        switch (r.op) {
        case kCreateBegin:
            creating = k;
            break;
        case kCreateDone:
            m.complete[k] = {r.len, r.name};
            creating.clear();
            break;
        case kDeleteBegin:
            maybeGone.insert(k);
            break;
        case kDeleteDone:
            maybeGone.erase(k);
            mustBeGone.insert(k);
            // The deleted take may have been complete or unfinished, so it is removed from both.
            m.complete.erase(k);
            m.unknown.erase(k);
            break;
        case kRenameBegin:
            renaming[k] = r.name;
            break;
        case kRenameDone:
            renaming.erase(k);
            // Names are tracked for complete takes alone; without the test, operator[] would add
            // an unfinished take as complete with length 0.
            if (m.complete.count(k))
                m.complete[k].name = r.name;
            break;
        default:
            break;
        }
    }
    std::set<Key> onDisk;
    for (const tagSTAMP &st : Present(h))
        onDisk.insert(KeyOf(st));
    for (auto it = m.complete.begin(); it != m.complete.end();) {
        const Key &k = it->first;
        tagSTAMP st;
        std::memcpy(&st, k.data(), sizeof st);
        if (!onDisk.count(k)) {
            // A delete in flight may have happened or not, so both outcomes pass. The entry is
            // dropped either way, so a lost take is reported in one trial and not in each later
            // one.
            if (!maybeGone.count(k))
                fail("a complete take was lost");
            it = m.complete.erase(it);
            continue;
        }
        int32_t len = 0;
        qvTakeExist(h, &st, &len);
        char name[16] = {};
        qvGetTakeName(h, &st, name, sizeof name);
        // With a rename in flight the model still has the old name and renaming the new one; the
        // disk may show either, but nothing in between.
        const bool fNameOk = it->second.name == name || (renaming.count(k) && renaming[k] == name);
        // If qvTakeExist fails, len stays 0 and the mismatch shows here, since the writer makes no
        // take shorter than 256. The audio is compared only when the length is right.
        if (len != it->second.len)
            fail("a complete take has length " + std::to_string(len) + ", not " + std::to_string(it->second.len));
        else {
            std::vector<int16_t> got(static_cast<size_t>(len));
            int32_t n = len;
            if (qvTakeRead(h, &st, 0, got.data(), &n) != QV_OK || got != Audio(st, len))
                fail("a complete take's audio is wrong");
        }
        if (!fNameOk)
            fail(std::string("a take is named ") + name + ", neither its old nor its new name");
        // The name on disk is adopted even after a failure, so that the next trial does not report
        // it again.
        it->second.name = name;
        ++it;
    }
    for (const Key &k : mustBeGone)
        if (onDisk.count(k))
            fail("a take reported deleted is still there");
    for (const Key &k : onDisk)
        if (!m.complete.count(k)) {
            // With no create in flight, creating is the empty string, which equals no key. An
            // unfinished take is accepted and remembered, but its length, name and audio are not
            // checked.
            if (k != creating && !m.unknown.count(k))
                fail("a take appeared that no one made");
            m.unknown.insert(k);
        }
    // An unfinished take that has gone is forgotten without a failure.
    for (auto it = m.unknown.begin(); it != m.unknown.end();)
        it = onDisk.count(*it) ? std::next(it) : m.unknown.erase(it);
    return nFail;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s <firmware dir> [--trials N] [--seed S] [--max-delay-us U] [--dir D] [--clock C]\n",
                     argv[0]);
        return 2;
    }
    const std::string fwDir = argv[1];
    uint32_t nTrials = 1000, seed = 1, maxDelayUs = 30000;
    std::string dir;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--trials")
            nTrials = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
        else if (a == "--seed")
            seed = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
        else if (a == "--max-delay-us")
            maxDelayUs = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
        else if (a == "--dir")
            dir = argv[i + 1];
        else if (a == "--clock" && (std::strcmp(argv[i + 1], "real") == 0 || std::strcmp(argv[i + 1], "virtual") == 0))
            gClock = std::strcmp(argv[i + 1], "real") == 0 ? PLAT_CLOCK_REAL : PLAT_CLOCK_VIRTUAL;
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (dir.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvkill-XXXXXX";
        // mkdtemp replaces the X's in place, so it is given the string's own buffer.
        if (!mkdtemp(tmpl.data()))
            return 2;
        dir = tmpl;
    }
    const std::string image = dir + "/sounddisk.img";
    {
        // A formatted, empty disk to start from.
        std::unique_ptr<qvemu::Card> card;
        // This card is neither attached nor opened; it serves to write the image, and the block
        // ends its life before a trial uses the same file.
        qvemu::CardConfig c;
        c.disk = image;
        c.sectors = kSectors;
        std::string error;
        card = qvemu::Card::Create(c, &error);
        if (!card) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
        uint8_t s[512] = {};
        std::memcpy(s, kLabel, sizeof kLabel);
        card->WriteImageSector(0, s);
        std::memset(s, 0, sizeof s);
        // As sector 1 is otherwise zero, this gives head 0xFFFF and count 0: no takes.
        s[2] = s[3] = 0xFF;
        card->WriteImageSector(1, s);
    }

    std::mt19937 rng(seed);
    Model model;
    int nFailed = 0, nEvents = 0;
    uint32_t nInFlight = 0;
    for (uint32_t trial = 0; trial < nTrials; ++trial) {
        int fds[2];
        if (pipe(fds) != 0)
            return 2;
        // Both numbers come from the parent's generator, so a seed repeats the writers' choices
        // and the delays, though where the kill lands still depends on timing. A maximum of 30000
        // gives 0 to 29999 microseconds; 0 is handled apart, as the remainder would divide by it.
        const uint32_t childSeed = static_cast<uint32_t>(rng());
        const uint32_t delay = maxDelayUs ? static_cast<uint32_t>(rng() % maxDelayUs) : 0;
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            Writer(fwDir, image, trial, childSeed, fds[1]);
        }
        // The parent's copy of the write end must be closed, or the reads below would wait for
        // ever instead of seeing the end of the pipe once the child is gone.
        close(fds[1]);
        Trial t;
        Record r;
        bool fReady = read(fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r) && r.op == kReady;
        if (fReady) {
            usleep(delay);
            kill(pid, SIGKILL);
        }
        int status = 0;
        // The child must be gone before the pipe is drained and the image opened: from here on
        // neither can change.
        waitpid(pid, &status, 0);
        while (read(fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r))
            t.events.push_back(r);
        close(fds[0]);
        if (!fReady || !WIFSIGNALED(status)) {
            // status is the raw wait value, so on Linux an _exit(4) from a failed create prints as
            // 1024.
            std::printf("trial %u: the writer stopped by itself (status %d)\n", trial, status);
            ++nFailed;
            continue;
        }
        nEvents += static_cast<int>(t.events.size());
        if (!t.events.empty() && t.events.back().op % 2 == 1)
            ++nInFlight; // killed inside a change

        std::unique_ptr<qvemu::Card> card;
        QVRESULT ro;
        HQV h = OpenCard(fwDir, image, &card, &ro);
        if (!h) {
            std::printf("trial %u: the disk no longer opens: %d\n", trial, ro);
            ++nFailed;
            // Each further trial would start from this same image, so the run ends here.
            break;
        }
        if (Verify(h, model, t, trial) != 0)
            ++nFailed;
        // The handle is closed while its card still exists; the card goes at the end of the loop
        // body.
        qvClose(h);
    }
    std::printf("%u trials, %d failed; %d events, %u kills inside a change; %zu takes at the end\n", nTrials, nFailed,
                nEvents, nInFlight, model.complete.size());
    // The whole directory is removed after a clean run, one named with --dir included; after a
    // failure it stays, with the image in it.
    if (nFailed == 0)
        std::filesystem::remove_all(dir);
    return nFailed == 0 ? 0 : 1;
}
