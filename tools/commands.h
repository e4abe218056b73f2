// The commands of qvtool, one function each, called with the options the command line gave.
#ifndef QVTOOL_COMMANDS_H
#define QVTOOL_COMMANDS_H

#include <string>
#include <vector>

#include "card.h"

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
    uint32_t rate = 44100; // the card's rate the takes are made at
};
struct ExportOptions {
    std::string take, file, allDir;
    std::string format = "pcm16";
};
// Live on a JACK server: --jack, and --connect [PORT,PORT] (which implies it).
struct LiveOptions {
    bool jack = false;
    bool connect = false;
    std::string ports; // empty: the system's first playback and capture ports
};
struct PlayOptions {
    std::string session, out, from, to;
    bool render = false, quiet = false, allOutputs = false;
    std::string format = "pcm24";
    LiveOptions live;
};
struct RecordOptions {
    std::string in, from, to, session, out;
    int track = 0, track2 = 0;
    bool render = false, quiet = false;
    std::string name;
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
int CmdFormat(const CardOptions &c);
int CmdDefrag(const CardOptions &c);
int CmdInfo(const CardOptions &c, bool json);
int CmdTakes(const CardOptions &c, bool json);
int CmdCheck(const CardOptions &c, bool json);
// Exports the takes that can be read back from the image, without the library, changing nothing.
int CmdSalvage(const CardOptions &c, const std::string &outDir);
int CmdImport(const CardOptions &c, const ImportOptions &o);
int CmdExport(const CardOptions &c, const ExportOptions &o);
int CmdRename(const CardOptions &c, const std::string &take, const std::string &name);
int CmdDelete(const CardOptions &c, const std::string &take);
int CmdPlay(const CardOptions &c, const PlayOptions &o);
int CmdRecord(const CardOptions &c, const RecordOptions &o);
int CmdDemo(const std::string &dir, bool render);
int CmdShow(const CardOptions &c, const ShowOptions &o);
int CmdServe(const CardOptions &c, const ServeOptions &o);

// One file imported as a take named name; one take exported to a sound file (subtype: libsndfile's).
void ImportOne(Card &card, const std::string &path, const ImportOptions &o, const std::string &name);
void ExportOne(const Card &card, const TakeRow &t, const std::string &file, int subtype);

// The name a take gets from a file: its base name without extension, cut to the name field.
std::string TakeNameForFile(const std::string &path);
constexpr size_t kTakeNameChars = 13;
// Throws Error for a name no take can be given: too long, or the mark of an unfinished take.
void CheckNewTakeName(const std::string &name);

} // namespace qvtool

#endif
