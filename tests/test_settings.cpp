// Clock, sync and mixer settings on an emulated card: the checks of each setter, what it keeps
// in the card record, and the command words the card receives, also while the transport runs.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "takecard.h"
#include "tracecmds.h"

// Checks the clock, sync and mixer setters at two ends: the value left in the card record and the
// commands the emulated card received. A test calls a setter, reads the record, and then takes the
// commands sent since the last look, which also empties the trace; calls made only to prepare a
// state are therefore followed by a look whose result is dropped. A table of setters lets the
// rules common to them, such as handle, busy and disk checks, be tested in one loop, first at rest
// and later with the transport running.
class SettingsTest : public TakeCardTest {
  protected:
    // The commands the card received since the last call, status reads left out.
    std::vector<std::string> Sent() {
        // The trace is turned into text before it is cleared, so one call's commands never appear
        // in the next result.
        std::vector<std::string> out = DescribeTrace(Trace());
        Card().ClearTrace();
        return out;
    }
    using Strings = std::vector<std::string>;
};

namespace {

// The two flags tell which states make the setter refuse: fChecksBusy for a busy card, fChecksDisk
// for a bad Sounddisk state. With a flag off, the call must succeed in that state.
struct Setter {
    const char *name;
    std::function<QVRESULT(HQV)> call;
    bool fChecksBusy;
    bool fChecksDisk;
};

const tagSMPTE kZeroTime{};

// Each setter with arguments it accepts, and the states its entry rule tests.
const Setter kSetters[] = {
    {"qvSelectMasterClock", [](HQV h) { return qvSelectMasterClock(h, 1); }, true, false},
    {"qvSelectInput", [](HQV h) { return qvSelectInput(h, 1); }, true, false},
    {"qvSelectDigXmtCS", [](HQV h) { return qvSelectDigXmtCS(h, 1); }, true, false},
    {"qvSetSampleRate", [](HQV h) { return qvSetSampleRate(h, 48000); }, true, false},
    {"qvSetVariSpeed", [](HQV h) { return qvSetVariSpeed(h, 10); }, false, false},
    {"qvSetMixingMode", [](HQV h) { return qvSetMixingMode(h, 3); }, true, false},
    {"qvSetDeglitchStat", [](HQV h) { return qvSetDeglitchStat(h, 0); }, false, false},
    {"qvSetMTCSync", [](HQV h) { return qvSetMTCSync(h, 3, &kZeroTime, 1); }, true, true},
    {"qvSetTrkVolume", [](HQV h) { return qvSetTrkVolume(h, 0, 100); }, false, false},
    {"qvSetTrkPan", [](HQV h) { return qvSetTrkPan(h, 0, 10); }, false, false},
    {"qvTrkMute", [](HQV h) { return qvTrkMute(h, 0, 1); }, false, false},
};

} // namespace

TEST_F(SettingsTest, EntryRulesOfEverySetter) {
    for (const Setter &s : kSetters) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.call(0), QVERR_BAD_HANDLE);
        EXPECT_EQ(s.call(static_cast<HQV>(hQV + 1)), QVERR_BAD_HANDLE);
        EXPECT_EQ(Sent(), Strings{});

        for (LONG busy : {QVERR_BUSY_FORMAT, QVERR_BUSY_DEFRAG}) {
            Rec()->BusyStat = busy;
            // The refusal returns the busy code itself, so the caller can tell formatting from
            // defragmenting.
            EXPECT_EQ(s.call(hQV), s.fChecksBusy ? busy : QV_OK);
            Rec()->BusyStat = 0;
        }
        Rec()->SDiskStat = QVERR_NOT_FORMATTED;
        EXPECT_EQ(s.call(hQV), s.fChecksDisk ? QVERR_NOT_FORMATTED : QV_OK);
        Rec()->SDiskStat = 0;
        Sent();
        if (s.fChecksBusy || s.fChecksDisk) {
            // A refused call sends nothing.
            Rec()->BusyStat = QVERR_BUSY_FORMAT;
            // Where a setter checks both states, both are bad at once here, and the code that
            // comes back shows which check runs first.
            Rec()->SDiskStat = s.fChecksDisk ? QVERR_BAD_TAT : 0;
            const QVRESULT r = s.call(hQV);
            EXPECT_EQ(r, s.fChecksDisk ? QVERR_BAD_TAT : QVERR_BUSY_FORMAT) << "the Sounddisk state comes first";
            EXPECT_EQ(Sent(), Strings{});
            Rec()->BusyStat = 0;
            Rec()->SDiskStat = 0;
        }
        // Back to a clock choice that leaves every mode open.
        ASSERT_EQ(qvSelectMasterClock(hQV, 0), QV_OK);
        // Undoes the sync mode that qvSetMTCSync leaves behind, so the next setter in the table
        // starts from the same state.
        ASSERT_EQ(qvSetMTCSync(hQV, 0, &kZeroTime, 1), QV_OK);
        Sent();
    }
}

// The steps build on each other, since each call changes one choice and keeps the other. With the
// input named first and the clock second, 0 and 0 give code 0, 1 and 1 give 1, 0 and 1 give 2, and
// 1 and 0 give 3. Any value other than 0 counts as 1, as the -5 and the 7 show.
TEST_F(SettingsTest, InputAndClockChoicesCombineIntoOneCode) {
    struct Step {
        bool fClock;
        int16_t nSelect;
        int16_t code;
        const char *wire;
    } steps[] = {
        {true, 1, 2, "inpclk 80"},  {false, 1, 1, "inpclk 00"},  {true, 0, 3, "inpclk 40"},
        {false, 0, 0, "inpclk C0"}, {false, -5, 3, "inpclk 40"}, {true, 7, 1, "inpclk 00"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << (s.fClock ? "clock " : "input ") << s.nSelect);
        EXPECT_EQ(s.fClock ? qvSelectMasterClock(hQV, s.nSelect) : qvSelectInput(hQV, s.nSelect), QV_OK);
        EXPECT_EQ(Rec()->nInpAndMClk, s.code);
        EXPECT_EQ(Sent(), Strings{s.wire});
    }
}

TEST_F(SettingsTest, LockedTimeCodeAndTheInputClockExcludeEachOther) {
    ASSERT_EQ(qvSelectMasterClock(hQV, 1), QV_OK);
    Sent();
    const tagSMPTE offs{0, 0, 1, 0, 0};
    // Mode 2 cannot be combined with the input's clock. The refusal comes after the frame rate is
    // stored but before mode and offset are, so a failed call still leaves nFrate at 30.
    EXPECT_EQ(qvSetMTCSync(hQV, 2, &offs, 4), QVERR_MTC_CLOCK_CONFLICT);
    EXPECT_EQ(Sent(), Strings{});
    EXPECT_EQ(Rec()->nMTCMode, 0);
    EXPECT_EQ(Rec()->nFrate, 30) << "the frame rate is taken before the mode is checked";
    EXPECT_EQ(Rec()->SmpteOffset.sec, 0);
    EXPECT_EQ(qvSetMTCSync(hQV, 3, &offs, 4), QV_OK) << "triggered only, the input's clock may run the card";
    EXPECT_EQ(Sent(), (Strings{"srate 0 00 0", "slavetype 60"}));

    ASSERT_EQ(qvSelectMasterClock(hQV, 0), QV_OK);
    ASSERT_EQ(qvSetMTCSync(hQV, 2, &offs, 4), QV_OK);
    EXPECT_EQ(Rec()->nMTCMode, 2);
    Sent();
    EXPECT_EQ(qvSelectInput(hQV, 1), QV_OK) << "the input choice has no sync test";
    // The same conflict seen from the other side has its own code, and the refused choice leaves
    // the combined value at 3, which is input 1 with the card's own clock.
    EXPECT_EQ(qvSelectMasterClock(hQV, 1), QVERR_CLOCK_MTC_CONFLICT);
    EXPECT_EQ(Rec()->nInpAndMClk, 3);
    EXPECT_EQ(qvSelectMasterClock(hQV, 0), QV_OK) << "the card's own clock is always allowed";
    EXPECT_EQ(Sent(), (Strings{"inpclk 40", "inpclk 40"})) << "nothing for the refused choice";
    ASSERT_EQ(qvSetMTCSync(hQV, 3, &offs, 4), QV_OK);
    EXPECT_EQ(qvSelectMasterClock(hQV, 1), QV_OK) << "mode 3 allows the input's clock";
    EXPECT_EQ(Rec()->nInpAndMClk, 1);
}

TEST_F(SettingsTest, SampleRatesAndTheirCodes) {
    const struct {
        int32_t lRate;
        const char *code;
    } rates[] = {{22050, "60"}, {32000, "C0"}, {44056, "20"}, {44100, "00"}, {47952, "A0"}, {48000, "80"}};
    for (const auto &r : rates) {
        SCOPED_TRACE(r.lRate);
        EXPECT_EQ(qvSetSampleRate(hQV, r.lRate), QV_OK);
        EXPECT_EQ(Rec()->wSrate, r.lRate);
        EXPECT_EQ(Sent(), Strings{std::string("srate 0 ") + r.code + " 0"});
    }
    ASSERT_EQ(qvSetRecordRange(hQV, 1000, 2000), QV_OK);
    Sent();
    // 44100 + 65536 would look like 44100 if it were cut to 16 bits, so the check must be made on
    // the full 32-bit value.
    for (int32_t bad : {44099, 0, -44100, 44100 + 65536, 96000}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(qvSetSampleRate(hQV, bad), QVERR_BAD_PARAM);
        // 48000 is the last rate of the loop above, so it is the value a refused call must leave
        // in place.
        EXPECT_EQ(Rec()->wSrate, 48000);
        EXPECT_EQ(Sent(), Strings{});
    }
    EXPECT_EQ(Rec()->lRecLoc, 1000) << "locations count samples and stay";
    EXPECT_EQ(Rec()->lRecEndLoc, 2000);
}

TEST_F(SettingsTest, RateCommandCarriesVarispeedAndChannelStatus) {
    const struct {
        int16_t nVari;
        QVRESULT r;
        // The numbers follow from 8388608 / 10000 = 838.8608 for each unit, cut toward zero: 1000
        // gives 838860 and -1 gives -838, not -839.
        int32_t sent;
    } cases[] = {{-1000, QV_OK, -838860},     {1000, QV_OK, 838860},      {-1, QV_OK, -838},           {0, QV_OK, 0},
                 {-1001, QVERR_BAD_PARAM, 0}, {1001, QVERR_BAD_PARAM, 0}, {-32768, QVERR_BAD_PARAM, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nVari);
        // Read anew for each case, because the accepted values before it have changed the record.
        const int16_t before = Rec()->nVariSpeed;
        EXPECT_EQ(qvSetVariSpeed(hQV, c.nVari), c.r);
        EXPECT_EQ(Rec()->nVariSpeed, c.r == QV_OK ? c.nVari : before);
        EXPECT_EQ(Sent(), c.r == QV_OK ? Strings{"srate 0 00 " + std::to_string(c.sent)} : Strings{});
    }
    ASSERT_EQ(qvSetVariSpeed(hQV, 500), QV_OK);
    ASSERT_EQ(qvSetSampleRate(hQV, 32000), QV_OK);
    Sent();
    // Any value other than 0 is stored as 1, so the 9 does not reach the command. One command
    // carries channel status, rate code and varispeed together, so changing one must resend the
    // stored values of the others.
    EXPECT_EQ(qvSelectDigXmtCS(hQV, 9), QV_OK);
    EXPECT_EQ(Rec()->fXmtProCS, 1);
    EXPECT_EQ(qvSelectDigXmtCS(hQV, 0), QV_OK);
    EXPECT_EQ(Rec()->fXmtProCS, 0);
    EXPECT_EQ(Sent(), (Strings{"srate 1 C0 419430", "srate 0 C0 419430"})) << "each keeps the other two values";
}

TEST_F(SettingsTest, MixingModeFromTheTwoLowBits) {
    const struct {
        int16_t fMixMode;
        // Bit 0 is stored inverted in f8TrkMixInp, and bit 1 goes unchanged to f8TrkMixMode: 2
        // gives 1 and 1, 3 gives 0 and 1. 0xFFFC has both low bits clear and acts like 0, so the
        // higher bits are ignored.
        int16_t inp, mode;
    } cases[] = {{0, 1, 0}, {1, 0, 0}, {2, 1, 1}, {3, 0, 1}, {static_cast<int16_t>(0xFFFC), 1, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fMixMode);
        EXPECT_EQ(qvSetMixingMode(hQV, c.fMixMode), QV_OK);
        EXPECT_EQ(Rec()->f8TrkMixInp, c.inp);
        EXPECT_EQ(Rec()->f8TrkMixMode, c.mode);
        EXPECT_EQ(Sent(), (Strings{"mixmode " + std::to_string(c.mode), "mixinp " + std::to_string(c.inp)}));
    }
}

TEST_F(SettingsTest, DeglitchFlagIsKeptAndSentAsGiven) {
    EXPECT_EQ(Rec()->fDeglitch, 1) << "on after opening";
    // Unlike the channel status flag, a 7 is not turned into a 1, neither in the record nor in the
    // command.
    for (int16_t f : {0, 7, 1}) {
        EXPECT_EQ(qvSetDeglitchStat(hQV, f), QV_OK);
        EXPECT_EQ(Rec()->fDeglitch, f);
        EXPECT_EQ(Sent(), Strings{"deglitch " + std::to_string(f)});
    }
}

TEST_F(SettingsTest, TimeCodeSyncChecksInItsOrder) {
    const tagSMPTE offs{1, 2, 3, 4, 5};
    EXPECT_EQ(qvSetMTCSync(hQV, 0, &offs, 6), QVERR_BAD_PARAM);
    EXPECT_EQ(qvSetMTCSync(hQV, 0, &offs, -1), QVERR_BAD_PARAM) << "the frame type is taken as unsigned";
    EXPECT_EQ(Rec()->nFrate, 25) << "a bad frame type changes nothing";
    // Frame type 0 is valid and stored as 24 before mode 4 is refused. The order of checks is
    // frame type, then mode, then offset, and a failure keeps what was stored before it.
    EXPECT_EQ(qvSetMTCSync(hQV, 4, &offs, 0), QVERR_BAD_PARAM);
    EXPECT_EQ(Rec()->nFrate, 24) << "a bad mode comes after the frame rate is stored";
    EXPECT_EQ(qvSetMTCSync(hQV, -1, &offs, 0), QVERR_BAD_PARAM);
    EXPECT_EQ(Sent(), Strings{});
    EXPECT_EQ(Rec()->nMTCMode, 0);

    // Indexed by frame type, like the slave types below, so the two tables must keep the same
    // order.
    const int16_t frates[] = {24, 25, 28, 29, 30, 31};
    const char *slaveTypes[] = {"00", "20", "61", "40", "60", "42"};
    for (int16_t fr = 0; fr <= 5; ++fr)
        for (int16_t mode = 0; mode <= 3; ++mode) {
            SCOPED_TRACE(testing::Message() << "type " << fr << " mode " << mode);
            EXPECT_EQ(qvSetMTCSync(hQV, mode, &offs, fr), QV_OK);
            EXPECT_EQ(Rec()->nFrate, frates[fr]);
            EXPECT_EQ(Rec()->nMTCMode, mode);
            EXPECT_EQ(0, std::memcmp(&Rec()->SmpteOffset, &offs, sizeof offs));
            // Each accepted call sends the rate command; the slave type follows only for modes 2
            // and 3.
            Strings want{"srate 0 00 0"};
            if (mode >= 2)
                want.push_back(std::string("slavetype ") + slaveTypes[fr]);
            EXPECT_EQ(Sent(), want);
        }

    // 200 hours lie beyond the time line at 22050 Hz: mode and frame rate are kept, the offset not.
    const tagSMPTE far{200, 0, 0, 0, 0};
    ASSERT_EQ(qvSetSampleRate(hQV, 22050), QV_OK);
    Sent();
    // The offset is converted at the current sample rate: 200 hours are 15876000000 samples, far
    // more than 31 bits hold. The rate command still goes out, because it is sent before the
    // offset is refused.
    EXPECT_EQ(qvSetMTCSync(hQV, 1, &far, 1), QVERR_BAD_PARAM);
    EXPECT_EQ(Rec()->nMTCMode, 1);
    EXPECT_EQ(Rec()->nFrate, 25);
    EXPECT_EQ(0, std::memcmp(&Rec()->SmpteOffset, &offs, sizeof offs));
    EXPECT_EQ(Sent(), Strings{"srate 0 60 0"});
    const tagSMPTE nearEnd{27, 0, 0, 0, 0}; // 27 h at 22050 Hz: 2143260000 samples
    EXPECT_EQ(qvSetMTCSync(hQV, 1, &nearEnd, 1), QV_OK);
    EXPECT_EQ(Rec()->SmpteOffset.hr, 27);
}

TEST_F(SettingsTest, TrackVolumeBoundsAndWords) {
    const struct {
        int16_t nTrk;
        int32_t lVol;
        QVRESULT r;
    } cases[] = {{0, 0, QV_OK},
                 {7, 32768, QV_OK},
                 {3, 1000, QV_OK},
                 {3, 32769, QVERR_BAD_PARAM},
                 {3, -1, QVERR_BAD_PARAM},
                 {-1, 10, QVERR_BAD_PARAM},
                 {8, 10, QVERR_BAD_PARAM}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "track " << c.nTrk << " volume " << c.lVol);
        EXPECT_EQ(qvSetTrkVolume(hQV, c.nTrk, c.lVol), c.r);
        // The refused cases include tracks -1 and 8, which must not be used as an index into
        // wTrkVol.
        if (c.r == QV_OK) {
            EXPECT_EQ(Rec()->wTrkVol[c.nTrk], c.lVol);
        }
        // Tracks count from 0 in the call and from 1 in the command, so track 3 at volume 1000 is
        // sent as "vol 4 1000".
        EXPECT_EQ(Sent(), c.r == QV_OK ? Strings{"vol " + std::to_string(c.nTrk + 1) + " " + std::to_string(c.lVol)}
                                       : Strings{});
    }
    EXPECT_EQ(Rec()->wTrkVol[3], 1000) << "refused volumes leave the stored one";
}

TEST_F(SettingsTest, MutedVolumeIsHeldBackAndSentOnUnmute) {
    ASSERT_EQ(qvSetTrkVolume(hQV, 2, 20000), QV_OK);
    Sent();
    EXPECT_EQ(qvTrkMute(hQV, 2, 5), QV_OK);
    EXPECT_EQ(Rec()->fTrkMute[2], 5) << "kept as given";
    EXPECT_EQ(Sent(), Strings{"vol 3 0"});
    // The new volume replaces 20000 in the record but is not sent, since sending it would make the
    // muted track heard. Unmuting later sends this stored 1000.
    EXPECT_EQ(qvSetTrkVolume(hQV, 2, 1000), QV_OK);
    EXPECT_EQ(Rec()->wTrkVol[2], 1000);
    EXPECT_EQ(Sent(), Strings{}) << "a muted track's volume stays in the record";
    EXPECT_EQ(qvTrkMute(hQV, 2, 1), QV_OK);
    EXPECT_EQ(Sent(), Strings{"vol 3 0"}) << "muting again never loses the volume";
    EXPECT_EQ(Rec()->wTrkVol[2], 1000);
    EXPECT_EQ(qvTrkMute(hQV, 2, 0), QV_OK);
    EXPECT_EQ(Sent(), Strings{"vol 3 1000"});
    EXPECT_EQ(qvSetTrkVolume(hQV, 1, 500), QV_OK) << "other tracks are not affected";
    EXPECT_EQ(Sent(), Strings{"vol 2 500"});
    EXPECT_EQ(qvTrkMute(hQV, 8, 1), QVERR_BAD_PARAM);
    EXPECT_EQ(qvTrkMute(hQV, -1, 0), QVERR_BAD_PARAM);
    EXPECT_EQ(Sent(), Strings{});
}

// The record keeps the signed value from -64 to 64, while the command carries it shifted by 64
// into 0 to 128. Track 4 becomes 5 on the wire.
TEST_F(SettingsTest, PanIsSentAroundTheCentre) {
    const struct {
        int32_t lPan;
        QVRESULT r;
        const char *wire;
    } cases[] = {{-64, QV_OK, "pan 5 0"},         {0, QV_OK, "pan 5 64"},         {64, QV_OK, "pan 5 128"},
                 {-65, QVERR_BAD_PARAM, nullptr}, {65, QVERR_BAD_PARAM, nullptr}, {70000, QVERR_BAD_PARAM, nullptr}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lPan);
        EXPECT_EQ(qvSetTrkPan(hQV, 4, c.lPan), c.r);
        EXPECT_EQ(Sent(), c.wire ? Strings{c.wire} : Strings{});
    }
    EXPECT_EQ(Rec()->nTrkPan[4], 64);
    EXPECT_EQ(qvSetTrkPan(hQV, 8, 0), QVERR_BAD_PARAM);
}

TEST_F(SettingsTest, CommandNotTakenGivesTimeoutWithTheValueStored) {
    QV_VIRTUAL_CLOCK_ONLY(); // each command waits out its time-out
    // With the card taking no commands, each setter returns a time-out, yet the record already
    // holds the new value. After a time-out, record and card may therefore differ.
    Card().Config().stuck_vector = true;
    EXPECT_EQ(qvSetSampleRate(hQV, 32000), QVERR_DSP_TIMEOUT);
    EXPECT_EQ(Rec()->wSrate, 32000);
    EXPECT_EQ(qvSetVariSpeed(hQV, -200), QVERR_DSP_TIMEOUT);
    EXPECT_EQ(Rec()->nVariSpeed, -200);
    EXPECT_EQ(qvSelectInput(hQV, 1), QVERR_DSP_TIMEOUT);
    EXPECT_EQ(Rec()->nInpAndMClk, 3);
    EXPECT_EQ(qvSetMixingMode(hQV, 2), QVERR_DSP_TIMEOUT);
    // Mode 2 has bit 1 set and bit 0 clear, so both fields become 1.
    EXPECT_EQ(Rec()->f8TrkMixMode, 1);
    EXPECT_EQ(Rec()->f8TrkMixInp, 1);
    EXPECT_EQ(qvSetTrkPan(hQV, 0, -10), QVERR_DSP_TIMEOUT);
    EXPECT_EQ(Rec()->nTrkPan[0], -10);
    EXPECT_EQ(qvTrkMute(hQV, 0, 1), QVERR_DSP_TIMEOUT);
    EXPECT_EQ(Rec()->fTrkMute[0], 1);
    const tagSMPTE offs{0, 1, 0, 0, 0};
    EXPECT_EQ(qvSetMTCSync(hQV, 3, &offs, 0), QVERR_DSP_TIMEOUT);
    EXPECT_EQ(Rec()->nMTCMode, 3);
    const int16_t anTrks[2] = {2, -1};
    EXPECT_EQ(qvSetRecordTracks(hQV, anTrks), QVERR_DSP_TIMEOUT);
    EXPECT_EQ(Rec()->nRecTrk[0], 3);
    Card().Config().stuck_vector = false;
}

TEST_F(SettingsTest, WhileTheTransportRunsOnlyMixerVarispeedAndDeglitchChange) {
    ASSERT_EQ(qvStartPlayRec(hQV, 0), QV_OK);
    Sent();
    // The table's order matters: the volume of track 0 is set before the track is muted, because a
    // muted track would send no volume command and the count of one would fail.
    for (const Setter &s : kSetters) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.call(hQV), s.fChecksBusy ? QVERR_BUSY_PLAYREC : QV_OK);
        EXPECT_EQ(Sent().size(), s.fChecksBusy ? 0u : 1u);
    }
    // 44099 is no valid rate either, yet the answer is busy, so the transport check comes before
    // the check of the argument.
    for (int32_t rate : {22050, 48000, 44099}) {
        EXPECT_EQ(qvSetSampleRate(hQV, rate), QVERR_BUSY_PLAYREC) << rate;
    }
    EXPECT_EQ(Rec()->wSrate, 44100);
    const struct {
        int16_t nVari;
        QVRESULT r;
    } bounds[] = {{1000, QV_OK}, {1001, QVERR_BAD_PARAM}, {-1000, QV_OK}, {-1001, QVERR_BAD_PARAM}};
    for (const auto &b : bounds) {
        SCOPED_TRACE(b.nVari);
        EXPECT_EQ(qvSetVariSpeed(hQV, b.nVari), b.r);
        // A varispeed out of bounds is refused by its value even while the transport runs, and
        // then no command is sent.
        EXPECT_EQ(Sent().size(), b.r == QV_OK ? 1u : 0u);
    }
    EXPECT_EQ(Rec()->nVariSpeed, -1000);
    EXPECT_EQ(qvStopPlayRec(hQV), QV_OK);
    EXPECT_EQ(qvSetSampleRate(hQV, 48000), QV_OK) << "stopped, the rate may change again";
}
