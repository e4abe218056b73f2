// Test support: an emulated card opened by the library on a formatted Sounddisk, with the
// helpers the take, take audio and record tests share: stamps, the table and the take audio
// as they lie in the disk image, and the disk commands the card received.
#ifndef TAKECARD_H
#define TAKECARD_H

#include <cstdint>
#include <string>
#include <vector>

#include "emucard.h"

// One sector transfer command as the card's trace shows it.
struct DiskCmd {
    bool write;
    uint32_t first;
    uint32_t count;
    bool operator==(const DiskCmd &o) const { return write == o.write && first == o.first && count == o.count; }
};

class TakeCardTest : public EmuCardTest {
  protected:
    // The card made by EmuCardTest, its image formatted (plus PrepareImage), then opened.
    void SetUp() override;
    void TearDown() override;
    // Derived fixtures write table sectors into the image here, before the card is opened.
    virtual void PrepareImage() {}

    void OpenCard();
    void CloseCard();
    PQVD Rec() { return QvRecord(hQV); }

    // A take of lLen samples through the exported function; its stamp is MakeStamp(btTag).
    tagSTAMP Create(BYTE btTag, LONG lLen);

    // The table as the disk image holds it.
    WORD DiskCnt();
    WORD DiskHead();
    TAKE DiskEntry(WORD i);
    // Writes a table of these entries, linked as given, into sectors 1 on.
    void WriteDiskTable(WORD wHead, const std::vector<TAKE> &entries);

    // Samples at disk sample addresses as the image holds them: high byte first.
    std::vector<int16_t> DiskSamples(LONG lAddr, LONG lCount);
    void PutDiskSamples(LONG lAddr, const std::vector<int16_t> &samples);

    // The card's run list of track nTrk (0 to 7), its first wCount runs read back through
    // the ports.
    std::vector<DSPYYTAKE> CardRuns(int16_t nTrk, WORD wCount);

    // The sector reads and writes the card received since the last ClearTrace.
    std::vector<DiskCmd> DiskCmds();
    // The same for the drive's work with the card's sector buffer: disk to buffer (read) and
    // buffer to disk (write).
    std::vector<DiskCmd> BufferCmds();

    HQV hQV = 0;
    // What qvOpen must return; derived fixtures with a disk it cannot use change it.
    QVRESULT expectOpen = QV_OK;
};

std::string Describe(const std::vector<DiskCmd> &cmds);

#endif
