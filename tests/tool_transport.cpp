// qvtool play and record on an emulated card: the played file is the mix the session describes
// (computed here by the independent mix check), a recorded take is its input file.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "mixcheck.h"
#include "toolcard.h"

using nlohmann::json;

namespace {

// Phase comes last, defaulting to 0, because only the second track's segments set it; MakeSegment
// wants it before the curve. Lengths and offsets are in samples, volumes run from 0 to 32768.
QVPLAYLIST Seg(int32_t sloc, int32_t len, const tagSTAMP &st, int32_t offs, int32_t bv, int32_t ev, unsigned curve,
               unsigned phase = 0) {
    return MakeSegment(sloc, len, st, offs, bv, ev, phase, curve);
}

class ToolTransport : public ToolCardTest {
  protected:
    // Imports the samples as a take named name; returns its stamp.
    tagSTAMP Import(const std::string &name, const std::vector<int16_t> &samples) {
        std::string f = WriteSound(name + ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, Doubles(samples));
        ToolRun r = Run("import " + f);
        EXPECT_EQ(0, r.rc) << r.err;
        ToolRun t = Run("takes --json");
        tagSTAMP st{};
        for (const json &e : json::parse(t.out))
            if (e["name"] == name) {
                std::string hex = e["stamp"];
                // Sixteen hexadecimal digits fill the stamp's eight bytes in memory order, two
                // digits a byte: a text starting 0A1B puts 0x0A in byte 0 and 0x1B in byte 1,
                // whatever the fields' own byte order.
                for (int i = 0; i < 8; ++i)
                    reinterpret_cast<uint8_t *>(&st)[i] =
                        static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
            }
        return st;
    }
    // Frames of a float sound file on the 16-bit scale.
    static std::vector<std::array<double, 4>> ReadOutputs(const std::string &path, int *channels) {
        SF_INFO sfi{};
        SNDFILE *f = sf_open(path.c_str(), SFM_READ, &sfi);
        // A fatal assertion cannot be used in a function that returns a value, so a failed open is
        // recorded here and the empty result is returned below, with channels left untouched.
        EXPECT_NE(nullptr, f) << path;
        std::vector<std::array<double, 4>> out;
        if (!f)
            return out;
        *channels = sfi.channels;
        std::vector<double> v(static_cast<size_t>(sfi.frames * sfi.channels));
        sf_readf_double(f, v.data(), sfi.frames);
        sf_close(f);
        // The samples lie interleaved, so channel c of frame i is at i * channels + c. Outputs the
        // file lacks stay 0 and channels past the fourth are dropped; a file value of 0.5 becomes
        // 16384.
        for (sf_count_t i = 0; i < sfi.frames; ++i) {
            std::array<double, 4> a{};
            for (int c = 0; c < sfi.channels && c < 4; ++c)
                a[static_cast<size_t>(c)] = v[static_cast<size_t>(i * sfi.channels + c)] * 32768.0;
            out.push_back(a);
        }
        return out;
    }
    static void ExpectMix(const std::vector<std::array<double, 4>> &got, const std::vector<std::array<double, 4>> &want,
                          int channels) {
        ASSERT_EQ(want.size(), got.size());
        ExpectPlayed(want, channels, [&](size_t i, int c) { return got[i][static_cast<size_t>(c)]; });
    }
};

} // namespace

TEST_F(ToolTransport, ThePlayedFileIsTheMixTheSessionDescribes) {
    std::vector<std::vector<int16_t>> audio = {Noise(20000, 1, 12000), Noise(15000, 2, 9000), Noise(9000, 3, 20000)};
    std::vector<tagSTAMP> st = {Import("drums", audio[0]), Import("bass", audio[1]), Import("keys", audio[2])};
    // Track 3 is muted but still counts for the length: its whole drums take ends at 20000, after
    // the keys on track 1, which end at 10000 + 9000 - 1000 = 18000.
    Put("s.json", R"({
      "sample_rate": 44100, "mixing_mode": 0,
      "tracks": [
        {"track": 1, "pan": -64, "segments": [
            {"take": "drums", "start": 0, "length": 12000, "fade_in": 3000, "fade_out": 4000, "curve": "cosine"},
            {"take": "keys", "start": 10000, "offset": 1000, "begin_volume": 0.5, "end_volume": 0.25, "curve": 5}]},
        {"track": 2, "volume": "-6dB", "pan": 64, "segments": [
            {"take": "bass", "start": 2000, "fade_out": 5000, "curve": "fastest", "phase": true}]},
        {"track": 3, "mute": true, "segments": [{"take": "drums", "start": 0}]},
        {"track": 6, "segments": [{"take": "keys", "start": 500, "length": 4000, "fade_in": 4000, "curve": "slow"}]}
      ]})");
    ToolRun r = Run("play " + dir + "/s.json --out " + dir + "/out.wav --all-outputs --format float --render --quiet");
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("20000 frames of outputs 1-4")) << r.out;

    std::array<std::vector<QVPLAYLIST>, 8> lists;
    // Fades split a segment: the 12000 samples of drums become a rise over 3000, a level part of
    // 12000 - 3000 - 4000 = 5000 and a fall from 8000. The keys give no length, so they run to the
    // take's end, 9000 - 1000 = 8000 samples; volumes 0.5 and 0.25 are 16384 and 8192.
    lists[0] = {Seg(0, 3000, st[0], 0, 0, 32768, 1), Seg(3000, 5000, st[0], 3000, 32768, 32768, 1),
                Seg(8000, 4000, st[0], 8000, 32768, 0, 1), Seg(10000, 8000, st[2], 1000, 16384, 8192, 5)};
    // The bass keeps its level for 15000 - 5000 = 10000 samples, then its fade continues at take
    // offset 10000.
    lists[1] = {Seg(2000, 10000, st[1], 0, 32768, 32768, 6, 1), Seg(12000, 5000, st[1], 10000, 32768, 0, 6, 1)};
    lists[5] = {Seg(500, 4000, st[2], 0, 0, 32768, 3)};
    std::array<TrackSetting, 8> mix;
    // The session counts pan from -64 to 64, the mix from 0 to 128, so 64 is added.
    mix[0].pan = 0;
    mix[1].pan = 128;
    // -6 dB is a factor of 10^(-6/20) = 0.50119, and 32768 times that rounds to 16423.
    mix[1].vol = 16423;
    mix[2].vol = 0; // muted
    int channels = 0;
    std::vector<std::array<double, 4>> got = ReadOutputs(dir + "/out.wav", &channels);
    EXPECT_EQ(4, channels);
    ExpectMix(got, ExpectedMix(lists, st, audio, mix, false, false, {}, 0, 20000), 4);

    // A part of it, outputs 1 and 2 only, from a time code to seconds.
    ToolRun part = Run("play " + dir + "/s.json --out " + dir +
                       "/part.wav --from 00:00:00:05 --to 0.3s --format float "
                       "--render");
    ASSERT_EQ(0, part.rc) << part.err;
    got = ReadOutputs(dir + "/part.wav", &channels);
    EXPECT_EQ(2, channels);
    // Five frames at 25 a second are 5 * 1764 = 8820 samples and 0.3 s is 13230, so 4410 frames
    // are compared with the mix from 8820 on.
    ExpectMix(got, ExpectedMix(lists, st, audio, mix, false, false, {}, 8820, 13230 - 8820), 2);
}

TEST_F(ToolTransport, SessionErrorsNameTrackSegmentAndField) {
    Import("drums", Noise(1000, 1, 1000));
    // Messages number tracks and segments from 1, and a first track without a number is reported
    // as track 1. The third case is one sample too long: offset 900 and length 101 reach 1001 in a
    // take of 1000.
    const struct {
        const char *json;
        const char *message;
    } cases[] = {
        {R"({"tracks": [{"track": 2, "segments": [{"take": "drums", "start": 0, "length": 0}]}]})",
         "s.json: track 2, segment 1, field \"length\": must be above 0"},
        {R"({"tracks": [{"track": 4, "segments": [{"take": "drums", "start": 0}, {"take": "snare", "start": 9}]}]})",
         "s.json: track 4, segment 2, field \"take\": no take named 'snare'"},
        {R"({"tracks": [{"segments": [{"take": "drums", "start": 0, "offset": 900, "length": 101}]}]})",
         "s.json: track 1, segment 1, field \"length\": runs past the end of take 'drums'"},
        {R"({"tracks": [{"pan": "left"}]})", "s.json: track 1, field \"pan\""},
        {R"({"tracks": [})", "s.json: not valid JSON"},
    };
    for (const auto &c : cases) {
        Put("s.json", c.json);
        ToolRun r = Run("play " + dir + "/s.json --out " + dir + "/o.wav --render");
        EXPECT_NE(0, r.rc) << c.json;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << c.json << "\n  stderr: " << r.err;
    }
    ToolRun missing = Run("play " + dir + "/none.json");
    EXPECT_NE(std::string::npos, missing.err.find("none.json: no such file")) << missing.err;
    // The last case left broken JSON in s.json, so a valid session is written first; otherwise the
    // range error would not be reached.
    Put("s.json", R"({"tracks": [{"segments": [{"take": "drums", "start": 0}]}]})");
    ToolRun backwards = Run("play " + dir + "/s.json --from 900 --to 800 --render");
    EXPECT_NE(std::string::npos, backwards.err.find("nothing to play")) << backwards.err;
}

TEST_F(ToolTransport, ARecordedTakeIsItsInputFile) {
    std::vector<int16_t> in = Noise(2 * 30000, 7, 15000);
    std::string f = WriteSound("voice.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, Doubles(in));
    Import("bed", Noise(40000, 8, 3000));
    Put("s.json", R"({"tracks": [{"track": 1, "segments": [{"take": "bed", "start": 0}]}]})");
    ToolRun r = Run("record --in " + f + " --track 3 --track2 4 --from 0.5s --to 1s --session " + dir +
                    "/s.json --render --quiet");
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("recorded take 'voice' (stamp ")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("recorded take 'voice-2' (stamp ")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("on track 4: 22050 samples")) << r.out;
    ASSERT_EQ(0, Run("export voice " + dir + "/v1.wav").rc);
    ASSERT_EQ(0, Run("export voice-2 " + dir + "/v2.wav").rc);
    std::vector<int16_t> v1 = ReadSound(dir + "/v1.wav"), v2 = ReadSound(dir + "/v2.wav");
    ASSERT_EQ(22050u, v1.size());
    ASSERT_EQ(22050u, v2.size());
    // The input's first frame falls on the start of the recording, at 0.5 s, not on time 0. Its
    // left channel goes to the first track and its right channel to the second, and neither take
    // may hold anything of the bed on track 1.
    for (size_t i = 0; i < v1.size(); ++i) {
        ASSERT_EQ(in[2 * i], v1[i]) << i;
        ASSERT_EQ(in[2 * i + 1], v2[i]) << i;
    }
    ToolRun again = Run("record --in " + f + " --track 3 --from 1s --to 0.5s --render");
    EXPECT_NE(std::string::npos, again.err.find("nothing to record")) << again.err;
    ToolRun same = Run("record --in " + f + " --track 3 --track2 3 --from 0 --to 1s --render");
    EXPECT_NE(std::string::npos, same.err.find("name the same track")) << same.err;
}
