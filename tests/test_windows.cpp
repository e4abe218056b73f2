// The windows layer: properties, text and children, dialogs from templates and their modal
// loop, painting on window surfaces, placement, and pictures of windows.
#include <cairo.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qvtest.h"

namespace {

// Each test starts with a registered class named "Plain": DefWindowProc handles its messages and
// its background is white, so any other colour a test reads back is one the test painted. The
// third entry of kItems names the same class, so the dialog tests depend on this registration too.
class WindowsTest : public QvDirTest {
  protected:
    void SetUp() override {
        QvDirTest::SetUp();
        WNDCLASS wc{};
        wc.lpfnWndProc = DefWindowProc;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = "Plain";
        RegisterClass(&wc);
    }
    // With the default parent of 0 this makes a top-level window. The handle is not recorded here,
    // so a test that compares window counts has to destroy the window itself.
    HWND Plain(DWORD style, int x, int y, int w, int h, HWND parent = 0) {
        return CreateWindow("Plain", "", style, x, y, w, h, parent, 0, 0, nullptr);
    }
};

// Takes and releases its own context on each call, so a test can read pixels without disturbing
// what PlatDCCount reports. Coordinates are relative to the client area.
COLORREF Pixel(HWND h, int x, int y) {
    HDC dc = GetDC(h);
    COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(h, dc);
    return c;
}

// The columns of row y whose colour is c, as runs "from-to".
std::string Runs(HWND h, int y, COLORREF c) {
    RECT rc;
    GetClientRect(h, &rc);
    std::string out;
    // The loop header has no increment: x moves either by the skip below or by the inner loop,
    // which advances at least once because the pixel at x has just matched.
    for (int x = 0; x < rc.right;) {
        if (Pixel(h, x, y) != c) {
            ++x;
            continue;
        }
        int from = x;
        while (x < rc.right && Pixel(h, x, y) == c)
            ++x;
        if (!out.empty())
            out += ' ';
        out += std::to_string(from);
        out += '-';
        // x is already one past the run here. Blue in columns 1, 2 and 15 to 19 of a 20-pixel row
        // gives "1-2 15-19"; a single matching column 4 would give "4-4".
        out += std::to_string(x - 1);
    }
    return out;
}

// Global because the EnumProps callback gets no context argument. The names accumulate, so clear
// it before each enumeration.
std::vector<std::string> gPropNames;
// Returning TRUE keeps the enumeration going; FALSE would end it after the first name.
BOOL CALLBACK CollectProp(HWND, LPCSTR name, HANDLE) {
    gPropNames.push_back(name);
    return TRUE;
}

TEST_F(WindowsTest, PropertiesAreNamedHandlesThatGoWithTheWindow) {
    HWND h = Plain(WS_OVERLAPPED, 0, 0, 10, 10);
    EXPECT_EQ(0, GetProp(h, "0")) << "no such property yet";
    EXPECT_TRUE(SetProp(h, "0", 0x1234));
    EXPECT_TRUE(SetProp(h, "65535", 0x0007));
    EXPECT_TRUE(SetProp(h, "0", 0x4321)) << "setting again replaces";
    EXPECT_EQ(0x4321, GetProp(h, "0"));
    EXPECT_EQ(0x0007, GetProp(h, "65535"));
    gPropNames.clear();
    EXPECT_EQ(TRUE, EnumProps(h, CollectProp));
    // "0" was set last but is listed second: setting an existing name replaces the handle and
    // leaves the entry at its old place in the order.
    EXPECT_EQ((std::vector<std::string>{"65535", "0"}), gPropNames) << "newest first";
    EXPECT_EQ(0x4321, RemoveProp(h, "0"));
    EXPECT_EQ(0, RemoveProp(h, "0")) << "removed once";
    EXPECT_EQ(0, GetProp(h, "0"));
    EXPECT_FALSE(SetProp(0, "0", 1)) << "no window, no property";
    DestroyWindow(h);
    EXPECT_EQ(0, GetProp(h, "65535"));
    // Reuse of the handle value is what makes this check meaningful: a property list left behind
    // under that value would show up on the new window.
    HWND again = Plain(WS_OVERLAPPED, 0, 0, 10, 10);
    EXPECT_EQ(h, again) << "the handle is reused";
    EXPECT_EQ(0, GetProp(again, "65535")) << "and starts without the old window's properties";
}

TEST_F(WindowsTest, TextChildrenAndEnablingGoThroughMessages) {
    HWND top = Plain(WS_OVERLAPPED, 0, 0, 100, 50);
    // For a WS_CHILD window the menu argument carries the control's identifier, which is what
    // GetDlgItem searches for.
    HWND a = CreateWindow("STATIC", "first", WS_CHILD, 0, 0, 40, 8, top, static_cast<HMENU>(101), 0, nullptr);
    HWND b = CreateWindow("BUTTON", "Cancel", WS_CHILD, 50, 30, 40, 15, top, static_cast<HMENU>(IDCANCEL), 0, nullptr);
    ASSERT_NE(0, a);
    ASSERT_NE(0, b);
    EXPECT_EQ(a, GetDlgItem(top, 101));
    EXPECT_EQ(b, GetDlgItem(top, IDCANCEL));
    EXPECT_EQ(0, GetDlgItem(top, 7));
    EXPECT_EQ(101, GetDlgCtrlID(a));
    EXPECT_EQ(0, CreateWindow("STATIC", "", WS_CHILD, 0, 0, 1, 1, 0, 0, 0, nullptr)) << "a child needs a parent";

    SetDlgItemText(top, 101, "8Mb");
    char buf[16];
    EXPECT_EQ(3, GetDlgItemText(top, 101, buf, sizeof(buf)));
    EXPECT_STREQ("8Mb", buf);
    // The size counts the terminating zero, so a buffer of 3 takes two characters, and the result
    // counts only those two.
    EXPECT_EQ(2, GetWindowText(a, buf, 3)) << "cut to the buffer";
    EXPECT_STREQ("8M", buf);
    EXPECT_EQ(3, GetWindowTextLength(a));
    EXPECT_EQ(6, SendDlgItemMessage(top, IDCANCEL, WM_GETTEXTLENGTH, 0, 0));

    EXPECT_TRUE(IsWindowEnabled(b));
    EXPECT_FALSE(EnableWindow(b, FALSE)) << "it was enabled";
    EXPECT_FALSE(IsWindowEnabled(b));
    EXPECT_TRUE(EnableWindow(b, FALSE)) << "it was disabled";
    // EnableWindow returns whether the window was disabled before the call, not whether the call
    // worked. This one enables the button and still returns TRUE, because the previous call left
    // it disabled.
    EXPECT_TRUE(EnableWindow(b, TRUE));
    EXPECT_TRUE(IsWindowEnabled(b));
}

TEST_F(WindowsTest, ButtonsReportClicksToTheirParentOnlyWhenEnabled) {
    // Static so that the window procedure below can reach it without a capture; a lambda with
    // captures does not convert to a function pointer. Being static it outlives the test body,
    // hence the clear.
    static std::vector<std::pair<WPARAM, LPARAM>> commands;
    commands.clear();
    WNDCLASS wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_COMMAND)
            commands.emplace_back(w, l);
        return DefWindowProc(h, m, w, l);
    };
    wc.lpszClassName = "CommandSink";
    RegisterClass(&wc);
    HWND top = CreateWindow("CommandSink", "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 100, 50, 0, 0, 0, nullptr);
    HWND b = CreateWindow("BUTTON", "Cancel", WS_CHILD | WS_VISIBLE, 50, 30, 40, 15, top, static_cast<HMENU>(IDCANCEL),
                          0, nullptr);
    HWND s = CreateWindow("STATIC", "x", WS_CHILD | WS_VISIBLE, 0, 0, 40, 8, top, static_cast<HMENU>(5), 0, nullptr);
    EXPECT_TRUE(PlatClickButton(b));
    ASSERT_EQ(1u, commands.size());
    // The message uses the 16-bit layout: wParam is the control's identifier alone, and lParam
    // holds the control's handle in the low word and the notification code in the high word.
    EXPECT_EQ(IDCANCEL, commands[0].first);
    EXPECT_EQ(b, LOWORD(commands[0].second));
    EXPECT_EQ(BN_CLICKED, HIWORD(commands[0].second));
    EnableWindow(b, FALSE);
    EXPECT_FALSE(PlatClickButton(b)) << "a disabled button cannot be pressed";
    EXPECT_FALSE(PlatClickButton(s)) << "nor can a static text";
    EXPECT_EQ(1u, commands.size());
}

// A dialog of the shape the disk dialogs have: texts, a control of a registered class, and
// a default Cancel button.
const PLATDLGITEM kItems[] = {
    {"STATIC", "Formatting Sounddisk(s)...", PLAT_NO_ID, SS_LEFT, 12, 9, 192, 8},
    {"STATIC", "", 101, SS_LEFT, 62, 18, 192, 8},
    {"Plain", nullptr, 100, 0, 12, 30, 192, 12},
    {"BUTTON", "Cancel", IDCANCEL, BS_DEFPUSHBUTTON | WS_TABSTOP, 156, 50, 48, 15},
};
// Position and size are in dialog units and describe the client area; frame and caption are added
// around it. The 8 is the font's point size, which sets the scale, and the last number must match
// the length of kItems.
const PLATDLGTEMPLATE kDialog = {
    "TEST_DIALOG", WS_POPUP | DS_MODALFRAME | WS_CAPTION, 114, 48, 217, 72, "Caption", 8, kItems, 4,
};
// Uses the same controls at twice the point size, so the scale doubles: 100 units of width become
// 200 pixels. The controls reach beyond this client area, which does not matter for a test of
// sizes.
const PLATDLGTEMPLATE kDialog16 = {
    "BIG", WS_POPUP | DS_MODALFRAME | WS_CAPTION, 0, 0, 100, 40, "Big", 16, kItems, 4,
};
// Templates are looked up by module and name together, so registration and creation have to pass
// the same handle.
constexpr HINSTANCE kInst = 0x0200;
constexpr UINT kStart = WM_USER + 102;

// What the dialog procedures and the timer callback leave for the test to check.
// ownerEnabledInside starts out true, so the modal test fails if kStart never arrives, rather than
// passing on an untouched default.
struct DlgLog {
    std::vector<UINT> messages;
    LPARAM init = 0;
    int timerTicks = 0;
    int cancels = 0;
    bool ownerEnabledInside = true;
    HWND owner = 0;
};
DlgLog gLog;

// Logs the message before deciding anything, so unhandled ones are recorded as well. TRUE means
// the message was dealt with, FALSE leaves it to the default dialog handling.
BOOL CALLBACK LoggingDlgProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    gLog.messages.push_back(m);
    switch (m) {
    case WM_INITDIALOG:
        gLog.init = l;
        // Posted, not sent: WM_INITDIALOG comes before the modal loop starts, so the message is
        // delivered only once that loop is running.
        PostMessage(h, kStart, 0, 0);
        return TRUE;
    case WM_COMMAND:
        if (w == IDCANCEL) {
            ++gLog.cancels;
            // The 7 becomes the return value of DialogBoxParam.
            EndDialog(h, 7);
        }
        return TRUE;
    default:
        return FALSE;
    }
}

TEST_F(WindowsTest, DialogsAreLaidOutFromDialogUnits) {
    PlatRegisterDialogs(kInst, &kDialog, 1);
    HWND owner = Plain(WS_OVERLAPPED | WS_VISIBLE, 10, 20, 300, 200);
    HWND d = CreateDialogParam(kInst, "test_dialog", owner, LoggingDlgProc, 42);
    ASSERT_NE(0, d) << "template names compare without case";
    EXPECT_EQ(42, gLog.init);
    RECT rc, wr;
    GetClientRect(d, &rc);
    EXPECT_EQ(217, rc.right) << "at 8 points one dialog unit is one pixel";
    EXPECT_EQ(72, rc.bottom);
    GetWindowRect(d, &wr);
    // The metric is one pixel more than the height the caption adds between the frame and the
    // client area, hence the subtraction.
    int frame = GetSystemMetrics(SM_CXDLGFRAME), caption = GetSystemMetrics(SM_CYCAPTION) - 1;
    EXPECT_EQ(217 + 2 * frame, wr.right - wr.left);
    EXPECT_EQ(72 + 2 * frame + caption, wr.bottom - wr.top);
    EXPECT_EQ(10 + 114, wr.left) << "placed from the owner's client area";
    EXPECT_EQ(owner, GetParent(d)) << "owned, and still a top-level window";
    HWND bar = GetDlgItem(d, 100);
    ASSERT_NE(0, bar);
    GetClientRect(bar, &rc);
    EXPECT_EQ(192, rc.right);
    EXPECT_EQ(12, rc.bottom);
    RECT br;
    GetWindowRect(bar, &br);
    // A control's position counts from the dialog's client origin, so in screen coordinates the
    // frame is added to the left edge, and the frame and caption to the top.
    EXPECT_EQ(wr.left + frame + 12, br.left);
    EXPECT_EQ(wr.top + frame + caption + 30, br.top);
    char text[32];
    GetDlgItemText(d, IDCANCEL, text, sizeof(text));
    EXPECT_STREQ("Cancel", text);
    // Four horizontal and eight vertical dialog units make one base unit, so this rectangle must
    // map to exactly the base units.
    RECT du{0, 0, 4, 8};
    MapDialogRect(d, &du);
    EXPECT_EQ(LOWORD(GetDialogBaseUnits()), du.right);
    EXPECT_EQ(HIWORD(GetDialogBaseUnits()), du.bottom);
    DestroyWindow(d);

    // The indirect form takes the template itself, so kDialog16 needs no registration.
    HWND big = CreateDialogIndirectParam(kInst, &kDialog16, 0, LoggingDlgProc, 0);
    GetClientRect(big, &rc);
    EXPECT_EQ(200, rc.right) << "16 points: two pixels a unit";
    GetClientRect(GetDlgItem(big, 100), &rc);
    EXPECT_EQ(384, rc.right);
    EXPECT_EQ(0, CreateDialogParam(kInst, "NONE", 0, LoggingDlgProc, 0));
    // The failure values differ: a modeless creation gives 0, the modal call gives -1, since 0
    // could be a result passed to EndDialog.
    EXPECT_EQ(-1, DialogBoxParam(kInst, "NONE", 0, LoggingDlgProc, 0));
}

TEST_F(WindowsTest, ModalLoopRunsEveryWindowAndTimerUntilEndDialog) {
    PlatRegisterDialogs(kInst, &kDialog, 1);
    // A timer presses Cancel at its fourth period: the loop must dispatch it while the dialog
    // waits, on either clock.
    static const auto proc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> BOOL {
        // Samples the owner from inside the modal loop, the only time it should be disabled. The
        // message is not passed on, so it does not appear in the log.
        if (m == kStart) {
            gLog.ownerEnabledInside = IsWindowEnabled(gLog.owner);
            return TRUE;
        }
        return LoggingDlgProc(h, m, w, l);
    };
    // A timer callback is not told about the dialog, so it finds it as the active window. This
    // works only if the modal call has activated the dialog.
    static const auto presser = [](HWND, UINT, UINT, DWORD) {
        if (++gLog.timerTicks == 4)
            PlatClickButton(GetDlgItem(GetActiveWindow(), IDCANCEL));
    };
    for (int clock : {PLAT_CLOCK_VIRTUAL, PLAT_CLOCK_REAL}) {
        SCOPED_TRACE(clock == PLAT_CLOCK_REAL ? "real clock" : "virtual clock");
        PlatClockSetMode(clock);
        // Both passes need a fresh log. With timerTicks left at 4 the next tick would count 5, the
        // comparison with 4 would never hold, and nothing would press Cancel.
        gLog = DlgLog{};
        HWND owner = Plain(WS_OVERLAPPED | WS_VISIBLE, 0, 0, 300, 200);
        gLog.owner = owner;
        UINT timer = SetTimer(0, 0, 5, presser);
        // Counted with the owner already present, so equality afterwards means that just the
        // dialog and its controls came and went.
        int before = PlatWindowCount();
        DWORD start = GetTickCount();
        EXPECT_EQ(7, DialogBoxParam(kInst, "TEST_DIALOG", owner, proc, 99));
        // Four periods of 5 ms are at least 20 ms. The unsigned subtraction stays right even if
        // the tick count wraps in between.
        EXPECT_GE(GetTickCount() - start, 20u);
        EXPECT_EQ(4, gLog.timerTicks);
        EXPECT_EQ(1, gLog.cancels);
        EXPECT_EQ(99, gLog.init);
        EXPECT_FALSE(gLog.ownerEnabledInside) << "the owner is disabled while the dialog runs";
        EXPECT_TRUE(IsWindowEnabled(owner)) << "and enabled again after";
        EXPECT_EQ(before, PlatWindowCount()) << "the dialog and its controls are gone";
        EXPECT_EQ(WM_DESTROY, gLog.messages.back()) << "the dialog procedure sees its destruction";
        EXPECT_EQ(owner, GetActiveWindow()) << "the owner is active again";
        // The timer belongs to no window, so destroying the owner would not stop it, and it would
        // tick on into the next pass.
        KillTimer(0, timer);
        DestroyWindow(owner);
    }
}

TEST_F(WindowsTest, ModalLoopEndsWhenNothingCanArriveOrOnQuit) {
    gLog = DlgLog{};
    // Claims to handle everything and never calls EndDialog, so the loop can end only because no
    // message or timer is left to wait for.
    static const auto idle = [](HWND, UINT, WPARAM, LPARAM) -> BOOL { return TRUE; };
    EXPECT_EQ(-1, DialogBoxIndirectParam(kInst, &kDialog, 0, idle, 0)) << "no message, no timer: no hang";
    EXPECT_EQ(0, PlatWindowCount());
    static const auto quitter = [](HWND, UINT m, WPARAM, LPARAM) -> BOOL {
        if (m == WM_INITDIALOG)
            PostQuitMessage(5);
        return TRUE;
    };
    EXPECT_EQ(-1, DialogBoxIndirectParam(kInst, &kDialog, 0, quitter, 0));
    MSG m;
    // GetMessage returns FALSE for WM_QUIT and leaves the exit code in wParam. The modal loop
    // takes the quit first, so it has to post it again for this call to see it.
    EXPECT_EQ(FALSE, GetMessage(&m, 0, 0, 0)) << "the quit is passed on to the application's loop";
    EXPECT_EQ(5, m.wParam);
    static const auto endsAtOnce = [](HWND h, UINT m, WPARAM, LPARAM) -> BOOL {
        // EndDialog is called before the modal loop has begun. The result must be kept until then,
        // and the loop must not wait for a message first.
        if (m == WM_INITDIALOG)
            EndDialog(h, 3);
        return TRUE;
    };
    EXPECT_EQ(3, DialogBoxIndirectParam(kInst, &kDialog, 0, endsAtOnce, 0));
}

TEST_F(WindowsTest, PatBltFillsWithTheSelectedBrushClippedAtTheEdges) {
    HWND h = Plain(WS_OVERLAPPED, 0, 0, 20, 4);
    HDC dc = GetDC(h);
    ASSERT_NE(0, dc);
    EXPECT_EQ(1, PlatDCCount());
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    EXPECT_EQ(1, PlatBrushCount());
    HGDIOBJ old = SelectObject(dc, blue);
    EXPECT_EQ(GetStockObject(WHITE_BRUSH), old) << "a fresh context has the white brush";
    EXPECT_TRUE(PatBlt(dc, 15, 0, 100, 4, PATCOPY)) << "past the right edge";
    // From (3, 3), a width of -2 covers columns 1 and 2, and a height of -10 covers rows -7 to 2,
    // of which 0 to 2 lie on the surface. Row 3 is therefore left alone.
    EXPECT_TRUE(PatBlt(dc, 3, 3, -2, -10, PATCOPY)) << "negative sizes extend left and up";
    EXPECT_EQ(CLR_INVALID, GetPixel(dc, 20, 0));
    EXPECT_EQ(CLR_INVALID, GetPixel(dc, -1, 0));
    // The refusal leaves the brush usable; it can be deleted further down, once the old brush has
    // been selected back.
    EXPECT_FALSE(DeleteObject(blue)) << "a selected brush stays";
    EXPECT_EQ(blue, SelectObject(dc, old));
    ReleaseDC(h, dc);
    EXPECT_EQ(0, PlatDCCount());
    EXPECT_EQ("1-2 15-19", Runs(h, 0, RGB(0, 0, 255)));
    EXPECT_EQ("1-2 15-19", Runs(h, 2, RGB(0, 0, 255)));
    EXPECT_EQ("15-19", Runs(h, 3, RGB(0, 0, 255))) << "the row at y + height is not filled";
    EXPECT_TRUE(DeleteObject(blue));
    EXPECT_EQ(0, PlatBrushCount());
    EXPECT_FALSE(DeleteObject(blue)) << "deleted once";
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH))) << "stock objects ignore deletion";
    dc = GetDC(h);
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    PatBlt(dc, 0, 0, 20, 4, PATCOPY);
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(dc, 5, 1)) << "a stock brush still paints after its 'deletion'";
    PatBlt(dc, 0, 0, 10, 4, WHITENESS);
    // WHITENESS has just turned columns 0 to 9 white, so inverting 0 to 4 makes those black again
    // while 5 to 9 stay white.
    PatBlt(dc, 0, 0, 5, 4, DSTINVERT);
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(dc, 2, 0));
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 7, 0));
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    PatBlt(dc, 0, 0, 20, 4, PATCOPY);
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 7, 0)) << "the hollow brush paints nothing";
    ReleaseDC(h, dc);
}

TEST_F(WindowsTest, PaintingErasesTheInvalidAreaWithTheClassBrushAndClipsToIt) {
    static int paints = 0;
    paints = 0;
    WNDCLASS wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m != WM_PAINT)
            return DefWindowProc(h, m, w, l);
        ++paints;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        SelectObject(dc, GetStockObject(BLACK_BRUSH));
        PatBlt(dc, 0, 0, 100, 100, PATCOPY); // only the invalid area takes it
        EndPaint(h, &ps);
        return 0;
    };
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    wc.lpszClassName = "Painter";
    RegisterClass(&wc);
    HWND h = CreateWindow("Painter", "", WS_OVERLAPPED, 0, 0, 10, 3, 0, 0, 0, nullptr);
    EXPECT_EQ(0, PlatPumpMessages()) << "a hidden window is not painted";
    ShowWindow(h, SW_SHOW);
    EXPECT_EQ(1, PlatPumpMessages()) << "one paint, then the window is valid";
    EXPECT_EQ("0-9", Runs(h, 1, RGB(0, 0, 0)));
    // The right and bottom edges are exclusive, so this invalidates columns 2, 3 and 4.
    RECT part{2, 0, 5, 3};
    InvalidateRect(h, &part, TRUE);
    // Erase only: the class brush over the invalid area, as DefWindowProc does it.
    PAINTSTRUCT ps;
    // The test begins the paint itself instead of pumping messages. The class procedure's WM_PAINT
    // code would fill the area black and hide the grey that the erase leaves.
    HDC dc = BeginPaint(h, &ps);
    EXPECT_EQ(2, ps.rcPaint.left);
    EXPECT_FALSE(ps.fErase) << "the default handling erased";
    EXPECT_EQ(CLR_INVALID, GetPixel(dc, 0, 0)) << "outside the paint area";
    EndPaint(h, &ps);
    EXPECT_EQ("2-4", Runs(h, 1, RGB(128, 128, 128)));
    EXPECT_EQ(0, PlatPumpMessages()) << "validated by BeginPaint";
    EXPECT_EQ(0, PlatDCCount());

    WNDCLASS lazy{};
    // Neither calls BeginPaint nor passes WM_PAINT to DefWindowProc, so nothing in the procedure
    // validates the window.
    lazy.lpfnWndProc = [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; };
    lazy.lpszClassName = "Lazy";
    RegisterClass(&lazy);
    CreateWindow("Lazy", "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 5, 5, 0, 0, 0, nullptr);
    EXPECT_EQ(1, PlatPumpMessages()) << "a procedure that does not paint gets one WM_PAINT, not endless ones";
}

TEST_F(WindowsTest, PlacementMetricsAndCursors) {
    EXPECT_EQ(PLAT_SCREEN_WIDTH, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(PLAT_SCREEN_HEIGHT, GetSystemMetrics(SM_CYSCREEN));
    HWND h = Plain(WS_POPUP, 5, 5, 10, 10);
    ASSERT_TRUE(MoveWindow(h, -2, 7, PLAT_SCREEN_WIDTH + 3, 30, TRUE));
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_EQ(-2, r.left);
    EXPECT_EQ(7, r.top);
    // The width is three pixels more than the screen and the left edge is at -2, so the right edge
    // lands at the screen width plus 1: neither value is clamped to the screen.
    EXPECT_EQ(PLAT_SCREEN_WIDTH + 1, r.right);
    GetClientRect(h, &r);
    EXPECT_EQ(PLAT_SCREEN_WIDTH + 3, r.right) << "the surface follows the size";
    EXPECT_EQ(RGB(255, 255, 255), Pixel(h, PLAT_SCREEN_WIDTH + 2, 29)) << "new pixels are white";
    EXPECT_NE(0, LoadCursor(0, IDC_ARROW));
    EXPECT_EQ(0, LoadCursor(0, MAKEINTRESOURCE(1)));
    EXPECT_EQ(0, LoadCursor(0x0117, IDC_ARROW)) << "modules have no cursors of their own";
}

TEST_F(WindowsTest, TheMessageHookSeesSentAndDispatchedMessages) {
    static std::vector<UINT> seen;
    seen.clear();
    // The hook has no captures; it reaches the vector through the context pointer given as the
    // second argument.
    PlatSetMessageHook(
        [](void *ctx, HWND, UINT m, WPARAM, LPARAM) { static_cast<std::vector<UINT> *>(ctx)->push_back(m); }, &seen);
    HWND h = Plain(WS_OVERLAPPED, 0, 0, 5, 5);
    PostMessage(h, WM_USER + 1, 0, 0);
    SendMessage(h, WM_USER + 2, 0, 0);
    PlatPumpMessages();
    PlatSetMessageHook(nullptr, nullptr);
    SendMessage(h, WM_USER + 3, 0, 0);
    // The sent message precedes the one posted before it, because a posted message waits for the
    // pump. The last message is absent since the hook was already removed, and the window is
    // hidden, so no WM_PAINT joins the list.
    EXPECT_EQ((std::vector<UINT>{WM_CREATE, WM_USER + 2, WM_USER + 1}), seen);
}

// A decoded picture with its rows packed without padding, so pixel (x, y) is at y * w + x. At does
// not check its range; compare w and h first.
struct Png {
    int w = 0, h = 0;
    std::vector<uint32_t> xrgb;
    COLORREF At(int x, int y) const {
        uint32_t p = xrgb[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
        // The pixel has red in bits 16 to 23 while a COLORREF has it in the lowest byte, so the
        // channels are repacked before they can be compared with RGB values.
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
};

// A picture that cannot be read comes back as 0 by 0, which the caller's size checks catch before
// any pixel is looked up.
Png ReadPng(const std::string &path) {
    Png out;
    cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        out.w = cairo_image_surface_get_width(s);
        out.h = cairo_image_surface_get_height(s);
        const unsigned char *data = cairo_image_surface_get_data(s);
        int stride = cairo_image_surface_get_stride(s);
        // Rows in the surface are stride bytes apart, which may be more than the pixels need, so
        // each row is addressed by its stride and copied pixel by pixel.
        for (int y = 0; y < out.h; ++y)
            for (int x = 0; x < out.w; ++x)
                out.xrgb.push_back(reinterpret_cast<const uint32_t *>(data + y * stride)[x]);
    }
    // Needed on the failure path too: cairo returns an error surface rather than null, and
    // destroying it is allowed.
    cairo_surface_destroy(s);
    return out;
}

TEST_F(WindowsTest, AWindowIsWrittenAsAPictureWithItsChildren) {
    PlatRegisterDialogs(kInst, &kDialog, 1);
    static const auto idle = [](HWND, UINT, WPARAM, LPARAM) -> BOOL { return FALSE; };
    HWND d = CreateDialogParam(kInst, "TEST_DIALOG", 0, idle, 0);
    ShowWindow(d, SW_SHOW);
    // The pending paints have to run before the bar is drawn on; an erase arriving later would
    // cover the blue with the class brush.
    PlatPumpMessages();
    HWND bar = GetDlgItem(d, 100);
    HDC dc = GetDC(bar);
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    SelectObject(dc, blue);
    PatBlt(dc, 0, 0, 96, 12, PATCOPY);
    ReleaseDC(bar, dc);
    // Deleted after the release because the brush was still selected in that context, and a
    // selected brush is not deleted.
    DeleteObject(blue);
    std::string path = dir + "/dialog.png";
    ASSERT_TRUE(PlatWriteWindowPng(d, path.c_str()));
    Png png = ReadPng(path);
    // The picture has the size of the client area, without frame and caption, so the template's
    // coordinates can be used as pixel positions directly.
    ASSERT_EQ(217, png.w);
    ASSERT_EQ(72, png.h);
    EXPECT_EQ(RGB(192, 192, 192), png.At(2, 2)) << "the dialog's background";
    EXPECT_EQ(RGB(0, 0, 255), png.At(12, 30)) << "the bar at its place";
    // The blue part is 96 by 12 pixels from (12, 30), so its last pixel is (107, 41) and column
    // 108 is the first white one.
    EXPECT_EQ(RGB(0, 0, 255), png.At(12 + 95, 41));
    EXPECT_EQ(RGB(255, 255, 255), png.At(12 + 96, 35)) << "the rest of the bar as its class brush left it";
    EXPECT_EQ(RGB(0, 0, 0), png.At(156, 50)) << "the default button's frame";
    int ink = 0;
    // The static text sits at (12, 9) and is 8 pixels high, giving rows 9 to 16. Its 26 characters
    // at about 4 pixels each set the width searched.
    for (int y = 9; y < 17; ++y)
        for (int x = 12; x < 12 + 26 * 4; ++x)
            ink += GetRValue(png.At(x, y)) < 96; // the glyphs' cores; their edges are blended
    EXPECT_GT(ink, 60) << "the static text is drawn";
    EXPECT_FALSE(PlatWriteWindowPng(d, (dir + "/no/such/dir.png").c_str()));
    EXPECT_FALSE(PlatWriteWindowPng(0, path.c_str()));
}

} // namespace
