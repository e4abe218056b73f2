// The commands of qvtool, one function each, called with the options the command line gave.
#ifndef QVTOOL_COMMANDS_H
#define QVTOOL_COMMANDS_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "card.h"
#include "soundio.h"
#include "takename.h"

namespace qvtool {

struct InitOptions {
    std::string dir;
    std::string size = "1G";
    std::string serial = "0A1B2C3D4E5F";
};
struct ImportOptions {
    std::vector<std::string> files;
    std::string name;
    int channel = 0; // 0: the first, with a note when the file has more
    bool mix = false;
    bool dither = false;
    uint32_t rate = 0; // 0: the file's own where the card has it, else 44100
    bool force = false, keepStamp = false, json = false;
};
struct ExportOptions {
    std::string take, file, allDir;
    std::vector<std::string> format; // --format words: a type, a sample format or both
    bool json = false;
};
// Live on a JACK server: --jack, and --connect [PORT,PORT] (which implies it).
struct LiveOptions {
    bool jack = false;
    bool connect = false;
    std::string ports; // empty: the system's first playback and capture ports
};
// Live only: the card follows time code on its mtc_in port, locked or triggered, with the code
// at location 0 the offset (hh:mm:ss:ff).
struct SyncOptions {
    std::string mode, offset;
};
struct PlayOptions {
    std::string session, out, from, to;
    SyncOptions sync;
    bool render = false, quiet = false, allOutputs = false;
    std::vector<std::string> format;
    LiveOptions live;
};
struct RecordOptions {
    std::string in, from, to, session, out;
    int track = 0, track2 = 0;
    bool render = false, quiet = false, json = false;
    std::string name;
    SyncOptions sync;
    LiveOptions live;
};

struct ShowOptions {
    std::string target, png, size;
};
struct ServeOptions {
    int port = 0; // 0: a free one
    LiveOptions live;
};

int CmdInit(const CardOptions &c, const InitOptions &o);
int CmdFormat(const CardOptions &c, bool yes);
int CmdDefrag(const CardOptions &c);
int CmdInfo(const CardOptions &c, bool json);
int CmdTakes(const CardOptions &c, bool json);
int CmdCheck(const CardOptions &c, bool json);
// Exports the takes that can be read back from the image, without the library, changing nothing.
int CmdSalvage(const CardOptions &c, const std::string &outDir);
int CmdImport(const CardOptions &c, const ImportOptions &o);
int CmdExport(const CardOptions &c, const ExportOptions &o);
int CmdRename(const CardOptions &c, const std::string &take, const std::string &name, bool force);
int CmdDelete(const CardOptions &c, const std::string &take);
int CmdPlay(const CardOptions &c, const PlayOptions &o);
int CmdRecord(const CardOptions &c, const RecordOptions &o);
int CmdDemo(const std::string &dir, bool render);
int CmdShow(const CardOptions &c, const ShowOptions &o);
int CmdServe(const CardOptions &c, const ServeOptions &o);

// One file imported as a take named name (empty: the name the file carries, else its base
// name), shown in messages as `shown` when that is given; one take exported to a sound file in libsndfile's format word
// (a subtype alone: the type from the file's name). Each returns what it did as JSON and, unless quiet, reports it.
// An export given commits leaves its file's sync and naming to them (and its report until then).
class FileCommits;
nlohmann::json ImportOne(Card &card, const std::string &path, const ImportOptions &o, const std::string &name,
                         const std::string &shown = "");
nlohmann::json ExportOne(const Card &card, const TakeRow &t, const std::string &file, int format, bool quiet = false,
                         FileCommits *commits = nullptr);

// The name a take gets from a file: its base name without extension, what is not printable
// replaced by '_', cut to the name field at a character boundary.
std::string TakeNameForFile(const std::string &path);

// JSON on standard output; text that is no UTF-8 is replaced rather than failing.
void PrintJson(const nlohmann::json &j);

// A --format list as the file's format word for path; a command-line Error when it names none.
int OutputFormat(const std::vector<std::string> &words, const std::string &defaultEncoding, const std::string &path,
                 int rate, int channels);

// Throws a command-line Error for a name no take can be given (see TakeNameProblem).
void CheckNewTakeName(const std::string &name);
// Throws a command-line Error when another take than self has name, unless force: then a note
// on stderr names that take.
void CheckNameFree(const Card &card, const std::string &name, bool force, const tagSTAMP *self = nullptr);

} // namespace qvtool

#endif
