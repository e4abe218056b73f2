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
struct PlayOptions {
    std::string session, out, from, to;
    bool render = false, quiet = false, allOutputs = false;
    std::vector<std::string> format;
};
struct RecordOptions {
    std::string in, from, to, session, out;
    int track = 0, track2 = 0;
    bool render = false, quiet = false, json = false;
    std::string name;
};

int CmdInit(const CardOptions &c, const InitOptions &o);
int CmdFormat(const CardOptions &c, bool yes);
int CmdDefrag(const CardOptions &c);
int CmdInfo(const CardOptions &c, bool json);
int CmdTakes(const CardOptions &c, bool json);
int CmdCheck(const CardOptions &c, bool json);
int CmdImport(const CardOptions &c, const ImportOptions &o);
int CmdExport(const CardOptions &c, const ExportOptions &o);
int CmdRename(const CardOptions &c, const std::string &take, const std::string &name, bool force);
int CmdDelete(const CardOptions &c, const std::string &take);
int CmdPlay(const CardOptions &c, const PlayOptions &o);
int CmdRecord(const CardOptions &c, const RecordOptions &o);
int CmdDemo(const std::string &dir, bool render);

// The name a take gets from a file: its base name without extension, what is not printable
// replaced by '_', cut to the name field at a character boundary.
std::string TakeNameForFile(const std::string &path);

// JSON on standard output; text that is no UTF-8 is replaced rather than failing.
void PrintJson(const nlohmann::json &j);

// A --format list as the file's format word for path; a command-line Error when it names none.
int OutputFormat(const std::vector<std::string> &words, const std::string &defaultEncoding, const std::string &path,
                 int rate, int channels);

// A name for a new take, checked: a command-line Error when it breaks the rules or (unless
// force) another take has it; with force, a note on stderr names that take.
void CheckNewTakeName(const Card &card, const std::string &name, bool force, const tagSTAMP *self = nullptr);

} // namespace qvtool

#endif
