// The emulated card's audio engine: what a session of takes, playlists and mixer settings
// plays at the four outputs, computed here from the takes, the segments and the documented
// mixer; recording into the armed tracks' record runs; the meters; the sound files.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include <sndfile.h>

#include "cardstate.h"
#include "mixcheck.h"
#include "takecard.h"

namespace {

constexpr int kRate = 44100;

void WriteSound(const std::string &path, int channels, const std::vector<int16_t> &interleaved, int rate = kRate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_writef_short(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(f);
}

// A sound file's frames on the 16-bit scale, channels interleaved.
struct Sound {
    int channels = 0, rate = 0, format = 0;
    std::vector<double> v;
    size_t Frames() const { return channels ? v.size() / channels : 0; }
    double At(size_t frame, int ch) const { return v[frame * channels + ch]; }
};
Sound ReadSound(const std::string &path) {
    Sound s;
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!f)
        return s;
    s.channels = info.channels;
    s.rate = info.samplerate;
    s.format = info.format;
    s.v.resize(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_double(f, s.v.data(), info.frames);
    sf_close(f);
    for (double &x : s.v)
        x *= 32768.0;
    return s;
}

} // namespace

namespace {

class EmuAudio : public TakeCardTest {
  protected:
    void Configure(qvemu::CardConfig &c) override {
        c.output = TempDir() + "/mix.wav";
        c.output_format = "float";
    }
    qvemu::State &S() { return Card().Internal(); }
    std::string OutputPath() { return Card().Config().output; }

    tagSTAMP TakeWith(BYTE tag, const std::vector<int16_t> &samples) {
        tagSTAMP st = Create(tag, static_cast<LONG>(samples.size()));
        int32_t size = static_cast<int32_t>(samples.size());
        EXPECT_EQ(QV_OK, qvTakeWrite(hQV, &st, 0, samples.data(), &size));
        return st;
    }
    LONG TakeSs(const tagSTAMP &st) {
        const TKLIST *tk = static_cast<const TKLIST *>(GlobalLock(Rec()->hTkList));
        WORD id = FindTakeByStamp(tk, &st);
        LONG ss = id != QV_TAKE_NONE ? tk->tk[id].ss : -1;
        GlobalUnlock(Rec()->hTkList);
        return ss;
    }
    // The transport started at `from` and stopped once the locator has passed `to`: on the
    // virtual clock by advancing time, on the real one by waiting for it.
    void Transport(LONG from, LONG to) {
        ASSERT_EQ(QV_OK, qvStartPlayRec(hQV, from));
        int32_t cur = from;
        const DWORD start = GetTickCount();
        while (cur < to) {
            if (PlatClockMode() == PLAT_CLOCK_VIRTUAL)
                PlatClockAdvance(5);
            ASSERT_EQ(QV_OK, qvGetCurrentLocator(hQV, &cur));
            ASSERT_LT(GetTickCount() - start, 10000u) << "the locator stands at " << cur;
        }
        ASSERT_EQ(QV_OK, qvStopPlayRec(hQV));
    }

    // The engine driven as the transport drives it: a start, blocks of the given sizes, a stop.
    void Play(LONG from, const std::vector<uint32_t> &blocks) {
        S().AudioStart(from);
        LONG loc = from;
        for (uint32_t n : blocks) {
            S().AudioBlock(loc, n);
            loc += static_cast<LONG>(n);
        }
        S().AudioStop();
    }
};

// A session with fades of every curve up and down, overlaps, phase inversion, pans at both
// ends and the centre, a muted track, and an input file.
class EmuAudioSession : public EmuAudio {
  protected:
    void Configure(qvemu::CardConfig &c) override {
        EmuAudio::Configure(c);
        input = Noise(2 * 40000, 99, 3000);
        WriteSound(TempDir() + "/in.wav", 2, input);
        c.input = TempDir() + "/in.wav";
    }
    void BuildSession(int mode, int mixIn) {
        this->mode = mode;
        this->mixIn = mixIn;
        for (int k = 0; k < 4; ++k) {
            audio.push_back(Noise(4000, static_cast<uint32_t>(k + 1)));
            st.push_back(TakeWith(static_cast<BYTE>(10 + k), audio.back()));
        }
        lists[0] = {MakeSegment(0, 1200, st[0], 0, 0, 32768, 0, 2), MakeSegment(1200, 1000, st[0], 1200),
                    MakeSegment(2000, 1500, st[1], 0, 32768, 8000, 0, 3)}; // overlap of 200
        lists[1] = {MakeSegment(100, 1600, st[2], 50, 4000, 30000, 1, 4),
                    MakeSegment(1800, 1000, st[3], 0, 30000, 0, 1, 5)};
        lists[2] = {MakeSegment(0, 2000, st[0], 500, 32768, 0, 0, 6)};
        lists[3] = {MakeSegment(300, 1500, st[1], 0, 0, 32768, 0, 7),
                    MakeSegment(1500, 1800, st[2], 0, 20000, 10000, 0, 1)};
        lists[4] = {MakeSegment(0, 3000, st[3], 0, 16000, 16000, 1, 0)};
        lists[5] = {MakeSegment(0, 2500, st[0], 0, 0, 32768, 0, 1),
                    MakeSegment(4000, 1500, st[1], 100, 32768, 0, 1, 7)};
        lists[6] = {MakeSegment(0, 3000, st[2])};
        lists[7] = {MakeSegment(400, 2000, st[2], 0, 32768, 1000, 0, 0),
                    MakeSegment(2400, 3500, st[3], 0, 1000, 30000, 1, 2)};
        for (int16_t t = 0; t < 8; ++t)
            ASSERT_EQ(QV_OK, qvSetPlayList(hQV, t, lists[t].data(), static_cast<int32_t>(lists[t].size()))) << t;
        mix[0].pan = 0;
        mix[1].pan = 128;
        mix[2].vol = 20000;
        mix[3].pan = 32;
        mix[4].pan = 0;
        mix[5].pan = 128;
        mix[7] = {25000, 100};
        for (int16_t t = 0; t < 8; ++t) {
            ASSERT_EQ(QV_OK, qvSetTrkVolume(hQV, t, mix[t].vol));
            ASSERT_EQ(QV_OK, qvSetTrkPan(hQV, t, mix[t].pan - 64));
        }
        ASSERT_EQ(QV_OK, qvTrkMute(hQV, 6, 1));
        mix[6].vol = 0;
        ASSERT_EQ(QV_OK, qvSetMixingMode(hQV, static_cast<int16_t>((mode ? 2 : 0) | (mixIn ? 0 : 1))));
    }
    // The output file holds at least minFrames frames, each the documented mix of the session
    // from location `from` on within one 16-bit step; the output meters read its peaks.
    void ExpectOutput(LONG from, size_t minFrames, bool meters = false) {
        Sound got = ReadSound(OutputPath());
        ASSERT_EQ(4, got.channels);
        ASSERT_GE(got.Frames(), minFrames);
        EXPECT_EQ(kRate, got.rate);
        const LONG n = static_cast<LONG>(got.Frames());
        auto want = ExpectedMix(lists, st, audio, mix, mode != 0, mixIn != 0, input, from, n);
        ExpectPlayed(
            want, 4, [&](size_t i, int c) { return got.At(i, c); }, "start " + std::to_string(from) + " ");
        if (!meters)
            return;
        int32_t pk[4];
        ASSERT_EQ(QV_OK, qvGetOutputMeters(hQV, pk));
        for (int c = 0; c < 4; ++c) {
            double peak = 0;
            for (const auto &f : want)
                peak = std::max(peak, std::abs(f[c]));
            EXPECT_NEAR(peak * 256, pk[c], 256) << "output " << c + 1;
        }
    }
    int mode = 0, mixIn = 0;
    std::vector<int16_t> input;
    std::vector<std::vector<int16_t>> audio;
    std::vector<tagSTAMP> st;
    std::array<std::vector<QVPLAYLIST>, 8> lists;
    std::array<TrackSetting, 8> mix;
};

// The engine on its own, in both mix modes, with and without the inputs.
class EmuAudioMix : public EmuAudioSession, public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(EmuAudioMix, OutputsAreTheDocumentedMixOfTheSession) {
    BuildSession(std::get<0>(GetParam()), std::get<1>(GetParam()));
    for (LONG from : {0, 700}) {
        Play(from, {5000, 1, 999});
        ExpectOutput(from, 6000);
        EXPECT_EQ(6000u, ReadSound(OutputPath()).Frames()) << "each start writes the file anew";
    }
}

// The same session played by the transport.
using EmuAudioPlayed = EmuAudioSession;

TEST_F(EmuAudioPlayed, TheTransportPlaysTheSessionIntoTheOutputFile) {
    BuildSession(1, 1);
    Transport(700, 700 + 6000);
    ExpectOutput(700, 6000, true);
}

INSTANTIATE_TEST_SUITE_P(Modes, EmuAudioMix, ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1)),
                         [](const auto &info) {
                             return "mode" + std::to_string(std::get<0>(info.param)) + "_input" +
                                    std::to_string(std::get<1>(info.param));
                         });

} // namespace

namespace {

constexpr uint16_t kPattern = 0x2222;

// Recording through the exported functions with the transport running.
class EmuAudioRecord : public EmuAudio {
  protected:
    // Records one pass: channel 1 onto track 1, channel 2 onto track 3, over [recFrom, recTo)
    // with the transport from `from` until past `to`, and saves both channels under the stamps.
    void RecordPass(const std::vector<int16_t> &in, LONG recFrom, LONG recTo, LONG from, LONG to,
                    const std::array<tagSTAMP, 2> &stamps, bool pattern = true) {
        WriteSound(TempDir() + "/rec-in.wav", 2, in);
        Card().Config().input = TempDir() + "/rec-in.wav";
        const int16_t tracks[2] = {1, 3};
        ASSERT_EQ(QV_OK, qvSetRecordTracks(hQV, tracks));
        ASSERT_EQ(QV_OK, qvSetRecordRange(hQV, recFrom, recTo));
        for (int k = 0; k < 2; ++k) {
            ss[k] = Rec()->lRecSS[k];
            ASSERT_GT(ss[k], 0);
        }
        // Around and inside the reserved spaces a pattern that the recording must leave
        // outside the record runs.
        for (int k = 0; k < 2 && pattern; ++k)
            PutDiskSamples(ss[k] - 300, std::vector<int16_t>(static_cast<size_t>(recTo - recFrom) + 600, kPattern));
        Transport(from, to);
        ASSERT_GE(Rec()->lRecStoppedLoc, to);
        ASSERT_EQ(QV_OK, qvSaveRecordedTracks(hQV, stamps.data()));
    }
    std::vector<int16_t> ReadTake(const tagSTAMP &st, LONG n) {
        std::vector<int16_t> v(static_cast<size_t>(n));
        int32_t size = n;
        EXPECT_EQ(QV_OK, qvTakeRead(hQV, &st, 0, v.data(), &size));
        v.resize(static_cast<size_t>(size));
        return v;
    }
    // Channel k of the input over the record range, for a transport started at `from`.
    static std::vector<int16_t> Channel(const std::vector<int16_t> &in, int k, LONG from, LONG recFrom, LONG recTo) {
        std::vector<int16_t> v;
        for (LONG l = recFrom; l < recTo; ++l)
            v.push_back(in[2 * static_cast<size_t>(l - from) + k]);
        return v;
    }
    LONG ss[2] = {0, 0};
};

TEST_F(EmuAudioRecord, RecordsTheInputsIntoTheArmedTracksRecordRuns) {
    // Track 1 plays a take across the start of the record range.
    auto played = Noise(6000, 7);
    tagSTAMP a = TakeWith(1, played);
    QVPLAYLIST seg = MakeSegment(0, 6000, a);
    ASSERT_EQ(QV_OK, qvSetPlayList(hQV, 1, &seg, 1));
    const LONG recFrom = 1000, recTo = 3000, from = 400, to = 3600; // pre-roll and play on
    auto in = Noise(2 * 8000, 5, 32767);
    in[2 * (recFrom - from)] = -32768; // full scale at the first recorded sample
    std::array<tagSTAMP, 2> stamps = {MakeStamp(21), MakeStamp(22)};
    RecordPass(in, recFrom, recTo, from, to, stamps);

    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(Channel(in, k, from, recFrom, recTo), ReadTake(stamps[k], recTo - recFrom)) << "channel " << k + 1;
        // The record run's neighbours on the disk, the other channel's space excepted.
        auto before = DiskSamples(ss[k] - 300, 300), after = DiskSamples(ss[k] + (recTo - recFrom), 300);
        LONG other = ss[1 - k];
        for (LONG i = 0; i < 300; ++i) {
            LONG b = ss[k] - 300 + i, f = ss[k] + (recTo - recFrom) + i;
            bool bIn = b >= other && b < other + (recTo - recFrom), fIn = f >= other && f < other + (recTo - recFrom);
            if (!bIn) {
                EXPECT_EQ(kPattern, static_cast<uint16_t>(before[i])) << "channel " << k + 1 << " address " << b;
            }
            if (!fIn) {
                EXPECT_EQ(kPattern, static_cast<uint16_t>(after[i])) << "channel " << k + 1 << " address " << f;
            }
        }
    }
}

TEST_F(EmuAudioRecord, RecordingTwiceOverOneRangeKeepsBothTakes) {
    const LONG recFrom = 500, recTo = 2500;
    auto first = Noise(2 * 3000, 11), second = Noise(2 * 3000, 12);
    std::array<tagSTAMP, 2> one = {MakeStamp(31), MakeStamp(32)}, two = {MakeStamp(33), MakeStamp(34)};
    RecordPass(first, recFrom, recTo, recFrom, recTo + 100, one);
    RecordPass(second, recFrom, recTo, recFrom, recTo + 100, two, false); // the first takes are neighbours
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(Channel(first, k, recFrom, recFrom, recTo), ReadTake(one[k], recTo - recFrom)) << k;
        EXPECT_EQ(Channel(second, k, recFrom, recFrom, recTo), ReadTake(two[k], recTo - recFrom)) << k;
    }
}

// Peak meters: the largest magnitude since the last read, with its sign, on the 24-bit scale.
class EmuAudioMeters : public EmuAudio {
  protected:
    void Configure(qvemu::CardConfig &c) override {
        EmuAudio::Configure(c);
        std::vector<int16_t> in(2 * 2000, 5);
        in[2 * 100] = -32768;
        in[2 * 1500 + 1] = 20000;
        WriteSound(TempDir() + "/meter-in.wav", 2, in);
        c.input = TempDir() + "/meter-in.wav";
    }
};

TEST_F(EmuAudioMeters, ReadThePeaksSinceTheLastRead) {
    std::vector<int16_t> take(1000, 0);
    take[10] = 10000;
    take[20] = -12000;
    tagSTAMP st = TakeWith(1, take);
    QVPLAYLIST seg = MakeSegment(0, 1000, st);
    ASSERT_EQ(QV_OK, qvSetPlayList(hQV, 5, &seg, 1)); // track 6: outputs 3-4 in mode 0
    ASSERT_EQ(QV_OK, qvSetMixingMode(hQV, 0));        // mode 0 with the inputs
    int32_t inPk[2], outPk[4];
    S().AudioStart(0);
    S().AudioBlock(0, 1200);
    ASSERT_EQ(QV_OK, qvGetInputMeters(hQV, inPk));
    ASSERT_EQ(QV_OK, qvGetOutputMeters(hQV, outPk));
    EXPECT_EQ(8388608, inPk[0]);
    EXPECT_EQ(5 * 256, inPk[1]);
    const LONG side = std::lround(12000 * std::cos(std::numbers::pi / 4) * 256);
    EXPECT_EQ((std::vector<LONG>{8388608, 5 * 256, side, side}), std::vector<LONG>(outPk, outPk + 4));
    S().AudioBlock(1200, 800);
    ASSERT_EQ(QV_OK, qvGetInputMeters(hQV, inPk));
    ASSERT_EQ(QV_OK, qvGetOutputMeters(hQV, outPk));
    EXPECT_EQ(5 * 256, inPk[0]) << "the earlier peak was read";
    EXPECT_EQ(20000 * 256, inPk[1]);
    EXPECT_EQ((std::vector<LONG>{5 * 256, 20000 * 256, 0, 0}), std::vector<LONG>(outPk, outPk + 4));
    // The buffer-minimum fault knob while the audio runs.
    EXPECT_GE(Dsp124GetAudioBufMinimum(kPort), kRate / 16);
    Card().Config().low_audio_buffer = true;
    EXPECT_LT(Dsp124GetAudioBufMinimum(kPort), kRate / 16);
    S().AudioStop();
}

// The input selection picks the analog or the digital source; the digital one is silent
// without a digital signal.
class EmuAudioInputs : public EmuAudio {
  protected:
    void Configure(qvemu::CardConfig &c) override {
        EmuAudio::Configure(c);
        WriteSound(TempDir() + "/analog.wav", 1, std::vector<int16_t>(500, 1000)); // mono: both inputs
        WriteSound(TempDir() + "/digital.wav", 2, std::vector<int16_t>(1000, -2000));
        c.input = TempDir() + "/analog.wav";
        c.digital_in = TempDir() + "/digital.wav";
    }
};

TEST_F(EmuAudioInputs, SelectionPicksTheSource) {
    struct Case {
        WORD select;
        unsigned digitalRate;
        LONG peak;
    } cases[] = {
        {0, 44100, 1000 * 256}, {2, 44100, 1000 * 256}, {1, 44100, 2000 * 256}, {3, 48000, 2000 * 256}, {3, 0, 0},
        {0, 0, 1000 * 256}};
    for (const Case &c : cases) {
        ASSERT_EQ(1, Dsp124SetInputAndMClk(kPort, c.select));
        Card().Config().digital_input = c.digitalRate;
        Play(0, {1000});
        LONG pk[2];
        ASSERT_EQ(1, Dsp1GetInpPeaks(kPort, pk));
        EXPECT_EQ(c.peak, pk[0]) << "selection " << c.select << ", digital rate " << c.digitalRate;
        EXPECT_EQ(c.peak, pk[1]) << "selection " << c.select << ", digital rate " << c.digitalRate;
    }
    EXPECT_EQ("", Card().AudioProblem());
    // A file at another rate plays one frame per sample all the same, and the card says so.
    WriteSound(Card().Config().input, 1, std::vector<int16_t>(500, 1000), 48000);
    ASSERT_EQ(1, Dsp124SetInputAndMClk(kPort, 0));
    Play(0, {1000});
    LONG pk[2];
    ASSERT_EQ(1, Dsp1GetInpPeaks(kPort, pk));
    EXPECT_EQ(1000 * 256, pk[0]);
    EXPECT_NE(std::string::npos, Card().AudioProblem().find("is at 48000 Hz; the card plays it at 44100 Hz"))
        << Card().AudioProblem();
}

// Output files: the type from the name, the sample format, saturation of integer formats.
TEST_F(EmuAudio, OutputFormatsRoundAndSaturate) {
    tagSTAMP st = TakeWith(1, {30000, -30000, 1234, -1, 0, 77});
    QVPLAYLIST seg = MakeSegment(0, 6, st);
    for (int16_t t : {0, 1})
        ASSERT_EQ(QV_OK, qvSetPlayList(hQV, t, &seg, 1));
    ASSERT_EQ(1, Dsp14SetTrackPan(kPort, 1, 0));
    ASSERT_EQ(1, Dsp14SetTrackPan(kPort, 2, 0)); // both tracks fully into output 1
    struct Case {
        const char *name, *format;
        int major;
        std::vector<double> out1; // output 1 on the 16-bit scale
    } cases[] = {
        {"a.wav", "pcm16", SF_FORMAT_WAV, {32767, -32768, 2468, -2, 0, 154}},
        {"b.aiff", "pcm24", SF_FORMAT_AIFF, {8388607 / 256.0, -32768, 2468, -2, 0, 154}},
        {"c.wav", "float", SF_FORMAT_WAV, {60000, -60000, 2468, -2, 0, 154}},
        {"d.flac", "pcm16", SF_FORMAT_FLAC, {32767, -32768, 2468, -2, 0, 154}},
    };
    for (const Case &c : cases) {
        Card().Config().output = TempDir() + "/" + c.name;
        Card().Config().output_format = c.format;
        Play(0, {6});
        EXPECT_EQ("", Card().AudioProblem());
        Sound got = ReadSound(Card().Config().output);
        EXPECT_EQ(c.major, got.format & SF_FORMAT_TYPEMASK) << c.name;
        ASSERT_EQ(6u, got.Frames()) << c.name;
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_DOUBLE_EQ(c.out1[i], got.At(i, 0)) << c.name << " frame " << i;
            EXPECT_EQ(0, got.At(i, 1)) << c.name << " frame " << i;
        }
    }
    // Outputs 1 and 2 alone, cut at a number of frames; a WAV file whose frames may pass its
    // 32-bit sizes is RF64 from the start.
    const struct {
        const char *name;
        uint64_t limit;
        size_t frames;
        int major;
    } limits[] = {
        {"e.wav", 4, 4, SF_FORMAT_WAV},
        {"f.wav", uint64_t{1} << 31, 6, SF_FORMAT_RF64},
        {"g.w64", 0, 6, SF_FORMAT_W64},
    };
    for (const auto &c : limits) {
        Card().Config().output = TempDir() + "/" + c.name;
        Card().Config().output_format = "pcm16";
        Card().Config().output_channels = 2;
        Card().Config().output_frames = c.limit;
        Play(0, {6});
        EXPECT_EQ("", Card().AudioProblem()) << c.name;
        Sound got = ReadSound(Card().Config().output);
        EXPECT_EQ(c.major, got.format & SF_FORMAT_TYPEMASK) << c.name;
        EXPECT_EQ(2, got.channels) << c.name;
        ASSERT_EQ(c.frames, got.Frames()) << c.name;
        for (size_t i = 0; i < c.frames; ++i)
            EXPECT_DOUBLE_EQ(cases[0].out1[i], got.At(i, 0)) << c.name << " frame " << i;
    }
    Card().Config().output_channels = 4;
    Card().Config().output_frames = 0;

    // A file that cannot be written leaves the card playing into nowhere, with the reason kept.
    Card().Config().output = TempDir() + "/missing/dir/x.wav";
    Play(0, {6});
    EXPECT_NE(std::string::npos, Card().AudioProblem().find("missing/dir/x.wav")) << Card().AudioProblem();
}

// The tracks read the disk ahead in windows; a window that reaches past the drive's end plays
// silence there, not what an earlier window of another take left in the buffer.
TEST_F(EmuAudio, AReadPastTheDrivesEndIsSilenceAfterAnotherTakesWindow) {
    std::vector<int16_t> a = Noise(40000, 3), b = Noise(4000, 4); // a is longer than a window
    tagSTAMP sa = TakeWith(1, a), sb = TakeWith(2, b);
    const LONG ssB = TakeSs(sb);
    ASSERT_EQ(0, ssB % 256) << "takes start on a sector";
    const uint32_t saved = S().cfg.sectors;
    const LONG onDrive = 3 * 256; // the drive ends three sectors into take b
    S().cfg.sectors = static_cast<uint32_t>(ssB / 256 + 3);
    std::array<std::vector<QVPLAYLIST>, 8> lists;
    lists[0] = {MakeSegment(0, 40000, sa), MakeSegment(40000, 4000, sb)};
    ASSERT_EQ(QV_OK, qvSetPlayList(hQV, 0, lists[0].data(), 2));
    ASSERT_EQ(QV_OK, qvSetMixingMode(hQV, 3)); // one mix, no inputs
    Card().Config().output_format = "pcm16";
    Play(0, {8192, 8192, 8192, 8192, 8192, 3040});
    S().cfg.sectors = saved;
    std::vector<int16_t> heard = b;
    std::fill(heard.begin() + onDrive, heard.end(), int16_t{0});
    std::array<TrackSetting, 8> mix{};
    auto want = ExpectedMix(lists, {sa, sb}, {a, heard}, mix, true, false, {}, 0, 44000);
    Sound got = ReadSound(OutputPath());
    ASSERT_EQ(44000u, got.Frames());
    ExpectPlayed(want, 2, [&](size_t i, int c) { return got.At(i, c); });
}

// A failing sector plays as silence, wherever it lies in a window, and only that sector: the
// first one of the take, one inside a later window and the last one of a window.
TEST_F(EmuAudio, AFailingSectorPlaysAsSilence) {
    std::vector<int16_t> a = Noise(80000, 5);
    tagSTAMP sa = TakeWith(1, a);
    const LONG first = TakeSs(sa) / 256;
    const std::vector<LONG> failing = {0, 130, 255};
    for (LONG k : failing)
        S().cfg.failing_sectors.push_back({static_cast<uint32_t>(first + k), static_cast<uint32_t>(first + k)});
    std::array<std::vector<QVPLAYLIST>, 8> lists;
    lists[0] = {MakeSegment(0, 80000, sa)};
    ASSERT_EQ(QV_OK, qvSetPlayList(hQV, 0, lists[0].data(), 1));
    ASSERT_EQ(QV_OK, qvSetMixingMode(hQV, 3));
    Card().Config().output_format = "pcm16";
    Play(0, std::vector<uint32_t>(10, 8000));
    S().cfg.failing_sectors.clear();
    std::vector<int16_t> heard = a;
    for (LONG k : failing)
        std::fill_n(heard.begin() + k * 256, 256, int16_t{0});
    std::array<TrackSetting, 8> mix{};
    auto want = ExpectedMix(lists, {sa}, {heard}, mix, true, false, {}, 0, 80000);
    Sound got = ReadSound(OutputPath());
    ASSERT_EQ(80000u, got.Frames());
    ExpectPlayed(want, 2, [&](size_t i, int c) { return got.At(i, c); });
}

TEST(EmuAudioConfig, OutputAndInputKeys) {
    struct Case {
        const char *lines;
        bool ok;
        const char *error; // part of the message
    } cases[] = {
        {"output = mix.wav\noutput_format = pcm16\ndigital_in = dig.wav\n", true, ""},
        {"output = mix.caf\noutput_format = float\n", true, ""},
        {"output_format = pcm32\n", false, ":4: bad value for output_format"},
        {"output = mix.xyz\n", false, ":4: bad value for output"},
        {"output = mix\n", false, ":4: bad value for output"},
        {"output = mix.flac\noutput_format = float\n", false, ":2: [card0] output"},
        {"output = mix.raw\noutput_channels = 2\noutput_frames = 44100\n", true, ""},
        {"output_channels = 3\n", false, ":4: bad value for output_channels"},
        {"output_frames = -1\n", false, ":4: bad value for output_frames"},
    };
    for (const Case &c : cases) {
        std::string text = std::string("[system]\n[card0]\ndisk = d.img\n") + c.lines;
        qvemu::Configuration cfg;
        std::string error;
        bool ok = qvemu::ParseConfig(text, "cards.ini", "/base", &cfg, &error);
        EXPECT_EQ(c.ok, ok) << c.lines << error;
        if (ok) {
            EXPECT_EQ("/base/mix", cfg.cards[0].output.substr(0, 9)) << c.lines;
        } else {
            EXPECT_NE(std::string::npos, error.find(c.error)) << c.lines << " gave " << error;
        }
    }
    qvemu::Configuration cfg;
    std::string error;
    ASSERT_TRUE(qvemu::ParseConfig("[card0]\ndisk = d.img\ndigital_in = dig.wav\n", "x", "/b", &cfg, &error));
    EXPECT_EQ("/b/dig.wav", cfg.cards[0].digital_in);
    EXPECT_EQ("pcm24", cfg.cards[0].output_format);
}

} // namespace
