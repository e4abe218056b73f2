// The one font of the windows layer: a proportional sans-serif face drawn through Cairo,
// sized so that its average character width is the dialog base unit (PLAT_DLG_BASE_X pixels),
// which is what dialog templates are laid out for. Pixels are blended into the context's
// surface, so its clipping holds as for every other drawing call.
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platstate.h"

namespace {

constexpr const char *kFace = "DejaVu Sans";
constexpr const char *kAverageSample = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int kCellH = PLAT_DLG_BASE_Y;

void SelectFont(cairo_t *cr, double size) {
    cairo_select_font_face(cr, kFace, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_font_options_t *o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
    cairo_set_font_options(cr, o);
    cairo_font_options_destroy(o);
}

// The caches Cairo and the font library keep for the process, given back at its exit so that
// a leak checker sees nothing left.
void ReleaseFontCaches() {
    cairo_debug_reset_static_data(); // first: its fonts hold the font library's patterns
    FcFini();
}

// The font size whose average letter is PLAT_DLG_BASE_X pixels wide, found once.
double FontSize() {
    static double size = [] {
        std::atexit(ReleaseFontCaches);
        cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
        cairo_t *cr = cairo_create(s);
        SelectFont(cr, 100.0);
        cairo_text_extents_t e;
        cairo_text_extents(cr, kAverageSample, &e);
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        double avgAt100 = e.x_advance / 52.0;
        return avgAt100 > 0 ? 100.0 * PLAT_DLG_BASE_X / avgAt100 : 7.0;
    }();
    return size;
}

// Cairo takes UTF-8 only; a byte that breaks it (a damaged take name) shows as '?'.
std::string Printable(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = n > 0 && i + n <= text.size() && (n > 1 || c >= 32);
        for (size_t k = 1; ok && k < n; ++k)
            ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (ok) {
            out.append(text, i, n);
            i += n;
        } else {
            out += '?';
            ++i;
        }
    }
    return out;
}

struct Ink {
    double width; // advance, pixels
    double ascent, descent;
};

Ink Measure(cairo_t *cr, const std::string &text) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    cairo_font_extents_t f;
    cairo_font_extents(cr, &f);
    return {e.x_advance, f.ascent, f.descent};
}

} // namespace

namespace plat {

int TextWidth(const std::string &text) {
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t *cr = cairo_create(s);
    SelectFont(cr, FontSize());
    double w = Measure(cr, Printable(text)).width;
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return static_cast<int>(std::ceil(w));
}

void PaintText(HDC dc, const std::string &raw, const RECT &rc, DWORD format, COLORREF color) {
    std::string text = Printable(raw);
    if (text.empty())
        return;
    int width = TextWidth(text);
    int x = rc.left;
    if ((format & 3) == SS_CENTER)
        x = rc.left + (rc.right - rc.left - width) / 2;
    else if ((format & 3) == SS_RIGHT)
        x = rc.right - width;
    int y = (format & kVCenter) ? rc.top + (rc.bottom - rc.top - kCellH) / 2 : rc.top;
    // The glyphs in an alpha mask one line high, then blended in pixel by pixel.
    int mw = width + 2, mh = kCellH + 2;
    cairo_surface_t *mask = cairo_image_surface_create(CAIRO_FORMAT_A8, mw, mh);
    cairo_t *cr = cairo_create(mask);
    SelectFont(cr, FontSize());
    Ink ink = Measure(cr, text);
    double baseline = 1 + std::round((kCellH - (ink.ascent + ink.descent)) / 2 + ink.ascent);
    cairo_move_to(cr, 1, baseline);
    cairo_show_text(cr, text.c_str());
    cairo_destroy(cr);
    cairo_surface_flush(mask);
    const unsigned char *a = cairo_image_surface_get_data(mask);
    int stride = cairo_image_surface_get_stride(mask);
    for (int j = 0; j < mh; ++j)
        for (int i = 0; i < mw; ++i) {
            // Stems of a face this small cover under a pixel; raising the coverage keeps them dark.
            unsigned alpha = std::min(255u, a[j * stride + i] * 3u / 2u);
            if (!alpha)
                continue;
            int px = x - 1 + i, py = y - 1 + j;
            COLORREF bg = GetPixel(dc, px, py);
            if (bg == CLR_INVALID)
                continue;
            auto mix = [&](BYTE f, BYTE b) { return static_cast<BYTE>((f * alpha + b * (255 - alpha) + 127) / 255); };
            SetPixel(dc, px, py,
                     RGB(mix(GetRValue(color), GetRValue(bg)), mix(GetGValue(color), GetGValue(bg)),
                         mix(GetBValue(color), GetBValue(bg))));
        }
    cairo_surface_destroy(mask);
}

} // namespace plat

int PlatTextWidth(LPCSTR lpszText) { return lpszText ? plat::TextWidth(lpszText) : 0; }
