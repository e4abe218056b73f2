// State shared by the files of the platform layer. Function-local statics, so that it is
// ready whenever the library's load code runs, whatever the order of static construction.
#ifndef PLATSTATE_H
#define PLATSTATE_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qvplat.h"

// Nothing here leaves the platform library.
#pragma GCC visibility push(hidden)

namespace plat {

struct Fault {
    long calls = 0;  // attempts so far
    long failAt = 0; // attempt number that fails; 0 = none
    bool persist = false;
};

struct GlobalBlock {
    bool used = false;
    uint8_t *data = nullptr;
    DWORD size = 0;
    int locks = 0;
};

struct WindowClass {
    WNDCLASS wc{};
    std::string name;
};

struct Window {
    bool used = false;
    std::string cls;
    std::string text;
    HWND parent = 0; // a child's parent
    HWND owner = 0;  // a top-level window's owner
    WNDPROC proc = nullptr;
    DWORD style = 0;
    RECT rect{}; // the whole window: in screen coordinates, a child's in its parent's client area
    HINSTANCE inst = 0;
    HMENU id = 0;
    std::thread::id thread; // messages to the window go to this thread's loop
    std::vector<uint8_t> extra;
    std::vector<std::pair<std::string, HANDLE>> props;
    bool dialog = false;
    DLGPROC dlgProc = nullptr;
    WORD pointSize = 8;
    // The client area's pixels, row by row; at most kMaxSurface each way.
    int sw = 0, sh = 0;
    std::vector<COLORREF> pixels;
    bool invalid = false, erase = false;
    RECT update{};
};

constexpr int kMaxSurface = 4096;
constexpr COLORREF kWhite = 0x00FFFFFF;

struct Timer {
    std::thread::id thread; // the thread whose message loop runs it
    UINT id = 0;
    HWND hwnd = 0;
    UINT elapse = 0;
    TIMERPROC proc = nullptr;
    uint64_t dueUs = 0;
};

struct PlatState {
    alignas(16) uint8_t seg[PLAT_DATA_SEGMENT_SIZE];
    bool heapReady = false;
    int localLive = 0;
    Fault localFault;

    std::vector<GlobalBlock> global{1}; // index 0 is never a handle
    int globalLive = 0;
    Fault globalFault;

    std::map<std::string, WindowClass> classes;
    std::vector<Window> windows{1};
    struct Queued {
        std::thread::id thread;
        MSG msg;
    };
    std::deque<Queued> queue; // every thread's posted messages; a thread reads its own
    std::vector<Timer> timers;
    UINT nextTimerId = 1;
    Fault timerFault;
    int procInstances = 0;
    PLATMSGHOOK hook = nullptr;
    void *hookCtx = nullptr;
    HWND active = 0;
};

PlatState &State();

/* Two locks guard the layer's state, so that any thread may call it. The memory lock (local
   and global heaps, files, strings) is held only inside a call. The window lock (windows,
   dialogs, messages, timers, drawing, the terminal) is held inside a call too, but let go
   while a window, timer or enumeration procedure runs: such a procedure may call the library,
   whose card locks another thread may hold while it waits for the window layer. Neither lock
   is ever held while code outside the layer runs. */
std::recursive_mutex &MemoryLock();
struct MemoryGuard {
    std::lock_guard<std::recursive_mutex> g{MemoryLock()};
};

/* A recursive lock that its holder can let go of entirely for a call out, and take again. */
class WindowLockType {
  public:
    void lock();
    void unlock();
    int Release(); // all the calling thread's holds; how many it had
    void Retake(int holds);

  private:
    std::mutex m_;
    std::atomic<std::thread::id> owner_{};
    int holds_ = 0;
};
WindowLockType &WindowLock();
struct WindowGuard {
    WindowGuard() { WindowLock().lock(); }
    ~WindowGuard() { WindowLock().unlock(); }
    WindowGuard(const WindowGuard &) = delete;
    WindowGuard &operator=(const WindowGuard &) = delete;
};
/* For the scope, the calling thread holds no window lock: around every call out. */
struct WindowCallOut {
    int holds = WindowLock().Release();
    ~WindowCallOut() { WindowLock().Retake(holds); }
    WindowCallOut() = default;
    WindowCallOut(const WindowCallOut &) = delete;
    WindowCallOut &operator=(const WindowCallOut &) = delete;
};

/* The virtual clock: every port access costs one bus cycle of a microsecond, so its time is
   the count of accesses plus gVirtualOffsetUs, which explicit advances and tick reads move. */
extern std::atomic<bool> gVirtualClock;
extern std::atomic<uint64_t> gVirtualOffsetUs;
inline void BusCycle() {
    if (gVirtualClock.load(std::memory_order_relaxed))
        gVirtualOffsetUs.fetch_add(1, std::memory_order_relaxed);
}

/* The cards QV117B_CARDS configures, attached by their driver (driver.cpp). */
void AttachConfiguredCards();
bool ShouldFail(Fault &f);
void ArmFault(Fault &f, int nth, int persist);
void ResetLocalHeap();
void ResetGlobalMemory();
void ResetWindows();
void ResetFiles();
void ResetStrings();
void ResetBus();
void EnsureConfigured();

Window *Wnd(HWND h);
// The client area's offsets inside the window rectangle: left, top, right, bottom.
RECT Insets(const Window &w);
// The client area's origin in screen coordinates.
POINT ClientOrigin(HWND h);
void ResizeSurface(Window &w);
void ResetGdi();
// The colour a brush paints; white for a hollow or unknown one.
COLORREF BrushColour(HBRUSH h);
void ResetDialogs();
// The earliest moment the calling thread's message loop may have something to do: nowUs when a
// message or painting waits, else its next timer, and soon while a terminal is presented (its
// keys are read then). UINT64_MAX when nothing can come but a posted message.
uint64_t ThreadWakesAt(uint64_t nowUs);
// Ends the sleeps of polling loops: a message was posted.
void WakeSleepers();
// Messages in the queue and painting still to do, for the terminal presenter and the loop.
// Ends a wait of the real clock early when terminal input arrives; returns after at most us
// microseconds (UINT64_MAX: until input, when a terminal is presented).
void WaitForInput(uint64_t us);
// Reads pending terminal input without waiting, and redraws the presented dialog if due.
void PollTerminal();
bool TerminalActive();
// Microseconds until the presented terminal's keys are next read; UINT64_MAX when none is.
uint64_t TerminalReadsInUs();
// A modal dialog ends: its last state is drawn before it goes.
void TerminalDialogEnds(HWND hDlg);
// The innermost running modal dialog, 0 when none runs.
HWND ModalDialog();
// Posts the command the dialog's Cancel button sends when clicked; false when the button is
// disabled.
bool PressCancel(HWND hDlg);
// Registers a class of the layer's own (light grey background, arrow cursor) unless it
// exists, and the predefined control classes.
void RegisterSystemClass(const char *name, WNDPROC proc);
void EnsureSystemClasses();
bool IsButton(HWND h);
// Writes text in the dialog font (font.cpp) into rc: aligned as SS_LEFT, SS_CENTER or SS_RIGHT, at the
// top or, with kVCenter, in the middle.
constexpr DWORD kVCenter = 0x100;
void PaintText(HDC dc, const std::string &text, const RECT &rc, DWORD format, COLORREF color);
// The width in pixels PaintText gives the text.
int TextWidth(const std::string &text);

} // namespace plat

#pragma GCC visibility pop

#endif
