// The platform layer: local heap, global memory, allocation faults, files on the search
// path, the timer and the message loop on the virtual clock, windows.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qvres.h"
#include "qvtest.h"

namespace {

// Pins down how the platform layer behaves, so that tests of the library can rely on it. The tests
// call the Windows-style functions directly and use the Plat functions to inject faults, move the
// virtual clock and count live blocks, open files and timers. Time moves only on the virtual
// clock, and timer callbacks run when messages are pumped or dispatched. Some counters are globals
// of the tests and must be zeroed before use, and PlatResetAll brings the layer back to its
// starting state.
TEST_F(QvTest, LocalHeapHandsOutNonZeroZeroFilledBlocksInTheSegment) {
    int live = PlatLocalLiveBlocks();
    HLOCAL a = LocalAlloc(LPTR, 100);
    HLOCAL b = LocalAlloc(LMEM_FIXED, 51200);
    ASSERT_NE(0, a);
    ASSERT_NE(0, b) << "the heap holds the 51200-byte test buffer";
    EXPECT_NE(a, b);
    EXPECT_GE(LocalSize(a), 100u);
    auto *p = static_cast<uint8_t *>(LocalLock(a));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(0, p[i]);
    EXPECT_EQ(live + 2, PlatLocalLiveBlocks());
    EXPECT_EQ(0, LocalFree(b));
    EXPECT_EQ(0, LocalFree(a));
    // LocalFree returns 0 on success and the handle itself on failure, so getting a back means the
    // second free was refused.
    EXPECT_EQ(a, LocalFree(a)) << "a freed handle is refused";
    EXPECT_EQ(nullptr, LocalLock(a));
    EXPECT_EQ(live, PlatLocalLiveBlocks());
}

TEST_F(QvTest, LocalHeapReusesFreedSpaceAndRefusesWhatDoesNotFit) {
    UINT largest = PlatLocalLargestFree();
    // The refused request must leave the heap whole, because the last check compares against the
    // same largest value.
    EXPECT_EQ(0, LocalAlloc(LPTR, static_cast<UINT>(largest + 1)));
    std::vector<HLOCAL> blocks;
    for (int i = 0; i < 10; ++i)
        blocks.push_back(LocalAlloc(LPTR, 5000));
    for (HLOCAL h : blocks)
        ASSERT_NE(0, h);
    // The ten blocks of 5000 bytes are freed in allocation order. If the freed pieces stayed
    // apart, the largest free block would come out smaller than at the start.
    for (HLOCAL h : blocks)
        LocalFree(h);
    EXPECT_EQ(largest, PlatLocalLargestFree()) << "freed neighbours join again";
}

TEST_F(QvTest, GlobalBlocksGrowZeroFilledAndKeepTheirHandle) {
    HGLOBAL h = GlobalAlloc(GHND, 512);
    ASSERT_NE(0, h);
    auto *p = static_cast<uint8_t *>(GlobalLock(h));
    // A non-zero fill tells old bytes from new ones after the growth: byte 511 must still be 0xAB,
    // while 512 to 1023 must be zero.
    std::memset(p, 0xAB, 512);
    GlobalUnlock(h);
    EXPECT_EQ(h, GlobalReAlloc(h, 1024, GMEM_MOVEABLE | GMEM_ZEROINIT));
    EXPECT_EQ(1024u, GlobalSize(h));
    p = static_cast<uint8_t *>(GlobalLock(h));
    EXPECT_EQ(0xAB, p[511]);
    EXPECT_EQ(0, p[512]);
    EXPECT_EQ(0, p[1023]);
    // FALSE means the lock count is back at zero. That also depends on the earlier unlock, since a
    // lock left over would make this return TRUE.
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(0, GlobalFree(h));
    EXPECT_EQ(h, GlobalFree(h));
    EXPECT_EQ(0u, GlobalSize(h));
    EXPECT_EQ(nullptr, GlobalLock(0));
}

TEST_F(QvTest, AllocationFaultsHitTheChosenCallOnceOrFromThenOn) {
    // The first argument counts allocations from this call on, and a second argument of 0 makes
    // the fault strike once. Here a succeeds, b fails and c succeeds.
    PlatFailGlobalAlloc(2, 0);
    HGLOBAL a = GlobalAlloc(GHND, 16);
    HGLOBAL b = GlobalAlloc(GHND, 16);
    HGLOBAL c = GlobalAlloc(GHND, 16);
    EXPECT_NE(0, a);
    EXPECT_EQ(0, b) << "the second allocation fails";
    EXPECT_NE(0, c) << "and only that one";
    PlatFailGlobalAlloc(1, 0);
    EXPECT_EQ(0, GlobalReAlloc(a, 64, GHND)) << "growth counts as an allocation";
    EXPECT_EQ(16u, GlobalSize(a)) << "a failed growth leaves the block";

    // With 1 as the second argument the fault stays on from the first call, so both allocations
    // fail until PlatResetAllocFaults ends it.
    PlatFailLocalAlloc(1, 1);
    EXPECT_EQ(0, LocalAlloc(LPTR, 8));
    EXPECT_EQ(0, LocalAlloc(LPTR, 8));
    PlatResetAllocFaults();
    HLOCAL l = LocalAlloc(LPTR, 8);
    EXPECT_NE(0, l);
    LocalFree(l);
    GlobalFree(a);
    GlobalFree(c);
    EXPECT_EQ(0, PlatGlobalLiveBlocks());
}

using FileSearchTest = QvDirTest;

TEST_F(FileSearchTest, BareNamesAreFoundOnTheSearchPathAndRead) {
    Put("prog.bin", "abcdef");
    OFSTRUCT of;
    // The directory is not on the search path yet, so a bare name must fail even though the file
    // exists.
    EXPECT_EQ(HFILE_ERROR, OpenFile("prog.bin", &of, OF_READ));
    PlatAddSearchDir(dir.c_str());
    HFILE h = OpenFile("prog.bin", &of, OF_READ);
    ASSERT_NE(HFILE_ERROR, h);
    EXPECT_EQ(dir + "/prog.bin", std::string(of.szPathName));
    // Origin 2 seeks from the end, so the result is the file size, 6. The next seek goes back to
    // the start, without which the read would find no bytes.
    EXPECT_EQ(6, _llseek(h, 0, 2));
    EXPECT_EQ(0, _llseek(h, 0, 0));
    char buf[16] = {};
    // Six of the sixteen bytes are filled; the zeros from the initialiser end the string for the
    // comparison.
    EXPECT_EQ(6u, _lread(h, buf, sizeof(buf)));
    EXPECT_STREQ("abcdef", buf);
    EXPECT_EQ(1, PlatOpenFileCount());
    EXPECT_EQ(0, _lclose(h));
    EXPECT_EQ(HFILE_ERROR, _lclose(h));
    EXPECT_EQ(0, PlatOpenFileCount());
}

// The timer callback has no argument for user data, so it counts in a global. A test that reads
// the count sets it to zero first.
int gTimerCalls = 0;
DWORD gLastTimerTick = 0;
void CALLBACK CountingTimer(HWND, UINT msg, UINT, DWORD tick) {
    EXPECT_EQ(WM_TIMER, msg);
    ++gTimerCalls;
    gLastTimerTick = tick;
}

TEST_F(QvTest, WindowlessTimerRunsOnlyFromTheMessageLoop) {
    gTimerCalls = 0;
    UINT id = SetTimer(0, 0, 500, CountingTimer);
    ASSERT_NE(0u, id);
    // 1200 covers two full periods of 500, yet only one message may be waiting afterwards.
    PlatClockAdvance(1200);
    EXPECT_EQ(0, gTimerCalls) << "time passing alone runs no timer";
    EXPECT_EQ(1, PlatPumpMessages()) << "a late timer gives one message, not one per period";
    EXPECT_EQ(1, gTimerCalls);
    // 2000 at a period of 500 gives four more calls, which with the one already counted makes
    // five.
    PlatRunFor(2000);
    EXPECT_EQ(5, gTimerCalls);
    EXPECT_TRUE(KillTimer(0, id));
    PlatRunFor(2000);
    EXPECT_EQ(5, gTimerCalls);
    EXPECT_EQ(0, PlatTimerCount());
}

// Event ID 0 on a window: the ID returned is the one KillTimer takes, so the timer can end.
TEST_F(QvTest, WindowTimerWithEventIdZeroIsKilledByTheIdReturned) {
    HWND w = (HWND)1; // timers do not look at the window
    UINT id = SetTimer(w, 0, 500, CountingTimer);
    ASSERT_NE(0u, id);
    EXPECT_EQ(1, PlatTimerCount());
    EXPECT_TRUE(KillTimer(w, id));
    EXPECT_EQ(0, PlatTimerCount()) << "no timer leaks";
}

TEST_F(QvTest, GetMessageWaitsForTheNextTimerOnTheVirtualClock) {
    gTimerCalls = 0;
    UINT id = SetTimer(0, 0, 500, CountingTimer);
    DWORD start = GetTickCount();
    MSG m;
    // The queue is empty, so the call has to move the virtual clock on to the timer's due time
    // instead of waiting in real time.
    ASSERT_EQ(TRUE, GetMessage(&m, 0, 0, 0));
    EXPECT_EQ(WM_TIMER, m.message);
    EXPECT_GE(GetTickCount() - start, 500u);
    // GetMessage only fetches the message; the callback runs here, so the count is checked after
    // this call.
    DispatchMessage(&m);
    EXPECT_EQ(1, gTimerCalls);
    KillTimer(0, id);
    // With the timer gone and the queue empty a real wait would not end, so the layer returns -1
    // instead of hanging the test.
    EXPECT_EQ(-1, GetMessage(&m, 0, 0, 0)) << "nothing can arrive any more";
    PostQuitMessage(3);
    // The quit message makes GetMessage return FALSE and carries the exit code 3 in wParam.
    EXPECT_EQ(FALSE, GetMessage(&m, 0, 0, 0));
    EXPECT_EQ(3, m.wParam);
}

TEST_F(QvTest, SetTimerCanBeMadeToFail) {
    PlatFailSetTimer(1);
    EXPECT_EQ(0u, SetTimer(0, 0, 500, CountingTimer));
    EXPECT_EQ(0, PlatTimerCount());
}

int gCreates = 0, gDestroys = 0;
// Counts creation and destruction, then passes the message on so that the default handling still
// decides the result.
LRESULT CALLBACK TrackingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_CREATE)
        ++gCreates;
    if (m == WM_DESTROY)
        ++gDestroys;
    return DefWindowProc(h, m, w, l);
}

TEST_F(QvTest, WindowsHaveClassesParentsAndValues) {
    WNDCLASS wc{};
    wc.lpfnWndProc = TrackingProc;
    // Eight extra bytes hold two 4-byte values, at offsets 0 and 4. A read at offset 6 would need
    // bytes 6 to 9 and so returns 0.
    wc.cbWndExtra = 8;
    wc.lpszClassName = "Tracked";
    ASSERT_NE(0, RegisterClass(&wc));
    EXPECT_EQ(0, RegisterClass(&wc)) << "a class name is registered once";
    EXPECT_EQ(0, CreateWindow("Unknown", "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr));
    gCreates = gDestroys = 0;
    HWND top = CreateWindow("Tracked", "t", WS_OVERLAPPED, 0, 0, 10, 10, 0, 0, 0, nullptr);
    HWND child = CreateWindow("Tracked", "c", WS_CHILD, 0, 0, 5, 5, top, 0, 0, nullptr);
    ASSERT_NE(0, top);
    ASSERT_NE(0, child);
    EXPECT_EQ(top, GetParent(child));
    char cls[32];
    EXPECT_EQ(7, GetClassName(child, cls, sizeof(cls)));
    EXPECT_STREQ("Tracked", cls);
    // SetWindowLong returns the previous value, which is 0 because the extra bytes start zeroed.
    EXPECT_EQ(0, SetWindowLong(top, 4, 1234));
    EXPECT_EQ(1234, GetWindowLong(top, 4));
    EXPECT_EQ(0, GetWindowLong(top, 6)) << "outside the extra bytes";
    std::vector<HWND> seen;
    EnumWindows(
        [](HWND h, LPARAM l) -> BOOL {
            // The callback captures nothing so that it converts to a plain function pointer; the
            // vector reaches it through the LPARAM.
            reinterpret_cast<std::vector<HWND> *>(l)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&seen));
    EXPECT_EQ(std::vector<HWND>{top}, seen) << "only top-level windows are enumerated";
    // Only the parent is destroyed by hand, so the second WM_DESTROY counted below must come from
    // the child.
    EXPECT_TRUE(DestroyWindow(top));
    EXPECT_FALSE(IsWindow(child)) << "children go with their parent";
    EXPECT_EQ(2, gCreates);
    EXPECT_EQ(2, gDestroys);
}

// A reset is a fresh process: whatever a module registered is gone until the module loads
// again, and counters start over, so a suite repeats the same in any order.
TEST_F(FileSearchTest, ResetAllForgetsRegistrationsUntilTheLibraryLoadsAgain) {
    constexpr HINSTANCE kInst = 0x0777;
    static const PLATSTRINGRES kString{1, "kept?"};
    static const PLATDLGTEMPLATE kDialog{"leftover", WS_POPUP, 0, 0, 10, 10, "", 8, nullptr, 0};
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "Leftover";

    // Starting from a reset makes firstTimer the first ID handed out, which the ID after the
    // second reset is compared with.
    PlatResetAll();
    const UINT firstTimer = SetTimer(0, 0, 100, CountingTimer);
    // The second timer moves the ID counter on; without the reset the next ID would differ from
    // firstTimer.
    SetTimer(0, 0, 100, CountingTimer);
    ASSERT_NE(0, RegisterClass(&wc));
    PlatRegisterStrings(kInst, &kString, 1);
    PlatRegisterDialogs(kInst, &kDialog, 1);
    Put("prog.bin", "x");
    PlatAddSearchDir(dir.c_str());
    // Both blocks are freed at once, so what the reset has left to clear here is the count of
    // allocation calls.
    GlobalFree(GlobalAlloc(GHND, 8));
    LocalFree(LocalAlloc(LPTR, 8));

    PlatResetAll();
    EXPECT_EQ(0, CreateWindow("Leftover", "", WS_OVERLAPPED, 0, 0, 1, 1, 0, 0, 0, nullptr));
    EXPECT_NE(0, RegisterClass(&wc)) << "the name is free again";
    char buf[16] = {};
    EXPECT_EQ(0, LoadString(kInst, 1, buf, sizeof(buf)));
    EXPECT_EQ(0, CreateDialogParam(
                     kInst, "leftover", 0, [](HWND, UINT, WPARAM, LPARAM) -> BOOL { return FALSE; }, 0));
    OFSTRUCT of;
    EXPECT_EQ(HFILE_ERROR, OpenFile("prog.bin", &of, OF_READ)) << "the search path is empty again";
    EXPECT_EQ(0, PlatGlobalAllocCalls());
    EXPECT_EQ(0, PlatLocalAllocCalls());
    EXPECT_EQ(firstTimer, SetTimer(0, 0, 100, CountingTimer)) << "timer IDs start over";

    // PlatResetAll alone leaves the progress bar's class unregistered, so this creation fails; the
    // same one works after QvLibReset.
    EXPECT_EQ(0, CreateWindow(szDEZidWndClass, nullptr, WS_POPUP, 0, 0, 10, 10, 0, 0, 0, nullptr));
    QvLibReset();
    HWND bar = CreateWindow(szDEZidWndClass, nullptr, WS_POPUP, 0, 0, 10, 10, 0, 0, ghInstance, nullptr);
    EXPECT_NE(0, bar) << "the library's reset registers the progress bar's class again";
    DestroyWindow(bar);
    EXPECT_GT(LoadString(ghInstance, IDS_SDISK_LABEL, buf, sizeof(buf)), 0) << "and its strings";
}

TEST_F(QvTest, TextCallsCutAndFormatLikeTheOriginals) {
    char buf[16];
    // The count of 7 includes the terminating zero, so six characters are copied.
    lstrcpyn(buf, "0A1B2C3D4E5F", 7);
    EXPECT_STREQ("0A1B2C", buf);
    EXPECT_EQ(12, wsprintf(buf, "%06lX%06lX", 2ul, 1ul));
    EXPECT_STREQ("000002000001", buf);
    EXPECT_LT(lstrcmp("QV8_WC117", "qv8_wc117"), 0);
    EXPECT_EQ(0, lstrcmpi("QV8_WC117", "qv8_wc117"));
}

} // namespace
