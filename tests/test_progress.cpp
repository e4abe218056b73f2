// The progress bar class of the disk dialogs, seen in the pixels of its surface; the indexed
// window properties; centring a window on the screen.
#include <string>
#include <vector>

#include "dialogwatch.h"
#include "qvtest.h"

namespace {

// Checks the disk dialogs' progress bar by reading back the pixels it has painted, and with it two
// window helpers that need nothing but a window to work on. The fixture makes a bar, sends it a
// range and then positions, and turns its pixel rows into a string with one letter a pixel, which
// the tests compare with a string built from the expected blue stretch. A test destroys the
// windows it makes, because the bars share a brush whose life depends on how many of them exist.
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kWhite = RGB(255, 255, 255);

class ProgressBarTest : public QvTest {
  protected:
    // A bar as a top-level window without a frame, so that its client area is w by h.
    HWND MakeBar(int w = 192, int h = 12) {
        HWND hBar =
            CreateWindow(szDEZidWndClass, nullptr, WS_POPUP | WS_VISIBLE, 0, 0, w, h, 0, 0, ghInstance, nullptr);
        EXPECT_NE(hBar, 0) << "no bar made";
        return hBar;
    }
    static void Range(HWND h, LONG l) { SendMessage(h, QV_PSB_SETRANGE, 0, l); }
    static void Pos(HWND h, LONG l) { SendMessage(h, QV_PSB_SETPOS, 0, l); }
    // The pixels of the middle and the bottom row, which the bar fills alike.
    static std::string Row(HWND h) {
        // Row 11 is the last row of the default 12-pixel bar, so a window read this way must be at
        // least 12 pixels high.
        std::vector<COLORREF> mid = WindowRow(h, 6), low = WindowRow(h, 11);
        std::string s;
        // A column whose two rows differ becomes '?', and a colour other than blue or white
        // becomes 'x', so a partly filled bar can never match an expected string.
        for (size_t x = 0; x < mid.size(); ++x)
            s += mid[x] != low[x] ? '?' : mid[x] == kBlue ? 'B' : mid[x] == kWhite ? '.' : 'x';
        return s;
    }
    // The stretch is half open: from 0 to 96 marks pixels 0 to 95, and equal bounds give a blank
    // bar. The upper bound must not exceed the width, since the loop writes by index.
    static std::string Blue(size_t from, size_t to, size_t width) {
        std::string s(width, '.');
        for (size_t x = from; x < to; ++x)
            s[x] = 'B';
        return s;
    }
};

TEST_F(ProgressBarTest, StartsWithRangeOneAndPositionZero) {
    HWND h = MakeBar();
    EXPECT_EQ(GetWindowLong(h, 0), 1);
    EXPECT_EQ(GetWindowLong(h, 4), 0);
    EXPECT_EQ(Row(h), Blue(0, 0, 192));
    DestroyWindow(h);
}

TEST_F(ProgressBarTest, EdgesFollowThePositionAndOnlyTheChangeIsDrawn) {
    HWND h = MakeBar();
    Range(h, 1000);
    EXPECT_EQ(Row(h), Blue(0, 0, 192)) << "the range alone draws nothing";
    struct {
        // The edge is position times width over range: 250 * 192 / 1000 = 48. Beyond the ends the
        // drawing is clamped to 0 or 192, but the stored position stays 2000 or -5.
        LONG pos;
        size_t edge;
    } steps[] = {{0, 0}, {500, 96}, {1000, 192}, {500, 96}, {250, 48}, {2000, 192}, {-5, 0}};
    for (const auto &st : steps) {
        Pos(h, st.pos);
        EXPECT_EQ(Row(h), Blue(0, st.edge, 192)) << "position " << st.pos;
        EXPECT_EQ(GetWindowLong(h, 4), st.pos) << "stored position";
    }
    DestroyWindow(h);

    // Going back paints white exactly from the new edge to the old: pixels 48 to 95.
    h = MakeBar();
    Range(h, 1000);
    Pos(h, 500);
    HDC hdc = GetDC(h);
    HBRUSH hRed = CreateSolidBrush(RGB(255, 0, 0));
    // Red from pixel 96 on marks the part the bar has not drawn, so a repaint of the whole bar
    // would show up at pixel 96.
    RECT right{96, 0, 192, 12};
    FillRect(hdc, &right, hRed); // what lies beyond the old edge stays untouched
    Pos(h, 250);
    EXPECT_EQ(GetPixel(hdc, 47, 6), kBlue);
    EXPECT_EQ(GetPixel(hdc, 48, 6), kWhite);
    EXPECT_EQ(GetPixel(hdc, 95, 6), kWhite);
    EXPECT_EQ(GetPixel(hdc, 96, 6), RGB(255, 0, 0));
    ReleaseDC(h, hdc);
    DeleteObject(hRed);
    DestroyWindow(h);
}

TEST_F(ProgressBarTest, EdgeIsTruncated) {
    HWND h = MakeBar(100);
    Range(h, 3);
    Pos(h, 1);
    EXPECT_EQ(Row(h), Blue(0, 33, 100)) << "100 / 3 = 33.3";
    Pos(h, 2);
    EXPECT_EQ(Row(h), Blue(0, 66, 100));
    DestroyWindow(h);
}

TEST_F(ProgressBarTest, RangeZeroDrawsNothing) {
    HWND h = MakeBar();
    Range(h, 0);
    Pos(h, 5);
    EXPECT_EQ(Row(h), Blue(0, 0, 192));
    EXPECT_EQ(GetWindowLong(h, 4), 5) << "the position is kept";
    // The kept position 5 now means 5 of 10, which is pixel 96. Moving to 10 therefore paints 96
    // to 191 and leaves the left half white, although it was never filled.
    Range(h, 10);
    Pos(h, 10);
    EXPECT_EQ(Row(h), Blue(96, 192, 192)) << "only the change from the kept position is drawn";
    DestroyWindow(h);
}

TEST_F(ProgressBarTest, PaintBlanksTheBarAndTheNextPositionDrawsFromTheLeft) {
    HWND h = MakeBar();
    Range(h, 1000);
    Pos(h, 500);
    InvalidateRect(h, nullptr, TRUE);
    UpdateWindow(h);
    EXPECT_EQ(Row(h), Blue(0, 0, 192)) << "erased with the class's white brush";
    EXPECT_EQ(GetWindowLong(h, 4), 0);
    Pos(h, 250);
    EXPECT_EQ(Row(h), Blue(0, 48, 192)) << "drawn from the left edge, not from 500";
    DestroyWindow(h);
}

TEST_F(ProgressBarTest, BarsShareOneBrushWhileAnyExists) {
    // Counted relative to the start, so brushes that already exist do not matter.
    const int nBefore = PlatBrushCount();
    HWND a = MakeBar();
    EXPECT_EQ(PlatBrushCount(), nBefore + 1);
    HWND b = MakeBar();
    EXPECT_EQ(PlatBrushCount(), nBefore + 1) << "the second bar makes no brush";
    DestroyWindow(a);
    EXPECT_EQ(PlatBrushCount(), nBefore + 1) << "kept while a bar exists";
    Range(b, 2);
    Pos(b, 1);
    EXPECT_EQ(Row(b), Blue(0, 96, 192)) << "the remaining bar still draws blue";
    DestroyWindow(b);
    EXPECT_EQ(PlatBrushCount(), nBefore) << "deleted with the last bar";
    HWND c = MakeBar();
    Range(c, 1);
    Pos(c, 1);
    EXPECT_EQ(Row(c), Blue(0, 192, 192)) << "a new brush for the next first bar";
    DestroyWindow(c);
    EXPECT_EQ(PlatDCCount(), 0) << "every context released";
}

TEST_F(ProgressBarTest, OtherMessagesGoToTheDefaultProcedure) {
    HWND h = MakeBar();
    SendMessage(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("bar"));
    char text[8] = {};
    GetWindowText(h, text, sizeof(text));
    EXPECT_STREQ(text, "bar");
    DestroyWindow(h);
}

TEST_F(ProgressBarTest, IndexedPropertiesAreNamedByTheDecimalIndex) {
    HWND h = MakeBar();
    struct {
        WORD index;
        const char *name;
    } cases[] = {{0, "0"}, {12, "12"}, {65535, "65535"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetIndexedProp(h, c.index), 0) << "none yet";
        // The value starts at 0x1200 so that even index 0 stores something other than the 0 that
        // stands for no property. Index 12 gives 0x120C and index 65535 gives 0x1223.
        EXPECT_NE(SetIndexedProp(h, c.index, static_cast<HANDLE>(0x1200 + c.index % 100)), 0);
        EXPECT_EQ(GetProp(h, c.name), 0x1200 + c.index % 100);
        EXPECT_EQ(GetIndexedProp(h, c.index), 0x1200 + c.index % 100);
    }
    EXPECT_EQ(RemoveIndexedProp(h, 12), 0x120C);
    EXPECT_EQ(GetProp(h, "12"), 0);
    EXPECT_EQ(RemoveIndexedProp(h, 12), 0) << "already removed";
    EXPECT_EQ(GetIndexedProp(h, 0), 0x1200) << "the others stay";
    DestroyWindow(h);
}

// The expected places are half the space left on a 640 by 480 screen. Width 201 leaves 439, and
// 219.5 becomes 219; a window 3 pixels too wide leaves -3, and -1.5 becomes -2, where plain
// integer division would give -1.
TEST_F(ProgressBarTest, CentringRoundsTowardMinusInfinity) {
    struct {
        int w, h, x, y;
    } cases[] = {
        {200, 100, 220, 190},
        {201, 101, 219, 189},
        {PLAT_SCREEN_WIDTH + 3, 100, -2, 190}, // 3 pixels wider than the screen
        {100, PLAT_SCREEN_HEIGHT + 1, 270, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        HWND hWnd = MakeBar(c.w, c.h);
        MoveWindow(hWnd, 7, 9, c.w, c.h, FALSE);
        ScreenCenterWindow(hWnd);
        RECT rc;
        GetWindowRect(hWnd, &rc);
        EXPECT_EQ(rc.left, c.x);
        EXPECT_EQ(rc.top, c.y);
        EXPECT_EQ(rc.right - rc.left, c.w) << "size kept";
        EXPECT_EQ(rc.bottom - rc.top, c.h);
        DestroyWindow(hWnd);
    }
}

} // namespace
