// info, takes, check, import, export, rename, delete.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include "beside.h"
#include "commands.h"
#include "diskimage.h"
#include "loc.h"
#include "results.h"
#include "soundio.h"
#include "terminal.h"
#include "transport.h"
#include "unfinished.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace qvtool {

namespace {

constexpr int32_t kChunk = 65536; // samples per transfer between a file and a take

// Sixteen bytes are enough for "0x", eight digits and the closing zero; 896 gives "0x380".
std::string Hex(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

// The time falls back to the card's rate when the take has none of its own, while "rate" stays 0
// then, so a reader of the JSON can tell the two cases apart.
json TakeJson(const TakeRow &t, uint32_t cardRate) {
    uint32_t rate = RateOfId(t.rateId) ? RateOfId(t.rateId) : cardRate;
    return {{"index", t.index},
            {"stamp", StampHex(t.stamp)},
            {"name", Escaped(t.name)},
            {"length", t.length},
            {"time", FormatDuration(t.length, rate)},
            {"rate_id", t.rateId},
            {"rate", RateOfId(t.rateId)},
            {"position", t.position},
            {"unfinished", t.unfinished}};
}

// The library ranks the free spaces by size and 1 asks for the first, counted in samples. A take
// needs one such space that holds all of it, so this and not the total free space is what import
// reports.
int64_t LargestFree(HQV h) {
    int32_t free = 0;
    Check(qvGetNthLargestFreeSpace(h, 1, &free), "reading the free space");
    return free;
}

} // namespace

// Turns a path into a name for a new take: "drums/kick.wav" gives "kick", and "-" gives "stdin".
// The cut is made in UTF-8 terms so that no character is split, and a stem that leaves nothing
// becomes "take". ImportOne still runs the result through CheckNewTakeName.
std::string TakeNameForFile(const std::string &path) {
    std::string stem = path == "-" ? "stdin" : fs::path(path).stem().string();
    std::string name = CutUtf8(Printable(stem, '_'), kTakeNameChars);
    return name.empty() ? "take" : name;
}

void PrintJson(const json &j) {
    // Text from a damaged disk or a file name that is no UTF-8 is replaced, never a failure.
    std::cout << j.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
}

// The default encoding is set before the words are added. ExportOne calls this with no words at
// all, just to learn the file type that belongs to a path.
int OutputFormat(const std::vector<std::string> &words, const std::string &defaultEncoding, const std::string &path,
                 int rate, int channels) {
    FormatChoice choice;
    choice.encoding = defaultEncoding;
    for (const std::string &w : words)
        choice.Add(w);
    return choice.For(path, rate, channels);
}

// An empty problem text means the name is good; otherwise the text becomes a usage error.
void CheckNewTakeName(const std::string &name) {
    std::string problem = TakeNameProblem(name);
    if (!problem.empty())
        throw Error(problem, kExitUsage);
}

// Names need not be unique on a card, since the stamp is what identifies a take. A clash is
// therefore an error without force and a note with it. A rename passes the take's own stamp as
// self, so that the take does not clash with itself; an import passes none.
void CheckNameFree(const Card &card, const std::string &name, bool force, const tagSTAMP *self) {
    for (const TakeRow &t : card.Takes()) {
        if (t.name != name || (self && std::memcmp(&t.stamp, self, sizeof t.stamp) == 0))
            continue;
        if (!force)
            throw Error("take " + StampHex(t.stamp) + " is already named '" + name +
                            "': choose another name, or give --force to have two",
                        kExitUsage);
        std::fprintf(stderr, "note: take %s is named '%s' too; give the stamp to tell them apart\n",
                     StampHex(t.stamp).c_str(), name.c_str());
    }
}

// Collects everything in one JSON object first and prints that or the text form from it. A disk
// that is not usable is no failure here: its state is reported, and "takes" and "largest_free" are
// left out.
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
    // These calls need a usable disk, so the two keys exist in this state alone. The text output
    // below reads them back under the same condition.
    if (state == QV_OK) {
        int32_t count = 0;
        Check(qvGetTakeCount(card.Handle(), &count), "counting the takes");
        j["takes"] = count;
        j["largest_free"] = LargestFree(card.Handle());
    }
    if (asJson) {
        PrintJson(j);
        return 0;
    }
    // Widened first, so that the product is worked out in 64 bits and a large disk does not wrap.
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
    // The notes go to standard error, which keeps standard output parseable with --json.
    for (const TakeRow &t : rows)
        if (t.unfinished)
            std::fprintf(stderr,
                         "note: take %s is what an interrupted import left; the next command that changes the disk "
                         "removes it\n",
                         StampHex(t.stamp).c_str());
    // Handled before the test for no takes, so that an empty card still gives valid JSON, an empty
    // array.
    if (asJson) {
        json a = json::array();
        for (const TakeRow &t : rows)
            a.push_back(TakeJson(t, card.Rate()));
        PrintJson(a);
        return 0;
    }
    if (rows.empty()) {
        std::printf("no takes\n");
        return 0;
    }
    std::printf("%5s  %-16s  %-13s  %10s  %12s  %6s  %10s\n", "index", "stamp", "name", "samples", "time", "rate",
                "position");
    for (const TakeRow &t : rows) {
        uint32_t rate = RateOfId(t.rateId) ? RateOfId(t.rateId) : card.Rate();
        // A take of rate id 0 has no rate of its own: it plays at the card's.
        std::string hz = RateOfId(t.rateId) ? std::to_string(rate) : "-";
        std::string name = Escaped(t.name);
        // Pad by characters, not bytes, so that the columns after a name in UTF-8 line up.
        size_t chars = 0;
        // In UTF-8 the bytes after a character's first have the form 10xxxxxx. Skipping them
        // counts characters: an e with an acute accent is two bytes and counts once.
        for (unsigned char ch : name)
            chars += (ch & 0xC0) != 0x80;
        name.append(chars < kTakeNameChars ? kTakeNameChars - chars : 0, ' ');
        std::printf("%5d  %-16s  %s  %10d  %12s  %6s  %10lld\n", t.index, StampHex(t.stamp).c_str(), name.c_str(),
                    t.length, FormatDuration(t.length, rate).c_str(), hz.c_str(), static_cast<long long>(t.position));
    }
    return 0;
}

namespace {

// The card's rates are those of ids 1 to 6; id 0 stands for no rate and is not asked.
bool IsCardRate(int rate) {
    for (int id = 1; id < 7; ++id)
        if (static_cast<int>(RateOfId(id)) == rate)
            return true;
    return false;
}

// The stamp a take imported from a file gets: the one its origin names when asked to keep it
// and no take has it, else a fresh one.
tagSTAMP ImportStamp(Card &card, const TakeOrigin *origin, bool keep, const std::string &path) {
    tagSTAMP st{};
    // A stamp that does not parse counts as none, and the branch below reports it like a missing
    // origin.
    if (keep && origin && ParseStampHex(origin->stamp, &st)) {
        int32_t len = 0;
        // QVERR_TAKE_NOT_FOUND is the one answer that lets the old stamp be used. With any other
        // the take gets a fresh stamp, so an existing take keeps its own.
        if (qvTakeExist(card.Handle(), &st, &len) == QVERR_TAKE_NOT_FOUND)
            return st;
        std::fprintf(stderr, "note: a take has the stamp %s of %s already; the take gets a fresh one\n",
                     origin->stamp.c_str(), Escaped(path).c_str());
    } else if (keep) {
        std::fprintf(stderr, "note: %s names no stamp; the take gets a fresh one\n", Escaped(path).c_str());
    }
    return card.FreshStamp();
}

// The origin a take's stamp holds: its date and time of day are those of the take's making.
TakeOrigin OriginOf(const TakeRow &t) {
    // Two decimal digits packed in a byte: 0x59 gives 59, while 0x5A holds no decimal digit in its
    // low half and gives -1, which fails the range tests below.
    auto bcd = [](uint8_t b) { return (b >> 4) < 10 && (b & 15) < 10 ? (b >> 4) * 10 + (b & 15) : -1; };
    int day = bcd(t.stamp.btDay), month = bcd(t.stamp.btMonth), hour = bcd(t.stamp.btHour), min = bcd(t.stamp.btMin),
        sec = bcd(t.stamp.btSec);
    // Date and time start empty and are judged apart, so a stamp with a bad hour still yields its
    // date.
    TakeOrigin o{t.name, StampHex(t.stamp), "", ""};
    char b[16];
    if (day >= 1 && day <= 31 && month >= 1 && month <= 12) {
        // The year byte counts from 1900: 124 gives 2024.
        std::snprintf(b, sizeof b, "%04d-%02d-%02d", 1900 + t.stamp.btYear, month, day);
        o.date = b;
    }
    if (hour >= 0 && hour < 24 && min >= 0 && min < 60 && sec >= 0 && sec < 60) {
        std::snprintf(b, sizeof b, "%02d:%02d:%02d", hour, min, sec);
        o.time = b;
    }
    return o;
}

// Makes a file name part from a take name, byte by byte, so a character of several bytes can
// become several underscores. Leading dots go last: "../kick" turns into ".._kick" and then
// "_kick", which neither climbs a directory nor is hidden. The result can be empty, as for "...",
// and different names can meet, as "a b" and "a/b" do in "a_b". The callers handle both by using
// the stamp.
std::string SafeFileName(const std::string &name) {
    std::string s;
    for (char ch : name)
        s += (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == '.') ? ch : '_';
    while (!s.empty() && s[0] == '.')
        s.erase(0, 1);
    return s;
}

} // namespace

// Files whose content is complete, synced and named on a thread of their own while the next take
// comes off the card: the sync waits for the disk, the transfer for the processor, and so they
// overlap. One file is pending at a time; its report comes once it has its name.
class FileCommits {
  public:
    // A run that fails or is cancelled later still names the file that was complete.
    ~FileCommits() {
        try {
            Wait();
        } catch (const std::exception &) { // the file stays nameless; the run fails for its own cause
        }
    }
    // Waits for the file before, finishes the new one on the caller's thread and leaves the commit
    // to the other thread. The caller can go on reading the card meanwhile.
    void Add(std::unique_ptr<SoundSink> sink, std::function<void()> report) {
        Wait();
        sink->Finish();
        // The job shares ownership of the sink, which must outlive this call until the commit has
        // run.
        std::shared_ptr<SoundSink> file(std::move(sink));
        report_ = std::move(report);
        commits_.Run([file] { file->Commit(); });
    }
    // Throws the pending file's error.
    void Wait() {
        // A set report_ is the sign that a file is pending, so calling this with nothing to wait
        // for is harmless.
        if (!report_)
            return;
        std::function<void()> report = std::move(report_);
        // Cleared before the wait, which can throw. A failed file is then no longer pending: its
        // report is not printed, and the wait in the destructor returns at once. The explicit null
        // is needed because a moved-from std::function may still hold something.
        report_ = nullptr;
        commits_.Wait();
        report();
    }

  private:
    std::function<void()> report_; // the pending file's
    Beside commits_;
};

// A take made under a fresh stamp and journalled before it exists; kUnfinishedName marks it
// until its audio is complete, then it gets its name. After any failure the take is removed
// again; when the disk refuses that too, the error says so and the next command removes it.
json ImportOne(Card &card, const std::string &file, const ImportOptions &o, const std::string &given,
               const std::string &shown) {
    // What messages, the JSON and the name are made from. For standard input the audio is read
    // from a copy, and shown is "-".
    const std::string &path = shown.empty() ? file : shown;
    if (!fs::exists(file))
        throw Error(path + ": no such file", kExitUsage);
    // Zero asks the source for a mix of all channels; without --mix or --channel it is channel 1.
    int channel = o.mix ? 0 : (o.channel ? o.channel : 1);
    TakeSource src(file, channel, 0, o.dither);
    const SoundInfo &in = src.Info();
    // The file's own rate where the card has it: a take plays at the rate it was made at.
    uint32_t rate = o.rate ? o.rate : IsCardRate(in.rate) ? static_cast<uint32_t>(in.rate) : 44100;
    // Must come before Length() below: the take is created at the length the audio has at this
    // rate.
    src.SetTargetRate(static_cast<int>(rate));
    HQV h = card.Handle();
    // The card has to be at this rate before the take is created. SetRate then keeps the Card
    // object in step with the library, since the next file is compared with its Rate().
    if (rate != card.Rate()) {
        Check(qvSetSampleRate(h, static_cast<int32_t>(rate)), "setting the sample rate");
        card.SetRate(rate);
    }
    TakeOrigin origin;
    bool hasOrigin = src.Origin(&origin);
    // The name given comes first, then the one the file's origin holds if it is usable as a take
    // name, then one made from the path.
    std::string name = !given.empty()                                      ? given
                       : hasOrigin && TakeNameProblem(origin.name).empty() ? origin.name
                                                                           : TakeNameForFile(path);
    CheckNewTakeName(name);
    CheckNameFree(card, name, o.force);
    if (!o.mix && !o.channel && in.channels > 1)
        std::fprintf(stderr, "note: %s has %d channels; importing channel 1 (--channel K or --mix to choose)\n",
                     Escaped(path).c_str(), in.channels);
    int64_t len = src.Length();
    if (len < 1)
        throw Error(path + " holds no samples");
    // The library counts a take's samples in 32 bits with a sign, and the casts below rely on this
    // limit. It is 2147483647 samples, about 12.4 hours at 48000 Hz.
    if (len > INT32_MAX)
        throw Error(path + " is longer than a take can be");
    tagSTAMP st = ImportStamp(card, hasOrigin ? &origin : nullptr, o.keepStamp, path);
    // Written before the take exists, so that a run stopped at any later point leaves a note of
    // the stamp to clean up. The other order would leave a moment in which a take has neither note
    // nor mark.
    card.Journal().Begin(st, TakeJournal::Kind::kImport, name);
    try {
        QVRESULT r = qvTakeCreate(h, &st, static_cast<int32_t>(len));
        // A full disk gets a message of its own, with the samples needed and the largest space
        // there is.
        if (r == QVERR_DISK_FULL)
            throw Error("importing " + path + ": " + ResultString(r) + " (the take needs " + std::to_string(len) +
                        " samples, the largest free space holds " + std::to_string(LargestFree(h)) + ")");
        Check(r, "importing " + path);
        Check(qvSetTakeName(h, &st, kUnfinishedName), "naming the take");
        // From here on the take's own name marks it as unfinished. Until this line the journal
        // entry alone does, and that is why CmdCheck looks at both.
        card.Journal().Named(st);
        // The file is read a chunk ahead, beside the card taking the chunk before.
        std::vector<int16_t> bufs[2] = {std::vector<int16_t>(kChunk), std::vector<int16_t>(kChunk)};
        size_t got[2] = {0, 0};
        auto readChunk = [&](int i, int64_t from) {
            got[i] = src.Read(bufs[i].data(), static_cast<size_t>(std::min<int64_t>(kChunk, len - from)));
        };
        // The first chunk is read right here, since there is nothing to write yet. After that the
        // two buffers trade places: with 150000 samples, the card takes 0 to 65535 from one while
        // the other is filled from 65536, and the last read fetches the 18928 samples from 131072.
        readChunk(0, 0);
        // Declared after the buffers and the lambda its jobs use, so it is destroyed before them
        // when an exception leaves this block.
        Beside reader;
        Progress progress("importing " + Escaped(fs::path(path).filename().string()));
        for (int64_t at = 0, cur = 0; at < len; cur = 1 - cur) {
            if (Interrupted())
                throw Error("import of " + path + " cancelled; the take was removed", kExitCancelled);
            const size_t chunk = got[cur];
            // An empty chunk before the end would leave the loop turning without progress. One
            // that is merely short is fine, because the next read starts where it stopped.
            if (chunk == 0)
                throw Error("reading " + path + " ended early");
            // No read is started once this chunk reaches the end. The index and the position are
            // copied into the job, as both variables change with the next turn.
            if (at + static_cast<int64_t>(chunk) < len)
                reader.Run([&, i = static_cast<int>(1 - cur), from = at + static_cast<int64_t>(chunk)] {
                    readChunk(i, from);
                });
            int32_t n = static_cast<int32_t>(chunk);
            Check(qvTakeWrite(h, &st, static_cast<int32_t>(at), bufs[cur].data(), &n), "writing the take's samples");
            // A short write cannot be continued: the chunk being read already starts after the
            // whole of this one, and the samples in between would be lost.
            if (n != static_cast<int32_t>(chunk))
                throw Error("writing the take's samples: the card took " + std::to_string(n) + " of " +
                            std::to_string(chunk));
            // The other buffer and its count in got belong to the reader until this returns; they
            // may be used only after it.
            reader.Wait();
            at += n;
            progress.Update(at, len);
        }
        // The last step on the disk: the real name replaces the mark once all samples are written.
        // An error up to and including this call removes the take.
        Check(qvSetTakeName(h, &st, name.c_str()), "naming the take");
    } catch (const std::exception &e) {
        // A failed delete may have dropped the take from the list in memory and not from the disk:
        // only a delete that succeeded ends the journal's note.
        QVRESULT d = qvTakeDelete(h, &st);
        const auto *err = dynamic_cast<const Error *>(&e);
        // A take that was not found counts as removed, since the failure may have come before it
        // was created. For any other refusal the journal entry is kept for the next command, and
        // the new error carries the exit code of the first, so that a cancelled import still ends
        // as cancelled.
        if (d != QV_OK && d != QVERR_TAKE_NOT_FOUND)
            throw Error(std::string(e.what()) + "; the unfinished take (stamp " + StampHex(st) +
                            ") could not be removed: " + ResultString(d) +
                            "; the next command that changes the disk removes it",
                        err ? err->ExitCode() : 1);
        // The take is gone, so its entry can end; the first error then goes on unchanged.
        card.Journal().End(st);
        throw;
    }
    card.Journal().End(st);
    // Gathers what was done to the audio on its way to a take of one channel and 16 bits, for the
    // line printed below.
    std::string how;
    if (src.Converted())
        how += ", converted from " + std::to_string(in.rate) + " Hz";
    if (!in.Exact16())
        how += o.dither ? ", dithered to 16 bits" : ", rounded to 16 bits";
    if (in.channels > 1)
        how += o.mix ? ", mixed down from " + std::to_string(in.channels) + " channels"
                     : ", channel " + std::to_string(channel) + " of " + std::to_string(in.channels);
    if (!o.json)
        std::printf("imported %s as take '%s' (stamp %s): %lld samples, %s at %u Hz%s\n", Escaped(path).c_str(),
                    name.c_str(), StampHex(st).c_str(), static_cast<long long>(len), FormatDuration(len, rate).c_str(),
                    rate, how.c_str());
    // Zero has a meaning in two fields: "converted_from" is 0 when the rate was kept, and
    // "channel" is 0 for a mix. "rounded" is true for dithered audio as well.
    return {{"file", path},
            {"name", name},
            {"stamp", StampHex(st)},
            {"length", len},
            {"time", FormatDuration(len, rate)},
            {"rate", rate},
            {"converted_from", src.Converted() ? in.rate : 0},
            {"channels", in.channels},
            {"channel", channel},
            {"rounded", !in.Exact16()},
            {"dithered", !in.Exact16() && o.dither}};
}

// Writes one take to one file. With commits, the finished file is handed over there and this
// returns before it has its name; without, the file is closed and reported before the return.
json ExportOne(const Card &card, const TakeRow &t, const std::string &file, int format, bool quiet,
               FileCommits *commits) {
    if (t.unfinished)
        throw Error("take " + StampHex(t.stamp) +
                    " is what an interrupted import left, not all of its audio is there; "
                    "the next command that changes the disk removes it");
    uint32_t rate = RateOfId(t.rateId) ? RateOfId(t.rateId) : card.Rate();
    // Only the type bits of the helper format are kept, so "pcm16" is a filler and the sample
    // format asked for stays.
    if (!(format & SF_FORMAT_TYPEMASK)) // a sample format alone: the type comes from the name
        format = (OutputFormat({}, "pcm16", file, static_cast<int>(rate), 1) & SF_FORMAT_TYPEMASK) | format;
    // Opus keeps a few rates only: a take at another goes out converted to 48000 Hz.
    bool opus = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS;
    // A rate that divides 48000 is kept, such as 24000. Neither 44100 nor 32000 does, so those
    // takes are converted.
    uint32_t outRate = opus && 48000 % rate != 0 ? 48000 : rate;
    std::unique_ptr<RateConverter> convert;
    // Without a converter the 16-bit samples go to the file as they are, with no detour through
    // floats.
    if (outRate != rate)
        convert = std::make_unique<RateConverter>(static_cast<double>(outRate) / rate);
    // Kept outside the lambda so that their memory is reused from chunk to chunk. The writer's
    // jobs alone touch them.
    std::vector<float> in, out;
    auto sink = std::make_unique<SoundSink>(file, static_cast<int>(outRate), 1, format);
    sink->SetOrigin(OriginOf(t));
    // A chunk is written to the file beside the card reading the next.
    std::vector<int16_t> bufs[2] = {std::vector<int16_t>(kChunk), std::vector<int16_t>(kChunk)};
    auto writeChunk = [&](const std::vector<int16_t> &buf, int32_t n, bool last) {
        if (!convert)
            return sink->Write(buf.data(), static_cast<size_t>(n));
        in.resize(static_cast<size_t>(n));
        // Maps the 16-bit range to -1.0 up to just below 1.0: -32768 gives exactly -1.0 and 16384
        // gives 0.5.
        for (int32_t i = 0; i < n; ++i)
            in[static_cast<size_t>(i)] = buf[static_cast<size_t>(i)] / 32768.0f;
        out.clear();
        convert->Process(in.data(), in.size(), last, &out);
        sink->WriteFloat(out.data(), out.size());
    };
    Beside writer;
    Progress progress("exporting '" + Escaped(t.name) + "'");
    for (int32_t at = 0, cur = 0; at < t.length; cur = 1 - cur) {
        if (Interrupted())
            throw Error("export to " + file + " cancelled", kExitCancelled);
        // In, n is the number of samples wanted; out, the number the card gave. A short read is
        // fine, as the position moves by what came.
        int32_t n = std::min(kChunk, t.length - at);
        Check(qvTakeRead(card.Handle(), &t.stamp, at, bufs[cur].data(), &n), "reading take '" + Escaped(t.name) + "'");
        // Without this a card that gives nothing would keep the loop at the same place for good.
        if (n < 1)
            throw Error("reading take '" + Escaped(t.name) + "': the card gave no samples at " + std::to_string(at));
        at += n;
        // The buffer index, the count and the end flag are copied, since the loop moves on while
        // the job runs. Run must let the chunk before finish first: the file needs its samples in
        // order, and the next read goes into that chunk's buffer.
        writer.Run([&, cur, n, last = at >= t.length] { writeChunk(bufs[cur], n, last); });
        progress.Update(at, t.length);
    }
    // The last chunk must be in the sink before the sink is finished or closed below.
    writer.Wait();
    // Captures by value because FileCommits calls it after this function has returned, when the
    // references to the take and the file name may no longer hold.
    auto report = [=] {
        if (!quiet)
            // Audio on standard output leaves the report to standard error.
            std::fprintf(file == "-" ? stderr : stdout, "exported take '%s' (stamp %s) to %s: %d samples at %u Hz%s\n",
                         Escaped(t.name).c_str(), StampHex(t.stamp).c_str(), Escaped(file).c_str(), t.length, rate,
                         outRate != rate ? (", converted to " + std::to_string(outRate) + " Hz").c_str() : "");
    };
    if (commits) {
        commits->Add(std::move(sink), report);
    } else {
        sink->Close();
        report();
    }
    // The length counts the take's samples at its own rate, while the rate is the file's; after a
    // conversion the two do not belong together.
    return {{"take", Escaped(t.name)},
            {"stamp", StampHex(t.stamp)},
            {"file", file},
            {"length", t.length},
            {"rate", outRate}};
}

int CmdImport(const CardOptions &c, const ImportOptions &o) {
    // These checks come before the card is opened, so a wrong command line changes nothing on it.
    if (!o.name.empty() && o.files.size() > 1)
        throw Error("--name names one take: import one file at a time with it", kExitUsage);
    if (!o.name.empty())
        CheckNewTakeName(o.name);
    if (o.mix && o.channel)
        throw Error("give either --channel or --mix", kExitUsage);
    if (std::count(o.files.begin(), o.files.end(), "-") > 1)
        throw Error("standard input can be read once: give '-' once", kExitUsage);
    // All files are looked for first, so that a mistyped last name does not stop the run with half
    // of the takes imported.
    for (const std::string &f : o.files)
        if (f != "-" && !fs::exists(f))
            throw Error(f + ": no such file", kExitUsage);
    Card card(c);
    // Takes left by an interrupted run go first, which also gives their space to the new ones.
    card.ClearUnfinished();
    card.NeedDisk();
    json results = json::array();
    for (const std::string &f : o.files) {
        if (f != "-") {
            results.push_back(ImportOne(card, f, o, o.name));
            continue;
        }
        // A pipe tells no length, and a take is made at its length: standard input is kept
        // in a file of the run first.
        RunFile copy(card.Folder().dir, "-stdin");
        std::ofstream out(copy.Path(), std::ios::binary);
        char buf[65536];
        // A count of 0 means the end or an error; the ferror test below tells them apart.
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;)
            out.write(buf, static_cast<std::streamsize>(n));
        // The flush brings out write errors still waiting in the buffer, and an earlier failed
        // write leaves the stream failed too. A copy cut short would otherwise be imported as if
        // it were complete.
        if (!out.flush() || std::ferror(stdin))
            throw Error("cannot keep standard input in " + copy.Path());
        // Closed before ImportOne opens the same file for reading.
        out.close();
        results.push_back(ImportOne(card, copy.Path(), o, o.name, "-"));
    }
    if (o.json)
        PrintJson(results);
    return 0;
}

int CmdExport(const CardOptions &c, const ExportOptions &o) {
    if (o.allDir.empty() && (o.take.empty() || o.file.empty()))
        throw Error("give a take and a file, or --all DIR", kExitUsage);
    if (!o.allDir.empty() && !o.take.empty())
        throw Error("--all exports every take: give no take with it", kExitUsage);
    // Both would be written to the same stream and neither could be read back out of it.
    if (o.json && o.file == "-")
        throw Error("--json and audio on standard output cannot share it", kExitUsage);
    FormatChoice choice;
    for (const std::string &w : o.format)
        choice.Add(w);
    // With --all there is no file name to take the type from, so it comes from the format words,
    // or else is wav.
    std::string ext = choice.type.empty() ? "wav" : choice.type;
    // A name or format that cannot be written is refused before the card is opened.
    choice.For(o.allDir.empty() ? o.file : "x." + ext, 44100, 1);
    if (o.allDir.empty() && o.file != "-")
        CheckWritable(o.file);
    Card card(c);
    json results = json::array();
    if (o.allDir.empty()) {
        TakeRow t = card.Find(o.take);
        uint32_t rate = RateOfId(t.rateId) ? RateOfId(t.rateId) : card.Rate();
        results.push_back(ExportOne(card, t, o.file, choice.For(o.file, static_cast<int>(rate), 1), o.json));
    } else {
        std::error_code ec;
        fs::create_directories(o.allDir, ec);
        if (ec)
            throw Error("cannot make " + o.allDir + ": " + ec.message());
        std::set<std::string> used;
        // Lives outside the loop so that one commit can overlap the next take's export. If a take
        // fails, its destructor still lets the file before it get its name.
        FileCommits commits;
        for (const TakeRow &t : card.Takes()) {
            if (t.unfinished) {
                std::fprintf(stderr, "note: left out take %s, what an interrupted import left\n",
                             StampHex(t.stamp).c_str());
                continue;
            }
            std::string base = SafeFileName(t.name);
            // A name that is taken or empty gets the stamp: of two takes named "kick", the first
            // becomes kick.wav and the second kick-STAMP.wav, with its own stamp in place of
            // STAMP.
            if (base.empty() || used.count(base))
                base = (base.empty() ? "" : base + "-") + StampHex(t.stamp);
            used.insert(base);
            std::string file = (fs::path(o.allDir) / (base + "." + ext)).string();
            uint32_t rate = RateOfId(t.rateId) ? RateOfId(t.rateId) : card.Rate();
            results.push_back(ExportOne(card, t, file, choice.For(file, static_cast<int>(rate), 1), o.json, &commits));
        }
        // The last file is still pending here. Without this call its error would be swallowed by
        // the destructor and the command would report success.
        commits.Wait();
    }
    if (o.json)
        PrintJson(results);
    return 0;
}

namespace {

// The table of the card's disk, read straight from its image, which no other process may hold.
ImageTable ReadFolderTable(const FolderCard &fc) {
    // Another process could change the table while it is being read, so a disk in use is refused.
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
    return "take " + std::to_string(k) + " '" + Escaped(e.name) + "' (stamp " + StampHex(e.stamp) + ", " +
           std::to_string(e.len) + " samples at sample " + std::to_string(e.ss) + ")";
}

} // namespace

// Judges the disk from its image and does not open the card, so it also works on a disk the
// library refuses. The exit code is 0 for a clean, labelled disk and 1 otherwise.
int CmdCheck(const CardOptions &c, bool asJson) {
    CardFolder folder = LoadFolder(ChooseFolder(c.card));
    const FolderCard &fc = folder.Select(c.port);
    const ImageTable table = ReadFolderTable(fc);
    const DiskJudgement j = JudgeImageTable(table, fc.sectors);
    // Takes an interrupted import left: the table is sound, their audio is not all there.
    std::vector<std::string> unfinished;
    const std::vector<TakeJournal::Entry> open = TakeJournal(fc.disk).Open();
    for (const ImageEntry &e : table.entries) {
        // Entries with active at 2 are runs of bad sectors and not takes; the count below sorts
        // them the same way.
        if (e.Empty() || e.active == 2)
            continue;
        // Finds a take whose import stopped after the journal entry and before the mark was
        // recorded. Its name says nothing yet, so it is matched by stamp.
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
    // Names from a damaged table are printed escaped, whatever bytes they hold.
    auto esc = [](std::vector<std::string> v) {
        for (std::string &x : v)
            x = Escaped(x);
        return v;
    };
    if (asJson) {
        json salvage = json::array();
        for (uint16_t k : j.salvageable)
            salvage.push_back({{"entry", k},
                               {"name", Escaped(table.entries[k].name)},
                               {"stamp", StampHex(table.entries[k].stamp)},
                               {"length", table.entries[k].len}});
        json jo = {{"disk", fc.disk},
                   {"labelled", table.labelled},
                   {"entries", table.entries.size()},
                   {"takes", takes},
                   {"bad_sector_runs", bad},
                   {"verdict", VerdictName(j.verdict)},
                   {"damage", esc(j.damage)},
                   {"repairs", esc(j.repairs)},
                   {"warnings", esc(j.warnings)},
                   {"salvageable", salvage},
                   {"problems", esc(CheckImageTable(table, fc.sectors))},
                   {"good", j.Clean() && table.labelled},
                   {"unfinished", unfinished}};
        PrintJson(jo);
    } else {
        std::printf("%s: %s, %zu table entries, %zu takes, %zu bad-sector runs\n", fc.disk.c_str(),
                    table.labelled ? "labelled" : "no label", table.entries.size(), takes, bad);
        for (const std::string &p : esc(j.damage))
            std::printf("damage: %s\n", p.c_str());
        for (const std::string &p : esc(j.repairs))
            std::printf("repaired at open: %s\n", p.c_str());
        for (const std::string &p : esc(j.warnings))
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
    // The same test as "good" in the JSON, so that scripts can use either.
    return j.Clean() && table.labelled ? 0 : 1;
}

// Copies takes out of the image without the library, which refuses a damaged disk. Table and
// samples are read directly, and the entries to save are those JudgeImageTable lists as
// salvageable.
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
        // Same naming rule as in CmdExport, so takes that share a name do not overwrite each
        // other's files.
        if (base.empty() || used.count(base))
            base = (base.empty() ? "" : base + "-") + StampHex(e.stamp);
        used.insert(base);
        const std::string file = outDir + "/" + base + ".wav";
        // No card is open here whose rate could stand in, so a take without a rate of its own is
        // written at 44100 Hz.
        const uint32_t rate = RateOfId(static_cast<int>(e.rateId)) ? RateOfId(static_cast<int>(e.rateId)) : 44100;
        SoundSink sink(file, static_cast<int>(rate), 1);
        std::vector<int16_t> buf;
        for (int32_t at = 0; at < e.len;) {
            if (Interrupted())
                throw Error("salvage into " + outDir + " interrupted", kExitCancelled);
            // The entry's start and the position within the take are both in samples, so their sum
            // is the place on the disk. The last piece is cut to what is left.
            const int32_t n = std::min(kChunk, e.len - at);
            std::string err;
            if (!ReadImageSamples(fc.disk, e.ss + at, n, &buf, &err))
                throw Error(err);
            sink.Write(buf.data(), buf.size());
            at += n;
        }
        // Closed before the line below claims the take is saved, so that an error in closing comes
        // first.
        sink.Close();
        std::printf("saved %s to %s at %u Hz\n", SalvageLine(table, k).c_str(), file.c_str(), rate);
    }
    std::printf("%zu takes saved from %s (%s); the image was not changed\n", entries.size(), fc.disk.c_str(),
                VerdictName(j.verdict));
    return 0;
}

int CmdRename(const CardOptions &c, const std::string &take, const std::string &name, bool force) {
    CheckNewTakeName(name);
    Card card(c);
    // Comes before the lookup, so that a leftover of an interrupted import is neither found by
    // name nor renamed.
    card.ClearUnfinished();
    TakeRow t = card.Find(take);
    // The take's own stamp is passed so that giving it the name it already has is no clash.
    CheckNameFree(card, name, force, &t.stamp);
    Check(qvSetTakeName(card.Handle(), &t.stamp, name.c_str()), "renaming take '" + Escaped(t.name) + "'");
    std::printf("take %s renamed from '%s' to '%s'\n", StampHex(t.stamp).c_str(), Escaped(t.name).c_str(),
                name.c_str());
    return 0;
}

int CmdDelete(const CardOptions &c, const std::string &take) {
    Card card(c);
    // Looked up before the clearing, the other way round from CmdRename: an unfinished take can
    // then be named here and is reported as deleted. The row is a copy, so its name, stamp and
    // length are still there for the message once the take is gone.
    TakeRow t = card.Find(take);
    card.ClearUnfinished();
    if (!t.unfinished) // an unfinished one went with what the last run left
        Check(qvTakeDelete(card.Handle(), &t.stamp), "deleting take '" + Escaped(t.name) + "'");
    std::printf("take '%s' (stamp %s, %d samples) deleted\n", Escaped(t.name).c_str(), StampHex(t.stamp).c_str(),
                t.length);
    return 0;
}

} // namespace qvtool
