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

#ifdef __cplusplus
extern "C" {
#endif

#define FAR
#define NEAR
#define CALLBACK
#define WINAPI
#define PASCAL

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int16_t BOOL;
typedef int32_t LONG;
typedef uint16_t UINT;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef void *LPVOID;

typedef uint16_t HANDLE;
typedef HANDLE HLOCAL;
typedef HANDLE HGLOBAL;
typedef HANDLE HWND;
typedef HANDLE HINSTANCE;
typedef HANDLE HMODULE;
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
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)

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
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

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
DWORD GetCurrentTime(void);

enum { PLAT_CLOCK_REAL = 0, PLAT_CLOCK_VIRTUAL = 1 };
void PlatClockSetMode(int mode);
int PlatClockMode(void);
/* Virtual clock: advance time, or set the tick count seen from now on. */
void PlatClockAdvance(DWORD ms);
void PlatClockAdvanceMicros(uint64_t us);
void PlatClockSetTick(DWORD tick);
/* Microseconds since an arbitrary start, never decreasing, without the cost of a tick read. */
uint64_t PlatClockMicros(void);
/* One bus cycle: what every port access costs on the virtual clock. */
void PlatClockBusCycle(void);
/* Tick reads so far (virtual or real), for tests that want to see a wait spin. */
uint64_t PlatClockTickReads(void);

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
    BYTE fFixedDisk;
    WORD nErrCode;
    BYTE reserved[4];
    char szPathName[OFS_MAXPATHNAME];
} OFSTRUCT;

/* Opens a file; a bare name is looked for in the current directory, the system
   directories (PlatAddSearchDir, QV117B_FIRMWARE_PATH, the installed data directory),
   the application's directory and the PATH, in this order. */
HFILE OpenFile(LPCSTR lpFileName, OFSTRUCT *lpReOpenBuff, UINT uStyle);
LONG _llseek(HFILE hFile, LONG lOffset, int nOrigin);
UINT _lread(HFILE hFile, void *lpBuffer, UINT uBytes);
HFILE _lclose(HFILE hFile);

void PlatAddSearchDir(const char *dir);
void PlatClearSearchDirs(void);
int PlatOpenFileCount(void);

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
LPSTR lstrcpy(LPSTR dst, LPCSTR src);
LPSTR lstrcpyn(LPSTR dst, LPCSTR src, int iMaxLength);
int lstrlen(LPCSTR s);
/* Formats at most 1024 characters, as the original did; returns the count written. */
int wsprintf(LPSTR lpOut, LPCSTR lpFmt, ...) __attribute__((format(printf, 2, 3)));

/* ---- windows and messages (user, window.cpp, message.cpp) ---------------------------- */

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_USER 0x0400

#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L

#define PM_NOREMOVE 0x0000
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
    POINT pt;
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
BOOL UnregisterClass(LPCSTR lpClassName, HINSTANCE hInstance);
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

FARPROC MakeProcInstance(FARPROC lpProc, HINSTANCE hInstance);
void FreeProcInstance(FARPROC lpProc);
int PlatProcInstanceCount(void);

UINT SetTimer(HWND hWnd, UINT nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT uIDEvent);
BOOL PeekMessage(MSG *lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
/* Waits for the next message; on the virtual clock it advances time to the next timer.
   Returns 0 for WM_QUIT and -1 when nothing could ever arrive (no message, no timer). */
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

/* ---- port I/O (port bus, portbus.cpp) ------------------------------------------------ */

int _inp(unsigned short port);
int _outp(unsigned short port, int databyte);
unsigned short _inpw(unsigned short port);
unsigned short _outpw(unsigned short port, unsigned short dataword);

uint64_t PlatPortAccesses(void);

/* ---- the whole layer ------------------------------------------------------------------ */

/* Back to the state of a fresh process: heaps, windows, timers, devices, faults, clock mode
   kept. For tests. */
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
    virtual uint16_t In16(uint16_t offset);
    virtual void Out16(uint16_t offset, uint16_t value);
};

/* Attach a device at [base, base + count); false when the range overlaps another device. */
bool PlatBusAttach(uint16_t base, uint16_t count, PlatPortDevice *device);
void PlatBusDetach(PlatPortDevice *device);
void PlatBusDetachAll();
/* The devices named by the configuration (QV117B_CARDS) are attached on first port
   access; tests that attach their own devices call this first to skip that. */
void PlatBusSkipConfiguration();
#endif

#endif
