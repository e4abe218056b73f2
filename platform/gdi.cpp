// Painting: brushes, device contexts on a window's pixel surface, pattern fills and the
// paint cycle. A context draws in client coordinates and is clipped to the client area (and
// in a paint cycle to the area being painted), so drawing past a window's edge is lost, as
// on a screen.
#include <algorithm>
#include <vector>

#include "platstate.h"

namespace {

struct Brush {
    bool used = false;
    bool stock = false;
    bool hollow = false;
    COLORREF color = 0;
};

struct Dc {
    bool used = false;
    HWND hwnd = 0;
    HBRUSH brush = 0;
    RECT clip{};
};

constexpr int kStockCount = 6; // handles 1..6 are the stock brushes, WHITE_BRUSH + 1 and on
constexpr HDC kDcBase = 0x4000;

struct Gdi {
    std::vector<Brush> brushes;
    std::vector<Dc> dcs{1};
    int liveBrushes = 0;
    int liveDcs = 0;
    Gdi() { Reset(); }
    void Reset() {
        static const COLORREF stock[kStockCount] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                                    RGB(64, 64, 64),    RGB(0, 0, 0),       0};
        brushes.assign(1, Brush{});
        for (int i = 0; i < kStockCount; ++i)
            brushes.push_back(Brush{true, true, i == NULL_BRUSH, stock[i]});
        dcs.assign(1, Dc{});
        liveBrushes = 0;
        liveDcs = 0;
    }
};

Gdi &G() {
    static Gdi *g = new Gdi();
    return *g;
}

Brush *FindBrush(HGDIOBJ h) {
    auto &b = G().brushes;
    if (h == 0 || h >= b.size() || !b[h].used)
        return nullptr;
    return &b[h];
}

Dc *FindDc(HDC h) {
    auto &d = G().dcs;
    if (h < kDcBase || static_cast<size_t>(h - kDcBase) >= d.size() || !d[h - kDcBase].used)
        return nullptr;
    return &d[h - kDcBase];
}

RECT Intersect(const RECT &a, const RECT &b) {
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

HDC MakeDc(HWND hWnd, const RECT &clip) {
    plat::Window *w = plat::Wnd(hWnd);
    if (!w)
        return 0;
    auto &d = G().dcs;
    size_t slot = 1;
    while (slot < d.size() && d[slot].used)
        ++slot;
    if (kDcBase + slot > 0xFFFF)
        return 0;
    if (slot == d.size())
        d.emplace_back();
    RECT c;
    GetClientRect(hWnd, &c);
    d[slot] = Dc{true, hWnd, static_cast<HBRUSH>(WHITE_BRUSH + 1), Intersect(clip, c)};
    ++G().liveDcs;
    return static_cast<HDC>(kDcBase + slot);
}

bool BrushSelected(HGDIOBJ h) {
    for (const auto &dc : G().dcs)
        if (dc.used && dc.brush == h)
            return true;
    return false;
}

// Applies a raster operation to the pixels of the context's surface inside r.
BOOL Fill(HDC hDC, RECT r, DWORD rop, const Brush *brush) {
    Dc *dc = FindDc(hDC);
    if (!dc)
        return FALSE;
    plat::Window *w = plat::Wnd(dc->hwnd);
    if (!w)
        return FALSE;
    r = Intersect(Intersect(r, dc->clip), RECT{0, 0, w->sw, w->sh});
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            COLORREF &px = w->pixels[static_cast<size_t>(y) * static_cast<size_t>(w->sw) + static_cast<size_t>(x)];
            switch (rop) {
            case PATCOPY:
                px = brush->color;
                break;
            case PATINVERT:
                px = (px ^ brush->color) & 0x00FFFFFF;
                break;
            case DSTINVERT:
                px = ~px & 0x00FFFFFF;
                break;
            case BLACKNESS:
                px = 0;
                break;
            case WHITENESS:
                px = plat::kWhite;
                break;
            default:
                return FALSE;
            }
        }
    return TRUE;
}

} // namespace

namespace plat {
void ResetGdi() { G().Reset(); }

COLORREF BrushColour(HBRUSH h) {
    const Brush *b = FindBrush(h);
    return b && !b->hollow ? b->color : kWhite;
}
} // namespace plat

/* GetStockObject: the stock brushes WHITE_BRUSH to NULL_BRUSH; 0 for any other. */
HGDIOBJ GetStockObject(int fnObject) {
    plat::WindowGuard guard;
    if (fnObject < 0 || fnObject >= kStockCount)
        return 0;
    return static_cast<HGDIOBJ>(fnObject + 1);
}

/* CreateSolidBrush: a brush of one colour; 0 when no handle is left. */
HBRUSH CreateSolidBrush(COLORREF crColor) {
    plat::WindowGuard guard;
    auto &b = G().brushes;
    size_t slot = kStockCount + 1;
    while (slot < b.size() && b[slot].used)
        ++slot;
    if (slot > 0x3FFF)
        return 0;
    if (slot == b.size())
        b.emplace_back();
    b[slot] = Brush{true, false, false, crColor & 0x00FFFFFF};
    ++G().liveBrushes;
    return static_cast<HBRUSH>(slot);
}

BOOL DeleteObject(HGDIOBJ hObject) {
    plat::WindowGuard guard;
    Brush *b = FindBrush(hObject);
    if (!b || BrushSelected(hObject))
        return FALSE;
    if (b->stock)
        return TRUE;
    *b = Brush{};
    --G().liveBrushes;
    return TRUE;
}

HGDIOBJ SelectObject(HDC hDC, HGDIOBJ hObject) {
    plat::WindowGuard guard;
    Dc *dc = FindDc(hDC);
    if (!dc || !FindBrush(hObject))
        return 0;
    HGDIOBJ old = dc->brush;
    dc->brush = hObject;
    return old;
}

/* GetDC: a context for the window's client area. */
HDC GetDC(HWND hWnd) {
    plat::WindowGuard guard;
    return MakeDc(hWnd, RECT{0, 0, plat::kMaxSurface, plat::kMaxSurface});
}

/* ReleaseDC: returns 1 when the context was the window's and is now free, else 0. */
int ReleaseDC(HWND hWnd, HDC hDC) {
    plat::WindowGuard guard;
    Dc *dc = FindDc(hDC);
    if (!dc || dc->hwnd != hWnd)
        return 0;
    *dc = Dc{};
    --G().liveDcs;
    return 1;
}

HDC BeginPaint(HWND hWnd, PAINTSTRUCT *lpPaint) {
    plat::WindowGuard guard;
    *lpPaint = PAINTSTRUCT{};
    plat::Window *w = plat::Wnd(hWnd);
    if (!w)
        return 0;
    RECT area = w->invalid ? w->update : RECT{0, 0, 0, 0};
    bool erase = w->invalid && w->erase;
    ValidateRect(hWnd, nullptr);
    HDC hdc = MakeDc(hWnd, area);
    lpPaint->hdc = hdc;
    lpPaint->rcPaint = area;
    if (erase && hdc)
        lpPaint->fErase = SendMessage(hWnd, WM_ERASEBKGND, hdc, 0) ? FALSE : TRUE;
    return hdc;
}

void EndPaint(HWND hWnd, const PAINTSTRUCT *lpPaint) {
    plat::WindowGuard guard;
    if (lpPaint)
        ReleaseDC(hWnd, lpPaint->hdc);
}

/* PatBlt: fills the rectangle with the selected brush (PATCOPY), combines it with the
   brush (PATINVERT), inverts it, or makes it black or white; clipped to the context. */
BOOL PatBlt(HDC hDC, int x, int y, int nWidth, int nHeight, DWORD dwRop) {
    plat::WindowGuard guard;
    Dc *dc = FindDc(hDC);
    if (!dc)
        return FALSE;
    RECT r{std::min(x, x + nWidth), std::min(y, y + nHeight), std::max(x, x + nWidth), std::max(y, y + nHeight)};
    const Brush *b = FindBrush(dc->brush);
    if ((dwRop == PATCOPY || dwRop == PATINVERT) && (!b || b->hollow))
        return TRUE;
    return Fill(hDC, r, dwRop, b);
}

/* FillRect: fills the rectangle, right and bottom edges excluded, with the brush. */
int FillRect(HDC hDC, const RECT *lprc, HBRUSH hbr) {
    plat::WindowGuard guard;
    const Brush *b = FindBrush(hbr);
    if (!lprc || !b || !FindDc(hDC))
        return 0;
    if (b->hollow)
        return 1;
    return Fill(hDC, *lprc, PATCOPY, b) ? 1 : 0;
}

COLORREF GetPixel(HDC hDC, int x, int y) {
    plat::WindowGuard guard;
    Dc *dc = FindDc(hDC);
    if (!dc)
        return CLR_INVALID;
    plat::Window *w = plat::Wnd(dc->hwnd);
    RECT r = w ? Intersect(dc->clip, RECT{0, 0, w->sw, w->sh}) : RECT{0, 0, 0, 0};
    if (x < r.left || x >= r.right || y < r.top || y >= r.bottom)
        return CLR_INVALID;
    return w->pixels[static_cast<size_t>(y) * static_cast<size_t>(w->sw) + static_cast<size_t>(x)];
}

int PlatBrushCount(void) {
    plat::WindowGuard guard;
    return G().liveBrushes;
}
int PlatDCCount(void) {
    plat::WindowGuard guard;
    return G().liveDcs;
}

COLORREF SetPixel(HDC hDC, int x, int y, COLORREF crColor) {
    plat::WindowGuard guard;
    if (GetPixel(hDC, x, y) == CLR_INVALID)
        return CLR_INVALID;
    plat::Window *w = plat::Wnd(FindDc(hDC)->hwnd);
    w->pixels[static_cast<size_t>(y) * static_cast<size_t>(w->sw) + static_cast<size_t>(x)] = crColor & 0x00FFFFFF;
    return crColor & 0x00FFFFFF;
}
