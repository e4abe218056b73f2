// What applications use of the layer (qvplatform.h), under the layer's own prefix: thin
// forwards to the calls the library itself makes, on the same state.
#include <cstddef>
#include <type_traits>

#include "platstate.h"
#include "qvplatform.h"

// Carries each application call over to the matching function of the layer and hands its result
// back, keeping no state between calls. Messages and callbacks cross without conversion, which is
// sound only because the assertions here tie both headers to one layout and one set of signatures.
// A rectangle is instead copied field by field.
static_assert(sizeof(QVPLATMSG) == sizeof(MSG) && offsetof(QVPLATMSG, lParam) == offsetof(MSG, lParam) &&
                  offsetof(QVPLATMSG, time) == offsetof(MSG, time),
              "QVPLATMSG is MSG");
// The callbacks are passed on without a cast, so the pointer types must be identical; a parameter
// changed in only one header stops the build here.
static_assert(std::is_same_v<QVPLATTIMERPROC, TIMERPROC> && std::is_same_v<QVPLATENUMPROC, WNDENUMPROC> &&
                  std::is_same_v<QVPLATMSGHOOK, PLATMSGHOOK>,
              "the application's callbacks are the layer's");

namespace {
// Reinterprets the caller's struct in place, so what GetMessage or PeekMessage fills in lands
// directly in it.
MSG *M(QVPLATMSG *m) { return reinterpret_cast<MSG *>(m); }
const MSG *M(const QVPLATMSG *m) { return reinterpret_cast<const MSG *>(m); }
} // namespace

int qvplatGetMessage(QVPLATMSG *lpMsg, QVPLATHWND hwnd, uint16_t wMin, uint16_t wMax) {
    return GetMessage(M(lpMsg), hwnd, wMin, wMax);
}
int qvplatPeekMessage(QVPLATMSG *lpMsg, QVPLATHWND hwnd, uint16_t wMin, uint16_t wMax, uint16_t wRemoveMsg) {
    return PeekMessage(M(lpMsg), hwnd, wMin, wMax, wRemoveMsg);
}
int qvplatTranslateMessage(const QVPLATMSG *lpMsg) { return TranslateMessage(M(lpMsg)); }
intptr_t qvplatDispatchMessage(const QVPLATMSG *lpMsg) { return DispatchMessage(M(lpMsg)); }
int qvplatPostMessage(QVPLATHWND hwnd, uint16_t message, uint16_t wParam, intptr_t lParam) {
    return PostMessage(hwnd, message, wParam, lParam);
}
void qvplatPostQuitMessage(int nExitCode) { PostQuitMessage(nExitCode); }

uint16_t qvplatSetTimer(QVPLATHWND hwnd, uint16_t nIDEvent, uint16_t uElapse, QVPLATTIMERPROC lpTimerFunc) {
    return SetTimer(hwnd, nIDEvent, uElapse, lpTimerFunc);
}
int qvplatKillTimer(QVPLATHWND hwnd, uint16_t uIDEvent) { return KillTimer(hwnd, uIDEvent); }
// Reading has a cost: GetTickCount charges a bus cycle, so a loop that only polls this still sees
// virtual time pass, and on the real clock an occasional read may sleep briefly.
uint32_t qvplatGetTickCount(void) { return GetTickCount(); }
int qvplatClockIsVirtual(void) { return PlatClockMode() == PLAT_CLOCK_VIRTUAL; }

int qvplatEnumWindows(QVPLATENUMPROC lpEnumFunc, intptr_t lParam) { return EnumWindows(lpEnumFunc, lParam); }
int qvplatIsWindow(QVPLATHWND hwnd) { return IsWindow(hwnd); }
QVPLATHWND qvplatGetParent(QVPLATHWND hwnd) { return GetParent(hwnd); }
int qvplatGetWindowText(QVPLATHWND hwnd, char *lpString, int nMaxCount) {
    return GetWindowText(hwnd, lpString, nMaxCount);
}
int qvplatGetClassName(QVPLATHWND hwnd, char *lpClassName, int nMaxCount) {
    return GetClassName(hwnd, lpClassName, nMaxCount);
}
int qvplatGetDlgCtrlID(QVPLATHWND hwnd) { return GetDlgCtrlID(hwnd); }
// On a null pointer or a missing window it returns before writing, so the caller's rectangle keeps
// its old contents.
int qvplatGetWindowRect(QVPLATHWND hwnd, QVPLATRECT *lpRect) {
    if (!lpRect || !IsWindow(hwnd))
        return 0;
    // Goes through a local because no assertion ties RECT to QVPLATRECT; the braced copy refuses
    // to compile if a field would narrow.
    RECT r;
    GetWindowRect(hwnd, &r);
    *lpRect = {r.left, r.top, r.right, r.bottom};
    return 1;
}
void qvplatSetMessageHook(QVPLATMSGHOOK hook, void *ctx) { PlatSetMessageHook(hook, ctx); }

int qvplatTerminalPresent(int inFd, int outFd) { return PlatTerminalPresent(inFd, outFd); }
void qvplatTerminalStop(void) { PlatTerminalStop(); }
int qvplatWriteWindowPng(QVPLATHWND hwnd, const char *lpszPath) { return PlatWriteWindowPng(hwnd, lpszPath); }
