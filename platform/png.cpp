// A window's surface as a picture: its client area with its visible children drawn over it
// where they lie, written as an 8-bit RGB PNG file by Cairo.
#include <cairo.h>

#include <vector>

#include "platstate.h"

namespace {

// Copies the window's surface, then its visible children's, into img (width iw, height ih)
// with the surface's top left at ox, oy; everything outside img is left out.
void Compose(HWND h, std::vector<COLORREF> &img, int iw, int ih, int ox, int oy) {
    plat::Window *w = plat::Wnd(h);
    if (!w)
        return;
    for (int y = 0; y < w->sh; ++y)
        for (int x = 0; x < w->sw; ++x) {
            int px = ox + x, py = oy + y;
            if (px >= 0 && py >= 0 && px < iw && py < ih)
                img[static_cast<size_t>(py) * static_cast<size_t>(iw) + static_cast<size_t>(px)] =
                    w->pixels[static_cast<size_t>(y) * static_cast<size_t>(w->sw) + static_cast<size_t>(x)];
        }
    auto &ws = plat::State().windows;
    for (size_t i = 1; i < ws.size(); ++i) {
        if (!ws[i].used || ws[i].parent != h || !(ws[i].style & WS_VISIBLE))
            continue;
        RECT in = plat::Insets(ws[i]);
        Compose(static_cast<HWND>(i), img, iw, ih, ox + ws[i].rect.left + in.left, oy + ws[i].rect.top + in.top);
    }
}

} // namespace

BOOL PlatWriteWindowPng(HWND hWnd, const char *lpszPath) {
    plat::WindowGuard guard;
    plat::Window *w = plat::Wnd(hWnd);
    if (!w || !lpszPath || w->sw == 0 || w->sh == 0)
        return FALSE;
    int iw = w->sw, ih = w->sh;
    std::vector<COLORREF> img(static_cast<size_t>(iw) * static_cast<size_t>(ih), plat::kWhite);
    Compose(hWnd, img, iw, ih, 0, 0);
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, iw, ih);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return FALSE;
    }
    cairo_surface_flush(surface);
    unsigned char *data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < ih; ++y) {
        auto *row = reinterpret_cast<uint32_t *>(data + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < iw; ++x) {
            COLORREF c = img[static_cast<size_t>(y) * static_cast<size_t>(iw) + static_cast<size_t>(x)];
            row[x] = (uint32_t{GetRValue(c)} << 16) | (uint32_t{GetGValue(c)} << 8) | GetBValue(c);
        }
    }
    cairo_surface_mark_dirty(surface);
    bool ok = cairo_surface_write_to_png(surface, lpszPath) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok ? TRUE : FALSE;
}
