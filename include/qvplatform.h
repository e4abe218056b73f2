/*
 * qvplatform.h - what an application of the card library uses of the layer the library runs
 * on: the message loop that runs the library's status timer and dialogs, timers of its own,
 * a look at the running dialog's windows, the terminal presenter and a window as a PNG.
 *
 * Every name carries the qvplat prefix and is exported by libqv117b beside the card's
 * functions; the layer's own calls stay inside the library, so an application's functions of
 * any name (OpenFile, GetMessage, SetTimer...) never replace the library's.
 *
 * Threads: these calls act on the layer's state of the calling thread, as the library's do;
 * pump messages on the thread that opened the card.
 */
#ifndef QVPLATFORM_H
#define QVPLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVPLAT_EXPORT __attribute__((visibility("default")))

typedef uint16_t QVPLATHWND; /* a window; 0 for none */

/* Messages an application meets. */
#define QVPLAT_WM_CREATE 0x0001
#define QVPLAT_WM_QUIT 0x0012
#define QVPLAT_WM_INITDIALOG 0x0110
#define QVPLAT_WM_COMMAND 0x0111
#define QVPLAT_WM_TIMER 0x0113
#define QVPLAT_WM_USER 0x0400
/* The control ID of a dialog's Cancel button: a WM_COMMAND with it cancels the dialog. */
#define QVPLAT_IDCANCEL 2
#define QVPLAT_PM_REMOVE 0x0001

typedef struct tagQVPLATMSG {
    QVPLATHWND hwnd;
    uint16_t message;
    uint16_t wParam;
    intptr_t lParam;
    uint32_t time; /* the tick when it was posted, milliseconds */
} QVPLATMSG;

/* A timer's procedure: window (0), WM_TIMER, the timer's ID, the tick in milliseconds. */
typedef void (*QVPLATTIMERPROC)(QVPLATHWND hwnd, uint16_t message, uint16_t idTimer, uint32_t tick);
/* Called for each top-level window until it returns 0. */
typedef int16_t (*QVPLATENUMPROC)(QVPLATHWND hwnd, intptr_t lParam);
/* Called before every message that reaches a window procedure, sent or dispatched. */
typedef void (*QVPLATMSGHOOK)(void *ctx, QVPLATHWND hwnd, uint16_t message, uint16_t wParam, intptr_t lParam);

/* The message loop. GetMessage waits for the next message (on the virtual clock it moves
   time to the next timer) and returns 1, 0 for WM_QUIT, -1 when nothing could ever arrive;
   PeekMessage returns at once, 1 when it took a message. Dispatching runs the library's
   timer and dialog procedures. */
QVPLAT_EXPORT int qvplatGetMessage(QVPLATMSG *lpMsg, QVPLATHWND hwnd, uint16_t wMsgFilterMin, uint16_t wMsgFilterMax);
QVPLAT_EXPORT int qvplatPeekMessage(QVPLATMSG *lpMsg, QVPLATHWND hwnd, uint16_t wMsgFilterMin, uint16_t wMsgFilterMax,
                                    uint16_t wRemoveMsg);
QVPLAT_EXPORT int qvplatTranslateMessage(const QVPLATMSG *lpMsg);
QVPLAT_EXPORT intptr_t qvplatDispatchMessage(const QVPLATMSG *lpMsg);
QVPLAT_EXPORT int qvplatPostMessage(QVPLATHWND hwnd, uint16_t message, uint16_t wParam, intptr_t lParam);
QVPLAT_EXPORT void qvplatPostQuitMessage(int nExitCode);

/* Timers of the application: every uElapse milliseconds while the loop runs. SetTimer returns
   the timer's ID (0: none could be made). */
QVPLAT_EXPORT uint16_t qvplatSetTimer(QVPLATHWND hwnd, uint16_t nIDEvent, uint16_t uElapse,
                                      QVPLATTIMERPROC lpTimerFunc);
QVPLAT_EXPORT int qvplatKillTimer(QVPLATHWND hwnd, uint16_t uIDEvent);
/* The millisecond tick the library runs on, and whether it is the virtual clock (configured
   cards with clock = virtual: time moves only as the card and the loop move it). */
QVPLAT_EXPORT uint32_t qvplatGetTickCount(void);
QVPLAT_EXPORT int qvplatClockIsVirtual(void);

/* The windows of a running dialog. */
QVPLAT_EXPORT int qvplatEnumWindows(QVPLATENUMPROC lpEnumFunc, intptr_t lParam);
QVPLAT_EXPORT int qvplatIsWindow(QVPLATHWND hwnd);
QVPLAT_EXPORT QVPLATHWND qvplatGetParent(QVPLATHWND hwnd);
QVPLAT_EXPORT int qvplatGetWindowText(QVPLATHWND hwnd, char *lpString, int nMaxCount);
QVPLAT_EXPORT int qvplatGetClassName(QVPLATHWND hwnd, char *lpClassName, int nMaxCount);
QVPLAT_EXPORT int qvplatGetDlgCtrlID(QVPLATHWND hwnd);
/* A window's place on the screen in pixels; 0 for a window that does not exist. */
typedef struct tagQVPLATRECT {
    int32_t left, top, right, bottom;
} QVPLATRECT;
QVPLAT_EXPORT int qvplatGetWindowRect(QVPLATHWND hwnd, QVPLATRECT *lpRect);
/* One hook for the process (NULL removes it). */
QVPLAT_EXPORT void qvplatSetMessageHook(QVPLATMSGHOOK hook, void *ctx);

/* The terminal presenter: shows the running dialog on a terminal (inFd gives the keys, outFd
   is drawn on; -1: standard input and output), Ctrl-C and Escape press its Cancel button.
   Returns 0, and draws nothing, when outFd is not a terminal. Stop gives the terminal back. */
QVPLAT_EXPORT int qvplatTerminalPresent(int inFd, int outFd);
QVPLAT_EXPORT void qvplatTerminalStop(void);

/* Writes the window's client area with its visible children to a PNG file; 1 on success. */
QVPLAT_EXPORT int qvplatWriteWindowPng(QVPLATHWND hwnd, const char *lpszPath);

#ifdef __cplusplus
}
#endif

#endif
