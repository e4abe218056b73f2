// The progress bar of the disk dialogs (window class "DEZid_WC") and the small helpers the
// dialogs share: window properties named by a number, and centring a window on the screen.
#include <algorithm>

#include "qvint.h"

namespace {

/* Window values of a bar: the range a full bar stands for, and the position shown. */
constexpr int kRangeIndex = 0;
constexpr int kPosIndex = 4;
constexpr int kBarExtraBytes = 8;

/* Shared by the bars of a thread (windows belong to the thread that makes them): how many
   exist, and the fill brush, which lives exactly while one does. */
thread_local int16_t nCreateCnt = 0;
thread_local HBRUSH hBrush = 0;

/* The pixel edge of a position: position / range of the width, truncated toward zero. A
   range of 0 has no edge (the bar then draws nothing); an edge outside the bar is held at its
   sides, which draws the same pixels as the window's clipping would. */
bool BarEdge(LONG lPos, LONG lRange, int nWidth, int *pnEdge) {
    if (lRange == 0)
        return false;
    const double dEdge = static_cast<double>(lPos) / static_cast<double>(lRange) * nWidth;
    *pnEdge = static_cast<int>(std::clamp(dEdge, 0.0, static_cast<double>(nWidth)));
    return true;
}

/* Draws only the difference between the old and the new position, so that a position for
   every unit of work does not make the bar flicker. */
void DrawPosition(HWND hwnd, LONG lNewPos) {
    const LONG lRange = GetWindowLong(hwnd, kRangeIndex);
    const LONG lOldPos = GetWindowLong(hwnd, kPosIndex);
    RECT rc;
    GetClientRect(hwnd, &rc);
    const int nWidth = rc.right - rc.left;
    const int nHeight = rc.bottom - rc.top;
    HDC hdc = GetDC(hwnd);
    HGDIOBJ hOldBrush = SelectObject(hdc, hBrush);
    int nOld, nNew;
    if (BarEdge(lOldPos, lRange, nWidth, &nOld) && BarEdge(lNewPos, lRange, nWidth, &nNew)) {
        if (nOld < nNew)
            PatBlt(hdc, nOld, 0, nNew - nOld, nHeight, PATCOPY);
        else if (nOld > nNew)
            PatBlt(hdc, nNew, 0, nOld - nNew, nHeight, WHITENESS);
    }
    SelectObject(hdc, hOldBrush);
    ReleaseDC(hwnd, hdc);
    SetWindowLong(hwnd, kPosIndex, lNewPos);
}

/* The halving of the centring, rounded toward minus infinity. */
int HalfDown(int n) { return n >= 0 ? n / 2 : -((1 - n) / 2); }

/* The property name of an index, "%u" of it. */
struct PropName {
    char sz[8];
    explicit PropName(WORD wIndex) { wsprintf(sz, "%u", static_cast<unsigned>(wIndex)); }
};

} // namespace

/* RegisterDEZidWnd: registers the bar's class: no class style, 8 window bytes (range and
   position), the arrow cursor, the white stock brush. The class atom, 0 on failure. */
ATOM RegisterDEZidWnd(void) {
    WNDCLASS wc{};
    wc.style = 0;
    wc.lpfnWndProc = DEZidWndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = kBarExtraBytes;
    wc.hInstance = ghInstance;
    wc.hIcon = 0;
    wc.hCursor = LoadCursor(0, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = szDEZidWndClass;
    return RegisterClass(&wc);
}

/* DEZidWndProc: the bar's window procedure; 0 for its own messages, DefWindowProc's result
   for the others. */
LRESULT DEZidWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        if (nCreateCnt == 0)
            hBrush = CreateSolidBrush(RGB(0, 0, 255));
        ++nCreateCnt;
        SetWindowLong(hwnd, kRangeIndex, 1);
        SetWindowLong(hwnd, kPosIndex, 0);
        return 0;
    case WM_DESTROY:
        if (--nCreateCnt == 0) {
            DeleteObject(hBrush);
            hBrush = 0;
        }
        return 0;
    case WM_PAINT: {
        // Painting erases the bar with the class brush; the next position draws it afresh.
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        SetWindowLong(hwnd, kPosIndex, 0);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case QV_PSB_SETRANGE:
        SetWindowLong(hwnd, kRangeIndex, static_cast<LONG>(lParam));
        return 0;
    case QV_PSB_SETPOS:
        DrawPosition(hwnd, static_cast<LONG>(lParam));
        return 0;
    default:
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

/* SetIndexedProp: sets the property named by the decimal text of wIndex; non-zero on success. */
int16_t SetIndexedProp(HWND hWnd, WORD wIndex, HANDLE hData) {
    return SetProp(hWnd, PropName(wIndex).sz, hData) ? 1 : 0;
}

/* GetIndexedProp: the handle under that name, 0 if none. */
HANDLE GetIndexedProp(HWND hWnd, WORD wIndex) { return GetProp(hWnd, PropName(wIndex).sz); }

/* RemoveIndexedProp: removes the property; the handle it held, 0 if none. */
HANDLE RemoveIndexedProp(HWND hWnd, WORD wIndex) { return RemoveProp(hWnd, PropName(wIndex).sz); }

/* ScreenCenterWindow: moves the window, keeping its size, to the middle of the screen. */
void ScreenCenterWindow(HWND hWnd) {
    const int nScreenW = GetSystemMetrics(SM_CXSCREEN);
    const int nScreenH = GetSystemMetrics(SM_CYSCREEN);
    RECT rc;
    GetWindowRect(hWnd, &rc);
    const int w = rc.right - rc.left;
    const int h = rc.bottom - rc.top;
    MoveWindow(hWnd, HalfDown(nScreenW - w), HalfDown(nScreenH - h), w, h, TRUE);
}

/* The bar's counters back to their load values; for tests that start from a fresh platform. */
void QvResetProgressBars(void) {
    nCreateCnt = 0;
    hBrush = 0;
}
