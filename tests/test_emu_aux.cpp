// The emulated card's envelope read-back and merge, driven through the library's command
// functions: audio written into the disk image comes back as peaks with the gain, curve and
// phase of the codes sent, and a merge bounces the tracks' run lists onto the disk.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "emucard.h"
#include "imagesamples.h"

namespace {

// Works out in the test what the emulated card should compute from audio on its disk image, then
// compares that with what the library's commands bring back. Samples go into the image first and
// the command follows; for merges that have work to do, the clock is moved on before the result is
// compared. The fixtures build on one another: firmware and envelope reads, then either a steady
// level for fades or three source tracks with run lists for merges.
constexpr int16_t kBase = static_cast<int16_t>(0x300);
constexpr uint32_t kBusyOffline = 0x08;

std::vector<int16_t> Sine(size_t n, double amp, double period) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] =
            static_cast<int16_t>(std::lround(amp * std::sin(2 * 3.141592653589793 * static_cast<double>(i) / period)));
    return v;
}

class EmuAuxTest : public EmuCardTest {
  protected:
    void SetUp() override {
        EmuCardTest::SetUp();
        LoadFirmware();
    }
    // Reads n blocks of per samples from sample ss on, the gain going from beg to end over the
    // whole range. ASSERT cannot be used in a function that returns a value, so a failed read
    // still returns n entries.
    std::vector<tagENV> Envelopes(WORD n, LONG per, LONG ss, WORD beg, WORD end, BYTE inv, BYTE curve) {
        std::vector<tagENV> env(n);
        EXPECT_EQ(1, Dsp1GetEnvelopes(kBase, n, per, ss, beg, end, inv, curve, env.data())) << "envelope read";
        return env;
    }
};

// Where the audio lies: across a sector boundary, away from the label and take table.
constexpr uint32_t kAudio = 10 * 256 + 100;

// Equal begin and end volumes keep the gain constant. The audio covers samples 2660 to 3859, so
// sector boundaries fall inside the blocks and not just between them.
TEST_F(EmuAuxTest, EnvelopesAreBlockPeaksAfterAFlatGain) {
    const std::vector<int16_t> audio = Sine(1200, 20000.7, 97);
    PutImageSamples(Card(), kAudio, audio);
    struct Case {
        const char *name;
        WORD vol;
        BYTE inv;
        double gain; // what the codes carry: the volume cut to a multiple of 4, inverted or not
    } cases[] = {
        {"unity", 32768, 0, 1.0},
        {"half", 16384, 0, 0.5},
        {"inverted at full", 32768, 1, -32764.0 / 32768},
        {"silent", 0, 0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<tagENV> env = Envelopes(4, 300, kAudio, c.vol, c.vol, c.inv, 0);
        for (size_t b = 0; b < 4; ++b) {
            int lo = 32767, hi = -32768;
            for (size_t j = 0; j < 300; ++j) {
                // Scaling rounds down, not towards zero: -3 at half gain is -1.5 and becomes -2,
                // where a plain cast would give -1.
                int v = static_cast<int>(std::floor(audio[b * 300 + j] * c.gain));
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            EXPECT_EQ(hi, env[b].nPos) << "block " << b << ": largest sample";
            EXPECT_EQ(lo, env[b].nNeg) << "block " << b << ": smallest sample";
        }
    }
}

// A steady level of 16384 over 4 blocks of 256: a fade-in reaches sample k of the range at
// the curve's value for k / 1024, lowest at each block's first sample and highest at its last.
class EmuAuxFadeTest : public EmuAuxTest {
  protected:
    // The range is 1024 samples, so each of a curve's 16 points covers 64 of them, and a linear
    // fade of level 16384 moves by exactly 16 per sample.
    static constexpr LONG kPer = 256;
    static constexpr WORD kNof = 4;
    void SetUp() override {
        EmuAuxTest::SetUp();
        PutImageSamples(Card(), kAudio, std::vector<int16_t>(kPer * kNof, 16384));
    }
    // The level at offset k along a curve given by its 16 points, from gain beg to end.
    static int Expected(const LONG *points, double beg, double end, LONG k) {
        // Position in units of curve points: k = 96 gives d = 1.5, so i = 1 and the level lies
        // halfway between points 0 and 1. k must stay below 1024, or a 17th point would be read.
        double d = 16.0 * k / (kPer * kNof);
        int i = static_cast<int>(d);
        // Points count by magnitude, because a table may hold them negated. The curve starts from
        // 0, so point 0 is reached at k = 64, not at k = 0.
        double next = std::abs(points[i]), prev = i > 0 ? std::abs(points[i - 1]) : 0.0;
        // The curve tells how far the gain has moved from beg to end, with 8388608 as the whole
        // way. A quarter of the way is 0.25 going from 0 to 1 and 0.75 going from 1 to 0.
        double gain = k == 0 ? beg : beg + (prev + (next - prev) * (d - i)) / 8388608.0 * (end - beg);
        return static_cast<int>(std::floor(16384 * gain));
    }
    // Looks only at the first and last sample of each block, which is enough as long as the curve
    // never turns back inside a block. Taking the larger and the smaller of the two serves rising
    // and falling fades alike.
    void ExpectFade(const std::vector<tagENV> &env, const LONG *points, double beg, double end) {
        ASSERT_EQ(env.size(), kNof);
        for (LONG b = 0; b < kNof; ++b) {
            int first = Expected(points, beg, end, b * kPer), last = Expected(points, beg, end, b * kPer + kPer - 1);
            EXPECT_EQ(std::max(first, last), env[b].nPos) << "block " << b;
            EXPECT_EQ(std::min(first, last), env[b].nNeg) << "block " << b;
        }
    }
};

TEST_F(EmuAuxFadeTest, ALinearFadeInRisesInProportion) {
    std::vector<tagENV> env = Envelopes(kNof, kPer, kAudio, 0, 32768, 0, 0);
    for (LONG b = 0; b < kNof; ++b) {
        EXPECT_EQ(16 * (b * kPer + kPer - 1), env[b].nPos) << "block " << b << ": 16384 * k / 1024 at its last sample";
        EXPECT_EQ(16 * b * kPer, env[b].nNeg) << "block " << b << ": at its first sample";
    }
}

TEST_F(EmuAuxFadeTest, CurvedFadesFollowTheHostsCurvesWithoutAnUpload) {
    // Nothing uploaded: the card's own curves must be the host's.
    for (BYTE curve = 1; curve < 8; ++curve) {
        SCOPED_TRACE("curve " + std::to_string(curve));
        ExpectFade(Envelopes(kNof, kPer, kAudio, 0, 32768, 0, curve), glFadeTables[curve], 0.0, 1.0);
        // A fade-down of curves 2 to 7 runs on the mirrored curve.
        BYTE down = curve >= 2 ? static_cast<BYTE>(curve ^ 1) : curve;
        // Flipping the lowest bit pairs curve 2 with 3, 4 with 5 and 6 with 7; curve 1 uses its
        // own table both ways.
        ExpectFade(Envelopes(kNof, kPer, kAudio, 32768, 0, 0, curve), glFadeTables[down], 1.0, 0.0);
    }
}

TEST_F(EmuAuxFadeTest, AnUploadedCurveReplacesTheBuiltInOne) {
    LONG step[16];
    // Full scale is written negated because +8388608 does not fit a signed 24-bit word, while
    // -8388608 does.
    std::fill(step, step + 16, -8388608); // the whole way by the first point
    ASSERT_EQ(1, Dsp14SetFadeCurvTable(kBase, 0, step));
    std::vector<tagENV> env = Envelopes(kNof, kPer, kAudio, 0, 32768, 0, 0);
    // With each point at full scale the gain climbs from 0 to 1 over the first 64 samples and
    // stays there: block 0 spans 0 to 16384 and the later blocks are flat.
    ExpectFade(env, step, 0.0, 1.0);
    EXPECT_EQ(16384, env[0].nPos) << "full level within the first sixteenth";
    ExpectFade(Envelopes(kNof, kPer, kAudio, 0, 32768, 0, 1), glFadeTables[1], 0.0, 1.0);
}

TEST_F(EmuAuxTest, EnvelopeCountsAndTheEdgesOfTheDrive) {
    PutImageSamples(Card(), kAudio, {1000, -2000, 3000, -4000, 5000, -6000});
    std::vector<tagENV> env = Envelopes(3, 2, kAudio, 32768, 32768, 0, 0);
    ASSERT_EQ(3u, env.size());
    EXPECT_EQ((std::vector<int>{1000, -2000, 3000, -4000, 5000, -6000}),
              (std::vector<int>{env[0].nPos, env[0].nNeg, env[1].nPos, env[1].nNeg, env[2].nPos, env[2].nNeg}));
    EXPECT_NE(Trace().back().find("000003"), std::string::npos) << Trace().back();

    // The 7s are marks that a count of 0 must leave alone. The status read afterwards would fail
    // if a reply were left over.
    tagENV untouched = {7, 7};
    EXPECT_EQ(1, Dsp1GetEnvelopes(kBase, 0, 100, kAudio, 32768, 32768, 0, 0, &untouched));
    EXPECT_EQ(7, untouched.nPos) << "no envelope asked for, none received";
    EXPECT_EQ(0, DspXXGetStatus(kBase) & 0x3F) << "still in step";

    // A block that runs off the end of the drive holds silence there.
    const LONG last = static_cast<LONG>(kSectors * 256 - 2);
    // Only these two samples fit on the drive. Block 0 then holds 9000, 8000, 0, 0, so its lowest
    // value is 0 and not 8000; block 1 lies wholly past the end.
    PutImageSamples(Card(), static_cast<uint32_t>(last), {9000, 8000});
    env = Envelopes(2, 4, last, 32768, 32768, 0, 0);
    EXPECT_EQ(9000, env[0].nPos);
    EXPECT_EQ(0, env[0].nNeg) << "past the drive's end";
    EXPECT_EQ(0, env[1].nPos);
    EXPECT_EQ(0, env[1].nNeg);
}

// ---- merge --------------------------------------------------------------------------------

DSPYYTAKE Silent(LONG len) { return {0, len, 0, 0}; }
// The initialiser is positional: start, length, then the end code ahead of the begin code. The
// default volumes of 32768 play the run at unity.
DSPYYTAKE Active(LONG ss, LONG len, WORD beg = 32768, WORD end = 32768, BYTE curve = 0) {
    return {ss, len, MakeEndVFC(beg, end, 0, curve), MakeBegVFC(beg, end, 0, curve)};
}

class EmuMergeTest : public EmuAuxTest {
  protected:
    static constexpr uint32_t kTrk1 = 20 * 256, kTrk2 = 30 * 256, kTrk3 = 40 * 256;
    static constexpr uint32_t kDest = 60 * 256 + 17; // mid-sector: its neighbours must stay
    static constexpr int16_t kMark = 0x1111;

    void SetUp() override {
        EmuAuxTest::SetUp();
        // Track 1 starts 100 locations late, so the planted extremes meet at 500 and 600: 20000 +
        // 30000 = 50000 and -25000 - 30000 = -55000, both outside 16 bits.
        a1 = Sine(1000, 9000, 61);
        a2 = Sine(2000, 7000, 43);
        a2[500] = 30000; // with track 1 above the top: saturates
        a1[400] = 20000; // location 500
        a2[600] = -30000;
        a1[500] = -25000; // location 600
        PutImageSamples(Card(), kTrk1, a1);
        PutImageSamples(Card(), kTrk2, a2);
        PutImageSamples(Card(), kTrk3, std::vector<int16_t>(3000, 12345));
        // The marks reach 2083 samples past the start of the destination, enough for the longest
        // merge of 2000 and the 20 samples checked after it.
        PutImageSamples(Card(), kDest - 17, std::vector<int16_t>(2100, kMark));
        // Track 1 starts at location 100, track 2 at 0, track 3 everywhere.
        const DSPYYTAKE t1[] = {Silent(100), Active(kTrk1, 1000), Silent(2147483647 - 1100)};
        const DSPYYTAKE t2[] = {Active(kTrk2, 2000), Silent(2147483647 - 2000)};
        const DSPYYTAKE t3[] = {Active(kTrk3, 3000), Silent(2147483647 - 3000)};
        ASSERT_EQ(1, DspYYSetPlayList(kBase, 1, 0, 3, t1));
        ASSERT_EQ(1, DspYYSetPlayList(kBase, 2, 0, 2, t2));
        ASSERT_EQ(1, DspYYSetPlayList(kBase, 3, 0, 2, t3));
    }
    // What tracks 1 and 2 play at a location.
    int Trk1(LONG loc) const { return loc >= 100 && loc < 1100 ? a1[loc - 100] : 0; }
    int Trk2(LONG loc) const { return loc < 2000 ? a2[loc] : 0; }
    // Holds only for merges of both track 1 and track 2 with the lists from SetUp. The read begins
    // 17 samples early, so location from sits at index 17 of got.
    void ExpectMerged(LONG from, LONG to, double vol) {
        std::vector<int16_t> got = ImageSamples(Card(), kDest - 17, static_cast<size_t>(to - from) + 17 + 20);
        for (size_t i = 0; i < 17; ++i)
            ASSERT_EQ(kMark, got[i]) << "sample " << i << " before the destination changed";
        for (LONG loc = from; loc < to; ++loc) {
            // The sum is scaled before it is limited: location 500 at half volume gives 50000 *
            // 0.5 = 25000, where limiting first would give 16383.
            double sum = (Trk1(loc) + Trk2(loc)) * vol;
            int want = static_cast<int>(std::clamp(std::floor(sum), -32768.0, 32767.0));
            ASSERT_EQ(want, got[17 + static_cast<size_t>(loc - from)]) << "location " << loc;
        }
        for (size_t i = got.size() - 20; i < got.size(); ++i)
            ASSERT_EQ(kMark, got[i]) << "sample " << i << " after the destination changed";
    }
    std::vector<int16_t> a1, a2;
};

TEST_F(EmuMergeTest, MasksTracksScalesAndSaturatesOntoTheDestination) {
    ASSERT_EQ(1, Dsp1Merge(kBase, 50, 1250, kDest, 32768, 0x03)); // track 3 left out
    PlatClockAdvance(1000);
    ExpectMerged(50, 1250, 1.0);
    auto merged = ImageSamples(Card(), kDest, 1200);
    EXPECT_EQ(32767, merged[500 - 50]) << "20000 + 30000 held at the top";
    EXPECT_EQ(-32768, merged[600 - 50]) << "-25000 - 30000 held at the bottom";

    // This bounce goes over the first one, so it must replace the old samples and not add to them.
    ASSERT_EQ(1, Dsp1Merge(kBase, 50, 1250, kDest, 16384, 0x03));
    PlatClockAdvance(1000);
    ExpectMerged(50, 1250, 0.5);
}

TEST_F(EmuMergeTest, RunsPlayTheirFadesAndSilentRunsGiveSilence) {
    PutImageSamples(Card(), kTrk3, std::vector<int16_t>(1024, 16384));
    // The fade position counts from the run's own start at location 10: location 11 gives 16, and
    // location 1033 gives 16 * 1023 = 16368.
    const DSPYYTAKE t3[] = {Silent(10), Active(kTrk3, 1024, 0, 32768, 0), Silent(2147483647 - 1034)};
    ASSERT_EQ(1, DspYYSetPlayList(kBase, 3, 0, 3, t3));
    ASSERT_EQ(1, Dsp1Merge(kBase, 0, 1040, kDest, 32768, 0x04)); // track 3 alone
    PlatClockAdvance(1000);
    std::vector<int16_t> got = ImageSamples(Card(), kDest, 1040);
    for (LONG loc = 0; loc < 1040; ++loc) {
        int want = loc < 10 || loc >= 1034 ? 0 : 16 * (loc - 10); // 16384 * k / 1024 on the linear curve
        ASSERT_EQ(want, got[static_cast<size_t>(loc)]) << "location " << loc;
    }
}

TEST_F(EmuMergeTest, TheCardIsBusyUntilTheMergeIsDone) {
    ASSERT_EQ(1, Dsp1Merge(kBase, 0, 2000, kDest, 32768, 0x03));
    long st = DspXXGetStatus(kBase);
    EXPECT_EQ(kBusyOffline, st & 0x3F) << "status right after the merge: " << std::hex << st;
    // 9 sectors written, each with two tracks read: more than a millisecond, well under 10.
    PlatClockAdvance(1);
    EXPECT_EQ(kBusyOffline, DspXXGetStatus(kBase) & 0x3F) << "still busy after 1 ms";
    PlatClockAdvance(9);
    EXPECT_EQ(0, DspXXGetStatus(kBase) & 0x3F) << "busy after the merge's time";
    ExpectMerged(0, 2000, 1.0);
}

TEST_F(EmuMergeTest, AnEmptyRangeOrMaskWritesNothing) {
    // The two cases differ: a range of no length leaves the marks in place and starts no work,
    // while a mask of 0 still writes its range, as 300 zeros.
    const std::vector<int16_t> before = ImageSamples(Card(), kDest, 300);
    ASSERT_EQ(1, Dsp1Merge(kBase, 500, 500, kDest, 32768, 0x03));
    EXPECT_EQ(0, DspXXGetStatus(kBase) & 0x3F) << "nothing to do, not busy";
    EXPECT_EQ(before, ImageSamples(Card(), kDest, 300)) << "an empty range";
    ASSERT_EQ(1, Dsp1Merge(kBase, 0, 300, kDest, 32768, 0x00));
    PlatClockAdvance(10);
    EXPECT_EQ(std::vector<int16_t>(300, 0), ImageSamples(Card(), kDest, 300)) << "no track: a bounce of silence";
}

// 200 of the 300 samples have no place on the drive. Track 2 plays alone from location 0 at unity,
// so a2's first 100 samples are expected unchanged.
TEST_F(EmuMergeTest, WritingStopsAtTheDrivesEnd) {
    const LONG dest = static_cast<LONG>(kSectors * 256 - 100);
    ASSERT_EQ(1, Dsp1Merge(kBase, 0, 300, dest, 32768, 0x02));
    PlatClockAdvance(10);
    std::vector<int16_t> got = ImageSamples(Card(), static_cast<uint32_t>(dest), 100);
    EXPECT_EQ(std::vector<int16_t>(a2.begin(), a2.begin() + 100), got) << "what fits is written";
    int16_t nStat = 0;
    LONG lSect = 0;
    EXPECT_EQ(1, DspYYGetDiskErrorStat(kBase, &nStat, &lSect)) << "the disk error is reported";
    // Sectors count from 0, so kSectors - 1 is the last one that exists.
    EXPECT_EQ(static_cast<LONG>(kSectors), lSect) << "at the first sector past the drive";
}

} // namespace
