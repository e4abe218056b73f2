// Sound files into takes and out again: channel choice, mix down, rounding, dither and rate
// conversion, checked against libsndfile and libsamplerate used directly.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include <samplerate.h>
#include <sndfile.h>

#include "durable.h"
#include "qvtest.h"
#include "results.h"
#include "soundio.h"
#include "toolcard.h"

using namespace qvtool;

namespace {

class ToolSound : public QvDirTest {
  protected:
    std::string WriteFile(const std::string &name, int format, int rate, int channels, const std::vector<double> &v) {
        return WriteSoundFile(dir + "/" + name, format, rate, channels, v);
    }
    static std::vector<int16_t> ReadAll(TakeSource &src) {
        // The buffer has room for 10 samples beyond the promised length, so a source that delivers
        // too many is caught by the size checks in the tests. Reading at most 1000 at a time also
        // makes a long take cross many calls.
        std::vector<int16_t> out(static_cast<size_t>(src.Length()) + 10);
        size_t n = 0, got;
        while ((got = src.Read(out.data() + n, std::min<size_t>(1000, out.size() - n))) > 0)
            n += got;
        out.resize(n);
        return out;
    }
};

} // namespace

TEST_F(ToolSound, SixteenBitSamplesComeThroughExactly) {
    std::vector<double> v;
    // The cast wraps the sum into 16 bits: i = 100 gives 97700 - 32768 + 1 = 64933, which becomes
    // -603. Dividing by 32768 is exact in a double, so the same sample can be recovered for the
    // comparison. The two extremes are then set by hand.
    for (int i = 0; i < 20000; ++i)
        v.push_back(static_cast<int16_t>(i * 977 - 32768 + (i % 3)) / 32768.0);
    v[5] = -1.0;
    v[6] = 32767 / 32768.0;
    TakeSource src(WriteFile("a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, v), 1, 44100, true);
    EXPECT_FALSE(src.Converted());
    EXPECT_TRUE(src.Info().Exact16());
    std::vector<int16_t> got = ReadAll(src);
    ASSERT_EQ(v.size(), got.size());
    for (size_t i = 0; i < v.size(); ++i)
        ASSERT_EQ(std::lround(v[i] * 32768), got[i]) << i; // dither never touches exact samples
}

// Samples of 16 bits or fewer are read as they are: every channel of 8-bit, companded and
// 16-bit files gives what libsndfile's own 16-bit read gives, across block boundaries.
TEST_F(ToolSound, NarrowSamplesComeThroughAsLibsndfileReadsThem) {
    const int formats[] = {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, SF_FORMAT_WAV | SF_FORMAT_ULAW,
                           SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    std::vector<double> v;
    // Interleaved stereo, 9000 frames. The values step through the 16-bit range in large jumps, so
    // neighbouring samples differ and a swapped channel or a slip by one frame is noticed.
    for (int i = 0; i < 2 * 9000; ++i)
        v.push_back(((i * 7919) % 65536 - 32768) / 32768.0);
    for (int format : formats) {
        // The format number in the name keeps the WAV files apart. The AIFF test works as a bit
        // mask here because WAV's container code shares no bit with it.
        std::string path =
            WriteFile("n" + std::to_string(format) + (format & SF_FORMAT_AIFF ? ".aiff" : ".wav"), format, 44100, 2, v);
        SF_INFO info{};
        SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(nullptr, f);
        // libsndfile counts frames, and a stereo frame is two samples. Channel 2 of frame 3 is
        // thus at index 2 * 3 + 1 = 7 in the comparison below.
        std::vector<int16_t> direct(static_cast<size_t>(info.frames * 2));
        sf_readf_short(f, direct.data(), info.frames);
        sf_close(f);
        for (int ch = 1; ch <= 2; ++ch) {
            TakeSource src(path, ch, 44100, true);
            ASSERT_TRUE(src.Info().Exact16());
            std::vector<int16_t> got = ReadAll(src);
            ASSERT_EQ(9000u, got.size()) << format;
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(direct[2 * i + static_cast<size_t>(ch - 1)], got[i])
                    << "format " << std::hex << format << " channel " << ch << " sample " << std::dec << i;
        }
    }
}

TEST_F(ToolSound, WiderAndFloatSamplesAreRoundedToTheNearest) {
    // 24-bit values a quarter, a half and three quarters of a 16-bit step apart, and float beyond full scale.
    const int32_t s24[] = {256 * 100 + 64,   256 * 100 + 128,  256 * 100 + 192,
                           -256 * 100 - 128, -256 * 100 - 127, 0x7FFFFF};
    const int16_t want24[] = {100, 101, 101, -101, -100, 32767};
    std::vector<double> v;
    for (int32_t s : s24)
        v.push_back(s / 8388608.0);
    TakeSource a(WriteFile("a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 1, v), 1, 44100, false);
    EXPECT_FALSE(a.Info().Exact16());
    std::vector<int16_t> got = ReadAll(a);
    ASSERT_EQ(6u, got.size());
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(want24[i], got[i]) << i;

    // Beyond full scale, 1.5 and -1.5 stop at the ends of the range instead of wrapping. The last
    // value is exactly half a step and rounds up to 1.
    TakeSource f(WriteFile("f.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1, {0.5, -0.25, 1.5, -1.5, 1.0 / 65536}), 1,
                 44100, false);
    EXPECT_EQ((std::vector<int16_t>{16384, -8192, 32767, -32768, 1}), ReadAll(f));
}

TEST_F(ToolSound, DitherStaysWithinOneStepAndRepeats) {
    // A level between two steps, so rounding alone would give 1000 for the whole file.
    std::vector<double> v(4000, 1000.3 / 32768);
    std::string path = WriteFile("a.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1, v);
    // Two sources on the same file must add the same dither, so a take read twice comes out
    // identical and the noise may not depend on the clock or on another source being open.
    TakeSource a(path, 1, 44100, true), b(path, 1, 44100, true);
    std::vector<int16_t> x = ReadAll(a), y = ReadAll(b);
    EXPECT_EQ(x, y);
    double sum = 0;
    std::set<int16_t> seen;
    for (int16_t s : x) {
        // The neighbours of 1000.3 are 1000 and 1001; the bounds allow one step more on either
        // side.
        ASSERT_GE(s, 999);
        ASSERT_LE(s, 1002);
        seen.insert(s);
        sum += s;
    }
    EXPECT_GE(seen.size(), 2u) << "no dither was added";
    // Plain rounding would have a mean of 1000, which is 0.3 off and well outside this tolerance.
    EXPECT_NEAR(1000.3, sum / static_cast<double>(x.size()), 0.05) << "dither keeps the mean";
}

TEST_F(ToolSound, ChannelsArePickedOrMixedDown) {
    std::vector<double> v;
    for (int i = 0; i < 100; ++i) {
        v.push_back(i / 32768.0);
        v.push_back(-2 * i / 32768.0);
        v.push_back(301 / 32768.0);
    }
    std::string path = WriteFile("a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 3, v);
    for (int ch = 0; ch <= 3; ++ch) {
        TakeSource src(path, ch, 44100, false);
        std::vector<int16_t> got = ReadAll(src);
        ASSERT_EQ(100u, got.size());
        for (int i = 0; i < 100; ++i) {
            // Channel 0 asks for the mix, the average of all three rounded to the nearest: at i =
            // 2 it is (2 - 4 + 301) / 3 = 99.67, so 100. A sum divided by three cannot land on a
            // half, so the direction of ties plays no part.
            long want = ch == 1 ? i : ch == 2 ? -2 * i : ch == 3 ? 301 : std::lround((i - 2 * i + 301) / 3.0);
            ASSERT_EQ(want, got[i]) << "channel " << ch << " sample " << i;
        }
    }
    // Channels count from 1, so the fourth of a three-channel file is refused on opening.
    EXPECT_THROW(TakeSource(path, 4, 44100, false), Error);
}

TEST_F(ToolSound, OtherRatesConvertAsTheBestConverterDoes) {
    std::vector<float> in;
    for (int i = 0; i < 48000; ++i)
        in.push_back(static_cast<float>(std::lround(12000 * std::sin(i * 0.031) + 8000 * std::sin(i * 0.0071))) /
                     32768.0f);
    std::vector<double> v(in.begin(), in.end());
    TakeSource src(WriteFile("a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 1, v), 1, 44100, false);
    EXPECT_TRUE(src.Converted());
    EXPECT_EQ(44100, src.Length());
    std::vector<int16_t> got = ReadAll(src);
    ASSERT_EQ(44100u, got.size());

    // One second at 48000 becomes 44100 frames; the extra 100 keep the output buffer from being
    // what limits the converter.
    std::vector<float> out(44200);
    SRC_DATA d{};
    d.data_in = in.data();
    d.input_frames = static_cast<long>(in.size());
    d.data_out = out.data();
    d.output_frames = static_cast<long>(out.size());
    d.src_ratio = 44100.0 / 48000.0;
    ASSERT_EQ(0, src_simple(&d, SRC_SINC_BEST_QUALITY, 1));
    ASSERT_GE(d.output_frames_gen, 44000);
    int worst = 0;
    // The direct call may produce slightly fewer or more frames than the take's fixed 44100, so
    // only the part both have is compared. The check above makes sure that this is nearly all of
    // it.
    for (long i = 0; i < std::min<long>(d.output_frames_gen, 44100); ++i)
        worst = std::max(worst, std::abs(got[static_cast<size_t>(i)] -
                                         static_cast<int>(std::lround(out[static_cast<size_t>(i)] * 32768))));
    // The same converter in blocks gives the same samples up to float rounding: within one step.
    EXPECT_LE(worst, 1);
}

TEST_F(ToolSound, WritesSixteenBitFilesOfTheFormatTheNameSays) {
    std::vector<int16_t> frames = {1, -2, 3, 32767, -32768};
    for (const char *ext : {"wav", "aiff", "flac", "caf"}) {
        std::string path = dir + "/out." + ext;
        {
            SoundSink sink(path, 32000, 1);
            sink.Write(frames.data(), frames.size());
            sink.Close();
        }
        SF_INFO sfi{};
        SNDFILE *f = sf_open(path.c_str(), SFM_READ, &sfi);
        ASSERT_NE(nullptr, f) << path;
        EXPECT_EQ(32000, sfi.samplerate) << ext;
        EXPECT_EQ(SF_FORMAT_PCM_16, sfi.format & SF_FORMAT_SUBMASK) << ext;
        // Room for 10 where 5 were written, so padding added by a container would show in the
        // count that is read.
        std::vector<int16_t> back(10);
        EXPECT_EQ(5, sf_read_short(f, back.data(), 10)) << ext;
        back.resize(5);
        EXPECT_EQ(frames, back) << ext;
        sf_close(f);
    }
    // An extension that names no known format and a folder that does not exist both fail in the
    // constructor, before any audio is handed over.
    EXPECT_THROW(SoundSink(dir + "/out.xyz", 44100, 1), Error);
    EXPECT_THROW(SoundSink(dir + "/nodir/out.wav", 44100, 1), Error);
}

// A file finished and then committed on another thread (as exports overlap the sync with the next
// take) has its name and every sample, across the writeback started as it grows; one finished
// and never committed leaves nothing.
TEST_F(ToolSound, AFileHasItsNameOnlyOnceCommitted) {
    // About 3 MB of audio, written in blocks of 65536 samples; the last block holds the remaining
    // 58208.
    std::vector<int16_t> frames(1500000);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = static_cast<int16_t>(i * 7919);
    const std::string path = dir + "/big.wav", dropped = dir + "/dropped.wav";
    {
        auto sink = std::make_unique<SoundSink>(path, 44100, 1);
        for (size_t at = 0; at < frames.size(); at += 65536)
            sink->Write(frames.data() + at, std::min<size_t>(65536, frames.size() - at));
        sink->Finish();
        EXPECT_FALSE(std::filesystem::exists(path)) << "finished is not yet named";
        // The join makes the commit complete before the file is opened below, while still running
        // it on a thread other than the one that wrote.
        std::thread([&] { sink->Commit(); }).join();
    }
    SF_INFO sfi{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &sfi);
    ASSERT_NE(nullptr, f);
    // One sample longer than what was written, so a file with too much in it fails the comparison
    // as well.
    std::vector<int16_t> back(frames.size() + 1);
    back.resize(static_cast<size_t>(sf_readf_short(f, back.data(), static_cast<sf_count_t>(back.size()))));
    sf_close(f);
    EXPECT_TRUE(frames == back);
    {
        SoundSink sink(dropped, 44100, 1);
        sink.Write(frames.data(), 1000);
        sink.Finish();
    }
    // Comparing the whole folder, and not just looking for dropped.wav, also catches a temporary
    // file left under any other name, from either sink.
    EXPECT_EQ(std::vector<std::string>{"big.wav"}, [&] {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        return names;
    }());
}

namespace {

std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file replaced in one step: the new text whole, or the old file as it was and nothing beside.
TEST_F(QvDirTest, AReplacedFileIsTheNewTextOrTheOldOneWhole) {
    namespace fs = std::filesystem;
    const std::string path = dir + "/session.json", tmp = dir + "/.session.json.tmp";
    // The first call has no old file to replace and must create it; the second replaces it.
    ReplaceFile(path, "first\n", tmp);
    ReplaceFile(path, "second\n", tmp);
    EXPECT_EQ("second\n", Slurp(path));
    EXPECT_FALSE(fs::exists(tmp));

    // A folder at the temporary path makes opening it for writing fail, so the old file has to
    // survive an error that comes before the replacing step.
    fs::create_directory(tmp); // the new text cannot be written
    EXPECT_THROW(ReplaceFile(path, "third\n", tmp), Error);
    EXPECT_EQ("second\n", Slurp(path));
    fs::remove(tmp);

    const std::string busy = dir + "/busy";
    // Here the temporary can be written and it is the final step that fails, as a file cannot take
    // the place of a folder. The error must then leave the folder's contents alone and remove the
    // temporary.
    fs::create_directories(busy + "/inside"); // a folder in the way cannot be replaced
    EXPECT_THROW(ReplaceFile(busy, "fourth\n", tmp), Error);
    EXPECT_TRUE(fs::is_directory(busy + "/inside"));
    EXPECT_FALSE(fs::exists(tmp)) << "the written text is not left beside it";
}

} // namespace
