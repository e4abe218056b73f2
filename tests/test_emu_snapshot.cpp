// Snapshots of a whole card: a card restored from one answers every exchange as it did when it
// was saved (registers, decoder, settings, sector buffer, drive and image alike), also in the
// middle of an exchange, and refuses plainly what a copy cannot hold.
#include <numeric>

#include "../emulator/cardstate.h"
#include "emucard.h"

namespace {

using qvemu::CardSnapshot;

class EmuSnapshotTest : public EmuCardTest {
  protected:
    static std::vector<uint32_t> SectorWords(uint32_t seed) {
        std::vector<uint32_t> w(256);
        for (size_t i = 0; i < w.size(); ++i)
            w[i] = static_cast<uint32_t>((i * 31 + seed * 7 + 3) & 0xFFFF);
        return w;
    }
    void Save(CardSnapshot &snap) {
        qvemu::Result r = Card().Save(snap);
        ASSERT_TRUE(r) << r.Error();
    }
    void Restore(const CardSnapshot &snap) {
        qvemu::Result r = Card().Restore(snap);
        ASSERT_TRUE(r) << r.Error();
    }

    // Exchanges that each read a part of the card before they change it, so that a part a
    // restore misses answers differently the second time: every reply word in order.
    std::vector<uint32_t> ReadThenChange(uint32_t seed) {
        std::vector<uint32_t> all, r;
        auto take = [&](bool ok) {
            EXPECT_TRUE(ok);
            all.insert(all.end(), r.begin(), r.end());
            r.clear();
        };
        take(Command(24, {11, 2}, 1, &r));                      // track 2's volume
        take(Command(25, {2, 2, (seed & 0xFFFF) << 8}, 0, &r)); // and a new one
        take(Command(27, {2, 5, 1}, 258, &r));                  // sector 5 of the image
        take(Command(27, {3, 5, 1}, 1, &r));                    // written anew
        EXPECT_TRUE(SendWords(SectorWords(seed)));
        r = ReadWords(1);
        take(true);
        take(Command(27, {5, 16}, 16, &r)); // the sector buffer's first words
        take(Command(27, {6, 16}, 0, &r));  // and new ones
        const std::vector<uint32_t> words = SectorWords(seed + 1);
        EXPECT_TRUE(SendWords(std::vector<uint32_t>(words.begin(), words.begin() + 16)));
        take(Command(24, {1}, 2, &r));                    // the disk error kept
        take(Command(27, {2, kSectors + 3, 1}, 258, &r)); // and one made: a sector past the drive
        all.push_back(static_cast<uint32_t>(Status()));
        return all;
    }
};

TEST_F(EmuSnapshotTest, RestoredCardAnswersAsWhenSaved) {
    LoadFirmware();
    std::vector<uint32_t> r;
    ASSERT_TRUE(Command(27, {2, kSectors + 1, 1}, 258, &r)); // a disk error waiting to be read
    CardSnapshot snap;
    EXPECT_TRUE(snap.Empty());
    Save(snap);
    ASSERT_FALSE(snap.Empty());
    const std::vector<uint8_t> sector5 = ReadImageSector(5);

    const std::vector<uint32_t> first = ReadThenChange(1);
    ASSERT_NE(ReadImageSector(5), sector5) << "the exchanges changed the image";
    const std::vector<uint32_t> changed = ReadThenChange(2);
    ASSERT_NE(changed, first) << "without a restore the same exchanges answer differently";

    Restore(snap);
    EXPECT_EQ(ReadImageSector(5), sector5);
    EXPECT_EQ(ReadThenChange(1), first);
    // One snapshot serves any number of restores.
    Restore(snap);
    EXPECT_EQ(ReadThenChange(1), first);
}

// Saved between the sectors of a write and in the middle of a read's reply: the restored card
// takes the rest of the exchange where the saved one stood, and the sectors it had not yet
// written are not in the image.
TEST_F(EmuSnapshotTest, RestoreInTheMiddleOfAnExchange) {
    LoadFirmware();
    const std::vector<uint8_t> sector8 = ReadImageSector(8);
    std::vector<uint32_t> r;
    ASSERT_TRUE(Command(27, {3, 7, 3}, 1, &r));
    ASSERT_TRUE(SendWords(SectorWords(7)));
    ASSERT_EQ(ReadWords(1), std::vector<uint32_t>{1});
    const std::vector<uint32_t> second = SectorWords(8);
    ASSERT_TRUE(SendWords(std::vector<uint32_t>(second.begin(), second.begin() + 100)));
    CardSnapshot snap;
    Save(snap);

    auto finish = [&] {
        EXPECT_TRUE(SendWords(std::vector<uint32_t>(second.begin() + 100, second.end())));
        std::vector<uint32_t> out = ReadWords(1);
        EXPECT_TRUE(SendWords(SectorWords(9)));
        std::vector<uint32_t> last = ReadWords(1);
        out.insert(out.end(), last.begin(), last.end());
        std::vector<uint32_t> back;
        EXPECT_TRUE(Command(27, {2, 7, 3}, 3 * 257 + 1, &back));
        out.insert(out.end(), back.begin(), back.end());
        return out;
    };
    const std::vector<uint32_t> whole = finish();
    ASSERT_EQ(whole.size(), 2u + 3 * 257 + 1);
    EXPECT_EQ(whole[0], 1u);
    EXPECT_EQ(whole[1], 1u);

    Restore(snap);
    EXPECT_EQ(ReadImageSector(8), sector8) << "the second sector was not written when the card was saved";
    EXPECT_EQ(finish(), whole);

    // A reply half read: the rest comes as it would have.
    ASSERT_TRUE(Command(27, {2, 7, 2}, 100, &r));
    Save(snap);
    const std::vector<uint32_t> rest = ReadWords(2 * 257 + 1 - 100);
    ASSERT_EQ(rest.size(), 2u * 257 + 1 - 100);
    Restore(snap);
    EXPECT_EQ(ReadWords(2 * 257 + 1 - 100), rest);
    EXPECT_FALSE(ReplyWaiting());
}

// Another card takes a snapshot up as its own state and image, and keeps its port and its file.
TEST_F(EmuSnapshotTest, RestoresIntoAnotherCard) {
    LoadFirmware();
    std::vector<uint32_t> r;
    ASSERT_TRUE(Command(25, {2, 2, 0x123400}, 0, &r));
    std::vector<uint8_t> pattern(qvemu::kSectorBytes);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(i * 5 + 1);
    WriteImageSector(5, pattern);
    CardSnapshot snap;
    Save(snap);

    qvemu::Card &other = SecondCard();
    ASSERT_FALSE(other.ProgramRunning());
    qvemu::Result done = other.Restore(snap);
    ASSERT_TRUE(done) << done.Error();
    EXPECT_TRUE(other.ProgramRunning());
    EXPECT_EQ(other.Internal().set, Card().Internal().set);
    std::vector<uint8_t> b(qvemu::kSectorBytes);
    ASSERT_TRUE(other.ReadImageSector(5, qvemu::SectorBytes(b.data(), qvemu::kSectorBytes)));
    EXPECT_EQ(b, pattern);
    EXPECT_EQ(other.Port(), 0x340);
    EXPECT_NE(other.DiskPath(), Card().DiskPath());
}

// Deadlines move with the clock: background work saved with time to go has as long to go after
// a restore, however long the snapshot waited.
TEST_F(EmuSnapshotTest, BusyWorkKeepsItsTimeToGo) {
    LoadFirmware();
    Card().Config().disk_mb_per_s = 1; // 100 sectors: 51.2 ms
    std::vector<uint32_t> r;
    ASSERT_TRUE(Command(27, {4, 16, 100}, 0, &r));
    PlatClockAdvance(20);
    ASSERT_EQ(Status() & 0x01, 0x01);
    CardSnapshot snap;
    Save(snap);
    PlatClockAdvance(5000);
    ASSERT_EQ(Status() & 0x01, 0) << "the work is done";
    Restore(snap);
    EXPECT_EQ(Status() & 0x01, 0x01) << "busy again after the restore";
    PlatClockAdvance(20);
    EXPECT_EQ(Status() & 0x01, 0x01);
    PlatClockAdvance(20);
    EXPECT_EQ(Status() & 0x01, 0);
}

// What ties a card to the world outside cannot be copied: the card says so and stays as it was.
TEST_F(EmuSnapshotTest, RefusesWhatACopyCannotHold) {
    CardSnapshot empty;
    qvemu::Result r = Card().Restore(empty);
    EXPECT_FALSE(r);
    EXPECT_NE(r.Error().find("empty"), std::string::npos) << r.Error();

    LoadFirmware();
    CardSnapshot snap;
    Save(snap);
    Config().midi_out = TempDir() + "/mtc-out.txt";
    ReattachCard();
    LoadFirmware();
    std::vector<uint32_t> volume;
    ASSERT_TRUE(Command(25, {2, 2, 0x123400}, 0, &volume));
    ASSERT_TRUE(Command(24, {11, 2}, 1, &volume));
    CardSnapshot other;
    r = Card().Save(other);
    EXPECT_FALSE(r);
    EXPECT_NE(r.Error().find("MIDI output"), std::string::npos) << r.Error();
    EXPECT_TRUE(other.Empty());
    r = Card().Restore(snap);
    EXPECT_FALSE(r);
    EXPECT_NE(r.Error().find("cannot be restored"), std::string::npos) << r.Error();
    std::vector<uint32_t> after;
    ASSERT_TRUE(Command(24, {11, 2}, 1, &after));
    EXPECT_EQ(after, volume) << "the refused restore left the card as it was";
}

} // namespace
