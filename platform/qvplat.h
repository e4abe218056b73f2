/*
 * qvplat.h - the operating-system layer the library runs on.
 *
 * The library was written for a 16-bit windowing system: a local heap in its data
 * segment, movable global memory, files opened by bare name on a search path, a
 * millisecond tick, string resources, a windowless timer driven from the message loop,
 * top-level windows with class names, and direct port I/O. This header gives those calls
 * under their usual names, so library code reads as it would on that system, and puts
 * the test controls (allocation failures, live-block counts, the virtual clock, the port
 * bus) beside the calls they control, under the Plat prefix.
 *
 * Sizes: WORD and UINT are 16-bit as on the original system. LPARAM is as wide as a
 * pointer, because a far pointer travels in it (window enumeration, timer callbacks).
 */
#ifndef QVPLAT_H
#define QVPLAT_H

#include <stddef.h>
#include <stdint.h>

/* The platform library is built with hidden visibility; what this header declares is its
   interface. */
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

#define FAR
#define NEAR
#define CALLBACK

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int16_t BOOL;
typedef int32_t LONG;
typedef uint16_t UINT;
typedef char *LPSTR;
typedef const char *LPCSTR;

typedef uint16_t HANDLE;
typedef HANDLE HLOCAL;
typedef HANDLE HGLOBAL;
typedef HANDLE HWND;
typedef HANDLE HINSTANCE;
typedef HANDLE HGDIOBJ;
typedef HANDLE HBRUSH;
typedef HANDLE HDC;
typedef HANDLE HCURSOR;
typedef HANDLE HICON;
typedef HANDLE HMENU;
typedef uint16_t ATOM;
typedef int16_t HFILE;

typedef WORD WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#ifndef NULL
#define NULL 0
#endif

/* ---- local heap (kernel, local.cpp) -------------------------------------------------- */

#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

/* The data segment is 64 KB; a local handle is the offset of its block in it (never 0). */
#define PLAT_DATA_SEGMENT_SIZE 65536u

BOOL LocalInit(UINT uSegment, UINT uStartAddr, UINT uEndAddr);
HLOCAL LocalAlloc(UINT uFlags, UINT uBytes);
HLOCAL LocalFree(HLOCAL hMem);
void NEAR *LocalLock(HLOCAL hMem);
BOOL LocalUnlock(HLOCAL hMem);
UINT LocalSize(HLOCAL hMem);

/* ---- global memory (kernel, global.cpp) ---------------------------------------------- */

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

HGLOBAL GlobalAlloc(UINT uFlags, DWORD dwBytes);
HGLOBAL GlobalReAlloc(HGLOBAL hMem, DWORD dwBytes, UINT uFlags);
void FAR *GlobalLock(HGLOBAL hMem);
BOOL GlobalUnlock(HGLOBAL hMem);
HGLOBAL GlobalFree(HGLOBAL hMem);
DWORD GlobalSize(HGLOBAL hMem);

/* ---- allocation test controls -------------------------------------------------------- */

/* Fail the nth allocation from now (1 = the next); with fPersist, that one and all after. */
void PlatFailLocalAlloc(int nth, int fPersist);
void PlatFailGlobalAlloc(int nth, int fPersist);
/* Allocations attempted so far (counting the failed ones), for loops over failure points. */
long PlatLocalAllocCalls(void);
long PlatGlobalAllocCalls(void);
int PlatLocalLiveBlocks(void);
int PlatGlobalLiveBlocks(void);
/* Bytes of the local heap still free in one piece: the largest block LocalAlloc can give. */
UINT PlatLocalLargestFree(void);
void PlatResetAllocFaults(void);

/* ---- the millisecond tick (kernel, clock.cpp) ---------------------------------------- */

DWORD GetTickCount(void);

enum { PLAT_CLOCK_REAL = 0, PLAT_CLOCK_VIRTUAL = 1 };
void PlatClockSetMode(int mode);
int PlatClockMode(void);
/* Virtual clock: advance time, or set the tick count seen from now on. */
void PlatClockAdvance(DWORD ms);
void PlatClockAdvanceMicros(uint64_t us);
void PlatClockSetTick(DWORD tick);
/* Microseconds since an arbitrary start, never decreasing, without the cost of a tick read. */
uint64_t PlatClockMicros(void);
/* Tick reads so far (virtual or real), for tests that want to see a wait spin. */
uint64_t PlatClockTickReads(void);
/* Sleeps of the real clock's waits so far, for tests that want to see how often a wait woke. */
uint64_t PlatClockSleeps(void);
/* Gives the processor away until the tick next changes (the virtual clock moves there): what a
   wait on the clock alone does between its reads. */
void PlatSleepToNextTick(void);
/* Tick reads between two looks at the device last accessed: a host that read the tick this
   often while polling a device that says it does not change sleeps until it does, or until
   the next tick, whichever comes first (real clock only). */
enum { PLAT_IDLE_CHECK_READS = 64 };
/* A polling loop of the calling thread says at which tick it gives up, before it reads the
   tick to see whether that came. Where the device it polls says it shows nothing new for a
   while, the thread sleeps until the device changes, the loop gives up, one of the thread's
   timers falls due, a message is posted to it or terminal input may have come, whichever is
   first; the loop then sees all of it when it would have spinning (real clock only). */
void PlatPollingUntil(DWORD tick);

/* ---- local date and time (kernel, clock.cpp) ----------------------------------------- */

typedef struct tagPLATDATETIME {
    int year;   /* e.g. 1995 */
    int month;  /* 1..12 */
    int day;    /* 1..31 */
    int hour;   /* 0..23 */
    int minute; /* 0..59 */
    int second; /* 0..59 */
} PLATDATETIME;

void PlatGetLocalDateTime(PLATDATETIME *pdt);
/* Fix the local date and time that PlatGetLocalDateTime reports (NULL: the real one again). */
void PlatSetFixedDateTime(const PLATDATETIME *pdt);

/* ---- files (kernel, file.cpp) -------------------------------------------------------- */

#define OF_READ 0x0000
#define OF_WRITE 0x0001
#define OF_READWRITE 0x0002
#define HFILE_ERROR ((HFILE)-1)
#define OFS_MAXPATHNAME 128

typedef struct tagOFSTRUCT {
    BYTE cBytes;
    WORD nErrCode;
    char szPathName[OFS_MAXPATHNAME];
} OFSTRUCT;

/* Opens a file; a bare name is looked for in the directories QV117B_FIRMWARE_PATH lists, the
   current directory, the system directories (PlatAddSearchDir, then the data directory
   installed beside this library), the application's directory and the PATH, in this order. */
HFILE OpenFile(LPCSTR lpFileName, OFSTRUCT *lpReOpenBuff, UINT uStyle);
LONG _llseek(HFILE hFile, LONG lOffset, int nOrigin);
UINT _lread(HFILE hFile, void *lpBuffer, UINT uBytes);
HFILE _lclose(HFILE hFile);

void PlatAddSearchDir(const char *dir);
void PlatClearSearchDirs(void);
int PlatOpenFileCount(void);
/* Reports (PlatReport) that lpFileName was not found, with every directory searched. */
void PlatReportNotFound(LPCSTR lpFileName);

/* ---- messages for the application (report.cpp) --------------------------------------- */

/* Nothing here writes to the process's streams: messages go to the sink (NULL: nowhere). */
typedef void (*PLATMESSAGESINK)(void *ctx, const char *text);
void PlatSetMessageSink(PLATMESSAGESINK sink, void *ctx);
void PlatReport(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* ---- resources (user, resource.cpp) -------------------------------------------------- */

typedef struct tagPLATSTRINGRES {
    UINT id;
    const char *text;
} PLATSTRINGRES;

/* The loader's part: the string table of a module, found through its instance handle. */
void PlatRegisterStrings(HINSTANCE hInst, const PLATSTRINGRES *table, int count);
int LoadString(HINSTANCE hInst, UINT uID, LPSTR lpBuffer, int cchBufferMax);

/* ---- text (user, text.cpp) ----------------------------------------------------------- */

int lstrcmp(LPCSTR a, LPCSTR b);
int lstrcmpi(LPCSTR a, LPCSTR b);
LPSTR lstrcpyn(LPSTR dst, LPCSTR src, int iMaxLength);
int lstrlen(LPCSTR s);
/* Formats at most 1024 characters, as the original did; returns the count written. */
int wsprintf(LPSTR lpOut, LPCSTR lpFmt, ...) __attribute__((format(printf, 2, 3)));

/* ---- windows and messages (user, window.cpp, message.cpp) ---------------------------- */

#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ENABLE 0x000A
#define WM_GETTEXTLENGTH 0x000E
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_USER 0x0400

#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_TABSTOP 0x00010000L

#define CW_USEDEFAULT ((int)0x8000)

#define MAKELONG(lo, hi) ((LONG)(((WORD)(lo)) | (((DWORD)((WORD)(hi))) << 16)))
#define MAKELPARAM(lo, hi) ((LPARAM)MAKELONG(lo, hi))
#define LOWORD(l) ((WORD)((DWORD)(l)&0xFFFF))
#define HIWORD(l) ((WORD)(((DWORD)(l) >> 16) & 0xFFFF))
/* A resource named by number instead of by text. */
#define MAKEINTRESOURCE(i) ((LPCSTR)(uintptr_t)(WORD)(i))

#define PM_REMOVE 0x0001

typedef LRESULT(CALLBACK *WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef BOOL(CALLBACK *WNDENUMPROC)(HWND, LPARAM);
typedef void(CALLBACK *TIMERPROC)(HWND, UINT, UINT, DWORD);
typedef void (*FARPROC)(void);

typedef struct tagPOINT {
    int x;
    int y;
} POINT;

typedef struct tagRECT {
    int left;
    int top;
    int right;
    int bottom;
} RECT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
} MSG;

typedef struct tagWNDCLASS {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASS;

ATOM RegisterClass(const WNDCLASS *lpWndClass);
HWND CreateWindow(LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int x, int y, int nWidth, int nHeight,
                  HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, void FAR *lpParam);
BOOL DestroyWindow(HWND hWnd);
BOOL IsWindow(HWND hWnd);
HWND GetParent(HWND hWnd);
int GetClassName(HWND hWnd, LPSTR lpClassName, int nMaxCount);
BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam);
LRESULT SendMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
BOOL PostMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int nExitCode);
LRESULT DefWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
LONG GetWindowLong(HWND hWnd, int nIndex);
LONG SetWindowLong(HWND hWnd, int nIndex, LONG lNewLong);
int PlatWindowCount(void);

/* The window value at a negative index of GetWindowLong. */
#define GWL_STYLE (-16)

/* Window text; the calls send WM_SETTEXT, WM_GETTEXT and WM_GETTEXTLENGTH, whose default
   handling keeps the text in the window. */
void SetWindowText(HWND hWnd, LPCSTR lpString);
int GetWindowText(HWND hWnd, LPSTR lpString, int nMaxCount);
int GetWindowTextLength(HWND hWnd);

/* Properties: handles kept on a window under a name, until removed or the window goes. */
typedef BOOL(CALLBACK *PROPENUMPROC)(HWND, LPCSTR, HANDLE);
BOOL SetProp(HWND hWnd, LPCSTR lpString, HANDLE hData);
HANDLE GetProp(HWND hWnd, LPCSTR lpString);
HANDLE RemoveProp(HWND hWnd, LPCSTR lpString);
/* Calls lpEnumFunc for each property, newest first, until it returns 0; returns its last
   result, -1 for a window without properties. */
int EnumProps(HWND hWnd, PROPENUMPROC lpEnumFunc);

/* Children and state. */
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
int GetDlgCtrlID(HWND hWnd);
/* Returns non-zero when the window was disabled before. */
BOOL EnableWindow(HWND hWnd, BOOL bEnable);
BOOL IsWindowEnabled(HWND hWnd);
#define SW_HIDE 0
#define SW_SHOW 5
/* Returns non-zero when the window was visible before. */
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL IsWindowVisible(HWND hWnd);
/* The active window: the innermost running dialog, else the last top-level window shown. */
HWND GetActiveWindow(void);

/* Placement. A top-level window's rectangle is in screen coordinates, a child's in its
   parent's client coordinates; the client rectangle always starts at 0, 0. A window with a
   caption or a frame has them outside its client area (GetSystemMetrics gives their sizes). */
void GetClientRect(HWND hWnd, RECT *lpRect);
void GetWindowRect(HWND hWnd, RECT *lpRect);
BOOL MoveWindow(HWND hWnd, int x, int y, int nWidth, int nHeight, BOOL bRepaint);

/* System metrics. The screen is 640 x 480 pixels. */
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define PLAT_SCREEN_WIDTH 640
#define PLAT_SCREEN_HEIGHT 480
int GetSystemMetrics(int nIndex);

/* Cursors: the system's arrow, named by number; 0 for any other. */
#define IDC_ARROW MAKEINTRESOURCE(32512)
HCURSOR LoadCursor(HINSTANCE hInstance, LPCSTR lpCursorName);

/* Painting: a window whose area is invalid gets WM_PAINT when its queue holds nothing else
   (before any timer message). */
BOOL InvalidateRect(HWND hWnd, const RECT *lpRect, BOOL bErase);
BOOL ValidateRect(HWND hWnd, const RECT *lpRect);
void UpdateWindow(HWND hWnd);

/* Test control: called before every message that reaches a window procedure (sent or
   dispatched), with the context given here; NULL removes it. */
typedef void (*PLATMSGHOOK)(void *ctx, HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
void PlatSetMessageHook(PLATMSGHOOK hook, void *ctx);

FARPROC MakeProcInstance(FARPROC lpProc, HINSTANCE hInstance);
void FreeProcInstance(FARPROC lpProc);
int PlatProcInstanceCount(void);

UINT SetTimer(HWND hWnd, UINT nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT uIDEvent);
BOOL PeekMessage(MSG *lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
/* Waits for the next message; on the virtual clock it advances time to the next timer.
   Returns 0 for WM_QUIT and -1 when nothing could ever arrive (no message, no timer, no
   terminal presented: keys from a presented terminal end any wait). */
BOOL GetMessage(MSG *lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL TranslateMessage(const MSG *lpMsg);
LRESULT DispatchMessage(const MSG *lpMsg);

/* Make the next nth SetTimer fail; count live timers. */
void PlatFailSetTimer(int nth);
int PlatTimerCount(void);
/* Dispatch every message and timer due now, without waiting; returns how many. */
int PlatPumpMessages(void);
/* Advance the virtual clock by ms, dispatching every timer that falls due on the way. */
void PlatRunFor(DWORD ms);

/* ---- dialogs and controls (user, dialog.cpp, control.cpp) ---------------------------- */

#define IDCANCEL 2

#define DS_MODALFRAME 0x0080L

/* Predefined control classes "STATIC" and "BUTTON". */
#define SS_LEFT 0x0000L
#define SS_CENTER 0x0001L
#define SS_RIGHT 0x0002L
#define BS_DEFPUSHBUTTON 0x0001L
/* Notification in HIWORD(lParam) of the WM_COMMAND a button sends its parent; LOWORD(lParam)
   is the button, wParam its control ID. */
#define BN_CLICKED 0

typedef BOOL(CALLBACK *DLGPROC)(HWND, UINT, WPARAM, LPARAM);

/* A dialog template, in dialog units. Horizontally 4 dialog units are the font's average
   character width, vertically 8 are its height; the 8-point font is 4 x 8 pixels, so one
   dialog unit is one pixel each way at 8 points (other sizes scale with the point size).
   The template's size is the client area's, the caption and frame of the style lie outside
   it; its position is the window's, from the owner's client area (or the screen). A control
   with the ID PLAT_NO_ID has none. */
#define PLAT_NO_ID 0xFFFF
#define PLAT_DLG_BASE_X 4 /* pixels per character width of the 8-point font */
#define PLAT_DLG_BASE_Y 8 /* pixels per line of the 8-point font */

typedef struct tagPLATDLGITEM {
    LPCSTR lpszClass; /* "STATIC", "BUTTON" or a registered class */
    LPCSTR lpszText;  /* NULL for none */
    WORD id;
    DWORD style; /* WS_CHILD and WS_VISIBLE are implied */
    int x, y, cx, cy;
} PLATDLGITEM;

typedef struct tagPLATDLGTEMPLATE {
    LPCSTR lpszName; /* resource name, e.g. "FORMAT_SDISK" */
    DWORD style;
    int x, y, cx, cy;
    LPCSTR lpszCaption;
    WORD wPointSize;
    const PLATDLGITEM *items;
    int cItems;
} PLATDLGTEMPLATE;

/* The loader's part: the dialog templates of a module, found by name through its instance. */
void PlatRegisterDialogs(HINSTANCE hInst, const PLATDLGTEMPLATE *table, int count);

/* DialogBoxParam: makes the dialog of the named template, owned by hWndParent (disabled
   meanwhile), sends the dialog procedure WM_INITDIALOG with dwInitParam, shows it, and runs a
   modal loop that dispatches the messages of all windows (timers included) until
   EndDialog. Returns EndDialog's result; -1 when the dialog cannot be made, when nothing
   could ever arrive any more (no message, no timer, no terminal), or on WM_QUIT, which is
   posted again for the application's own loop. */
int DialogBoxParam(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                   LPARAM dwInitParam);
int DialogBoxIndirectParam(HINSTANCE hInstance, const PLATDLGTEMPLATE *lpTemplate, HWND hWndParent,
                           DLGPROC lpDialogFunc, LPARAM dwInitParam);
/* Modeless forms: the dialog is made and shown, and the caller's loop runs it. */
HWND CreateDialogParam(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                       LPARAM dwInitParam);
HWND CreateDialogIndirectParam(HINSTANCE hInstance, const PLATDLGTEMPLATE *lpTemplate, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam);
/* Ends a modal dialog with nResult once its current message is handled; the dialog is
   then destroyed. */
BOOL EndDialog(HWND hDlg, int nResult);
void SetDlgItemText(HWND hDlg, int nIDDlgItem, LPCSTR lpString);
int GetDlgItemText(HWND hDlg, int nIDDlgItem, LPSTR lpString, int nMaxCount);
LRESULT SendDlgItemMessage(HWND hDlg, int nIDDlgItem, UINT uMsg, WPARAM wParam, LPARAM lParam);
/* Converts a rectangle in dialog units to pixels. */
void MapDialogRect(HWND hDlg, RECT *lpRect);
/* The 8-point font's base units: MAKELONG(PLAT_DLG_BASE_X, PLAT_DLG_BASE_Y). */
LONG GetDialogBaseUnits(void);

/* Test control: presses a push button as a click would: an enabled button sends its
   parent WM_COMMAND (its ID, MAKELPARAM(button, BN_CLICKED)); a disabled one does nothing.
   Returns TRUE when the command was sent. */
BOOL PlatClickButton(HWND hButton);

/* ---- painting (gdi, gdi.cpp) ---------------------------------------------------------- */

typedef DWORD COLORREF;
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)((c) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))
#define CLR_INVALID 0xFFFFFFFFu

/* Stock objects. */
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5

/* Raster operations of PatBlt. */
#define PATCOPY 0x00F00021L
#define PATINVERT 0x005A0049L
#define DSTINVERT 0x00550009L
#define BLACKNESS 0x00000042L
#define WHITENESS 0x00FF0062L

typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase; /* the background still needs erasing (WM_ERASEBKGND answered 0) */
    RECT rcPaint;
} PAINTSTRUCT;

/* Device contexts draw on the window's own pixel surface (its client area, white when
   made), with the origin at the client area's top left and everything clipped to it (and,
   from BeginPaint, to the area being painted). A fresh context has the white brush. */
HDC GetDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hDC);
/* BeginPaint: sends WM_ERASEBKGND when the area was invalidated with erasing (the default
   handling fills it with the class brush), validates the window and gives a context clipped
   to the invalid area. */
HDC BeginPaint(HWND hWnd, PAINTSTRUCT *lpPaint);
void EndPaint(HWND hWnd, const PAINTSTRUCT *lpPaint);

HGDIOBJ GetStockObject(int fnObject);
HBRUSH CreateSolidBrush(COLORREF crColor);
/* Deletes a brush that no context has selected; stock objects are never deleted. */
BOOL DeleteObject(HGDIOBJ hObject);
/* Returns the object selected before, 0 for a bad context or object. */
HGDIOBJ SelectObject(HDC hDC, HGDIOBJ hObject);
BOOL PatBlt(HDC hDC, int x, int y, int nWidth, int nHeight, DWORD dwRop);
int FillRect(HDC hDC, const RECT *lprc, HBRUSH hbr);
/* The colour at a point of the context's surface; CLR_INVALID outside its clipping. */
COLORREF GetPixel(HDC hDC, int x, int y);
/* Sets one pixel; returns its colour, CLR_INVALID outside the clipping. */
COLORREF SetPixel(HDC hDC, int x, int y, COLORREF crColor);

/* Test control: the width in pixels of text in the dialog font, as controls draw it. */
int PlatTextWidth(LPCSTR lpszText);

/* Test controls: brushes made and not yet deleted; contexts handed out and not released. */
int PlatBrushCount(void);
int PlatDCCount(void);

/* Writes the window's client area, with its visible children drawn on it, to a PNG file.
   Returns TRUE on success. */
BOOL PlatWriteWindowPng(HWND hWnd, const char *lpszPath);

/* ---- the terminal presenter (user, terminal.cpp) --------------------------------------- */

/* Shows the running top-level dialog on a terminal: its caption, texts and controls, the
   controls of other classes as they are painted, redrawn in place as they change. Ctrl-C
   and Escape press the dialog's Cancel button (IDCANCEL) as a click would, and wake a
   waiting GetMessage. inFd gives the keys, outFd is drawn on (-1: standard input and
   output). Returns FALSE, and draws nothing, when outFd is not a terminal. */
BOOL PlatTerminalPresent(int inFd, int outFd);
/* Stops presenting and gives the terminal back as it was. */
void PlatTerminalStop(void);

/* ---- port I/O (port bus, portbus.cpp) ------------------------------------------------ */

/* In C++ the port functions are inline (below), as port instructions are: only an access
   that misses the last device's range calls into the bus. */
#ifndef __cplusplus
int _inp(unsigned short port);
int _outp(unsigned short port, int databyte);
unsigned short _inpw(unsigned short port);
unsigned short _outpw(unsigned short port, unsigned short dataword);
#endif

uint64_t PlatPortAccesses(void);

/* ---- the driver of configured cards --------------------------------------------------- */

/* On the first port access or file search, when QV117B_CARDS names a configuration, the
   driver attaches its cards: the one registered here, else the emulated card library
   (libqvemu.so.1, from this library's directory first), loaded only then. */
typedef void (*PLATCARDDRIVER)(void);
void PlatSetCardDriver(PLATCARDDRIVER attach);

/* ---- the whole layer ------------------------------------------------------------------ */

/* Back to the state of a fresh process before any module registered anything: heaps, windows
   and their classes, timers, files and the search path, string and dialog resources, devices,
   faults and their call counts. The machine goes on: the clock (its mode and time) and the
   count of port accesses, which is the virtual clock's time, carry on, and the configured
   cards are not attached again (their driver owns them for the life of the process). A
   module linked in registers its own again when it is reset. For tests. */
void PlatResetAll(void);

#ifdef __cplusplus
}

/* A device on the port bus claims a range of ports; offsets are from the range's start.
   An unclaimed port reads 0xFF and ignores writes. A 16-bit access goes to In16/Out16,
   which by default split into two byte accesses at the offset and the offset + 1, as the
   bus does for a device without a 16-bit data path. */
class PlatPortDevice {
  public:
    virtual ~PlatPortDevice() = default;
    virtual uint8_t In8(uint16_t offset) = 0;
    virtual void Out8(uint16_t offset, uint8_t value) = 0;
    virtual uint16_t In16(uint16_t offset) {
        uint8_t lo = In8(offset);
        uint8_t hi = In8(static_cast<uint16_t>(offset + 1));
        return static_cast<uint16_t>(lo | (hi << 8));
    }
    virtual void Out16(uint16_t offset, uint16_t value) {
        Out8(offset, static_cast<uint8_t>(value & 0xFF));
        Out8(static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
    }
    /* Called now and then while the host reads the tick: the time (PlatClockMicros) before
       which the device shows the host nothing new if the host goes on as it did since the last
       call; 0 when it cannot say, or something changed since. */
    virtual uint64_t UnchangedUntil(uint64_t) { return 0; }
    /* A polled block of 16-bit words: for each, a read at status that shows every bit of
       ready, then a 16-bit write of the word at data (or a read into it). The device moves
       words while it can without the bus's clock (the bus adds their accesses after the call,
       two a word) and stops before the first it cannot: the host makes that word's accesses
       one by one. Returns the words moved; the default moves none. */
    virtual size_t PolledOut16(uint16_t, uint8_t, uint16_t, const uint16_t *, size_t) { return 0; }
    virtual size_t PolledIn16(uint16_t, uint8_t, uint16_t, uint16_t *, size_t) { return 0; }
};

/* What every port access reads and counts, one per thread: the range and device of the
   thread's last access (count 0: none kept, the next access looks it up; dev is never null
   otherwise), the bus's attach generation it was looked up in, and the thread's accesses so
   far, which are also its bus cycles on the virtual clock. Per thread, so that two threads
   driving two cards never hand one's access to the other's device, and without a lock on
   the take path. The bus owns it; nothing else writes it. */
struct PlatBusHot {
    uint16_t base;
    uint16_t count;
    uint32_t generation;
    PlatPortDevice *dev;
    uint64_t accesses;
};
extern "C" {
/* The initial-exec model keeps an access to a plain load from the thread pointer; the layer
   is loaded with the program, never opened later. */
extern __thread PlatBusHot gPlatBusHot __attribute__((tls_model("initial-exec")));
/* Moves on at every attach and detach, so that every thread's kept device is looked up again. */
extern uint32_t gPlatBusGeneration;
/* The device that claims port, its offset in *offset; null when none does. Looks the range
   up, and sets up the configured cards on the first access. */
PlatPortDevice *PlatBusLookup(unsigned short port, uint16_t *offset);
}

/* True when port lies in the range of the thread's kept device (its offset in *offset). */
inline bool PlatBusKept(unsigned short port, uint16_t *offset) {
    const PlatBusHot &h = gPlatBusHot;
    *offset = static_cast<uint16_t>(port - h.base);
    return *offset < h.count && h.generation == __atomic_load_n(&gPlatBusGeneration, __ATOMIC_ACQUIRE);
}

/* Counts the access; true when port lies in the last device's range (its offset in *offset). */
inline bool PlatBusHit(unsigned short port, uint16_t *offset) {
    ++gPlatBusHot.accesses;
    return PlatBusKept(port, offset);
}

/* _inp: reads one byte from a port. */
extern "C" inline int _inp(unsigned short port) {
    uint16_t off;
    if (PlatBusHit(port, &off)) [[likely]]
        return gPlatBusHot.dev->In8(off);
    PlatPortDevice *d = PlatBusLookup(port, &off);
    return d ? d->In8(off) : 0xFF;
}

/* _outp: writes one byte to a port; returns the byte. */
extern "C" inline int _outp(unsigned short port, int databyte) {
    uint16_t off;
    if (PlatBusHit(port, &off)) [[likely]]
        gPlatBusHot.dev->Out8(off, static_cast<uint8_t>(databyte));
    else if (PlatPortDevice *d = PlatBusLookup(port, &off))
        d->Out8(off, static_cast<uint8_t>(databyte));
    return databyte & 0xFF;
}

/* _inpw: reads 16 bits from a port (the low byte from the port, the high from port + 1). */
extern "C" inline unsigned short _inpw(unsigned short port) {
    uint16_t off;
    if (PlatBusHit(port, &off)) [[likely]]
        return gPlatBusHot.dev->In16(off);
    PlatPortDevice *d = PlatBusLookup(port, &off);
    return d ? d->In16(off) : 0xFFFF;
}

/* _outpw: writes 16 bits to a port; returns them. */
extern "C" inline unsigned short _outpw(unsigned short port, unsigned short dataword) {
    uint16_t off;
    if (PlatBusHit(port, &off)) [[likely]]
        gPlatBusHot.dev->Out16(off, dataword);
    else if (PlatPortDevice *d = PlatBusLookup(port, &off))
        d->Out16(off, dataword);
    return dataword;
}

/* The polled 16-bit block (PlatPortDevice::PolledOut16) on the device that claims both ports,
   its accesses counted; the words moved, 0 when no one device claims both. */
size_t PlatPortPolledOut16(unsigned short status, uint8_t ready, unsigned short data, const uint16_t *words, size_t n);
size_t PlatPortPolledIn16(unsigned short status, uint8_t ready, unsigned short data, uint16_t *words, size_t n);

/* Attach a device at [base, base + count); false when the range overlaps another device. */
bool PlatBusAttach(uint16_t base, uint16_t count, PlatPortDevice *device);
void PlatBusDetach(PlatPortDevice *device);
/* The devices named by the configuration (QV117B_CARDS) are attached on first port
   access; tests that attach their own devices call this first to skip that. */
void PlatBusSkipConfiguration();
#endif

#pragma GCC visibility pop

#endif
