// Setup, mixer, meter and playlist-upload commands: the values are kept as sent, for the
// transport and mixer and for the read-back commands.
#include "audio_live.h"
#include "commands.h"

namespace qvemu {

namespace {
// Track numbers on the wire are 1 to 8; anything else addresses no track.
bool Track(uint16_t trk, size_t *i) {
    if (trk < 1 || trk > 8)
        return false;
    *i = trk - 1u;
    return true;
}
} // namespace

void CmdDeglitch(State &s, Exchange &ex) { s.set.deglitch = ex.L(0); }

void CmdMidiCfg(State &s, Exchange &ex) {
    s.set.midiFlags = ex.L(0);
    for (size_t i = 0; i < 8; ++i) {
        s.set.midiVol[i] = ex.H(1 + i);
        s.set.midiPan[i] = ex.H(9 + i);
    }
}

void CmdTrackVol(State &s, Exchange &ex) {
    size_t t;
    if (Track(ex.L(0), &t))
        s.set.trackVol[t] = ex.W(1);
}

void CmdTrackPan(State &s, Exchange &ex) {
    size_t t;
    if (Track(ex.L(0), &t))
        s.set.trackPan[t] = ex.L(1);
}

void CmdRecordTracks(State &s, Exchange &ex) {
    s.set.recordTrack[0] = ex.L(0);
    s.set.recordTrack[1] = ex.L(1);
}

void CmdSrate(State &s, Exchange &ex) {
    s.set.proChStat = ex.L(0);
    s.set.srateCode = ex.W(1);
    s.set.varispeed = ex.S24(2);
}

void CmdInputClock(State &s, Exchange &ex) { s.set.inputClock = ex.L(0); }

void CmdFadeCurve(State &s, Exchange &ex) {
    uint16_t table = ex.L(0);
    if (table < 1 || table > 8)
        return;
    for (size_t i = 0; i < 16; ++i)
        s.set.fadeCurves[table - 1u][i] = ex.S24(1 + i);
    s.set.fadeCurveSent[table - 1u] = true;
}

// Runs from wIndex on are replaced by the uploaded ones; the list ends after the last.
void CmdSetPlayList(State &s, Exchange &ex) {
    size_t t;
    if (!Track(ex.L(0), &t))
        return;
    uint16_t index = ex.L(1), n = ex.L(2);
    auto &list = s.set.playlists[t];
    list.resize(static_cast<size_t>(index) + n);
    for (uint16_t k = 0; k < n; ++k) {
        size_t w = 3 + 6u * k;
        DspRun &r = list[index + k];
        r.ss = static_cast<int32_t>(ex.H(w) | (static_cast<uint32_t>(ex.H(w + 1)) << 16));
        r.len = static_cast<int32_t>(ex.H(w + 2) | (static_cast<uint32_t>(ex.H(w + 3)) << 16));
        r.endvfc = ex.H(w + 4);
        r.begvfc = ex.H(w + 5);
    }
}

void CmdMixMode(State &s, Exchange &ex) { s.set.mixMode = ex.L(0); }
void CmdMixInput(State &s, Exchange &ex) { s.set.mixInput = ex.L(0); }

// Peaks since the last read, as signed 24-bit words.
void CmdInPeaks(State &s, Exchange &) {
    for (auto &p : s.meters.in) {
        s.ReplyW(p);
        p = 0;
    }
}

void CmdOutPeaks(State &s, Exchange &) {
    for (auto &p : s.meters.out) {
        s.ReplyW(p);
        p = 0;
    }
}

// Samples of audio buffered ahead at the lowest point: a quarter second, or far less than the
// sixteenth of a second the host wants when the buffer runs low.
// Live, a butler that fell behind since the last read shows as a low buffer.
void CmdAudioBufMin(State &s, Exchange &) {
    bool low = s.cfg.low_audio_buffer || (s.live && LiveHost::LowBuffer(*s.live));
    s.ReplyW(low ? 100 : s.cfg.audio_buffer_minimum);
}

} // namespace qvemu
