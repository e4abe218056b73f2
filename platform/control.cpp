// The predefined controls of dialogs: static texts and push buttons. Both keep their text
// in the window and paint it again when it changes; a push button reports a click to its
// parent as WM_COMMAND.
#include "platstate.h"

namespace {

constexpr COLORREF kFrame = RGB(0, 0, 0);
constexpr COLORREF kGrayText = RGB(128, 128, 128);

// Fills four strips that lie inside the rectangle, whose right and bottom edges are excluded. With
// edges 0 to 10 and width 2, the strips cover pixels 0-1 and 8-9. The corners are painted twice,
// which PATCOPY leaves unchanged. The previous brush is selected again at the end, since
// DeleteObject refuses a brush that a context still holds.
void Frame(HDC dc, const RECT &r, int width, HBRUSH br) {
    HGDIOBJ old = SelectObject(dc, br);
    int w = r.right - r.left, h = r.bottom - r.top;
    PatBlt(dc, r.left, r.top, w, width, PATCOPY);
    PatBlt(dc, r.left, r.bottom - width, w, width, PATCOPY);
    PatBlt(dc, r.left, r.top, width, h, PATCOPY);
    PatBlt(dc, r.right - width, r.top, width, h, PATCOPY);
    SelectObject(dc, old);
}

void PaintStatic(HWND, HDC dc, const RECT &rc, const plat::Window &w) {
    // The two low style bits choose left, centre or right; without kVCenter the text starts at the
    // top edge.
    plat::PaintText(dc, w.text, rc, w.style & 3, kFrame);
}

void PaintButton(HWND h, HDC dc, const RECT &rc, const plat::Window &w) {
    Frame(dc, rc, (w.style & BS_DEFPUSHBUTTON) ? 2 : 1, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    plat::PaintText(dc, w.text, rc, SS_CENTER | plat::kVCenter, IsWindowEnabled(h) ? kFrame : kGrayText);
}

// Both controls paint their text again whenever it changes.
LRESULT Control(HWND h, UINT m, WPARAM wp, LPARAM lp, void (*paint)(HWND, HDC, const RECT &, const plat::Window &)) {
    switch (m) {
    case WM_SETTEXT: {
        LRESULT r = DefWindowProc(h, m, wp, lp);
        InvalidateRect(h, nullptr, TRUE);
        return r;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint validates the window and EndPaint frees the context, so both run even when
        // there is no window record to paint from.
        HDC dc = BeginPaint(h, &ps);
        RECT rc;
        GetClientRect(h, &rc);
        if (const plat::Window *w = plat::Wnd(h))
            paint(h, dc, rc, *w);
        EndPaint(h, &ps);
        return 0;
    }
    default:
        return DefWindowProc(h, m, wp, lp);
    }
}

LRESULT CALLBACK StaticProc(HWND h, UINT m, WPARAM wp, LPARAM lp) { return Control(h, m, wp, lp, PaintStatic); }
LRESULT CALLBACK ButtonProc(HWND h, UINT m, WPARAM wp, LPARAM lp) { return Control(h, m, wp, lp, PaintButton); }

} // namespace

namespace plat {

void RegisterSystemClass(const char *name, WNDPROC proc) {
    // A second registration does nothing, so MakeDialog can ask for the classes each time.
    if (State().classes.count(name))
        return;
    WNDCLASS wc{};
    wc.lpfnWndProc = proc;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
    wc.hCursor = LoadCursor(0, IDC_ARROW);
    wc.lpszClassName = name;
    RegisterClass(&wc);
}

void EnsureSystemClasses() {
    RegisterSystemClass("STATIC", StaticProc);
    RegisterSystemClass("BUTTON", ButtonProc);
}

bool IsButton(HWND h) {
    Window *w = Wnd(h);
    // Case is ignored, so a control created as "Button" counts too.
    return w && lstrcmpi(w->cls.c_str(), "BUTTON") == 0;
}

} // namespace plat

BOOL PlatClickButton(HWND hButton) {
    plat::WindowGuard guard;
    plat::Window *w = plat::Wnd(hButton);
    if (!w || !plat::IsButton(hButton) || !IsWindowEnabled(hButton) || !IsWindowVisible(hButton))
        return FALSE;
    // Parent and id are copied first because the command handler may destroy the button; w is not
    // used after the send.
    HWND parent = w->parent;
    WORD id = w->id;
    // The id travels in wParam, the button's handle in the low word of lParam and BN_CLICKED in
    // the high word. The parent's answer is not passed on.
    SendMessage(parent, WM_COMMAND, id, MAKELPARAM(hButton, BN_CLICKED));
    return TRUE;
}
