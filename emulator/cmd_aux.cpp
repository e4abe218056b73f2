// Auxiliary commands: read-backs of module 1, the preview equaliser, backup and restore
// (module 2), off-line processing (module 3) and scrubbing (module 4). The envelope read-back,
// merge and the noise-gate scan work on audio and have files of their own.
//
// Modules 2 to 4 do the least that is honest: a value is kept where a command reads it back
// (backup information and song data, the restore flag, the noise-gate list of the last scan,
// the equaliser coefficients and scrub locations for inspection); backup, restore, bypass,
// normalising, equalising and scrubbing move no audio. Song data grows to the highest word
// written; words never written read as 0. A command of a module that is not running takes its
// words, answers its listed words as zeros and changes nothing (decoder.cpp); loading a
// module starts it with default settings.
#include <algorithm>

#include "commands.h"

namespace qvemu {

void CmdMaxPeak(State &s, Exchange &) {
    uint32_t m = 0;
    for (uint32_t p : s.meters.out)
        m = std::max(m, p);
    s.ReplyW(m);
}

void CmdGetTrackVol(State &s, Exchange &ex) {
    uint16_t t = ex.L(0);
    s.ReplyW(t >= 1 && t <= 8 ? s.set.trackVol[t - 1u] : 0);
}

void CmdGetTrackPan(State &s, Exchange &ex) {
    uint16_t t = ex.L(0);
    s.ReplyL(t >= 1 && t <= 8 ? s.set.trackPan[t - 1u] : 0);
}

// Runs wIndex onward as uploaded; places past the list's end read as zeros.
void CmdGetPlayList(State &s, Exchange &ex) {
    uint16_t t = ex.L(0), index = ex.L(1), n = ex.L(2);
    for (uint16_t k = 0; k < n; ++k) {
        DspRun r;
        if (t >= 1 && t <= 8 && static_cast<size_t>(index) + k < s.set.playlists[t - 1u].size())
            r = s.set.playlists[t - 1u][index + k];
        auto ss = static_cast<uint32_t>(r.ss), len = static_cast<uint32_t>(r.len);
        s.ReplyH(static_cast<uint16_t>(ss));
        s.ReplyH(static_cast<uint16_t>(ss >> 16));
        s.ReplyH(static_cast<uint16_t>(len));
        s.ReplyH(static_cast<uint16_t>(len >> 16));
        s.ReplyH(r.endvfc);
        s.ReplyH(r.begvfc);
    }
}

// The locations of the last preparation, record start and end.
void CmdStaticLocs(State &s, Exchange &) {
    s.ReplySL(s.set.prepLoc);
    s.ReplySL(s.set.recLoc);
    s.ReplySL(s.set.endLoc);
}

void CmdEqCoef(State &s, Exchange &ex) {
    uint16_t id = ex.L(0);
    if (id < s.set.eqCoef.size())
        for (size_t i = 0; i < 4; ++i)
            s.set.eqCoef[id][i] = ex.S24(1 + i);
}

void CmdPvwEqOn(State &s, Exchange &ex) {
    for (size_t i = 0; i < 4; ++i)
        s.set.pvwEq[i] = ex.L(i);
    s.set.pvwEqOn = true;
}

void CmdPvwEqOff(State &s, Exchange &) { s.set.pvwEqOn = false; }

void CmdRestoreStat(State &s, Exchange &) { s.ReplyL(s.set.restoreFlag); }

void CmdGetBackupInfo(State &s, Exchange &) {
    for (uint16_t w : s.set.backupInfo)
        s.ReplyL(w);
}

void CmdGetBackupSong(State &s, Exchange &ex) {
    uint16_t off = ex.L(0), n = ex.L(1);
    for (uint32_t i = 0; i < n; ++i) {
        size_t at = static_cast<size_t>(off) + i;
        s.ReplyL(at < s.set.backupSong.size() ? s.set.backupSong[at] : 0);
    }
}

void CmdSetBackupInfo(State &s, Exchange &ex) {
    for (size_t i = 0; i < s.set.backupInfo.size(); ++i)
        s.set.backupInfo[i] = ex.L(i);
}

void CmdSetBackupSong(State &s, Exchange &ex) {
    uint16_t off = ex.L(0), n = ex.L(1);
    if (s.set.backupSong.size() < static_cast<size_t>(off) + n)
        s.set.backupSong.resize(static_cast<size_t>(off) + n);
    for (uint32_t i = 0; i < n; ++i)
        s.set.backupSong[off + i] = ex.L(2 + i);
}

void CmdFreeSpace(State &s, Exchange &ex) {
    s.set.freeSpace.clear();
    for (size_t i = 1; i < ex.in.size(); ++i)
        s.set.freeSpace.push_back(ex.H(i));
}

void CmdRunModule2(State &s, Exchange &ex) {
    s.set.lastRun = static_cast<uint16_t>(ex.number);
    if (ex.number == 4)
        s.set.restoreFlag = ex.L(0);
}

void CmdOffline(State &s, Exchange &ex) {
    s.set.lastRun = static_cast<uint16_t>(ex.number);
    s.set.offline = {ex.SL(0), ex.SL(2), ex.S24(4), ex.S24(5), ex.in.size() > 6 ? ex.S24(6) : 0};
    if (ex.number == 9)
        NoiseGateScan(s, ex);
}

void CmdScrubLoc(State &s, Exchange &ex) { s.set.scrubLoc = ex.SL(0); }

void CmdScrubPrep(State &s, Exchange &ex) { s.set.scrubRange = {ex.SL(0), ex.SL(2), ex.SL(4)}; }

void CmdScrubStart(State &s, Exchange &ex) { s.set.lastRun = static_cast<uint16_t>(ex.number); }

} // namespace qvemu
