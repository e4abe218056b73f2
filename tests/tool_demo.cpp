// The README's main command: `qvtool demo` on a fresh folder, on the real clock as people run it
// and on the virtual one, and what each of its steps left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>
#include <samplerate.h>

#include "mixcheck.h"
#include "session.h"
#include "toolcard.h"

using nlohmann::json;

namespace {

// Runs the demo command once per clock, then checks the folder it made from the outside. Source
// files are read back as plain samples, converted the way an import should convert them, and
// compared with the exported takes. Those exports, with the stamps listed by the card, then feed a
// second mix built from the session file, which the played mix.wav must match. The mix check
// therefore relies on the export checks before it. The recorded takes are compared last, with the
// stereo file they came from.
class ToolDemo : public ToolCardTest, public ::testing::WithParamInterface<bool> {
  protected:
    // The demo makes and formats a card of its own, so the fixture's card can stay unformatted.
    ToolDemo() { formatted = false; }
    std::string Demo() const { return dir + "/demo"; }
    ToolRun Card(const std::string &args) { return RunIn(dir, "--card " + Demo() + "/card " + args); }

    // A file's channel as doubles (1.0 full scale), with its rate.
    static std::vector<double> Channel(const std::string &path, int ch, int *rate, bool mix = false) {
        // libsndfile wants the format field zero when a file is opened for reading.
        SF_INFO sfi{};
        SNDFILE *f = sf_open(path.c_str(), SFM_READ, &sfi);
        EXPECT_NE(nullptr, f) << path;
        // EXPECT only records the failure, so the null handle must be caught here before it is
        // read from.
        if (!f)
            return {};
        std::vector<double> v(static_cast<size_t>(sfi.frames * sfi.channels)), out;
        sf_readf_double(f, v.data(), sfi.frames);
        sf_close(f);
        for (sf_count_t i = 0; i < sfi.frames; ++i) {
            double x = 0;
            for (int c = 0; c < sfi.channels; ++c)
                if (mix || c == ch)
                    x += v[static_cast<size_t>(i * sfi.channels + c)];
            // With mix set, ch is ignored and the channels are averaged: 0.5 and 0.25 give 0.375.
            out.push_back(mix ? x / sfi.channels : x);
        }
        *rate = sfi.samplerate;
        return out;
    }
    // The samples a take should hold: the channel converted to 44100 Hz by the best converter
    // when its rate differs, rounded to 16 bits.
    static std::vector<int16_t> Expected(const std::vector<double> &in, int rate) {
        // The output gets 100 frames to spare over the computed length: 48000 frames at 48000 Hz
        // get room for 44100 + 100.
        std::vector<float> f(in.begin(), in.end()), out(f.size() * 44100 / static_cast<size_t>(rate) + 100);
        if (rate != 44100) {
            SRC_DATA d{};
            d.data_in = f.data();
            d.input_frames = static_cast<long>(f.size());
            d.data_out = out.data();
            d.output_frames = static_cast<long>(out.size());
            // libsamplerate takes output rate over input rate, so 48000 Hz gives 0.91875.
            d.src_ratio = 44100.0 / rate;
            EXPECT_EQ(0, src_simple(&d, SRC_SINC_BEST_QUALITY, 1));
            // Cuts the spare room off, or its zeros would count as expected samples.
            out.resize(static_cast<size_t>(d.output_frames_gen));
            f = out;
        }
        std::vector<int16_t> s;
        for (float x : f)
            s.push_back(static_cast<int16_t>(std::clamp<long>(std::lround(x * 32768.0f), -32768, 32767)));
        return s;
    }
    // A take may be up to two samples shorter than expected, and only the stretch both have is
    // compared. ASSERT needs a void function and leaves only this one, so the caller goes on to
    // its next check.
    static void ExpectNear(const std::vector<int16_t> &want, const std::vector<int16_t> &got, int tolerance,
                           const std::string &what) {
        ASSERT_GE(got.size() + 2, want.size()) << what;
        int worst = 0;
        size_t at = 0;
        // The strict comparison keeps the first place where the worst difference occurs, and one
        // message reports it instead of one for each sample.
        for (size_t i = 0; i < std::min(want.size(), got.size()); ++i)
            if (std::abs(want[i] - got[i]) > worst) {
                worst = std::abs(want[i] - got[i]);
                at = i;
            }
        EXPECT_LE(worst, tolerance) << what << ": sample " << at << " expected " << want[at] << ", got " << got[at];
    }
};

} // namespace

TEST_P(ToolDemo, EveryStepLeavesItsResult) {
    ToolRun r = RunIn(dir, "demo " + Demo() + (GetParam() ? " --render" : ""));
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    for (const char *step :
         {"$ qvtool init", "format", "import", "takes", "play", "record", "export --all", "check", "info", "Done. In "})
        EXPECT_NE(std::string::npos, r.out.find(step)) << step;

    // The disk formats: labelled, consistent, usable.
    EXPECT_EQ(0, std::strcmp(Slurp(Demo() + "/card/sounddisk.img").substr(0, 29).c_str(), QV_SDISK_LABEL));
    ToolRun check = Card("check --json");
    ASSERT_EQ(0, check.rc) << check.out;
    // Five imports (drums, lead, bass, keys, pad) and two recorded takes, voice and voice-2.
    EXPECT_EQ(7, json::parse(check.out)["takes"]);

    // Imported takes are the files' samples, after conversion where the rate differs.
    const std::string src = Demo() + "/sources/", exp = Demo() + "/exports/";
    int rate = 0;
    // Drums and lead must come through sample for sample, with no tolerance.
    EXPECT_EQ(ReadSound(src + "drums.wav"), ReadSound(exp + "drums.wav"));
    EXPECT_EQ(ReadSound(src + "lead.wav"), ReadSound(exp + "lead.wav"));
    std::vector<double> bass = Channel(src + "bass.flac", 0, &rate);
    EXPECT_EQ(48000, rate);
    // One 16-bit step of difference is allowed after the rate conversion.
    ExpectNear(Expected(bass, rate), ReadSound(exp + "bass.wav"), 1, "bass");
    std::vector<double> keys = Channel(src + "keys.aiff", 0, &rate);
    ExpectNear(Expected(keys, rate), ReadSound(exp + "keys.wav"), 1, "keys");
    // The pad is expected as the average of its channels, and must then match exactly.
    std::vector<double> pad = Channel(src + "pad.wav", 0, &rate, true);
    ExpectNear(Expected(pad, rate), ReadSound(exp + "pad.wav"), 0, "pad");

    // The played file is the mix the session describes.
    json takes = json::parse(Card("takes --json").out);
    std::vector<tagSTAMP> stamps;
    std::vector<std::vector<int16_t>> audio;
    for (const json &t : takes) {
        tagSTAMP st{};
        std::string hex = t["stamp"];
        // The stamp's hex digits are in memory order: digits 2i and 2i+1 make byte i.
        for (int i = 0; i < 8; ++i)
            reinterpret_cast<uint8_t *>(&st)[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
        stamps.push_back(st);
        audio.push_back(ReadSound(exp + t["name"].get<std::string>() + ".wav"));
    }
    // Gives TrackPlaylist the stamp and length of a take by its name. An unknown name throws,
    // which fails the test instead of comparing against a mix with a take left out.
    auto resolve = [&](const std::string &name, tagSTAMP *st, int64_t *len) {
        for (size_t i = 0; i < takes.size(); ++i)
            if (takes[i]["name"] == name) {
                *st = stamps[i];
                *len = takes[i]["length"];
                return;
            }
        throw std::invalid_argument("no take " + name);
    };
    qvtool::Session s = qvtool::ParseSession(Slurp(Demo() + "/session.json"), "session.json");
    std::array<std::vector<QVPLAYLIST>, 8> lists;
    std::array<TrackSetting, 8> mix;
    for (const qvtool::SessionTrack &t : s.tracks) {
        // Session tracks count from 1, the arrays from 0. A muted track is expected as volume 0,
        // and a pan of 0 becomes 64.
        lists[static_cast<size_t>(t.number - 1)] = qvtool::TrackPlaylist(t, resolve, "session.json");
        mix[static_cast<size_t>(t.number - 1)] = {static_cast<WORD>(t.mute ? 0 : t.volume),
                                                  static_cast<WORD>(t.pan + 64)};
    }
    std::vector<int16_t> none;
    int channels = 0;
    std::vector<int16_t> played = ReadSound(Demo() + "/mix.wav", &rate, &channels);
    ASSERT_EQ(2, channels);
    // Six seconds of stereo: 6 * 44100 * 2 = 529200 interleaved samples.
    ASSERT_EQ(6u * 44100 * 2, played.size());
    // 24-bit file read back as 16-bit: within one step of the mix.
    auto want = ExpectedMix(lists, stamps, audio, mix, s.mixingMode == 1, false, none, 0, 6 * 44100);
    // Frame i has its left sample at 2i and its right at 2i + 1.
    ExpectPlayed(want, 2, [&](size_t i, int c) { return played[2 * i + static_cast<size_t>(c)]; });

    // The recorded takes are their input file.
    std::vector<int16_t> voice = ReadSound(src + "voice.wav"), v1 = ReadSound(exp + "voice.wav"),
                         v2 = ReadSound(exp + "voice-2.wav");
    ASSERT_EQ(2u * 44100, v1.size());
    ASSERT_EQ(2u * 44100, v2.size());
    // The stereo input is split over two mono takes: left in voice, right in voice-2. ASSERT stops
    // at the first wrong sample.
    for (size_t i = 0; i < v1.size(); ++i) {
        ASSERT_EQ(voice[2 * i], v1[i]) << i;
        ASSERT_EQ(voice[2 * i + 1], v2[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Clocks, ToolDemo, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "Virtual" : "Real"; });
