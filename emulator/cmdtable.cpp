// The command table: every command of vectors 20 to 28, with the numbers behind vectors 24 to
// 27. Word lists use the notation of commands.h; the words listed after vectors 24 to 27 are
// those after the command number.
#include <cctype>
#include <cstdlib>
#include <iterator>

#include "commands.h"

namespace qvemu {

namespace {

// Each name carries the module digits it covers, so k124 is 0x02 | 0x04 | 0x10 = 0x16. None of the
// digit masks nor kYY has the bit of program 0; only kXX does, and the status command of vector 23
// is the one row that uses it.
constexpr uint8_t k1 = kMod1, k12 = kMod1 | kMod2, k13 = kMod1 | kMod3, k14 = kMod1 | kMod4,
                  k124 = kMod1 | kMod2 | kMod4, k2 = kMod2, k3 = kMod3, k4 = kMod4, kYY = kEveryModule,
                  kXX = kEveryProgram;

// clang-format off
const CommandEntry kCommands[] = {
    // vector, number, name, programs, idle wait, words in, words out, data stages, handler
    {20, -1, "Dsp1GetInpPeaks",           k1,   false, "",        "2W",  nullptr, CmdInPeaks},
    {21, -1, "Dsp14GetOutPeaks",          k14,  false, "",        "4W",  nullptr, CmdOutPeaks},
    {22, -1, "DspYYGetCloc",              kYY,  false, "",        "S",   nullptr, CmdLocator},
    {23, -1, "DspXXGetStatus",            kXX,  false, "",        "W",   nullptr, CmdStatus},
    {28, -1, "DspYYStop",                 kYY,  false, "",        "",    nullptr, CmdStop},

    {24, 0,  "Dsp1GetSerialNumber",       k1,   false, "",        "2W",  nullptr, CmdSerial},
    {24, 1,  "DspYYGetDiskErrorStat",     kYY,  false, "",        "L W", nullptr, CmdDiskError},
    {24, 2,  "Dsp1GetDiskRecalStat",      k1,   false, "",        "L",   nullptr, CmdRecalStat},
    {24, 3,  "Dsp2GetRestoreStat",        k2,   false, "",        "L",   nullptr, CmdRestoreStat},
    {24, 4,  "Dsp2GetBackupInfo",         k2,   false, "",        "64L", nullptr, CmdGetBackupInfo},
    {24, 5,  "Dsp2GetBackupSongData",     k2,   false, "L L",     "#1L", nullptr, CmdGetBackupSong},
    {24, 6,  "Dsp12GetPlayList",          k12,  false, "L L L",   "#2*6H", nullptr, CmdGetPlayList},
    {24, 7,  "Dsp12GetStaticLocs",        k12,  false, "",        "3S",  nullptr, CmdStaticLocs},
    {24, 8,  "Dsp1GetEnvelopes",          k1,   true,  "L W S W W", "#0&3FFF*2L", nullptr, CmdEnvelopes},
    {24, 9,  "Dsp13GetMaxPeak",           k13,  false, "",        "W",   nullptr, CmdMaxPeak},
    {24, 10, "Dsp3GetNoiseGateOnList",    k3,   true,  "",        "L @0*4H", nullptr, CmdNoiseGateList},
    {24, 11, "Dsp1GetTrackVol",           k1,   false, "L",       "W",   nullptr, CmdGetTrackVol},
    {24, 12, "Dsp1GetTrackPan",           k1,   false, "L",       "L",   nullptr, CmdGetTrackPan},
    {24, 13, "Dsp124GetAudioBufMinimum",  k124, false, "",        "W",   nullptr, CmdAudioBufMin},
    {24, 14, "DspYYGetDebugVal",          kYY,  false, "L",       "#0W", nullptr, CmdDebug},

    {25, 0,  "Dsp14SetDeglitchStat",      k14,  false, "L",       "",    nullptr, CmdDeglitch},
    {25, 1,  "Dsp1SetMidiCfg",            k1,   false, "L 8H 8H", "",    nullptr, CmdMidiCfg},
    {25, 2,  "Dsp14SetTrackVol",          k14,  false, "L H",     "",    nullptr, CmdTrackVol},
    {25, 3,  "Dsp14SetTrackPan",          k14,  false, "L L",     "",    nullptr, CmdTrackPan},
    {25, 4,  "Dsp1SetRecordTracks",       k1,   true,  "L L",     "",    nullptr, CmdRecordTracks},
    {25, 5,  "DspYYSetSrate",             kYY,  false, "L W W",   "",    nullptr, CmdSrate},
    {25, 6,  "Dsp124SetInputAndMClk",     k124, false, "L",       "",    nullptr, CmdInputClock},
    {25, 7,  "Dsp1SetMasterMTC",          k1,   true,  "4L S",    "",    nullptr, CmdMasterMtc},
    {25, 8,  "Dsp1SetMasterSPPandClk",    k1,   true,  "4L W",    "",    nullptr, CmdMasterSpp},
    {25, 9,  "Dsp1SetSlaveMTCType",       k1,   false, "W",       "",    nullptr, CmdSlaveType},
    {25, 10, "Dsp1SetSlvMTCRecalDurat",   k1,   false, "S",       "",    nullptr, CmdRecalDuration},
    {25, 11, "Dsp14SetFadeCurvTable",     k14,  false, "L 16W",   "",    nullptr, CmdFadeCurve},
    {25, 12, "DspYYSetPlayList",          kYY,  false, "L L L #2*6H", "", nullptr, CmdSetPlayList},
    {25, 13, "Dsp2SetBackupInfo",         k2,   true,  "64L",     "",    nullptr, CmdSetBackupInfo},
    {25, 14, "Dsp2SetBackupSongData",     k2,   true,  "L L #1L", "",    nullptr, CmdSetBackupSong},
    {25, 15, "Dsp2SetFreeSpaceList",      k2,   true,  "L #0*4H", "",    nullptr, CmdFreeSpace},
    {25, 16, "Dsp4SetScrubLoc",           k4,   false, "S",       "",    nullptr, CmdScrubLoc},
    {25, 17, "Dsp13SetEQCoefficients",    k13,  false, "L 4W",    "",    nullptr, CmdEqCoef},
    {25, 18, "Dsp1SetPVWEQOn",            k1,   false, "4L",      "",    nullptr, CmdPvwEqOn},
    {25, 19, "Dsp1SetPVWEQOff",           k1,   false, "",        "",    nullptr, CmdPvwEqOff},
    {25, 20, "Dsp14Set8TrkMixMode",       k14,  false, "L",       "",    nullptr, CmdMixMode},
    {25, 21, "Dsp1Set8TrkMixInpStat",     k1,   false, "L",       "",    nullptr, CmdMixInput},

    {26, 0,  "Dsp1PrepPlayBufs",          k1,   true,  "S",       "",    nullptr, CmdPrepPlayBufs},
    {26, 1,  "Dsp1StartPlayRec",          k1,   false, "2S",      "",    nullptr, CmdStartPlayRec},
    {26, 2,  "Dsp1SlavePlayRec",          k1,   false, "4S W",    "",    nullptr, CmdSlavePlayRec},
    {26, 3,  "Dsp2StartBackup",           k2,   true,  "",        "",    nullptr, CmdRunModule2},
    {26, 4,  "Dsp2StartRestore",          k2,   true,  "L",       "",    nullptr, CmdRunModule2},
    {26, 5,  "Dsp2StartBypass",           k2,   true,  "",        "",    nullptr, CmdRunModule2},
    {26, 6,  "Dsp1Merge",                 k1,   true,  "3S W L",  "",    nullptr, CmdMerge},
    {26, 7,  "Dsp3NORMProcess",           k3,   true,  "2S W W",  "",    nullptr, CmdOffline},
    {26, 8,  "Dsp3EQProcess",             k3,   true,  "2S W W W", "",   nullptr, CmdOffline},
    {26, 9,  "Dsp3NoiseGateScan",         k3,   true,  "2S W W W", "",   nullptr, CmdOffline},
    {26, 10, "Dsp4PrepScrubBufs",         k4,   true,  "3S",      "",    nullptr, CmdScrubPrep},
    {26, 11, "Dsp4StartScrub",            k4,   true,  "",        "",    nullptr, CmdScrubStart},

    {27, 0,  "Dsp1InitDrive",             k1,   true,  "",        "W",   nullptr, CmdInitDrive},
    {27, 1,  "Dsp1RecalibrateDrive",      k1,   true,  "",        "",    nullptr, CmdRecalibrate},
    {27, 2,  "Dsp1DiskReadSect",          k1,   true,  "W W",     "W",
     "per sector: 256 data words out, then a status word (W); status 0 ends the command", CmdReadSect},
    {27, 3,  "Dsp1DiskWriteSect",         k1,   true,  "W W",     "W",
     "per sector: 256 data words in, then a status word (W) out; status 0 ends the command", CmdWriteSect},
    {27, 4,  "Dsp1DiskReadSect2Buf",      k1,   true,  "W L",     "",    nullptr, CmdReadSect2Buf},
    {27, 5,  "Dsp1ReadBuf",               k1,   true,  "L",       "",    "#0 data words out", CmdReadBuf},
    {27, 6,  "Dsp1WriteBuf",              k1,   true,  "L",       "",    "#0 data words in", CmdWriteBuf},
    {27, 7,  "Dsp1DiskWriteSectFromBuf",  k1,   true,  "W L",     "",    nullptr, CmdWriteSectFromBuf},
};
// clang-format on

} // namespace

// Hands out the static array itself, so the pointer stays valid for the whole run and the caller
// must not free it. The length goes through count, which must not be null. Rows are grouped for
// reading, not sorted: vector 28 stands before vector 24, so a search cannot rely on order.
const CommandEntry *CommandTable(size_t *count) {
    *count = std::size(kCommands);
    return kCommands;
}

// Scans the table for an exact match of both keys. A command that its vector alone names is stored
// with -1 and must be asked for that way: (20, -1) finds the input peaks, (20, 0) finds nothing.
// Each pair occurs once in the table, so the first match is the only one; a new row must keep that
// true.
const CommandEntry *FindCommand(uint8_t vector, int number) {
    // Bound by reference because the address of the element is returned; a copy would be gone
    // after the return.
    for (const auto &c : kCommands)
        if (c.vector == vector && c.number == number)
            return &c;
    // A number past a vector's last row, such as (27, 8), ends here, so callers have to test for
    // null.
    return nullptr;
}

// Walks the list from left to right and adds up the words of each group, starting afresh on every
// call, so it can be asked again as words arrive. For "L L L #2*6H" with two argument words it
// gives 3 and false; once the third word is in and holds 2, it gives 3 + 2 * 6 = 15 and true. An
// empty list gives 0 and true.
bool CountWords(const char *list, const std::vector<uint32_t> &in, const std::vector<uint32_t> &out, size_t *count) {
    size_t total = 0;
    const char *p = list;
    while (*p) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        char *end = nullptr;
        // A bare form letter stands for one group, so "L" needs no count.
        size_t n = 1;
        // The cast keeps isdigit defined where char is signed and the character is negative.
        if (std::isdigit(static_cast<unsigned char>(*p))) {
            n = std::strtoul(p, &end, 10);
            p = end;
        } else if (*p == '#' || *p == '@') {
            // A # count depends on what the host sent, an @ count on what has been answered: "L
            // @0*4H" is 1 + 3 * 4 = 13 words when the first reply word is 3.
            const auto &src = *p == '#' ? in : out;
            size_t idx = std::strtoul(p + 1, &end, 10);
            p = end;
            // Indexes start at 0, so an index equal to the size is a word still to come. The total
            // then covers just the groups before this one: "L L #1L" with one word received gives
            // 2.
            if (idx >= src.size()) {
                *count = total;
                return false;
            }
            uint32_t v = src[idx] & 0xFFFF;
            // The mask is applied before the factor, and a list must write them in that order. For
            // "#0&3FFF*2L" a word of 4003 hex becomes 3, then 6. No form letter is a hex digit, so
            // the parse stops in time.
            if (*p == '&') {
                v &= static_cast<uint32_t>(std::strtoul(p + 1, &end, 16));
                p = end;
            }
            // The product wraps at 16 bits: a count of 10923 times 6 is 65538 and leaves 2.
            if (*p == '*') {
                v = (v * static_cast<uint32_t>(std::strtoul(p + 1, &end, 10))) & 0xFFFF;
                p = end;
            }
            n = v;
        }
        // A count at the very end of a list is taken as W words, and the pointer stays on the
        // terminator so that the loop ends.
        char form = *p ? *p++ : 'W';
        // S is the one form that takes two words: "2S W W W" is 4 + 3 = 7.
        total += n * (form == 'S' ? 2 : 1);
    }
    *count = total;
    return true;
}

} // namespace qvemu
