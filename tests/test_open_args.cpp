// Opening a card: the refusals that come before any card answers.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "qvtest.h"

namespace {

// Checks that qvOpen refuses with the right error for a running application, a bad or used id, a
// used port, a lacking program file, a silent port and a full local heap. The tests build the
// obstacle through the platform layer or straight in gpQV, then call qvOpen. Besides the result
// they look at what a refusal must leave alone, such as the caller's handle, the gpQV slots and
// the live block count.
LRESULT CALLBACK PlainWndProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

class OpenArgsTest : public QvDirTest {
  protected:
    // Program files with the right magic, so that only the card is missing.
    void PutFirmware() {
        // The length is given because the bytes contain zeros; a plain C string would end after
        // five of the seven.
        for (const char *name : {"QV8117b0.l56", "QV8117b1.l56"})
            Put(name, std::string("\x10\xF3\x29\x01\x02\x00\x00", 7));
        PlatAddSearchDir(dir.c_str());
    }
};

TEST_F(OpenArgsTest, MakersApplicationRefusesEveryOpenEvenForABadId) {
    WNDCLASS wc{};
    wc.lpfnWndProc = PlainWndProc;
    wc.lpszClassName = "QV8_WC117";
    RegisterClass(&wc);
    HWND w = CreateWindow("QV8_WC117", "", WS_OVERLAPPED, 0, 0, 1, 1, 0, 0, 0, nullptr);
    ASSERT_NE(0, w);
    HQV h = 0x1234;
    // Id 99 is out of range, so this result shows the application check comes first.
    EXPECT_EQ(QVERR_APP_RUNNING, qvOpen(99, 0x300, &h));
    EXPECT_EQ(QVERR_APP_RUNNING, qvOpen(0, 0x300, &h));
    EXPECT_EQ(0x1234, h) << "no handle on a refused open";
    EXPECT_EQ(0, PlatProcInstanceCount());
}

TEST_F(OpenArgsTest, IdOutOfRangeIdInUseAndPortInUse) {
    HQV h = 0x1234;
    EXPECT_EQ(QVERR_BAD_PARAM, qvOpen(-1, 0x300, &h));
    EXPECT_EQ(QVERR_BAD_PARAM, qvOpen(16, 0x300, &h));
    HLOCAL rec = LocalAlloc(LPTR, sizeof(QVD));
    QvRecord(rec)->nPortBase = 0x300;
    // The planted record makes id 2 and port 0x300 count as taken, without a real open.
    gpQV[2] = rec;
    int live = PlatLocalLiveBlocks();
    EXPECT_EQ(QVERR_ID_IN_USE, qvOpen(2, 0x340, &h));
    EXPECT_EQ(QVERR_PORT_IN_USE, qvOpen(3, 0x300, &h));
    EXPECT_EQ(0x1234, h);
    EXPECT_EQ(rec, gpQV[2]) << "the open card is untouched";
    EXPECT_EQ(0, gpQV[3]);
    EXPECT_EQ(live, PlatLocalLiveBlocks());
    gpQV[2] = 0;
}

TEST_F(OpenArgsTest, NoProgramFileGivesDspFileErrorAndSendsNothing) {
    HQV h = 0;
    uint64_t ports = PlatPortAccesses();
    int live = PlatLocalLiveBlocks();
    EXPECT_EQ(QVERR_DSP_FILE, qvOpen(0, 0x300, &h));
    EXPECT_EQ(ports, PlatPortAccesses());
    EXPECT_EQ(0, gpQV[0]);
    EXPECT_EQ(live, PlatLocalLiveBlocks());
    EXPECT_EQ(0, PlatOpenFileCount());
}

TEST_F(OpenArgsTest, NothingAtThePortGivesNoDspAfterTheTwoPresenceReads) {
    QV_VIRTUAL_CLOCK_ONLY();
    PutFirmware();
    HQV h = 0;
    DWORD start = ElapsedTimeSince(0);
    EXPECT_EQ(QVERR_NO_DSP, qvOpen(0, 0x300, &h));
    DWORD spent = ElapsedTimeSince(start);
    EXPECT_GE(spent, 100u);
    EXPECT_LE(spent, 110u);
    EXPECT_EQ(0, h);
    EXPECT_EQ(0, gpQV[0]);
    EXPECT_EQ(0, PlatLocalLiveBlocks());
}

TEST_F(OpenArgsTest, NoLocalHeapForTheRecord) {
    // No program file exists here either, so the record is allocated before the files are looked
    // for.
    PlatFailLocalAlloc(1, 0);
    HQV h = 0;
    EXPECT_EQ(QVERR_NO_LOCAL_MEM, qvOpen(0, 0x300, &h));
    EXPECT_EQ(0, gpQV[0]);
}

} // namespace
