// The message queue and the timers. Timer messages are made when the queue is read and a
// timer is due, as the original system did, so a timer procedure runs only from the
// application's message loop, never in the middle of library code. Messages, timers and
// windows belong to a thread: a thread's loop sees its own alone.
#include <algorithm>

#include "platstate.h"

namespace {

bool Matches(const MSG &m, HWND hWnd, UINT lo, UINT hi) {
    if (hWnd && m.hwnd != hWnd)
        return false;
    if (lo == 0 && hi == 0)
        return true;
    return m.message >= lo && m.message <= hi;
}

uint64_t Now() { return PlatClockMicros(); }

// The earliest due time of the calling thread's timers, or UINT64_MAX without any.
uint64_t NextDue() {
    plat::WindowGuard guard;
    const auto self = std::this_thread::get_id();
    uint64_t best = UINT64_MAX;
    for (const auto &t : plat::State().timers)
        if (t.thread == self && t.dueUs < best)
            best = t.dueUs;
    return best;
}

} // namespace

namespace plat {
uint64_t ThreadWakesAt(uint64_t nowUs) {
    WindowGuard guard;
    auto &s = State();
    const auto self = std::this_thread::get_id();
    for (const auto &q : s.queue)
        if (q.thread == self)
            return nowUs;
    for (size_t i = 1; i < s.windows.size(); ++i)
        if (s.windows[i].invalid && s.windows[i].thread == self && IsWindowVisible(static_cast<HWND>(i)))
            return nowUs;
    uint64_t terminal = TerminalReadsInUs();
    return std::min(NextDue(), terminal == UINT64_MAX ? UINT64_MAX : nowUs + terminal);
}
} // namespace plat

/* SetTimer: starts a periodic timer of uElapse ms. Without a window the ID is chosen here and
   returned; every period a WM_TIMER carrying lpTimerFunc is made. Returns 0 on failure. */
UINT SetTimer(HWND hWnd, UINT nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
    plat::WindowGuard guard;
    auto &s = plat::State();
    if (plat::ShouldFail(s.timerFault))
        return 0;
    UINT id = nIDEvent;
    // Without a window, or with event ID 0 (which could not be told from failure), the ID is
    // chosen here, so that the ID returned is the one KillTimer takes.
    if (hWnd == 0 || id == 0) {
        id = s.nextTimerId++;
        if (s.nextTimerId == 0)
            s.nextTimerId = 1;
    }
    for (auto &t : s.timers)
        if (t.hwnd == hWnd && t.id == id) {
            t.thread = std::this_thread::get_id();
            t.elapse = uElapse;
            t.proc = lpTimerFunc;
            t.dueUs = Now() + static_cast<uint64_t>(uElapse) * 1000;
            return id;
        }
    s.timers.push_back(plat::Timer{std::this_thread::get_id(), id, hWnd, uElapse, lpTimerFunc,
                                   Now() + static_cast<uint64_t>(uElapse) * 1000});
    return id;
}

BOOL KillTimer(HWND hWnd, UINT uIDEvent) {
    plat::WindowGuard guard;
    auto &timers = plat::State().timers;
    for (auto it = timers.begin(); it != timers.end(); ++it)
        if (it->hwnd == hWnd && it->id == uIDEvent) {
            timers.erase(it);
            return TRUE;
        }
    return FALSE;
}

void PlatFailSetTimer(int nth) {
    plat::WindowGuard guard;
    plat::ArmFault(plat::State().timerFault, nth, 0);
}
int PlatTimerCount(void) {
    plat::WindowGuard guard;
    return static_cast<int>(plat::State().timers.size());
}

BOOL PostMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    plat::WindowGuard guard;
    // A window's messages go to the loop of the thread that made it; others to the poster's.
    const plat::Window *w = hWnd ? plat::Wnd(hWnd) : nullptr;
    plat::State().queue.push_back(
        {w ? w->thread : std::this_thread::get_id(), MSG{hWnd, uMsg, wParam, lParam, GetTickCount()}});
    plat::WakeSleepers();
    return TRUE;
}

void PostQuitMessage(int nExitCode) {
    plat::WindowGuard guard;
    PostMessage(0, WM_QUIT, static_cast<WPARAM>(nExitCode), 0);
}

/* PeekMessage: the first posted message that matches, else a WM_PAINT for a visible window
   with an invalid area (it stays until the window is validated), else a WM_TIMER for a due
   timer. Returns FALSE when there is none. */
BOOL PeekMessage(MSG *lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    plat::WindowGuard guard;
    auto &s = plat::State();
    const auto self = std::this_thread::get_id();
    plat::PollTerminal();
    for (auto it = s.queue.begin(); it != s.queue.end(); ++it)
        if (it->thread == self && Matches(it->msg, hWnd, wMsgFilterMin, wMsgFilterMax)) {
            *lpMsg = it->msg;
            if (wRemoveMsg & PM_REMOVE)
                s.queue.erase(it);
            return TRUE;
        }
    for (size_t i = 1; i < s.windows.size(); ++i) {
        MSG m{static_cast<HWND>(i), WM_PAINT, 0, 0, 0};
        if (s.windows[i].invalid && s.windows[i].thread == self && Matches(m, hWnd, wMsgFilterMin, wMsgFilterMax) &&
            IsWindowVisible(m.hwnd)) {
            m.time = GetTickCount();
            *lpMsg = m;
            return TRUE;
        }
    }
    uint64_t now = Now();
    for (auto &t : s.timers) {
        MSG m{t.hwnd, WM_TIMER, static_cast<WPARAM>(t.id), reinterpret_cast<LPARAM>(t.proc), 0};
        if (t.thread == self && t.dueUs <= now && Matches(m, hWnd, wMsgFilterMin, wMsgFilterMax)) {
            m.time = GetTickCount(); // only for the message made: on the virtual clock a read costs time
            *lpMsg = m;
            if (wRemoveMsg & PM_REMOVE)
                t.dueUs = now + static_cast<uint64_t>(t.elapse) * 1000;
            return TRUE;
        }
    }
    return FALSE;
}

/* GetMessage: waits outside the window lock, so that other threads' window calls go on. */
BOOL GetMessage(MSG *lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    for (;;) {
        if (PeekMessage(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, PM_REMOVE))
            return lpMsg->message == WM_QUIT ? FALSE : TRUE;
        uint64_t due = NextDue();
        bool terminal = plat::TerminalActive();
        if (due == UINT64_MAX && !terminal)
            return -1;
        uint64_t now = Now();
        if (PlatClockMode() == PLAT_CLOCK_VIRTUAL && due != UINT64_MAX) {
            if (terminal)
                plat::WaitForInput(0); // keys typed meanwhile come before the timer
            if (due > now)
                PlatClockAdvanceMicros(due - now);
        } else if (due > now) {
            // Only terminal input can end this wait early: nothing else runs meanwhile.
            plat::WaitForInput(due == UINT64_MAX ? UINT64_MAX : due - now);
        }
    }
}

BOOL TranslateMessage(const MSG * /*lpMsg*/) { return FALSE; }

/* DispatchMessage: a timer message with a procedure calls it with the current tick count;
   any other message goes to its window's procedure. */
LRESULT DispatchMessage(const MSG *lpMsg) {
    if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
        reinterpret_cast<TIMERPROC>(lpMsg->lParam)(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
        return 0;
    }
    if (!lpMsg->hwnd)
        return 0;
    LRESULT r = SendMessage(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
    if (lpMsg->message == WM_PAINT)
        ValidateRect(lpMsg->hwnd, nullptr); // a procedure that did not paint gets no endless WM_PAINT
    return r;
}

int PlatPumpMessages(void) {
    int n = 0;
    MSG m;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        TranslateMessage(&m);
        DispatchMessage(&m);
        ++n;
    }
    return n;
}

void PlatRunFor(DWORD ms) {
    uint64_t end = Now() + static_cast<uint64_t>(ms) * 1000;
    for (;;) {
        PlatPumpMessages();
        uint64_t due = NextDue();
        uint64_t now = Now();
        if (due > end || PlatClockMode() != PLAT_CLOCK_VIRTUAL)
            break;
        if (due > now)
            PlatClockAdvanceMicros(due - now);
    }
    uint64_t now = Now();
    if (end > now)
        PlatClockAdvanceMicros(end - now);
    PlatPumpMessages();
}
