/*
 * Opens one card of a card folder and answers questions about the takes on its disk. The
 * constructor settles the configuration, the firmware path and the message callback, then opens
 * the library and keeps the handle that the other methods pass on. The take list joins the
 * library's own list, the table in the disk image and the journal of takes in the making; the
 * search and the clean-up both start from it. A card can be open with an unusable disk, so the
 * disk is checked before takes are read.
 */
#include "card.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include <qvplatform.h>

#include "diskimage.h"
#include "loc.h"
#include "results.h"

namespace fs = std::filesystem;

namespace qvtool {

// The library's messages (a configuration error, a program file not found and where it was
// looked for) precede the error line they explain.
void ShowLibraryMessage(void *, const char *text) { std::fprintf(stderr, "qvtool: %s\n", text); }

void FindBuildFirmware() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return;
    // The firmware folder is a sibling of the program's own folder: /b/tools/qvtool gives
    // /b/firmware.
    fs::path fw = exe.parent_path().parent_path() / "firmware";
    if (!fs::exists(fw / "QV8117b0.l56", ec))
        return;
    // Searched after whatever the user's QV117B_FIRMWARE_PATH lists.
    const char *user = std::getenv("QV117B_FIRMWARE_PATH");
    std::string path = user && *user ? std::string(user) : std::string();
    // A second card opened by the same process finds the folder already listed and does not add it
    // twice.
    if (path.find(fw.string()) != std::string::npos)
        return;
    path = path.empty() ? fw.string() : path + ":" + fw.string();
    ::setenv("QV117B_FIRMWARE_PATH", path.c_str(), 1);
}

Card::Card(const CardOptions &o, const std::map<std::string, std::string> &cardKeys,
           const std::map<std::string, std::string> &systemKeys)
    : folder_(LoadFolder(ChooseFolder(o.card))), journal_(folder_.Select(o.port).disk), id_(o.id) {
    // Points into folder_, which is not changed after this, so it stays good as long as the card.
    // Port 0 has been resolved to the first card here.
    config_ = &folder_.Select(o.port);
    ClearDeadRuns(folder_.dir);
    if (o.id < 0 || o.id > 15)
        throw Error("card ID " + std::to_string(o.id) + " out of range: 0 to 15");
    if (ImageInUse(config_->disk))
        throw Error("the Sounddisk " + config_->disk + " is in use by another process; close it there first");
    std::string config = folder_.config;
    // With nothing to replace, the library reads the folder's own file; otherwise it reads a copy
    // with the keys changed, which lasts as long as run_ does.
    if (!cardKeys.empty() || !systemKeys.empty()) {
        run_ = std::make_unique<RunConfig>(folder_, *config_, cardKeys, systemKeys);
        config = run_->Path();
    }
    ::setenv("QV117B_CARDS", config.c_str(), 1);
    // Both environment variables and the message callback have to be in place before qvOpen, so
    // that the open sees them and its messages reach stderr.
    FindBuildFirmware();
    qvSetMessageProc(ShowLibraryMessage, nullptr);
    QVRESULT r = qvOpen(static_cast<int16_t>(o.id), static_cast<int16_t>(config_->port), &h_);
    // With these results the handle is kept although the disk is unformatted or damaged, or the
    // playlist is full. That way the disk can still be formatted or checked, and NeedDisk raises
    // the error later for callers that need a usable disk.
    if (r != QV_OK && r != QVERR_NOT_FORMATTED && r != QVERR_BAD_TAT && r != QVERR_TAKE_BEYOND_DISK &&
        r != QVERR_DSP_PLAYLIST_FULL) {
        h_ = 0;
        // An attach refused for a disk that another process locked leaves no card at the port;
        // after any other failure this process holds the lock itself.
        if (r == QVERR_NO_DSP && ImageInUse(config_->disk))
            throw Error("the Sounddisk " + config_->disk + " is in use by another process; close it there first");
        std::string hint;
        if (r == QVERR_NO_DSP)
            hint = " (is the card configured in " + folder_.config + "? its messages are above)";
        throw Error("opening the card at port 0x" +
                    [&] {
                        char b[8];
                        std::snprintf(b, sizeof b, "%X", config_->port);
                        return std::string(b);
                    }() +
                    ": " + ResultString(r) + hint);
    }
}

// Runs before the members are destroyed, so the card is closed while the run's configuration file
// still exists.
Card::~Card() {
    if (h_)
        qvClose(h_);
}

QVRESULT Card::DiskState() const { return qvIsSDiskFormatted(h_); }

void Card::NeedDisk() const {
    QVRESULT r = DiskState();
    if (r == QV_OK)
        return;
    std::string hint = r == QVERR_NOT_FORMATTED ? "; format it with 'qvtool format'"
                       : (r == QVERR_BAD_TAT || r == QVERR_TAKE_BEYOND_DISK)
                           ? "; 'qvtool check' lists what is wrong, 'qvtool format' starts afresh"
                           : "";
    throw Error("the Sounddisk cannot be used: " + ResultString(r) + hint);
}

tagSTAMP Card::FreshStamp() const {
    for (int attempt = 0; attempt < 1024; ++attempt) {
        tagSTAMP st;
        Check(qvGetUniqueTakeStamp(h_, &st), "making a stamp");
        int32_t len = 0;
        // Only a plain not-found accepts the stamp; a take that exists, or any other result, costs
        // one of the 1024 attempts.
        if (qvTakeExist(h_, &st, &len) == QVERR_TAKE_NOT_FOUND)
            return st;
    }
    throw Error("no fresh stamp after 1024 attempts");
}

std::vector<TakeRow> Card::Takes() const {
    NeedDisk();
    int32_t count = 0;
    Check(qvGetTakeCount(h_, &count), "counting the takes");
    ImageTable table;
    std::string err;
    // An image that cannot be read is no error here: the positions stay at -1.
    bool haveImage = ReadImageTable(config_->disk, &table, &err);
    const std::vector<TakeJournal::Entry> open = journal_.Open();
    std::vector<TakeRow> rows;
    for (int32_t i = 0; i < count; ++i) {
        TakeRow t;
        t.index = static_cast<int>(i);
        Check(qvGetTakeStamp(h_, i, &t.stamp), "listing take " + std::to_string(i));
        char name[14] = {};
        Check(qvGetTakeName(h_, &t.stamp, name, sizeof name), "reading a take's name");
        t.name = name;
        Check(qvTakeExist(h_, &t.stamp, &t.length), "reading a take's length");
        int16_t id = 0;
        Check(qvGetTakeOSrateID(h_, &t.stamp, &id), "reading a take's rate id");
        t.rateId = id;
        // Either sign is enough: the reserved name, or a journal entry for an import that has not
        // been named yet. A recording's entry does not set the flag.
        t.unfinished = t.name == kUnfinishedName;
        for (const TakeJournal::Entry &e : open)
            if (e.kind == TakeJournal::Kind::kImport && !e.named &&
                std::memcmp(&e.stamp, &t.stamp, sizeof t.stamp) == 0)
                t.unfinished = true;
        if (haveImage)
            for (const ImageEntry &e : table.entries)
                if (!e.Empty() && e.active != 2 && std::memcmp(&e.stamp, &t.stamp, sizeof t.stamp) == 0)
                    t.position = e.ss;
        rows.push_back(t);
    }
    return rows;
}

void Card::ClearUnfinished() {
    NeedDisk();
    const std::vector<TakeJournal::Entry> open = journal_.Open();
    // Takes returns a copy and takes are deleted by stamp, so a deletion does not upset the walk
    // through the rest.
    for (const TakeRow &t : Takes()) {
        auto e = std::find_if(open.begin(), open.end(), [&](const TakeJournal::Entry &x) {
            return std::memcmp(&x.stamp, &t.stamp, sizeof t.stamp) == 0;
        });
        // The journal decides over the name: a journaled recording that still bears the unfinished
        // name is renamed, not deleted.
        const bool recorded = e != open.end() && e->kind == TakeJournal::Kind::kRecord;
        if (t.unfinished && !recorded) {
            QVRESULT r = qvTakeDelete(h_, &t.stamp);
            if (r != QV_OK)
                throw Error("removing the unfinished take (stamp " + StampHex(t.stamp) +
                            ") that an interrupted import left: " + ResultString(r));
            std::fprintf(stderr,
                         "note: removed the unfinished take (stamp %s, %d samples) that an interrupted import%s left; "
                         "its space is free again\n",
                         StampHex(t.stamp).c_str(), t.length, e != open.end() ? (" of '" + e->name + "'").c_str() : "");
        } else if (recorded && t.name != e->name) {
            Check(qvSetTakeName(h_, &t.stamp, e->name.c_str()),
                  "naming the take (stamp " + StampHex(t.stamp) + ") that an interrupted recording saved");
            std::fprintf(
                stderr, "note: the take (stamp %s, %d samples) that an interrupted recording saved is named '%s' now\n",
                StampHex(t.stamp).c_str(), t.length, e->name.c_str());
        }
    }
    // An error above leaves the journal as it was, so the next run can try again; it is cleared
    // once the whole list has been settled.
    if (!open.empty())
        journal_.Clear();
}

TakeRow Card::Find(const std::string &take) const {
    std::vector<TakeRow> rows = Takes();
    tagSTAMP st;
    // The stamp form wins: text that reads as a stamp is not looked up as a name, even if a take
    // is called that.
    if (ParseStampHex(take, &st)) {
        for (const TakeRow &t : rows)
            if (std::memcmp(&t.stamp, &st, sizeof st) == 0)
                return t;
        throw Error("no take with the stamp " + StampHex(st) + ": " + ResultString(QVERR_TAKE_NOT_FOUND));
    }
    const TakeRow *found = nullptr;
    int n = 0;
    for (const TakeRow &t : rows)
        if (t.name == take) {
            found = &t;
            ++n;
        }
    if (n == 0)
        throw Error("no take named '" + take + "' ('qvtool takes' lists them)");
    if (n > 1)
        throw Error(std::to_string(n) + " takes are named '" + take + "': give the stamp ('qvtool takes' lists them)");
    return *found;
}

} // namespace qvtool
