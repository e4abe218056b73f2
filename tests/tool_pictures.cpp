// Peak data and pictures: the columns a take's overview is made of, the cache that keeps them,
// and the PNGs `qvtool show` draws, read back pixel by pixel against what their audio and
// layout say must be there.
#include <gtest/gtest.h>

#include <cairo.h>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "peaks.h"
#include "picture.h"
#include "toolcard.h"

using namespace qvtool;

namespace {

// A PNG's pixels, read back with Cairo.
struct Png {
    // A picture that fails to load is reported as a non-fatal failure and leaves w and h at 0 and
    // px empty. At does no range check, so a test must assert the size before it looks at pixels.
    explicit Png(const std::string &path) {
        cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            ADD_FAILURE() << path << ": " << cairo_status_to_string(cairo_surface_status(s));
            cairo_surface_destroy(s);
            return;
        }
        w = cairo_image_surface_get_width(s);
        h = cairo_image_surface_get_height(s);
        // Cairo may pad its rows, so reading steps by stride bytes, while px is packed and steps
        // by w.
        int stride = cairo_image_surface_get_stride(s);
        const unsigned char *d = cairo_image_surface_get_data(s);
        px.resize(static_cast<size_t>(w * h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Cairo stores a pixel as one 32-bit number in the machine's byte order. Copying
                // it whole and shifting gives red from bits 16 to 23, green from 8 to 15 and blue
                // from 0 to 7 on either byte order; the top byte is dropped.
                uint32_t v;
                std::memcpy(&v, d + y * stride + x * 4, 4);
                px[static_cast<size_t>(y * w + x)] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                                      static_cast<uint8_t>(v)};
            }
        cairo_surface_destroy(s);
    }
    Rgb At(int x, int y) const { return px[static_cast<size_t>(y * w + x)]; }
    // Searches rows y0 up to but not including y1, so a box's y and y + h can be passed as they
    // are. An empty range gives false.
    bool ColumnHas(int x, int y0, int y1, Rgb c) const {
        for (int y = y0; y < y1; ++y)
            if (At(x, y) == c)
                return true;
        return false;
    }
    int w = 0, h = 0;
    std::vector<Rgb> px;
};

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Spells a colour as decimal numbers for failure messages; uint8_t members sent straight to a
// stream would come out as characters.
std::string Str(Rgb c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

} // namespace

TEST(Peaks, ColumnsHoldMinimumMaximumAndRmsWhateverThePiecesAre) {
    // 10 columns of 100 samples; column c is a square wave of amplitude 1000 * c.
    std::vector<int16_t> s(1000);
    // Sample 250 is in column 2 at an even index, so it is 2000, and sample 251 is -2000. A square
    // wave's RMS equals its amplitude, which is why one number serves for maximum, minimum and RMS
    // below.
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>((i % 2 ? -1 : 1) * 1000 * static_cast<int>(i / 100));
    // Pieces of 100 end exactly on column edges, while 7 and 333 straddle them. With 333 the last
    // piece is a single sample, since three pieces make 999; the std::min below cuts it to that.
    for (size_t piece : {1000u, 1u, 7u, 100u, 333u}) {
        PeakBuilder b(1000, 10);
        for (size_t at = 0; at < s.size(); at += piece)
            b.Add(s.data() + at, std::min(piece, s.size() - at));
        Peaks p = b.Finish();
        ASSERT_EQ(10u, p.cols.size()) << "pieces of " << piece;
        for (int c = 0; c < 10; ++c) {
            EXPECT_EQ(1000 * c, p.cols[c].max) << "column " << c << ", pieces of " << piece;
            EXPECT_EQ(-1000 * c, p.cols[c].min) << "column " << c << ", pieces of " << piece;
            EXPECT_EQ(1000 * c, p.cols[c].rms) << "column " << c << ", pieces of " << piece;
        }
    }
    // Fewer samples than columns: one column a sample; a take read short keeps empty columns.
    PeakBuilder few(3, 10);
    int16_t three[] = {5, -6, 7};
    few.Add(three, 3);
    Peaks f = few.Finish();
    ASSERT_EQ(3u, f.cols.size());
    EXPECT_EQ(-6, f.cols[1].min);
    // The builder is told 100 samples and gets 3. The number of columns follows from the promised
    // length, so it stays 4.
    PeakBuilder shortRead(100, 4);
    shortRead.Add(three, 3);
    EXPECT_EQ(4u, shortRead.Finish().cols.size());
}

TEST(Peaks, AcrossAWidthCombinesTheColumnsEachPixelCovers) {
    Peaks p;
    p.length = 800;
    // Eight columns over 800 samples make 100 samples a column. Minimum, maximum and RMS grow at
    // different rates, so a value taken from the wrong field or column shows up as a wrong number.
    for (int c = 0; c < 8; ++c)
        p.cols.push_back({static_cast<int16_t>(-c * 10), static_cast<int16_t>(c * 100), static_cast<uint16_t>(c * 50)});
    // Each of the two pixels spans 400 samples: columns 0 to 3, with extremes -30 and 300, then
    // columns 4 to 7, with -70 and 700.
    std::vector<PeakColumn> two = PeaksAcross(p, 0, 800, 2);
    ASSERT_EQ(2u, two.size());
    EXPECT_EQ(300, two[0].max);
    EXPECT_EQ(-30, two[0].min);
    EXPECT_EQ(700, two[1].max);
    EXPECT_EQ(-70, two[1].min);
    // A part of the take: samples 200 to 400 are columns 2 and 3.
    std::vector<PeakColumn> part = PeaksAcross(p, 200, 400, 2);
    EXPECT_EQ(200, part[0].max);
    EXPECT_EQ(300, part[1].max);
    // Wider than the data: each pixel shows the column it falls in.
    std::vector<PeakColumn> wide = PeaksAcross(p, 0, 800, 16);
    EXPECT_EQ(0, wide[1].max);
    EXPECT_EQ(100, wide[2].max);
    EXPECT_EQ(700, wide[15].max);
    // Outside the take: nothing.
    std::vector<PeakColumn> none = PeaksAcross(p, 900, 1000, 4);
    for (const PeakColumn &c : none)
        EXPECT_EQ(0, c.max);
}

class PeakCacheFile : public QvDirTest {};

TEST_F(PeakCacheFile, KeepsEntriesByStampAndLengthAndSurvivesBadFiles) {
    std::string path = dir + "/peaks.cache";
    // The two stamps differ in their last field only, so the entries stay apart only if the key
    // takes that field in.
    tagSTAMP a{1, 2, 3, 4, 5, 6, 7, 8}, b{1, 2, 3, 4, 5, 6, 7, 9};
    {
        // The block ends this cache's life before the next one opens the same path, so what is
        // found later must have come from the file and not from memory.
        PeakCache c(path);
        EXPECT_EQ(0u, c.Size());
        PeakBuilder pb(500, 5);
        std::vector<int16_t> s(500, 1234);
        pb.Add(s.data(), s.size());
        c.Put(a, pb.Finish());
        Peaks other;
        other.length = 2;
        other.cols = {{-1, 1, 1}, {-2, 2, 2}};
        c.Put(b, other);
        ASSERT_TRUE(c.Save());
    }
    // The temporary name carries the process id. After a successful save no file of that name may
    // remain beside the cache.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp-" + std::to_string(::getpid())));
    {
        PeakCache c(path);
        ASSERT_EQ(2u, c.Size());
        const Peaks *p = c.Find(a, 500);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(1234, p->cols[4].max);
        EXPECT_EQ(nullptr, c.Find(a, 501)) << "a take of another length is another take";
        // The map gives the length for each key that is to stay. Stamp b is not in it, so this
        // save leaves b's entry out.
        std::map<uint64_t, int64_t> keep = {{PeakCache::Key(a), 500}};
        ASSERT_TRUE(c.Save(&keep));
    }
    EXPECT_EQ(nullptr, PeakCache(path).Find(b, 2)) << "entries of takes no longer on the disk are dropped";
    // Files this tool did not write: read as empty, never beyond what they hold.
    std::string good = ReadAll(path);
    // An empty file, plain text, a good file cut three bytes short, and a good first eight bytes
    // followed by bytes of all ones, so that a number read from those has every bit set. The good
    // text is read before the loop because each pass overwrites the file.
    const std::string bad[] = {"", "garbage", good.substr(0, good.size() - 3),
                               good.substr(0, 8) + std::string(20, '\xff')};
    for (const std::string &text : bad) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        PeakCache c(path);
        EXPECT_EQ(nullptr, c.Find(a, 500)) << text.size() << " bytes";
    }
}

namespace {

class ToolPictures : public ToolCardTest {
  protected:
    // Silence, a sine of amplitude amp (period 100 samples) from `from` to `to`, silence to n.
    std::string Burst(const std::string &name, int n, int from, int to, double amp) {
        std::vector<double> v(static_cast<size_t>(n), 0.0);
        // The phase starts at `from`, so the crest falls 25 samples later and then every 100. Any
        // stretch of 100 samples inside the burst therefore holds the full amplitude, which the
        // height checks on whole columns rely on.
        for (int i = from; i < to; ++i)
            v[static_cast<size_t>(i)] = amp * std::sin(2 * M_PI * (i - from) / 100.0);
        return WriteSound(name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, v);
    }
};

} // namespace

TEST_F(ToolPictures, ATakesOverviewIsDrawnWhereItsAudioIsAndEmptyWhereSilent) {
    std::string file = Burst("burst.wav", 44100, 11025, 33075, 0.5);
    std::vector<int16_t> samples = ReadSound(file);
    // The expected height comes from the samples as they were read back, so rounding on the way to
    // 16 bits does not disturb the comparison.
    int peak = *std::max_element(samples.begin(), samples.end());
    ASSERT_EQ(0, Run("import " + file).rc);
    SetCardKey("trace", "card0.trace");
    // Sector reads on the wire: a run that reads no take (the open reads the take table) against
    // the first picture and the second one.
    auto sectorReads = [&] {
        std::ifstream in(card + "/card0.trace");
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find(" v27 n2 ") != std::string::npos;
        std::filesystem::remove(card + "/card0.trace");
        return n;
    };
    ASSERT_EQ(0, Run("takes").rc);
    int opening = sectorReads();
    ToolRun r = Run("show burst --png " + dir + "/burst.png --size 400x120");
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("drew take 'burst'")) << r.out;
    EXPECT_GT(sectorReads(), opening) << "the take was not read";

    Png png(dir + "/burst.png");
    ASSERT_EQ(400, png.w);
    ASSERT_EQ(120, png.h);
    Box box = TakeWaveBox(400, 120);
    double mid = box.y + box.h / 2.0;
    // The row that holds the top of the wave. In a box 100 high starting at row 10, the middle is
    // 60, and a peak of 16384 is half of full scale, so it reaches 25 rows up, to row 35.
    int top = static_cast<int>(std::floor(mid - peak / 32768.0 * box.h / 2.0));
    for (int x = 0; x < box.w; ++x) {
        int64_t a = 44100LL * x / box.w, b = 44100LL * (x + 1) / box.w;
        // A column that overlaps the burst only in part must still show something, hence the
        // overlap test here. The height is checked further down only for columns wholly inside,
        // since a partial one may miss the crest.
        bool sound = b > 11025 && a < 33075;
        bool drawn = png.ColumnHas(box.x + x, box.y, box.y + box.h, kWave) ||
                     png.ColumnHas(box.x + x, box.y, box.y + box.h, kWaveRms);
        EXPECT_EQ(sound, drawn) << "column " << x << " covers samples " << a << " to " << b;
        if (sound && a >= 11025 && b <= 33075) {
            EXPECT_EQ(kWave, png.At(box.x + x, top)) << "column " << x << ": " << Str(png.At(box.x + x, top));
            EXPECT_EQ(kLane, png.At(box.x + x, top - 1)) << "column " << x << " reaches above its maximum";
            EXPECT_EQ(kWaveRms, png.At(box.x + x, static_cast<int>(mid))) << "column " << x << ": no RMS inside";
        }
    }

    // The second picture comes from the cache: no sector of the take goes over the wire.
    ASSERT_TRUE(std::filesystem::exists(card + "/peaks.cache"));
    ASSERT_EQ(0, Run("show burst --png " + dir + "/again.png --size 400x120").rc);
    // The count equals that of the run that only listed takes, so drawing added no sector reads to
    // those of opening the card.
    EXPECT_EQ(opening, sectorReads()) << "the take was read again";
    EXPECT_EQ(png.px, Png(dir + "/again.png").px);
}

TEST_F(ToolPictures, ASessionShowsSegmentsAtTheirPlaceMutedTracksGreyAndTheRecordRange) {
    ASSERT_EQ(0, Run("import " + Burst("loud.wav", 44100, 0, 44100, 0.8)).rc);
    // The first segment gives no length and so runs for the whole one-second take, from 1 s to 2
    // s. The second is cut to half a second, from 2 s to 2.5 s.
    std::ofstream(dir + "/song.json") << R"({"sample_rate": 44100, "end": "4s", "record_from": "3s", "record_to": "4s",
        "tracks": [
          {"track": 1, "segments": [{"take": "loud", "start": "1s", "fade_in": "0.25s"}]},
          {"track": 3, "mute": true, "segments": [{"take": "loud", "start": "2s", "length": "0.5s"}]}]})";
    ToolRun r = Run("show " + dir + "/song.json --png " + dir + "/song.png");
    ASSERT_EQ(0, r.rc) << r.err;
    Png png(dir + "/song.png");
    ASSERT_EQ(kSessionWidth, png.w);
    SessionLayout l = LayoutSession(png.w, png.h, 0, 4 * 44100);

    // The record range's lines cross every lane.
    auto recordLine = [&](int x) {
        return x == static_cast<int>(std::lround(l.X(3 * 44100))) || x == static_cast<int>(std::lround(l.X(4 * 44100)));
    };
    // Each segment covers exactly its columns, on the row between the fade strip and the wave.
    struct Case {
        int lane;
        int64_t start, end;
        Rgb colour;
    } cases[] = {{0, 44100, 88200, kSegment}, {2, 88200, 110250, kMutedSegment}};
    for (const Case &c : cases) {
        int y = l.lanes[c.lane].y + 3;
        int x0 = static_cast<int>(std::lround(l.X(c.start))), x1 = static_cast<int>(std::lround(l.X(c.end)));
        for (int x = l.lanes[c.lane].x; x < l.lanes[c.lane].x + l.lanes[c.lane].w; ++x) {
            if (recordLine(x))
                continue;
            // The end column belongs to the lane again, so a segment one pixel too long fails as
            // surely as one too short.
            bool inside = x >= x0 && x < x1;
            EXPECT_EQ(inside ? c.colour : kLane, png.At(x, y))
                << "lane " << c.lane + 1 << " column " << x << " (segment " << x0 << " to " << x1
                << "): " << Str(png.At(x, y));
        }
    }
    // Track 1's waveform is in colour, the muted track's in grey only.
    Box t1 = l.lanes[0], t3 = l.lanes[2];
    int mid1 = static_cast<int>(std::lround(l.X(66150)));
    EXPECT_TRUE(png.ColumnHas(mid1, t1.y, t1.y + t1.h, kWave));
    EXPECT_TRUE(png.ColumnHas(mid1, t1.y, t1.y + t1.h, kWaveRms));
    int mid3 = static_cast<int>(std::lround(l.X(99225)));
    EXPECT_TRUE(png.ColumnHas(mid3, t3.y, t3.y + t3.h, kMutedWave));
    for (int x = t3.x; x < t3.x + t3.w; ++x)
        for (int y = t3.y; y < t3.y + t3.h && !recordLine(x); ++y) {
            Rgb c = png.At(x, y);
            if (!(c == kLane)) {
                ASSERT_TRUE(c.r == c.g && c.g == c.b) << "muted lane pixel " << x << "," << y << " is " << Str(c);
            }
        }
    // The fade-in is marked over its first quarter second.
    EXPECT_EQ(kFade, png.At(static_cast<int>(std::lround(l.X(50000))), t1.y));
    EXPECT_EQ(kSegment, png.At(static_cast<int>(std::lround(l.X(60000))), t1.y));
    // The record range is marked on the ruler from 3 s to 4 s, and only there.
    int ry = l.ruler.h - 2;
    // One pixel inward from either end, to look at the range's marking and not at its boundary
    // line.
    EXPECT_EQ(kRecord, png.At(static_cast<int>(std::lround(l.X(3 * 44100))) + 1, ry));
    EXPECT_EQ(kRecord, png.At(static_cast<int>(std::lround(l.X(4 * 44100))) - 1, ry));
    EXPECT_FALSE(png.At(static_cast<int>(std::lround(l.X(2 * 44100))) + 5, ry) == kRecord);
}

TEST_F(ToolPictures, ShowRefusesWhatItCannotDraw) {
    // The take itself is good, so in the cases that name it the refusal can only come from the
    // other arguments.
    ASSERT_EQ(0, Run("import " + Burst("b.wav", 1000, 0, 10, 0.5)).rc);
    struct Case {
        std::string args, message;
    } cases[] = {
        {"show nosuch --png x.png", "nosuch"},
        {"show b --png x.png --size 10x10", "--size"},
        {"show b --png x.png --size 800", "--size"},
        {"show b --png /nonexistent/dir/x.png", "cannot write"},
    };
    for (const Case &c : cases) {
        ToolRun r = Run(c.args);
        EXPECT_EQ(1, r.rc) << c.args;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << c.args << ": " << r.err;
    }
    // A missing required option ends with status 2, unlike the requests above, which are complete
    // but cannot be carried out and end with 1.
    EXPECT_EQ(2, Run("show b").rc) << "--png is required";
}
