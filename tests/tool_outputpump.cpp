// The card's outputs carried into the user's file: raw frames written into the pump's pipe as
// the card writes them come out in the file asked for, exactly up to the frames wanted; fewer
// frames than wanted are an error, and a WAV file that may not hold its frames is RF64.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

#include <sndfile.h>

#include "outputpump.h"
#include "qvtest.h"
#include "results.h"
#include "soundio.h"

using namespace qvtool;

namespace {

class ToolOutputPump : public QvDirTest {};

// What the card writes: frames of the sample format in the machine's byte order.
std::vector<unsigned char> RawFrames(const std::string &format, int channels, int frames) {
    std::vector<unsigned char> b;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            int32_t v = (i * 37 + c * 1000) % 30000 - 15000; // on the 16-bit scale
            if (format == "pcm16") {
                auto s = static_cast<int16_t>(v);
                b.insert(b.end(), reinterpret_cast<unsigned char *>(&s), reinterpret_cast<unsigned char *>(&s) + 2);
            } else if (format == "pcm24") {
                uint32_t u = static_cast<uint32_t>(v * 256 + 17); // the low byte must survive too
                b.insert(b.end(), {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                   static_cast<unsigned char>(u >> 16)});
            } else {
                float f = static_cast<float>(v) / 32768.0f;
                b.insert(b.end(), reinterpret_cast<unsigned char *>(&f), reinterpret_cast<unsigned char *>(&f) + 4);
            }
        }
    return b;
}

// Full scale 1.0: every sample of the three formats is exact as a double.
std::vector<double> ReadAll(const std::string &path, SF_INFO *info) {
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, info);
    EXPECT_NE(nullptr, f) << path;
    if (!f)
        return {};
    std::vector<double> v(static_cast<size_t>(info->frames * info->channels));
    sf_readf_double(f, v.data(), info->frames);
    sf_close(f);
    return v;
}

TEST_F(ToolOutputPump, FramesComeThroughExactlyUpToTheLimit) {
    const struct {
        const char *format, *name;
        int channels, sent, limit, expected; // expected: frames the run must deliver
        bool shortError;
    } cases[] = {
        {"pcm16", "a.wav", 2, 5000, 5000, 5000, false},
        {"pcm16", "b.wav", 4, 7000, 5000, 5000, false}, // the transport ran past the end
        {"pcm24", "c.flac", 2, 3000, 3000, 3000, false},
        {"float", "d.w64", 4, 2500, 3000, 2500, false}, // stopped early: what came is wanted
        {"pcm16", "e.wav", 2, 1000, 3000, 3000, true},  // the card handed over too little
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = dir + "/" + c.name;
        std::vector<unsigned char> raw = RawFrames(c.format, c.channels, c.sent);
        {
            OutputPump pump(dir, out, 44100, c.channels, c.format);
            auto keys = pump.CardKeys();
            EXPECT_EQ(c.format, keys["output_format"]);
            EXPECT_EQ(std::to_string(c.channels), keys["output_channels"]);
            pump.Limit(c.limit);
            int fd = ::open(keys["output"].c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            // In odd pieces, so that frames arrive split across reads.
            for (size_t at = 0; at < raw.size();) {
                size_t n = std::min<size_t>(raw.size() - at, 4097);
                ASSERT_EQ(static_cast<ssize_t>(n), ::write(fd, raw.data() + at, n));
                at += n;
            }
            ::close(fd);
            if (c.shortError) {
                EXPECT_THROW(pump.Finish(c.expected), Error);
                EXPECT_NE(0, ::access(out.c_str(), F_OK)) << "a short run leaves no file";
                continue;
            }
            EXPECT_EQ(std::min(c.sent, c.limit), pump.Finish(c.expected));
        }
        SF_INFO info{};
        std::vector<double> got = ReadAll(out, &info);
        ASSERT_EQ(std::min(c.sent, c.limit), info.frames);
        ASSERT_EQ(c.channels, info.channels);
        std::vector<double> want;
        for (int i = 0; i < info.frames; ++i)
            for (int ch = 0; ch < c.channels; ++ch) {
                int32_t v = (i * 37 + ch * 1000) % 30000 - 15000;
                want.push_back(std::string(c.format) == "pcm24" ? (v * 256 + 17) / 8388608.0 : v / 32768.0);
            }
        EXPECT_EQ(want, got);
    }
}

// A run that never finishes, or comes up short, leaves neither a file nor its pipe, and a file
// of that name from before stays as it was.
TEST_F(ToolOutputPump, NothingIsLeftOfARunThatNeverFinished) {
    std::string out = dir + "/gone.wav", kept = dir + "/kept.wav", pipe;
    {
        std::ofstream(kept) << "before";
        OutputPump pump(dir, out, 44100, 2, "pcm16"), short_(dir, kept, 44100, 2, "pcm16");
        pipe = pump.CardKeys()["output"];
        pump.Limit(100);
        EXPECT_NE(0, ::access(out.c_str(), F_OK)) << "no file before it is whole";
        short_.Limit(100);
        EXPECT_THROW(short_.Finish(100), Error);
    }
    EXPECT_NE(0, ::access(out.c_str(), F_OK)) << "an unfinished run leaves no file";
    EXPECT_NE(0, ::access(pipe.c_str(), F_OK)) << "the pipe is removed";
    std::ifstream k(kept);
    std::string text((std::istreambuf_iterator<char>(k)), std::istreambuf_iterator<char>());
    EXPECT_EQ("before", text) << "a short run leaves the file of that name alone";
    EXPECT_THROW(OutputPump(dir, dir + "/x.flac", 44100, 2, "float"), Error);
}

TEST_F(ToolOutputPump, WavThatMayPassFourGibibytesIsRf64) {
    const struct {
        int64_t frames;
        int major;
    } cases[] = {{0, SF_FORMAT_WAV}, {1000000, SF_FORMAT_WAV}, {int64_t{1100} * 1000 * 1000, SF_FORMAT_RF64}};
    for (const auto &c : cases) {
        std::string path = dir + "/big" + std::to_string(c.frames) + ".wav";
        {
            SoundSink sink(path, 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.frames);
            int16_t frame[2] = {1, -1};
            sink.Write(frame, 1);
            sink.Close();
        }
        SF_INFO info{};
        ReadAll(path, &info);
        EXPECT_EQ(c.major, info.format & SF_FORMAT_TYPEMASK) << c.frames;
        EXPECT_EQ(1, info.frames);
    }
}

} // namespace
