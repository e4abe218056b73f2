// The terminal presenter: shows the running top-level dialog on a terminal and turns Ctrl-C
// and Escape into its Cancel button's command. Off unless asked for, and never on
// something that is not a terminal.
//
// The dialog is drawn as a box of character cells, one cell for the 4 x 8 pixels of a
// character of the dialog font: the caption in the top edge, static texts and buttons as
// text, other controls from their surface pixels (a cell shows how much of its middle row
// differs from the class background, as a left-aligned block in that colour). Only lines
// that changed are written again, so the bar grows without flicker.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platstate.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kInputEvery = std::chrono::milliseconds(10);
constexpr auto kDrawEvery = std::chrono::milliseconds(40);
constexpr int kCellW = PLAT_DLG_BASE_X, kCellH = PLAT_DLG_BASE_Y;

struct Term {
    bool on = false;
    int in = -1, out = -1;
    bool inOpen = false;
    bool rawSet = false;
    termios saved{};
    int wake[2] = {-1, -1};
    struct sigaction oldInt {};
    bool sigSet = false;
    bool exitHook = false;
    HWND shown = 0;
    std::vector<std::string> frame; // the lines on the screen, the cursor on the line below
    Clock::time_point lastInput{}, lastDraw{};
};

Term &T() {
    static Term *t = new Term();
    return *t;
}

void OnInterrupt(int) {
    char c = 3;
    ssize_t n = write(T().wake[1], &c, 1);
    static_cast<void>(n);
}

void Write(const std::string &s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(T().out, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// The dialog to show: the innermost modal one, else an active visible dialog.
HWND Presented() {
    HWND d = plat::ModalDialog();
    if (!d) {
        d = GetActiveWindow();
        plat::Window *w = plat::Wnd(d);
        if (!w || !w->dialog || !IsWindowVisible(d))
            d = 0;
    }
    return d;
}

// Ctrl-C or Escape: the running dialog's Cancel. With no dialog running, Ctrl-C interrupts
// the program as it would without the presenter.
void Cancel(bool interrupt) {
    HWND d = Presented();
    if (d) {
        plat::PressCancel(d);
        return;
    }
    if (interrupt) {
        PlatTerminalStop();
        raise(SIGINT);
    }
}

void HandleBytes(const char *b, ssize_t n) {
    for (ssize_t i = 0; i < n; ++i) {
        if (b[i] == 3) {
            Cancel(true);
        } else if (b[i] == 0x1B) {
            if (i + 1 < n && (b[i + 1] == '[' || b[i + 1] == 'O')) {
                // A key's escape sequence, not the Escape key: skip to its final byte.
                i += 2;
                while (i < n && !(b[i] >= 0x40 && b[i] <= 0x7E))
                    ++i;
            } else {
                Cancel(false);
            }
        }
    }
}

// Waits up to timeoutMs (-1: without end) for keys or an interrupt and acts on them.
void ReadInput(int timeoutMs) {
    Term &t = T();
    pollfd fds[2] = {{t.wake[0], POLLIN, 0}, {t.inOpen ? t.in : -1, POLLIN, 0}};
    int r = poll(fds, 2, timeoutMs);
    t.lastInput = Clock::now();
    if (r <= 0)
        return;
    char buf[64];
    if (fds[0].revents & POLLIN) {
        while (read(t.wake[0], buf, sizeof(buf)) > 0)
            ;
        Cancel(true);
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = read(t.in, buf, sizeof(buf));
        if (n <= 0)
            t.inOpen = false; // the end of input: keys can no longer come
        else
            HandleBytes(buf, n);
    }
}

std::string Utf8Block(int eighths) {
    static const char *const blocks[] = {" ", "▏", "▎", "▍", "▌", "▋", "▊", "▉", "█"};
    return blocks[std::clamp(eighths, 0, 8)];
}

// NO_COLOR set to anything but the empty string asks for no colour (the common convention).
bool NoColour() {
    const char *v = std::getenv("NO_COLOR");
    return v && *v;
}

std::string Colour(COLORREF c) {
    return "\x1b[38;2;" + std::to_string(GetRValue(c)) + ";" + std::to_string(GetGValue(c)) + ";" +
           std::to_string(GetBValue(c)) + "m";
}

struct Grid {
    int cols, rows;
    std::vector<std::string> cells;
    std::vector<std::pair<int, int>> lastText; // per row, the columns of the last text put there
    Grid(int c, int r)
        : cols(c), rows(r), cells(static_cast<size_t>(c) * static_cast<size_t>(r), " "),
          lastText(static_cast<size_t>(r), {0, 0}) {}
    void Put(int col, int row, const std::string &cell) {
        if (col >= 0 && row >= 0 && col < cols && row < rows)
            cells[static_cast<size_t>(row) * static_cast<size_t>(cols) + static_cast<size_t>(col)] = cell;
    }
    void Text(int col, int row, int width, const std::string &s, DWORD align, const std::string &attr) {
        std::string shown = s.substr(0, static_cast<size_t>(std::max(width, 0)));
        int at = col;
        if (align == SS_CENTER)
            at = col + (width - static_cast<int>(shown.size())) / 2;
        else if (align == SS_RIGHT)
            at = col + width - static_cast<int>(shown.size());
        // Cells are wider than the dialog font's average letter, so a text can reach past where
        // the next one on its line begins: that one then follows it after a blank.
        if (row >= 0 && row < rows && !shown.empty()) {
            auto &[from, to] = lastText[static_cast<size_t>(row)];
            if (to > from && at > from && at <= to)
                at = to + 1;
            from = at;
            to = at + static_cast<int>(shown.size());
        }
        for (size_t i = 0; i < shown.size(); ++i) {
            unsigned char ch = static_cast<unsigned char>(shown[i]);
            std::string cell(1, ch >= 32 && ch < 127 ? static_cast<char>(ch) : '?');
            Put(at + static_cast<int>(i), row, attr.empty() ? cell : attr + cell + "\x1b[0m");
        }
    }
};

COLORREF ClassBackground(const plat::Window &w) {
    auto cls = plat::State().classes.find(w.cls);
    if (cls == plat::State().classes.end() || !cls->second.wc.hbrBackground)
        return plat::kWhite;
    return plat::BrushColour(cls->second.wc.hbrBackground);
}

// A control of another class, from its pixels: per cell the share of its middle row that
// is not the class background.
void Pixels(Grid &g, int col, int row, const plat::Window &w) {
    COLORREF bg = ClassBackground(w);
    int cols = (w.sw + kCellW - 1) / kCellW, rows = std::max(1, w.sh / kCellH);
    for (int r = 0; r < rows; ++r) {
        int y = std::min(w.sh - 1, r * kCellH + std::min(kCellH, w.sh) / 2);
        for (int c = 0; c < cols; ++c) {
            int ink = 0, from = c * kCellW, to = std::min(w.sw, from + kCellW);
            COLORREF colour = bg;
            for (int x = from; x < to; ++x) {
                COLORREF p = w.pixels[static_cast<size_t>(y) * static_cast<size_t>(w.sw) + static_cast<size_t>(x)];
                if (p != bg) {
                    ++ink;
                    colour = p;
                }
            }
            std::string cell = Utf8Block(ink * 8 / kCellW);
            g.Put(col + c, row + r, ink && !NoColour() ? Colour(colour) + cell + "\x1b[0m" : cell);
        }
    }
}

std::vector<std::string> Render(HWND d) {
    plat::Window *dw = plat::Wnd(d);
    RECT rc;
    GetClientRect(d, &rc);
    int cols = (rc.right + kCellW - 1) / kCellW, rows = (rc.bottom + kCellH - 1) / kCellH;
    Grid g(cols, rows);
    auto &ws = plat::State().windows;
    for (size_t i = 1; i < ws.size(); ++i) {
        const plat::Window &w = ws[i];
        if (!w.used || w.parent != d || !(w.style & WS_VISIBLE))
            continue;
        int col = (w.rect.left + kCellW / 2) / kCellW, row = (w.rect.top + kCellH / 2) / kCellH;
        int width = (w.rect.right - w.rect.left + kCellW / 2) / kCellW;
        int height = std::max(1, (w.rect.bottom - w.rect.top) / kCellH);
        if (lstrcmpi(w.cls.c_str(), "STATIC") == 0) {
            g.Text(col, row, width, w.text, w.style & 3, "");
        } else if (plat::IsButton(static_cast<HWND>(i))) {
            std::string label = "[ " + w.text + " ]";
            g.Text(col, row + (height - 1) / 2, width, label, SS_CENTER, (w.style & WS_DISABLED) ? "\x1b[2m" : "");
        } else {
            Pixels(g, col, row, w);
        }
    }
    std::vector<std::string> lines;
    std::string caption = dw->text.substr(0, static_cast<size_t>(std::max(cols - 2, 0)));
    std::string top = "┌";
    if (!caption.empty())
        top += " " + caption + " ";
    for (int c = static_cast<int>(caption.empty() ? 0 : caption.size() + 2); c < cols; ++c)
        top += "─";
    lines.push_back(top + "┐");
    for (int r = 0; r < rows; ++r) {
        std::string line = "│";
        for (int c = 0; c < cols; ++c)
            line += g.cells[static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c)];
        lines.push_back(line + "│");
    }
    std::string bottom = "└";
    for (int c = 0; c < cols; ++c)
        bottom += "─";
    lines.push_back(bottom + "┘");
    return lines;
}

// Ends the frame on the screen: the cursor stays below it, visible again.
void Release() {
    Term &t = T();
    if (!t.frame.empty())
        Write("\x1b[?25h");
    t.frame.clear();
    t.shown = 0;
}

// Draws d: a new frame below the last one, or only the lines that changed in place.
void Show(HWND d) {
    Term &t = T();
    std::vector<std::string> lines = Render(d);
    std::string out;
    if (d != t.shown || t.frame.size() != lines.size()) {
        Release();
        out += "\x1b[?25l";
        for (const auto &l : lines)
            out += l + "\x1b[K\r\n";
    } else {
        int n = static_cast<int>(lines.size());
        for (int i = 0; i < n; ++i)
            if (lines[i] != t.frame[i])
                out +=
                    "\x1b[" + std::to_string(n - i) + "A\r" + lines[i] + "\x1b[K\x1b[" + std::to_string(n - i) + "B\r";
    }
    t.frame = lines;
    t.shown = d;
    if (!out.empty())
        Write(out);
}

void Draw(bool force) {
    Term &t = T();
    HWND d = Presented();
    auto now = Clock::now();
    if (!force && d == t.shown && now - t.lastDraw < kDrawEvery)
        return;
    t.lastDraw = now;
    if (d)
        Show(d);
    else
        Release();
}

} // namespace

namespace plat {

bool TerminalActive() { return T().on; }

uint64_t TerminalReadsInUs() {
    Term &t = T();
    if (!t.on)
        return UINT64_MAX;
    auto left = t.lastInput + kInputEvery - Clock::now();
    return left.count() <= 0 ? 0 : static_cast<uint64_t>(std::chrono::ceil<std::chrono::microseconds>(left).count());
}

void PollTerminal() {
    Term &t = T();
    if (!t.on)
        return;
    if (Clock::now() - t.lastInput >= kInputEvery)
        ReadInput(0);
    if (t.on)
        Draw(false);
}

void TerminalDialogEnds(HWND hDlg) {
    if (T().on && T().shown == hDlg && IsWindow(hDlg)) {
        Show(hDlg);
        Release();
    }
}

void WaitForInput(uint64_t us) {
    Term &t = T();
    if (!t.on) {
        if (us != UINT64_MAX)
            std::this_thread::sleep_for(std::chrono::microseconds(us));
        return;
    }
    Draw(true);
    int ms = us == UINT64_MAX ? -1 : static_cast<int>(std::min<uint64_t>((us + 999) / 1000, 1u << 30));
    ReadInput(ms);
}

} // namespace plat

BOOL PlatTerminalPresent(int inFd, int outFd) {
    plat::WindowGuard guard;
    PlatTerminalStop();
    Term &t = T();
    t.in = inFd < 0 ? STDIN_FILENO : inFd;
    t.out = outFd < 0 ? STDOUT_FILENO : outFd;
    if (!isatty(t.out))
        return FALSE;
    if (pipe2(t.wake, O_NONBLOCK | O_CLOEXEC) != 0)
        return FALSE;
    t.inOpen = true;
    if (isatty(t.in) && tcgetattr(t.in, &t.saved) == 0) {
        // Keys one at a time, unechoed, and Ctrl-C as a key: it cancels the dialog.
        termios raw = t.saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        t.rawSet = tcsetattr(t.in, TCSANOW, &raw) == 0;
    }
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    t.sigSet = sigaction(SIGINT, &sa, &t.oldInt) == 0;
    if (!t.exitHook) {
        std::atexit(PlatTerminalStop);
        t.exitHook = true;
    }
    t.lastInput = Clock::time_point{};
    t.on = true;
    return TRUE;
}

void PlatTerminalStop(void) {
    plat::WindowGuard guard;
    Term &t = T();
    if (!t.on)
        return;
    t.on = false;
    Release();
    if (t.rawSet)
        tcsetattr(t.in, TCSANOW, &t.saved);
    t.rawSet = false;
    if (t.sigSet)
        sigaction(SIGINT, &t.oldInt, nullptr);
    t.sigSet = false;
    close(t.wake[0]);
    close(t.wake[1]);
    t.wake[0] = t.wake[1] = -1;
}
