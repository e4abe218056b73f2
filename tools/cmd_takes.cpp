// info, takes, check, import, export, rename, delete.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include "commands.h"
#include "diskimage.h"
#include "loc.h"
#include "results.h"
#include "soundio.h"
#include "terminal.h"
#include "unfinished.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace qvtool {

namespace {

constexpr int32_t kChunk = 65536; // samples per transfer between a file and a take

std::string Hex(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

json TakeJson(const TakeRow &t, uint32_t cardRate) {
    uint32_t rate = RateOfId(t.rateId) ? RateOfId(t.rateId) : cardRate;
    return {{"index", t.index},
            {"stamp", StampHex(t.stamp)},
            {"name", t.name},
            {"length", t.length},
            {"time", FormatDuration(t.length, rate)},
            {"rate_id", t.rateId},
            {"rate", RateOfId(t.rateId)},
            {"position", t.position},
            {"unfinished", t.unfinished}};
}

int64_t LargestFree(HQV h) {
    int32_t free = 0;
    Check(qvGetNthLargestFreeSpace(h, 1, &free), "reading the free space");
    return free;
}

} // namespace

std::string TakeNameForFile(const std::string &path) {
    std::string stem = fs::path(path).stem().string();
    return stem.substr(0, kTakeNameChars);
}

int CmdInfo(const CardOptions &c, bool asJson) {
    Card card(c);
    char serial[13] = {};
    Check(qvGetSerialNr(card.Handle(), serial, sizeof serial), "reading the serial number");
    QVRESULT state = card.DiskState();
    json j = {{"folder", card.Folder().dir},
              {"config", card.Folder().config},
              {"port", Hex(card.Config().port)},
              {"id", card.Id()},
              {"serial", serial},
              {"disk", card.Config().disk},
              {"sectors", card.Config().sectors},
              {"sample_rate", card.Rate()},
              {"disk_state", state},
              {"disk_state_text", state == QV_OK ? "usable" : ResultString(state)}};
    if (state == QV_OK) {
        int32_t count = 0;
        Check(qvGetTakeCount(card.Handle(), &count), "counting the takes");
        j["takes"] = count;
        j["largest_free"] = LargestFree(card.Handle());
    }
    if (asJson) {
        std::cout << j.dump(2) << "\n";
        return 0;
    }
    uint64_t bytes = static_cast<uint64_t>(card.Config().sectors) * kSectorBytes;
    std::printf("card folder  %s\n", card.Folder().dir.c_str());
    std::printf("card         ID %d at port %s, serial number %s\n", card.Id(), Hex(card.Config().port).c_str(),
                serial);
    std::printf("Sounddisk    %s, %u sectors (%.1f MiB)\n", card.Config().disk.c_str(), card.Config().sectors,
                static_cast<double>(bytes) / (1024.0 * 1024.0));
    std::printf("disk state   %s\n", state == QV_OK ? "usable" : ResultString(state).c_str());
    if (state == QV_OK) {
        int64_t free = j["largest_free"];
        std::printf("takes        %d\n", j["takes"].get<int>());
        std::printf("largest free %lld samples (%s at %u Hz)\n", static_cast<long long>(free),
                    FormatDuration(free, card.Rate()).c_str(), card.Rate());
    }
    return 0;
}

int CmdTakes(const CardOptions &c, bool asJson) {
    Card card(c);
    std::vector<TakeRow> rows = card.Takes();
    for (const TakeRow &t : rows)
        if (t.unfinished)
            std::fprintf(stderr,
                         "note: take %s is what an interrupted import left; the next command that changes the disk "
                         "removes it\n",
                         StampHex(t.stamp).c_str());
    if (asJson) {
        json a = json::array();
        for (const TakeRow &t : rows)
            a.push_back(TakeJson(t, card.Rate()));
        std::cout << a.dump(2) << "\n";
        return 0;
    }
    if (rows.empty()) {
        std::printf("no takes\n");
        return 0;
    }
    std::printf("%5s  %-16s  %-13s  %10s  %10s  %4s  %10s\n", "index", "stamp", "name", "samples", "time", "rate",
                "position");
    for (const TakeRow &t : rows) {
        uint32_t rate = RateOfId(t.rateId) ? RateOfId(t.rateId) : card.Rate();
        std::printf("%5d  %-16s  %-13s  %10d  %10s  %4d  %10lld\n", t.index, StampHex(t.stamp).c_str(), t.name.c_str(),
                    t.length, FormatDuration(t.length, rate).c_str(), t.rateId, static_cast<long long>(t.position));
    }
    return 0;
}

// A take made under a fresh stamp and journalled before it exists; kUnfinishedName marks it
// until its audio is complete, then it gets its name. After any failure the take is removed
// again; when the disk refuses that too, the error says so and the next command removes it.
void ImportOne(Card &card, const std::string &path, const ImportOptions &o, const std::string &name) {
    if (!fs::exists(path))
        throw Error(path + ": no such file");
    int channel = o.mix ? 0 : (o.channel ? o.channel : 1);
    TakeSource src(path, channel, static_cast<int>(card.Rate()), o.dither);
    const SoundInfo &in = src.Info();
    if (!o.mix && !o.channel && in.channels > 1)
        std::fprintf(stderr, "note: %s has %d channels; importing channel 1 (--channel K or --mix to choose)\n",
                     path.c_str(), in.channels);
    int64_t len = src.Length();
    if (len < 1)
        throw Error(path + " holds no samples");
    if (len > INT32_MAX)
        throw Error(path + " is longer than a take can be");
    HQV h = card.Handle();
    tagSTAMP st = card.FreshStamp();
    card.Journal().Begin(st, TakeJournal::Kind::kImport, name);
    try {
        QVRESULT r = qvTakeCreate(h, &st, static_cast<int32_t>(len));
        if (r == QVERR_DISK_FULL)
            throw Error("importing " + path + ": " + ResultString(r) + " (the take needs " + std::to_string(len) +
                        " samples, the largest free space holds " + std::to_string(LargestFree(h)) + ")");
        Check(r, "importing " + path);
        Check(qvSetTakeName(h, &st, kUnfinishedName), "naming the take");
        card.Journal().Named(st);
        std::vector<int16_t> buf(kChunk);
        Progress progress("importing " + fs::path(path).filename().string());
        for (int64_t at = 0; at < len;) {
            if (Interrupted())
                throw Error("import of " + path + " interrupted; the take was removed", kExitCancelled);
            size_t want = static_cast<size_t>(std::min<int64_t>(kChunk, len - at));
            size_t got = src.Read(buf.data(), want);
            if (got == 0)
                throw Error("reading " + path + " ended early");
            int32_t n = static_cast<int32_t>(got);
            Check(qvTakeWrite(h, &st, static_cast<int32_t>(at), buf.data(), &n), "writing the take's samples");
            if (n != static_cast<int32_t>(got))
                throw Error("writing the take's samples: the card took " + std::to_string(n) + " of " +
                            std::to_string(got));
            at += n;
            progress.Update(at, len);
        }
        Check(qvSetTakeName(h, &st, name.c_str()), "naming the take");
    } catch (const std::exception &e) {
        // A failed delete may have dropped the take from the list in memory and not from the disk:
        // only a delete that succeeded ends the journal's note.
        QVRESULT d = qvTakeDelete(h, &st);
        const auto *err = dynamic_cast<const Error *>(&e);
        if (d != QV_OK && d != QVERR_TAKE_NOT_FOUND)
            throw Error(std::string(e.what()) + "; the unfinished take (stamp " + StampHex(st) +
                            ") could not be removed: " + ResultString(d) +
                            "; the next command that changes the disk removes it",
                        err ? err->ExitCode() : 1);
        card.Journal().End(st);
        throw;
    }
    card.Journal().End(st);
    std::string how;
    if (src.Converted())
        how += ", converted from " + std::to_string(in.rate) + " Hz";
    if (!in.Exact16())
        how += o.dither ? ", dithered to 16 bits" : ", rounded to 16 bits";
    if (in.channels > 1)
        how += o.mix ? ", mixed down from " + std::to_string(in.channels) + " channels"
                     : ", channel " + std::to_string(channel) + " of " + std::to_string(in.channels);
    std::printf("imported %s as take '%s' (stamp %s): %lld samples, %s at %u Hz%s\n", path.c_str(), name.c_str(),
                StampHex(st).c_str(), static_cast<long long>(len), FormatDuration(len, card.Rate()).c_str(),
                card.Rate(), how.c_str());
}

void ExportOne(const Card &card, const TakeRow &t, const std::string &file, int subtype) {
    if (t.unfinished)
        throw Error("take " + StampHex(t.stamp) +
                    " is what an interrupted import left, not all of its audio is there; "
                    "the next command that changes the disk removes it");
    uint32_t rate = RateOfId(t.rateId) ? RateOfId(t.rateId) : card.Rate();
    SoundSink sink(file, static_cast<int>(rate), 1, FormatForName(file) | subtype);
    std::vector<int16_t> buf(kChunk);
    Progress progress("exporting '" + t.name + "'");
    for (int32_t at = 0; at < t.length;) {
        if (Interrupted())
            throw Error("export to " + file + " interrupted", kExitCancelled);
        int32_t n = std::min(kChunk, t.length - at);
        Check(qvTakeRead(card.Handle(), &t.stamp, at, buf.data(), &n), "reading take '" + t.name + "'");
        if (n < 1)
            throw Error("reading take '" + t.name + "': the card gave no samples at " + std::to_string(at));
        sink.Write(buf.data(), static_cast<size_t>(n));
        at += n;
        progress.Update(at, t.length);
    }
    sink.Close();
    std::printf("exported take '%s' (stamp %s) to %s: %d samples at %u Hz\n", t.name.c_str(), StampHex(t.stamp).c_str(),
                file.c_str(), t.length, rate);
}

namespace {

std::string SafeFileName(const std::string &name) {
    std::string s;
    for (char ch : name)
        s += (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == '.') ? ch : '_';
    while (!s.empty() && s[0] == '.')
        s.erase(0, 1);
    return s;
}

} // namespace

void CheckNewTakeName(const std::string &name) {
    if (name.size() > kTakeNameChars)
        throw Error("take name '" + name + "' is longer than " + std::to_string(kTakeNameChars) + " characters");
    if (name == kUnfinishedName)
        throw Error("take name '" + name + "' marks a take whose audio is not complete: choose another");
}

int CmdImport(const CardOptions &c, const ImportOptions &o) {
    if (!o.name.empty() && o.files.size() > 1)
        throw Error("--name names one take: import one file at a time with it");
    CheckNewTakeName(o.name);
    if (o.mix && o.channel)
        throw Error("give either --channel or --mix");
    for (const std::string &f : o.files)
        if (!fs::exists(f))
            throw Error(f + ": no such file");
    Card card(c);
    card.ClearUnfinished();
    Check(qvSetSampleRate(card.Handle(), static_cast<int32_t>(o.rate)), "setting the sample rate");
    card.SetRate(o.rate);
    for (const std::string &f : o.files)
        ImportOne(card, f, o, o.name.empty() ? TakeNameForFile(f) : o.name);
    return 0;
}

int CmdExport(const CardOptions &c, const ExportOptions &o) {
    int subtype = SubtypeForName(o.format);
    if (o.allDir.empty() && (o.take.empty() || o.file.empty()))
        throw Error("give a take and a file, or --all DIR");
    if (!o.allDir.empty() && !o.take.empty())
        throw Error("--all exports every take: give no take with it");
    if (o.allDir.empty())
        FormatForName(o.file); // refuse a name of unknown format before the card is opened
    Card card(c);
    if (o.allDir.empty()) {
        ExportOne(card, card.Find(o.take), o.file, subtype);
        return 0;
    }
    std::error_code ec;
    fs::create_directories(o.allDir, ec);
    if (ec)
        throw Error("cannot make " + o.allDir + ": " + ec.message());
    std::set<std::string> used;
    for (const TakeRow &t : card.Takes()) {
        if (t.unfinished) {
            std::fprintf(stderr, "note: left out take %s, what an interrupted import left\n",
                         StampHex(t.stamp).c_str());
            continue;
        }
        std::string base = SafeFileName(t.name);
        if (base.empty() || used.count(base))
            base = (base.empty() ? "" : base + "-") + StampHex(t.stamp);
        used.insert(base);
        ExportOne(card, t, o.allDir + "/" + base + ".wav", subtype);
    }
    return 0;
}

namespace {

// The table of the card's disk, read straight from its image, which no other process may hold.
ImageTable ReadFolderTable(const FolderCard &fc) {
    if (ImageInUse(fc.disk))
        throw Error("the Sounddisk " + fc.disk + " is in use by another process; close it there first");
    ImageTable table;
    std::string err;
    if (!ReadImageTable(fc.disk, &table, &err))
        throw Error(err);
    return table;
}

std::string SalvageLine(const ImageTable &t, uint16_t k) {
    const ImageEntry &e = t.entries[k];
    return "take " + std::to_string(k) + " '" + e.name + "' (stamp " + StampHex(e.stamp) + ", " +
           std::to_string(e.len) + " samples at sample " + std::to_string(e.ss) + ")";
}

} // namespace

int CmdCheck(const CardOptions &c, bool asJson) {
    CardFolder folder = LoadFolder(ChooseFolder(c.card));
    const FolderCard &fc = folder.Select(c.port);
    const ImageTable table = ReadFolderTable(fc);
    const DiskJudgement j = JudgeImageTable(table, fc.sectors);
    // Takes an interrupted import left: the table is sound, their audio is not all there.
    std::vector<std::string> unfinished;
    const std::vector<TakeJournal::Entry> open = TakeJournal(fc.disk).Open();
    for (const ImageEntry &e : table.entries) {
        if (e.Empty() || e.active == 2)
            continue;
        bool begun = std::any_of(open.begin(), open.end(), [&](const TakeJournal::Entry &je) {
            return je.kind == TakeJournal::Kind::kImport && !je.named &&
                   std::memcmp(&je.stamp, &e.stamp, sizeof e.stamp) == 0;
        });
        if (begun || e.name == kUnfinishedName)
            unfinished.push_back(StampHex(e.stamp));
    }
    size_t takes = 0, bad = 0;
    for (const ImageEntry &e : table.entries)
        if (!e.Empty())
            ++(e.active == 2 ? bad : takes);
    if (asJson) {
        json salvage = json::array();
        for (uint16_t k : j.salvageable)
            salvage.push_back({{"entry", k},
                               {"name", table.entries[k].name},
                               {"stamp", StampHex(table.entries[k].stamp)},
                               {"length", table.entries[k].len}});
        json jo = {{"disk", fc.disk},
                   {"labelled", table.labelled},
                   {"entries", table.entries.size()},
                   {"takes", takes},
                   {"bad_sector_runs", bad},
                   {"verdict", VerdictName(j.verdict)},
                   {"damage", j.damage},
                   {"repairs", j.repairs},
                   {"warnings", j.warnings},
                   {"salvageable", salvage},
                   {"problems", CheckImageTable(table, fc.sectors)},
                   {"good", j.Clean() && table.labelled},
                   {"unfinished", unfinished}};
        std::cout << jo.dump(2) << "\n";
    } else {
        std::printf("%s: %s, %zu table entries, %zu takes, %zu bad-sector runs\n", fc.disk.c_str(),
                    table.labelled ? "labelled" : "no label", table.entries.size(), takes, bad);
        for (const std::string &p : j.damage)
            std::printf("damage: %s\n", p.c_str());
        for (const std::string &p : j.repairs)
            std::printf("repaired at open: %s\n", p.c_str());
        for (const std::string &p : j.warnings)
            std::printf("warning: %s\n", p.c_str());
        for (const std::string &st : unfinished)
            std::printf("unfinished: take %s is what an interrupted import left; the next command that changes the "
                        "disk removes it\n",
                        st.c_str());
        std::printf("the disk is %s\n", VerdictName(j.verdict));
        if (j.verdict == DiskJudgement::Damaged) {
            std::printf("the library refuses this disk; %zu takes can be saved with 'qvtool salvage DIR'%s\n",
                        j.salvageable.size(), j.salvageable.empty() ? "" : ":");
            for (uint16_t k : j.salvageable)
                std::printf("  %s\n", SalvageLine(table, k).c_str());
        }
        std::printf("nothing was changed\n");
    }
    return j.Clean() && table.labelled ? 0 : 1;
}

int CmdSalvage(const CardOptions &c, const std::string &outDir) {
    CardFolder folder = LoadFolder(ChooseFolder(c.card));
    const FolderCard &fc = folder.Select(c.port);
    const ImageTable table = ReadFolderTable(fc);
    const DiskJudgement j = JudgeImageTable(table, fc.sectors);
    const std::vector<uint16_t> &entries = j.salvageable;
    std::error_code ec;
    fs::create_directories(outDir, ec);
    if (ec)
        throw Error("cannot make " + outDir + ": " + ec.message());
    std::set<std::string> used;
    for (uint16_t k : entries) {
        const ImageEntry &e = table.entries[k];
        std::string base = SafeFileName(e.name);
        if (base.empty() || used.count(base))
            base = (base.empty() ? "" : base + "-") + StampHex(e.stamp);
        used.insert(base);
        const std::string file = outDir + "/" + base + ".wav";
        const uint32_t rate = RateOfId(static_cast<int>(e.rateId)) ? RateOfId(static_cast<int>(e.rateId)) : 44100;
        SoundSink sink(file, static_cast<int>(rate), 1);
        std::vector<int16_t> buf;
        for (int32_t at = 0; at < e.len;) {
            if (Interrupted())
                throw Error("salvage into " + outDir + " interrupted", kExitCancelled);
            const int32_t n = std::min(kChunk, e.len - at);
            std::string err;
            if (!ReadImageSamples(fc.disk, e.ss + at, n, &buf, &err))
                throw Error(err);
            sink.Write(buf.data(), buf.size());
            at += n;
        }
        sink.Close();
        std::printf("saved %s to %s at %u Hz\n", SalvageLine(table, k).c_str(), file.c_str(), rate);
    }
    std::printf("%zu takes saved from %s (%s); the image was not changed\n", entries.size(), fc.disk.c_str(),
                VerdictName(j.verdict));
    return 0;
}

int CmdRename(const CardOptions &c, const std::string &take, const std::string &name) {
    CheckNewTakeName(name);
    Card card(c);
    card.ClearUnfinished();
    TakeRow t = card.Find(take);
    Check(qvSetTakeName(card.Handle(), &t.stamp, name.c_str()), "renaming take '" + t.name + "'");
    std::printf("take %s renamed from '%s' to '%s'\n", StampHex(t.stamp).c_str(), t.name.c_str(), name.c_str());
    return 0;
}

int CmdDelete(const CardOptions &c, const std::string &take) {
    Card card(c);
    TakeRow t = card.Find(take);
    card.ClearUnfinished();
    if (!t.unfinished) // an unfinished one went with what the last run left
        Check(qvTakeDelete(card.Handle(), &t.stamp), "deleting take '" + t.name + "'");
    std::printf("take '%s' (stamp %s, %d samples) deleted\n", t.name.c_str(), StampHex(t.stamp).c_str(), t.length);
    return 0;
}

} // namespace qvtool
