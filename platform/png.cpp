// A window's surface as a picture: its client area with its visible children drawn over it
// where they lie, written as an 8-bit RGB PNG file.
#include <png.h>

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
    std::vector<png_byte> rgb(img.size() * 3);
    for (size_t i = 0; i < img.size(); ++i) {
        rgb[3 * i] = GetRValue(img[i]);
        rgb[3 * i + 1] = GetGValue(img[i]);
        rgb[3 * i + 2] = GetBValue(img[i]);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(iw);
    image.height = static_cast<png_uint_32>(ih);
    image.format = PNG_FORMAT_RGB;
    int ok = png_image_write_to_file(&image, lpszPath, 0, rgb.data(), iw * 3, nullptr);
    png_image_free(&image);
    return ok ? TRUE : FALSE;
}
