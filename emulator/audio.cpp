// The audio engine: what the tracks play and the inputs record while the transport runs.
//
// Each track plays its run list: a run with a disk address plays its samples at the gain its
// codes give along their curve, a silent or record run plays silence. The track's volume word
// (the negated volume as a 24-bit fraction) and its pan (0 to 128, constant power) place it
// in the mix, which is summed in floating point on the 16-bit scale:
//   mix mode 0: tracks 1-4 into outputs 1-2, tracks 5-8 into outputs 3-4;
//   mix mode 1: all tracks into outputs 1-2, outputs 3-4 carry outputs 1-2;
//   mix input 1: input 1 added to output 1 and input 2 to output 2 (before mode 1 copies).
// The input selection picks the analog source (the input file) or the digital one (the
// digital_in file, silent without a digital signal). Record channel k writes input k into
// the record run of the track it is armed on, between the record start and end locations.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "audio_engine.h"
#include "audio_live.h"
#include "runaudio.h"

namespace qvemu {

uint32_t State::SampleRateHz() const {
    switch (set.srateCode) {
    case 0x60:
        return 22050;
    case 0xC0:
        return 32000;
    case 0x20:
        return 44056;
    case 0x80:
        return 48000;
    case 0xA0:
        return 47952;
    default:
        return 44100;
    }
}

namespace {

int32_t Signed24(uint32_t w) { return static_cast<int32_t>(w << 8) >> 8; }

// A float's bits as an integer of the same order, so that the search for the extremes is
// integer work, which the compiler makes vector code of.
int32_t Ordered(float v) {
    auto b = std::bit_cast<int32_t>(v);
    return b ^ ((b >> 31) & 0x7FFFFFFF);
}
float Unordered(int32_t o) { return std::bit_cast<float>(o ^ ((o >> 31) & 0x7FFFFFFF)); }

// The value of the largest magnitude among the values (on the 16-bit scale), on the 24-bit
// scale.
QVEMU_VECTOR_LOOP int32_t Extremes(const float *__restrict v, uint32_t n, int32_t *hiOut) {
    int32_t lo = 0, hi = 0;
    for (uint32_t i = 0; i < n; ++i) {
        int32_t o = Ordered(v[i]);
        lo = std::min(lo, o);
        hi = std::max(hi, o);
    }
    *hiOut = hi;
    return lo;
}

int32_t BlockPeak(const float *__restrict v, uint32_t n) {
    int32_t hi = 0, lo = Extremes(v, n, &hi);
    float ext[2] = {Unordered(lo), Unordered(hi)};
    int32_t v24[2];
    RoundClamp(ext, 2, 256.0f, -8388608, 8388607, v24);
    return -v24[0] > v24[1] ? v24[0] : v24[1];
}

// A meter word keeps the larger in magnitude of what it holds and the peak.
void Keep(uint32_t &word, int32_t peak) {
    if (std::abs(peak) > std::abs(Signed24(word)))
        word = static_cast<uint32_t>(peak) & 0xFFFFFF;
}

// The mixer's inner loops: samples times a left and a right factor (and a gain per sample)
// added to two outputs.
QVEMU_VECTOR_LOOP void AddScaled(const int16_t *__restrict x, uint32_t n, float kl, float kr, float *__restrict l,
                                 float *__restrict r) {
    for (uint32_t j = 0; j < n; ++j) {
        float v = x[j];
        l[j] += kl * v;
        r[j] += kr * v;
    }
}

QVEMU_VECTOR_LOOP void AddFaded(const int16_t *__restrict x, const float *__restrict g, uint32_t n, float kl, float kr,
                                float *__restrict l, float *__restrict r) {
    for (uint32_t j = 0; j < n; ++j) {
        float v = x[j] * g[j];
        l[j] += kl * v;
        r[j] += kr * v;
    }
}

bool RecordRun(const DspRun &r) { return r.ss > 0 && (r.begvfc & 0xFFFC) == 0 && (r.endvfc & 0xFFFC) == 0; }

} // namespace

void Mixer::Render(const Settings &set, BlockDisk &disk, const float *const in[2], bool live, int32_t loc, uint32_t n,
                   Meters &meters) {
    bool oneMix = set.mixMode != 0;
    // With one mix, outputs 3-4 are copied from 1-2 below.
    for (size_t c = 0; c < (oneMix ? 2u : 4u); ++c)
        std::fill_n(out_[c].begin(), n, 0.0f);
    int64_t end = int64_t{loc} + n;

    for (size_t t = 0; t < 8; ++t) {
        double vol = -Signed24(set.trackVol[t]) / 8388608.0;
        double pan = std::min<uint16_t>(set.trackPan[t], 128) / 128.0 * (std::numbers::pi / 2);
        auto left = static_cast<float>(vol * std::cos(pan)), right = static_cast<float>(vol * std::sin(pan));
        if (left == 0 && right == 0)
            continue;
        float *l = out_[oneMix || t < 4 ? 0 : 2].data(), *r = out_[oneMix || t < 4 ? 1 : 3].data();
        EachRun(set.playlists[t], loc, end, [&](const DspRun &run, int64_t rs, int64_t from, int64_t to) {
            if (run.ss == 0)
                return;
            RunGain g = GainOfCodes(set, run.begvfc, run.endvfc);
            if (g.Silent())
                return;
            auto count = static_cast<uint32_t>(to - from);
            const int16_t *smp = disk.Play(t, run.ss + (from - rs), from, count);
            size_t at = static_cast<size_t>(from - loc);
            if (g.beg == g.end) {
                AddScaled(smp, count, static_cast<float>(g.beg * left), static_cast<float>(g.beg * right), l + at,
                          r + at);
            } else {
                for (uint32_t j = 0; j < count; ++j)
                    gain_[j] = static_cast<float>(g.At(from - rs + j, run.len));
                AddFaded(smp, gain_.data(), count, left, right, l + at, r + at);
            }
        });
    }
    if (set.mixInput != 0 && live)
        for (size_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < n; ++i)
                out_[c][i] += in[c][i];
    if (oneMix) {
        std::copy_n(out_[0].begin(), n, out_[2].begin());
        std::copy_n(out_[1].begin(), n, out_[3].begin());
    }

    // Record channels; a track holds one record run, that of the first channel armed on it.
    int64_t recFrom = std::max<int64_t>(loc, set.recLoc), recTo = std::min<int64_t>(end, set.endLoc);
    for (size_t k = 0; k < 2 && recFrom < recTo; ++k) {
        uint16_t trk = set.recordTrack[k];
        if (trk < 1 || trk > 8 || (k == 1 && set.recordTrack[0] == trk))
            continue;
        EachRun(set.playlists[trk - 1u], recFrom, recTo, [&](const DspRun &r, int64_t rs, int64_t from, int64_t to) {
            if (!RecordRun(r))
                return;
            auto count = static_cast<uint32_t>(to - from);
            RoundClamp(in[k] + (from - loc), count, 1.0f, -32768, 32767, level_.data());
            for (uint32_t j = 0; j < count; ++j)
                recorded_[j] = static_cast<int16_t>(level_[j]);
            disk.Record(k, r.ss + (from - rs), recorded_.data(), count);
        });
    }

    for (size_t c = 0; c < 2 && live; ++c)
        Keep(meters.in[c], BlockPeak(in[c], n));
    for (size_t c = 0; c < 2; ++c) {
        Keep(meters.out[c], BlockPeak(out_[c].data(), n));
        Keep(meters.out[c + 2], oneMix ? Signed24(meters.out[c]) : BlockPeak(out_[c + 2].data(), n));
    }
}

void AudioEngine::Render(State &s, int32_t loc, uint32_t n) {
    bool analogLive = analog.Read(analogIn[0].data(), analogIn[1].data(), n);
    bool digitalLive = digital.Read(digitalIn[0].data(), digitalIn[1].data(), n) && s.cfg.digital_input != 0;
    if (!digitalLive)
        for (auto &d : digitalIn)
            std::fill_n(d.begin(), n, 0.0f);
    bool analogSel = (s.set.inputClock & 0x80) != 0;
    const auto &src = analogSel ? analogIn : digitalIn;
    const float *in[2] = {src[0].data(), src[1].data()};
    card = &s;
    mixer.Render(s.set, *this, in, analogSel ? analogLive : digitalLive, loc, n, s.meters);
    const float *ch[4] = {mixer.Out(0), mixer.Out(1), mixer.Out(2), mixer.Out(3)};
    output.Write(ch, n);
    frames += n;
}

void State::AudioStart(int32_t loc) {
    AudioStop();
    if (live) {
        audioProblem.clear();
        liveSent = set;
        LiveHost::Start(*live, LiveNow(*this), loc);
        return;
    }
    audio = std::make_unique<AudioEngine>();
    audioProblem.clear();
    std::string problem;
    auto note = [&] {
        if (audioProblem.empty())
            audioProblem = problem;
        PlatReport("emulated card: %s", problem.c_str());
    };
    if (!cfg.output.empty() && !audio->output.Open(cfg.output, cfg.output_format, static_cast<int>(SampleRateHz()),
                                                   cfg.output_channels, cfg.output_frames, &problem))
        note();
    for (auto [path, f] : {std::pair{&cfg.input, &audio->analog}, {&cfg.digital_in, &audio->digital}})
        if (!OpenInput(*path, *f, SampleRateHz(), &problem))
            note();
}

// Input files play one frame per card sample; one at another rate is said to play so.
bool OpenInput(const std::string &path, InputFile &f, uint32_t rate, std::string *problem) {
    if (path.empty())
        return true;
    if (!f.Open(path, problem))
        return false;
    if (f.Rate() == static_cast<int>(rate))
        return true;
    *problem = "the input " + path + " is at " + std::to_string(f.Rate()) + " Hz; the card plays it at " +
               std::to_string(rate) + " Hz";
    return false;
}

LiveSnapshot LiveNow(const State &s) {
    LiveSnapshot l;
    l.set = s.set;
    l.mtc = s.tp.mtc;
    l.clock = s.tp.clock;
    l.mtcStart = s.tp.mtcStart;
    l.rate = s.SampleRateHz();
    l.varispeed = s.VarispeedHundredths();
    return l;
}

void State::LiveSettings() {
    if (tp.motion == Transport::Stopped || set == liveSent)
        return;
    liveSent = set;
    LiveHost::Update(*live, LiveNow(*this));
}

void State::LiveFollow() {
    if (LiveHost::Gone(*live)) {
        if (audioProblem.empty())
            audioProblem = "the JACK server went away";
        PlatReport("emulated card: %s: the JACK server went away; the card stopped at %d",
                   LiveHost::Name(*live).c_str(), locator);
        TransportStop();
        return;
    }
    if (LiveHost::Moving(*live)) {
        int64_t loc = LiveHost::Locator(*live);
        // A slave's callback started by itself, or jumped back with the code.
        if (tp.motion == Transport::Waiting || loc < locator) {
            tp.motion = Transport::Running;
            locator = static_cast<int32_t>(loc);
            tp.rendered = locator;
        }
        Passed(loc);
    }
    LiveHost::TakeMeters(*live, meters);
    if (tp.motion == Transport::Running && LiveHost::Ended(*live))
        TransportStop(); // the time code it was locked to stopped
}

void State::AudioBlock(int32_t loc, uint32_t frames) {
    if (!audio)
        return;
    for (uint32_t done = 0; done < frames;) {
        uint32_t n = std::min(frames - done, kBlock);
        audio->Render(*this, static_cast<int32_t>(loc + int64_t{done}), n);
        done += n;
    }
}

void State::AudioStop() {
    if (live && LiveHost::Started(*live)) {
        locator = static_cast<int32_t>(std::clamp<int64_t>(LiveHost::Stop(*live), 0, kTimeLineEnd));
        LiveHost::TakeMeters(*live, meters);
        PlatReport("emulated card: %s stopped at %d: %llu xruns, %llu buffer underruns", LiveHost::Name(*live).c_str(),
                   locator, static_cast<unsigned long long>(LiveHost::Xruns(*live)),
                   static_cast<unsigned long long>(LiveHost::Underruns(*live)));
    }
    if (!audio)
        return;
    for (auto &w : audio->record)
        w.Flush(*this);
    std::string problem;
    if (!audio->output.Close(&problem)) {
        if (audioProblem.empty())
            audioProblem = problem;
        PlatReport("emulated card: %s", problem.c_str());
    }
    audio.reset();
}

} // namespace qvemu
