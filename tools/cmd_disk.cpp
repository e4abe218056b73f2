// init, format, defrag.
#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include <qvplatform.h>

#include "commands.h"
#include "picture.h"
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
constexpr uint16_t kCancel = QVPLAT_IDCANCEL;

int16_t CancelOne(QVPLATHWND hwnd, intptr_t) {
    qvplatPostMessage(hwnd, QVPLAT_WM_COMMAND, kCancel, 0);
    return 1;
}

// Whether the running dialog was cancelled, whichever way: Ctrl-C or a signal with no terminal
// (the tool presses Cancel), or Ctrl-C or Escape with one (the presenter presses it). The
// defragment dialog returns the same after a cancel as after a full run, so the Cancel
// command itself is watched for.
bool gCancelled = false;

void SeeCancel(void *, QVPLATHWND, uint16_t message, uint16_t wParam, intptr_t) {
    if (message == QVPLAT_WM_COMMAND && wParam == kCancel)
        gCancelled = true;
}

void WatchInterrupt(QVPLATHWND, uint16_t, uint16_t, uint32_t) {
    // Pressed again at every tick: a press that comes while the dialog is still being made is
    // not yet seen by it.
    if (Interrupted())
        qvplatEnumWindows(CancelOne, 0);
}

// Runs one of the library's disk dialogs: shown on the terminal when there is one, cancelled
// by Ctrl-C either way.
QVRESULT RunDialog(QVRESULT (*dialog)(HQV, QVPLATHWND), HQV h) {
    int shown = !DumbTerminal() && qvplatTerminalPresent(-1, -1);
    // A signal stays the tool's, so that it cancels the same way with or without the terminal;
    // keys typed on the terminal reach the dialog through the presenter.
    InstallInterruptHandler();
    gCancelled = false;
    qvplatSetMessageHook(SeeCancel, nullptr);
    uint16_t timer = qvplatSetTimer(0, 0, 10, WatchInterrupt);
    QVRESULT r = dialog(h, 0);
    if (timer)
        qvplatKillTimer(0, timer);
    qvplatSetMessageHook(nullptr, nullptr);
    if (shown)
        qvplatTerminalStop();
    // The dialog's text was drawn with the font library, whose caches outlive it otherwise.
    ReleasePictureCaches();
    gCancelled = gCancelled || Interrupted();
    return r;
}

} // namespace

// Asks on the terminal before a format loses takes; off a terminal only --yes lets it.
void ConfirmFormat(const Card &card, bool yes) {
    if (yes || card.DiskState() != QV_OK)
        return;
    int32_t count = 0;
    if (qvGetTakeCount(card.Handle(), &count) != QV_OK || count == 0)
        return;
    std::string what = card.Config().disk + " holds " + std::to_string(count) + " take" + (count == 1 ? "" : "s");
    if (!::isatty(STDIN_FILENO) || !::isatty(STDERR_FILENO))
        throw Error(what + ": give --yes to format it all the same", kExitUsage);
    std::fprintf(stderr, "%s; formatting loses them. Format? [y/N] ", what.c_str());
    std::fflush(stderr);
    char line[16] = {};
    if (!std::fgets(line, sizeof line, stdin) || (line[0] != 'y' && line[0] != 'Y'))
        throw Error("format cancelled: nothing was changed", kExitCancelled);
}

int CmdFormat(const CardOptions &c, bool yes) {
    Card card(c);
    ConfirmFormat(card, yes);
    std::printf("formatting %s: %u sectors; all takes are lost; Ctrl-C cancels\n", card.Config().disk.c_str(),
                card.Config().sectors);
    std::fflush(stdout);
    QVRESULT r = RunDialog(qvFormatSDisk, card.Handle());
    // The format dialog keeps its Cancel button enabled: its -15 is what a cancel returns.
    if (r == QVERR_NOT_FORMATTED || gCancelled)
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
    bool cancelled = gCancelled || Interrupted();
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
