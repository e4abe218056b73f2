// The terminal presenter: a running dialog drawn on a terminal (a pseudo-terminal here) and
// updated in place, Ctrl-C and Escape as its Cancel button, and nothing drawn elsewhere.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "qvtest.h"

namespace {

// A small dialog with a text, a bar and a Cancel button runs against a pseudo-terminal: the
// presenter gets the slave end, and the tests type into the master end and read back what was
// drawn. WM_INITDIALOG in DlgProc posts kStart, whose handling fills the bar and calls
// gRun.atStart, so keys can be typed while the message loop runs. gRun and gMaster are globals
// because the callbacks are plain functions that take no test object. Cases that set a timer give
// it EndActive, whose result 5 tells a missed key from IDCANCEL.
constexpr UINT kStart = WM_USER + 102;
constexpr UINT kFill = WM_USER + 101;

// A bar of its own class: white background, blue up to the position in lParam (pixels).
LRESULT CALLBACK BarProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m != kFill)
        return DefWindowProc(h, m, w, l);
    HDC dc = GetDC(h);
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    HGDIOBJ old = SelectObject(dc, blue);
    RECT rc;
    GetClientRect(h, &rc);
    PatBlt(dc, 0, 0, static_cast<int>(l), rc.bottom, PATCOPY);
    // The old brush goes back in first, as a brush still selected into a DC must not be deleted.
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    DeleteObject(blue);
    return 0;
}

const PLATDLGITEM kItems[] = {
    {"STATIC", "Formatting Sounddisk(s)...", PLAT_NO_ID, SS_LEFT, 12, 9, 192, 8},
    {"TermBar", nullptr, 100, 0, 12, 30, 192, 12},
    {"BUTTON", "Cancel", IDCANCEL, BS_DEFPUSHBUTTON, 156, 50, 48, 15},
};
const PLATDLGTEMPLATE kDialog = {
    "T", WS_POPUP | DS_MODALFRAME | WS_CAPTION, 0, 0, 217, 72, "Quorvelane Test", 8, kItems, 3,
};

struct DialogRun {
    int cancels = 0;
    void (*atStart)(HWND) = nullptr;
};
DialogRun gRun;
int gMaster = -1;

BOOL CALLBACK DlgProc(HWND h, UINT m, WPARAM w, LPARAM) {
    switch (m) {
    case WM_INITDIALOG:
        // Posted, not sent: the dialog's own loop handles it, after the initialisation has
        // returned.
        PostMessage(h, kStart, 0, 0);
        return TRUE;
    case kStart:
        // Half of the bar's 192 pixels; at four pixels a cell, 24 full cells on the terminal.
        SendDlgItemMessage(h, 100, kFill, 0, 96);
        if (gRun.atStart)
            gRun.atStart(h);
        return TRUE;
    case WM_COMMAND:
        if (w == IDCANCEL) {
            ++gRun.cancels;
            EndDialog(h, IDCANCEL);
        }
        return TRUE;
    default:
        return FALSE;
    }
}

void CALLBACK EndActive(HWND, UINT, UINT, DWORD) { EndDialog(GetActiveWindow(), 5); }

class TerminalTest : public QvTest {
  protected:
    void SetUp() override {
        QvTest::SetUp();
        WNDCLASS wc{};
        wc.lpfnWndProc = BarProc;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = "TermBar";
        RegisterClass(&wc);
        gRun = DialogRun{};
        // O_NOCTTY keeps the pair from becoming the test process's controlling terminal. The slave
        // can be opened only after grantpt and unlockpt.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(0, grantpt(master));
        ASSERT_EQ(0, unlockpt(master));
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        gMaster = master;
    }
    void TearDown() override {
        // The presenter stops first, since it works on the slave's descriptor, which is closed
        // next.
        PlatTerminalStop();
        close(slave);
        close(master);
        QvTest::TearDown();
    }
    // Everything the presenter wrote so far.
    std::string Screen() {
        std::string out;
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        // A zero timeout ends the loop as soon as nothing is waiting. What is read is gone from
        // the terminal, so a second call returns only later output.
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            ssize_t n = read(master, buf, sizeof(buf));
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    static size_t Count(const std::string &s, const std::string &what) {
        size_t n = 0;
        // The search goes on behind each match, so matches do not overlap; what must not be empty,
        // or the search would stay in place.
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size()))
            ++n;
        return n;
    }
    int master = -1, slave = -1;
};

void Type(const char *bytes) {
    ASSERT_EQ(static_cast<ssize_t>(std::strlen(bytes)), write(gMaster, bytes, std::strlen(bytes)));
}

TEST_F(TerminalTest, TheRunningDialogIsDrawnAndUpdatedInPlace) {
    ASSERT_TRUE(PlatTerminalPresent(slave, slave));
    // Typed before the dialog exists: the byte waits in the terminal's input until the running
    // dialog reads it.
    Type("\x1b");
    EXPECT_EQ(IDCANCEL, DialogBoxIndirectParam(0, &kDialog, 0, DlgProc, 0)) << "Escape pressed Cancel";
    EXPECT_EQ(1, gRun.cancels);
    std::string screen = Screen();
    EXPECT_EQ(1u, Count(screen, "┌ Quorvelane Test ─")) << "one frame, then changes in place:\n" << screen;
    EXPECT_NE(std::string::npos, screen.find("│   Formatting Sounddisk(s)..."));
    EXPECT_NE(std::string::npos, screen.find("[ Cancel ]"));
    const std::string blue = "\x1b[38;2;0;0;255m█";
    // The bar's line as last written: 24 full cells of blue for 96 of 192 pixels, then blanks.
    size_t first = screen.rfind(blue);
    ASSERT_NE(std::string::npos, first) << screen;
    // Cuts out the last drawing of that row, from the carriage return before its last blue cell to
    // the erase-to-end sequence after it. Each blue cell carries its own colour sequence, so the
    // count is of cells.
    size_t lineStart = screen.rfind('\r', first);
    std::string line = screen.substr(lineStart, screen.find("\x1b[K", first) - lineStart);
    EXPECT_EQ(24u, Count(line, blue)) << line;
    EXPECT_NE(std::string::npos, screen.find("\x1b[?25h")) << "the cursor is shown again";
}

// A label and its value on one line, where the label's text runs past the value's position in
// cells (the templates are laid out for the proportional font): the value starts after the
// label and a blank instead of over its end.
const PLATDLGITEM kLineItems[] = {
    {"STATIC", "Total disksize:", PLAT_NO_ID, SS_LEFT, 12, 18, 192, 8},
    {"STATIC", "268Mb", 101, SS_LEFT, 62, 18, 192, 8},
    {"BUTTON", "Cancel", IDCANCEL, BS_DEFPUSHBUTTON, 156, 50, 48, 15},
};
const PLATDLGTEMPLATE kLineDialog = {
    "L", WS_POPUP | DS_MODALFRAME | WS_CAPTION, 0, 0, 217, 72, "Quorvelane Test", 8, kLineItems, 3,
};

TEST_F(TerminalTest, AValueAfterALongerLabelStartsAfterItsLastCharacter) {
    ASSERT_TRUE(PlatTerminalPresent(slave, slave));
    Type("\x1b");
    EXPECT_EQ(IDCANCEL, DialogBoxIndirectParam(0, &kLineDialog, 0, DlgProc, 0));
    std::string screen = Screen();
    // The label starts at 12 and the value at 62: at four units a cell that is cells 3 and 15,
    // while the label's 15 characters reach through cell 17.
    EXPECT_NE(std::string::npos, screen.find("Total disksize: 268Mb")) << screen;
}

TEST_F(TerminalTest, CtrlCWakesTheWaitingLoopOnTheRealClock) {
    // Nothing but a timer a minute away: only the key can end the wait in time.
    struct Case {
        const char *name;
        void (*press)(HWND);
    };
    // raise sends no byte through the terminal, so the third case shows that a signal alone also
    // ends the wait as a Cancel.
    const Case cases[] = {
        {"Ctrl-C typed", [](HWND) { Type("\x03"); }},
        {"Escape typed", [](HWND) { Type("\x1b"); }},
        {"interrupt signal", [](HWND) { raise(SIGINT); }},
    };
    PlatClockSetMode(PLAT_CLOCK_REAL);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PlatTerminalPresent(slave, slave));
        gRun = DialogRun{};
        gRun.atStart = c.press;
        UINT t = SetTimer(0, 0, 60000, EndActive);
        DWORD start = GetTickCount();
        EXPECT_EQ(IDCANCEL, DialogBoxIndirectParam(0, &kDialog, 0, DlgProc, 0));
        // Half the timer's minute: a dialog ended by the key returns well before it, and the
        // unsigned difference holds even if the tick count wraps.
        EXPECT_LT(GetTickCount() - start, 30000u);
        EXPECT_EQ(1, gRun.cancels);
        KillTimer(0, t);
        PlatTerminalStop();
        Screen();
    }
}

TEST_F(TerminalTest, KeysPressOnlyAnEnabledCancelAndOnlyAsWholeKeys) {
    struct Case {
        const char *name;
        const char *keys;
        bool disable;
        int cancels;
    };
    // An arrow key begins with the same byte as Escape, so the third case fails if that byte is
    // taken alone. In the last, the letters are passed over and the Escape after them still
    // counts.
    const Case cases[] = {
        {"Escape, Cancel disabled", "\x1b", true, 0},
        {"Ctrl-C, Cancel disabled", "\x03", true, 0},
        {"an arrow key's sequence", "\x1b[A", false, 0},
        {"Escape after other keys", "ab\x1b", false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PlatTerminalPresent(slave, slave));
        gRun = DialogRun{};
        // Static, as the lambda below must convert to a plain function pointer and so cannot
        // capture the loop's case.
        static const Case *current;
        current = &c;
        gRun.atStart = [](HWND h) {
            if (current->disable)
                EnableWindow(GetDlgItem(h, IDCANCEL), FALSE);
            Type(current->keys);
        };
        // Where no cancel is expected, this timer is what ends the dialog, with 5.
        UINT t = SetTimer(0, 0, 1000, EndActive);
        EXPECT_EQ(c.cancels ? IDCANCEL : 5, DialogBoxIndirectParam(0, &kDialog, 0, DlgProc, 0));
        EXPECT_EQ(c.cancels, gRun.cancels);
        KillTimer(0, t);
        PlatTerminalStop();
        Screen();
    }
}

int gInterrupts = 0;

TEST_F(TerminalTest, CtrlCWithoutADialogInterruptsAsBeforeAndTheTerminalIsGivenBack) {
    struct sigaction sa {
    }, old{};
    sa.sa_handler = [](int) { ++gInterrupts; };
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(0, sigaction(SIGINT, &sa, &old));
    termios before{};
    tcgetattr(slave, &before);
    ASSERT_TRUE(PlatTerminalPresent(slave, slave));
    termios during{};
    tcgetattr(slave, &during);
    EXPECT_FALSE(during.c_lflag & ICANON);
    EXPECT_FALSE(during.c_lflag & ISIG) << "Ctrl-C comes as a key";
    gInterrupts = 0;
    Type("\x03");
    // No dialog is running, so the pump takes the key, gives the terminal its settings back and
    // has the handler run, all before PlatTerminalStop is called.
    PlatPumpMessages();
    EXPECT_EQ(1, gInterrupts) << "the program's own handler ran";
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_EQ(before.c_lflag, after.c_lflag) << "the terminal is as it was";
    sigaction(SIGINT, &old, nullptr);
}

TEST_F(TerminalTest, NothingIsDrawnWithoutATerminal) {
    int p[2];
    ASSERT_EQ(0, pipe(p));
    EXPECT_FALSE(PlatTerminalPresent(p[0], p[1]));
    static const auto endsAtOnce = [](HWND h, UINT m, WPARAM, LPARAM) -> BOOL {
        if (m == WM_INITDIALOG)
            EndDialog(h, 1);
        return TRUE;
    };
    EXPECT_EQ(1, DialogBoxIndirectParam(0, &kDialog, 0, endsAtOnce, 0));
    pollfd q{p[0], POLLIN, 0};
    EXPECT_EQ(0, poll(&q, 1, 0)) << "not a byte written";
    // The input is a terminal here and only the output is a pipe, which is enough to be refused.
    EXPECT_FALSE(PlatTerminalPresent(slave, p[1])) << "the output decides";
    close(p[0]);
    close(p[1]);
}

} // namespace
