// commands.h - the firmware's command table and the handlers that give its commands their
// effect. The table (cmdtable.cpp) is the one place that says which words every command
// takes and answers; the decoder (decoder.cpp) follows it word by word.
#ifndef QVEMU_COMMANDS_H
#define QVEMU_COMMANDS_H

#include <cstddef>
#include <cstdint>

#include "cardstate.h"

namespace qvemu {

// Programs that implement a command: bit 0 program 0, bit n module n.
constexpr uint8_t kProg0 = 0x01;
constexpr uint8_t kMod1 = 0x02, kMod2 = 0x04, kMod3 = 0x08, kMod4 = 0x10;
constexpr uint8_t kEveryModule = kMod1 | kMod2 | kMod3 | kMod4; // "YY"
constexpr uint8_t kEveryProgram = kProg0 | kEveryModule;        // "XX"

using Handler = void (*)(State &, Exchange &);

// Word lists, as groups separated by blanks: an optional count, then a form letter.
//   forms: L = W16L, H = W16H, W = W24, S = SL (two W24)
//   count: a number; or #i (argument word i as W16L) or @i (reply word i as W16L), each
//          optionally masked (&hex) and multiplied (*k), computed in 16 bits as the host does.
// A stream command (sector and buffer data) lists only its fixed words; its handler runs the
// data stages, described in `stream`.
struct CommandEntry {
    uint8_t vector;
    int number;         // -1: the vector alone names the command
    const char *name;   // the host's command function
    uint8_t programs;   // programs that implement it
    bool idleWait;      // the host waits for idle before it sends it
    const char *in;     // words after the number
    const char *out;    // reply words (stream commands: the words before the data stages)
    const char *stream; // null, or the data stages of a stream command
    Handler handler;    // the effect; null: the words are taken and the command does nothing
};

const CommandEntry *FindCommand(uint8_t vector, int number);
const CommandEntry *CommandTable(size_t *count);

// Words of a list that the given words determine; false while it depends on a word that has
// not come yet (then *count is the words known so far).
bool CountWords(const char *list, const std::vector<uint32_t> &in, const std::vector<uint32_t> &out, size_t *count);

// Handlers, by subject.
// cmd_status.cpp
void CmdStatus(State &, Exchange &);
void CmdLocator(State &, Exchange &);
void CmdStop(State &, Exchange &);
void CmdSerial(State &, Exchange &);
void CmdDiskError(State &, Exchange &);
void CmdDebug(State &, Exchange &);
// cmd_disk.cpp
void CmdInitDrive(State &, Exchange &);
void CmdRecalibrate(State &, Exchange &);
void CmdRecalStat(State &, Exchange &);
void CmdReadSect(State &, Exchange &);
void CmdWriteSect(State &, Exchange &);
void CmdReadSect2Buf(State &, Exchange &);
void CmdReadBuf(State &, Exchange &);
void CmdWriteBuf(State &, Exchange &);
void CmdWriteSectFromBuf(State &, Exchange &);
// cmd_setup.cpp
void CmdDeglitch(State &, Exchange &);
void CmdMidiCfg(State &, Exchange &);
void CmdTrackVol(State &, Exchange &);
void CmdTrackPan(State &, Exchange &);
void CmdRecordTracks(State &, Exchange &);
void CmdSrate(State &, Exchange &);
void CmdInputClock(State &, Exchange &);
void CmdFadeCurve(State &, Exchange &);
void CmdSetPlayList(State &, Exchange &);
void CmdMixMode(State &, Exchange &);
void CmdMixInput(State &, Exchange &);
void CmdInPeaks(State &, Exchange &);
void CmdOutPeaks(State &, Exchange &);
void CmdAudioBufMin(State &, Exchange &);
// cmd_transport.cpp
void CmdPrepPlayBufs(State &, Exchange &);
void CmdStartPlayRec(State &, Exchange &);
void CmdSlavePlayRec(State &, Exchange &);
void CmdMasterMtc(State &, Exchange &);
void CmdMasterSpp(State &, Exchange &);
void CmdSlaveType(State &, Exchange &);
void CmdRecalDuration(State &, Exchange &);
// cmd_aux.cpp; cmd_envelope.cpp (CmdEnvelopes), merge.cpp (CmdMerge), noisegate.cpp (the scan and
// its list)
void CmdEnvelopes(State &, Exchange &);
void CmdMaxPeak(State &, Exchange &);
void CmdGetTrackVol(State &, Exchange &);
void CmdGetTrackPan(State &, Exchange &);
void CmdGetPlayList(State &, Exchange &);
void CmdStaticLocs(State &, Exchange &);
void CmdEqCoef(State &, Exchange &);
void CmdPvwEqOn(State &, Exchange &);
void CmdPvwEqOff(State &, Exchange &);
void CmdMerge(State &, Exchange &);
void CmdRestoreStat(State &, Exchange &);
void CmdGetBackupInfo(State &, Exchange &);
void CmdGetBackupSong(State &, Exchange &);
void CmdSetBackupInfo(State &, Exchange &);
void CmdSetBackupSong(State &, Exchange &);
void CmdFreeSpace(State &, Exchange &);
void CmdRunModule2(State &, Exchange &);
void CmdNoiseGateList(State &, Exchange &);
void NoiseGateScan(State &, Exchange &); // run command 9 of CmdOffline
void CmdOffline(State &, Exchange &);
void CmdScrubLoc(State &, Exchange &);
void CmdScrubPrep(State &, Exchange &);
void CmdScrubStart(State &, Exchange &);

} // namespace qvemu

#endif
