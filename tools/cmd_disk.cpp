// init, format, defrag.
#include <cstdio>
#include <filesystem>

#include <qvplatform.h>

#include "commands.h"
#include "results.h"
#include "terminal.h"

namespace fs = std::filesystem;

namespace qvtool {

int CmdInit(const CardOptions &c, const InitOptions &o) {
    std::string dir = !o.dir.empty()    ? fs::absolute(o.dir).lexically_normal().string()
                      : !c.card.empty() ? fs::absolute(c.card).lexically_normal().string()
                                        : DefaultFolder();
    uint32_t sectors = ParseDiskSize(o.size);
    InitFolder(dir, sectors, o.serial);
    std::printf("card folder %s: %s and a sparse Sounddisk image %s of %u sectors\n", dir.c_str(), kConfigName,
                kImageName, sectors);
    std::printf("next: qvtool --card %s format\n", dir.c_str());
    return 0;
}

namespace {

// The dialogs' Cancel button, pressed when Ctrl-C came without a terminal to show them on (the
// terminal presenter presses it itself).
constexpr uint16_t kCancel = 2;

int16_t CancelOne(QVPLATHWND hwnd, intptr_t) {
    qvplatPostMessage(hwnd, QVPLAT_WM_COMMAND, kCancel, 0);
    return 1;
}

void WatchInterrupt(QVPLATHWND, uint16_t, uint16_t, uint32_t) {
    static bool sent = false;
    if (Interrupted() && !sent) {
        sent = true;
        qvplatEnumWindows(CancelOne, 0);
    }
}

// Runs one of the library's disk dialogs: shown on the terminal when there is one, cancelled
// by Ctrl-C either way.
QVRESULT RunDialog(QVRESULT (*dialog)(HQV, QVPLATHWND), HQV h) {
    int16_t shown = qvplatTerminalPresent(-1, -1);
    uint16_t timer = qvplatSetTimer(0, 0, 50, WatchInterrupt);
    QVRESULT r = dialog(h, 0);
    if (timer)
        qvplatKillTimer(0, timer);
    if (shown)
        qvplatTerminalStop();
    return r;
}

} // namespace

int CmdFormat(const CardOptions &c) {
    Card card(c);
    std::printf("formatting %s: %u sectors; all takes are lost; Ctrl-C cancels\n", card.Config().disk.c_str(),
                card.Config().sectors);
    std::fflush(stdout);
    QVRESULT r = RunDialog(qvFormatSDisk, card.Handle());
    if (r == QVERR_NOT_FORMATTED && Interrupted())
        throw Error("format cancelled: the Sounddisk is left unformatted", kExitCancelled);
    Check(r, "formatting the Sounddisk");
    int32_t count = 0, free = 0;
    Check(qvGetTakeCount(card.Handle(), &count), "counting the takes");
    Check(qvGetNthLargestFreeSpace(card.Handle(), 1, &free), "reading the free space");
    std::printf("formatted: the Sounddisk is empty; the largest free space holds %d samples\n", free);
    return 0;
}

int CmdDefrag(const CardOptions &c) {
    Card card(c);
    card.ClearUnfinished();
    std::printf("defragmenting %s; Ctrl-C cancels\n", card.Config().disk.c_str());
    std::fflush(stdout);
    QVRESULT r = RunDialog(qvDefragmentSDisk, card.Handle());
    bool cancelled = Interrupted();
    Check(r, "defragmenting the Sounddisk");
    int32_t free = 0;
    Check(qvGetNthLargestFreeSpace(card.Handle(), 1, &free), "reading the free space");
    if (cancelled)
        throw Error("defragmenting cancelled; the takes moved so far stay where they are now (largest free space " +
                        std::to_string(free) + " samples)",
                    kExitCancelled);
    std::printf("defragmented: the largest free space holds %d samples\n", free);
    return 0;
}

} // namespace qvtool
