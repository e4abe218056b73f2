// The one font of the windows layer: 4 x 8 pixel cells (the 8-point font of dialogs) with a
// 3 x 5 glyph for each printable ASCII character, so that dialogs written to a picture can be
// read. Other characters show as '?'.
#include "platstate.h"

namespace {

// Five rows of three pixels per glyph, the top row in the highest bits, the left pixel of a
// row in its highest bit; characters 32 to 126.
constexpr uint16_t kGlyphs[95] = {
    0x0000, 0x2482, 0x5A00, 0x5F7D, 0x3C9E, 0x52A5, 0x2AAB, 0x2400, 0x1491, 0x4494, 0x0AA8, 0x05D0, 0x0014, 0x01C0,
    0x0002, 0x12A4, 0x7B6F, 0x2C97, 0x73E7, 0x72CF, 0x5BC9, 0x79CF, 0x79EF, 0x7252, 0x7BEF, 0x7BCF, 0x0410, 0x0414,
    0x1511, 0x0E38, 0x4454, 0x72C2, 0x2BE3, 0x2BED, 0x6BAE, 0x3923, 0x6B6E, 0x79A7, 0x79A4, 0x396B, 0x5BED, 0x7497,
    0x126A, 0x5BAD, 0x4927, 0x5FED, 0x6B6D, 0x2B6A, 0x6BA4, 0x2B73, 0x6BAD, 0x388E, 0x7492, 0x5B6F, 0x5B6A, 0x5BFD,
    0x5AAD, 0x5A92, 0x72A7, 0x6926, 0x4889, 0x324B, 0x2A00, 0x0007, 0x4400, 0x076B, 0x4D6E, 0x0723, 0x176B, 0x05E3,
    0x15D2, 0x3ACE, 0x4D6D, 0x2092, 0x106A, 0x4BAD, 0x6497, 0x0FED, 0x0D6D, 0x056A, 0x0D74, 0x0759, 0x0724, 0x078E,
    0x2E91, 0x0B6B, 0x0B6A, 0x0B7F, 0x0A95, 0x5ACE, 0x0E67, 0x3593, 0x2492, 0x64D6, 0x0780,
};

constexpr int kCellW = PLAT_DLG_BASE_X;
constexpr int kCellH = PLAT_DLG_BASE_Y;

} // namespace

namespace plat {

void PaintText(HDC dc, const std::string &text, const RECT &rc, DWORD format, COLORREF color) {
    int width = static_cast<int>(text.size()) * kCellW;
    int x = rc.left;
    if ((format & 3) == SS_CENTER)
        x = rc.left + (rc.right - rc.left - width) / 2;
    else if ((format & 3) == SS_RIGHT)
        x = rc.right - width;
    int y = (format & kVCenter) ? rc.top + (rc.bottom - rc.top - kCellH) / 2 : rc.top;
    for (unsigned char ch : text) {
        uint16_t g = kGlyphs[(ch >= 32 && ch < 127 ? ch : '?') - 32];
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (g & (1u << ((4 - row) * 3 + (2 - col))))
                    SetPixel(dc, x + col, y + 1 + row, color);
        x += kCellW;
    }
}

} // namespace plat
