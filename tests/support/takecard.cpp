/*
 * Opens a card on a prepared disk image and lets tests compare the library's work with what
 * reached the disk and the card. The table and sample helpers go straight to image sectors, past
 * the library, while Create and CardRuns go through its functions. The disk command lists are
 * parsed from the card's text trace, which OpenCard clears so that a test starts with its own
 * commands.
 */
#include "takecard.h"

#include <cstring>
#include <sstream>

void TakeCardTest::SetUp() {
    EmuCardTest::SetUp();
    FormatImage();
    PrepareImage();
    OpenCard();
}

void TakeCardTest::TearDown() {
    CloseCard();
    EmuCardTest::TearDown();
}

void TakeCardTest::OpenCard() {
    ASSERT_EQ(qvOpen(0, static_cast<int16_t>(kPort), &hQV), expectOpen);
    // A handle is required even when expectOpen is an error code, since the tests go on to use the
    // card.
    ASSERT_NE(hQV, 0) << "the card did not stay open";
    Card().ClearTrace();
}

void TakeCardTest::CloseCard() {
    if (hQV != 0) {
        EXPECT_EQ(qvClose(hQV), QV_OK);
    }
    // Zeroed even when closing failed, so a test may close the card itself and TearDown will not
    // close it again.
    hQV = 0;
}

tagSTAMP TakeCardTest::Create(BYTE btTag, LONG lLen) {
    const tagSTAMP st = MakeStamp(btTag);
    EXPECT_EQ(qvTakeCreate(hQV, &st, lLen), QV_OK) << "creating take " << int(btTag) << " of " << lLen;
    return st;
}

WORD TakeCardTest::DiskCnt() {
    // Sector 1 starts with the entry count and then the head index, both low byte first.
    const auto s = ReadImageSector(1);
    return static_cast<WORD>(s[0] | s[1] << 8);
}

WORD TakeCardTest::DiskHead() {
    const auto s = ReadImageSector(1);
    return static_cast<WORD>(s[2] | s[3] << 8);
}

TAKE TakeCardTest::DiskEntry(WORD i) {
    // Entries of 32 bytes follow the 4-byte header, so one can cross a sector boundary: entry 15
    // covers bytes 484 to 515 and needs sectors 1 and 2 of the disk.
    const uint32_t off = 4 + 32u * i;
    const uint32_t first = off / 512, last = (off + 31) / 512;
    std::vector<uint8_t> img;
    for (uint32_t n = first; n <= last; ++n) {
        const auto sect = ReadImageSector(1 + n);
        img.insert(img.end(), sect.begin(), sect.end());
    }
    TAKE tk;
    std::memcpy(&tk, img.data() + (off - 512 * first), sizeof(tk));
    return tk;
}

void TakeCardTest::WriteDiskTable(WORD wHead, const std::vector<TAKE> &entries) {
    const WORD wCnt = static_cast<WORD>(entries.size());
    // The tail of the last sector is zero filled. Sectors beyond those the count needs keep their
    // old contents.
    std::vector<uint8_t> img(TatSectorCount(wCnt) * 512u, 0);
    std::memcpy(img.data(), &wCnt, 2);
    std::memcpy(img.data() + 2, &wHead, 2);
    if (!entries.empty())
        std::memcpy(img.data() + 4, entries.data(), entries.size() * sizeof(TAKE));
    for (size_t n = 0; n * 512 < img.size(); ++n)
        WriteImageSector(static_cast<uint32_t>(1 + n),
                         std::vector<uint8_t>(img.begin() + n * 512, img.begin() + (n + 1) * 512));
}

std::vector<int16_t> TakeCardTest::DiskSamples(LONG lAddr, LONG lCount) {
    std::vector<int16_t> out;
    out.reserve(lCount);
    // No sample address maps to this number, so the first pass always loads a sector.
    uint32_t cur = UINT32_MAX;
    std::vector<uint8_t> s;
    for (LONG a = lAddr; a < lAddr + lCount; ++a) {
        if (static_cast<uint32_t>(a / 256) != cur) {
            cur = static_cast<uint32_t>(a / 256);
            s = ReadImageSector(cur);
        }
        // A sector holds 256 samples of two bytes: address 1000 is sample 232 of sector 3, at byte
        // 464.
        const size_t b = 2 * static_cast<size_t>(a % 256);
        out.push_back(static_cast<int16_t>(s[b] << 8 | s[b + 1]));
    }
    return out;
}

void TakeCardTest::PutDiskSamples(LONG lAddr, const std::vector<int16_t> &samples) {
    LONG a = lAddr;
    size_t k = 0;
    while (k < samples.size()) {
        const uint32_t n = static_cast<uint32_t>(a / 256);
        // The sector is read first so that samples around the written range survive; it is written
        // back once all its new samples are in.
        auto s = ReadImageSector(n);
        for (; k < samples.size() && static_cast<uint32_t>(a / 256) == n; ++k, ++a) {
            const size_t b = 2 * static_cast<size_t>(a % 256);
            // Going through the unsigned type keeps the bytes exact for negative samples: -2 is
            // stored as FF FE.
            s[b] = static_cast<uint8_t>(static_cast<uint16_t>(samples[k]) >> 8);
            s[b + 1] = static_cast<uint8_t>(samples[k] & 0xFF);
        }
        WriteImageSector(n, s);
    }
}

std::vector<DSPYYTAKE> TakeCardTest::CardRuns(int16_t nTrk, WORD wCount) {
    std::vector<DSPYYTAKE> runs(wCount);
    // Tracks count from 0 here and from 1 in the call, which returns 1 on success.
    EXPECT_EQ(Dsp12GetPlayList(static_cast<int16_t>(kPort), static_cast<WORD>(nTrk + 1), 0, wCount, runs.data()), 1);
    return runs;
}

namespace {
// Commands of vector 27 with the given read and write numbers: start sector and count.
std::vector<DiskCmd> ParseDiskCmds(const std::vector<std::string> &trace, const char *read, const char *write) {
    std::vector<DiskCmd> cmds;
    for (const std::string &line : trace) {
        std::istringstream in(line);
        std::string tok, vec, num;
        in >> tok >> tok >> vec >> num;
        // The first two fields of a trace line are skipped; the third is the vector and the fourth
        // the command number. Lines of other commands are passed over.
        if (vec != "v27" || (num != read && num != write))
            continue;
        std::string arrow, w1, w2;
        in >> arrow >> w1 >> w2;
        // Both words are hexadecimal. A matching line without them makes stoul throw, which fails
        // the test rather than dropping a command.
        cmds.push_back({num == write, static_cast<uint32_t>(std::stoul(w1, nullptr, 16)),
                        static_cast<uint32_t>(std::stoul(w2, nullptr, 16))});
    }
    return cmds;
}
} // namespace

std::vector<DiskCmd> TakeCardTest::DiskCmds() { return ParseDiskCmds(Trace(), "n2", "n3"); }
std::vector<DiskCmd> TakeCardTest::BufferCmds() { return ParseDiskCmds(Trace(), "n4", "n7"); }

std::string Describe(const std::vector<DiskCmd> &cmds) {
    std::string s;
    for (const DiskCmd &c : cmds)
        s += std::string(c.write ? "write " : "read ") + std::to_string(c.first) + "+" + std::to_string(c.count) + "; ";
    return s.empty() ? "(none)" : s;
}
