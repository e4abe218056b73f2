// Library entry: the library-wide data, the load and unload calls, and the loader's part
// that runs them when the library is loaded (or first used, when it is linked statically).
#include <cstring>

#include "qvint.h"
#include "qvres.h"

extern "C" {

HQV gpQV[QV_MAX_CARDS];
HINSTANCE ghInstance;
UINT uTimerID;
FARPROC lpfnTimerProc;
tagMIDICFG gstMidiCfg;
const char gszDsp0FileName[] = "QV8117b0.l56";
const char gszDsp1FileName[] = "QV8117b1.l56";
const char szDEZidWndClass[] = "DEZid_WC";

} // extern "C"

namespace {

// The instance handle the loader gives the library module, and its heap size from the
// module header.
constexpr HINSTANCE kLibInstance = 0x0117;
constexpr WORD kHeapSize = 8192;

bool gLoaded = false;

} // namespace

/* LibEntry: initialises the local heap of the data segment with the module's heap size and
   calls LibMain. Returns 0 (load refused) when the heap cannot be set up, else LibMain's 1. */
int16_t LibEntry(HINSTANCE hInst, WORD wDataSel, WORD cbHeap, LPSTR lpszCmdLine) {
    if (cbHeap != 0 && !LocalInit(wDataSel, 0, cbHeap))
        return 0;
    return LibMain(hInst, wDataSel, cbHeap, lpszCmdLine);
}

/* LibMain: keeps the instance handle and its resources and registers the progress bar's
   class, whose failure does not stop the load; returns 1. */
int16_t LibMain(HINSTANCE hInst, WORD /*wDataSel*/, WORD /*cbHeap*/, LPSTR /*lpszCmdLine*/) {
    ghInstance = hInst;
    PlatRegisterStrings(hInst, gQvStrings, gQvStringCount);
    PlatRegisterDialogs(hInst, gQvDialogs, gQvDialogCount);
    RegisterDEZidWnd();
    return 1;
}

/* WEP: library exit; closes nothing. Returns 1. */
int16_t WEP(WORD /*wSystemExit*/) { return 1; }

void QvEnsureLoaded(void) {
    if (gLoaded)
        return;
    char cmd[1] = {0};
    gLoaded = LibEntry(kLibInstance, 0, kHeapSize, cmd) != 0;
}

/* Back to a freshly loaded library: no card open, no timer, private state at its load
   values. For tests that start from a fresh platform. */
void QvLibReset(void) {
    std::memset(gpQV, 0, sizeof(gpQV));
    uTimerID = 0;
    lpfnTimerProc = nullptr;
    std::memset(&gstMidiCfg, 0, sizeof(gstMidiCfg));
    QvReset16bIO();
    QvResetStampCounter();
    QvResetProgressBars();
    gLoaded = false;
    QvEnsureLoaded();
}

// The record is a fixed block: its address holds while it lives, so no lock is kept (a lock
// per call would wrap the block's lock count).
PQVD QvRecord(HQV hQV) {
    auto *p = static_cast<PQVD>(LocalLock(hQV));
    LocalUnlock(hQV);
    return p;
}

// The loader's part: the shared library is initialised when it is loaded; linked statically,
// this object is part of every program that uses the library and runs it at start.
__attribute__((constructor)) static void QvLoad() { QvEnsureLoaded(); }
__attribute__((destructor)) static void QvUnload() { WEP(0); }
