// The library's dialogs as drawn: every control's text, at the widest the library writes into
// it, fits its rectangle and ends before the next control on its line, as the templates lay
// them out for the dialog font; and what is drawn lies where the text was measured.
#include <cstdlib>
#include <string>
#include <vector>

#include "qvres.h"
#include "qvtest.h"

namespace {

constexpr HINSTANCE kInst = 0x0300;

struct Text {
    WORD id; // PLAT_NO_ID: the template's own text
    const char *text;
};

// What the library writes into each dialog at its widest plausible: a drive of 2^31 sectors,
// a scan that has found thousands of bad sectors, a take name of the full 13 characters.
const std::vector<Text> kFormatTexts = {{IDC_SDISK_SIZE, "1099511Mb"},
                                        {IDC_SDISK_BADSECT, "2031 bad sector(s) found at 4194303"}};
const std::vector<Text> kDefragTexts = {{IDC_DEFRAG_TEXT, "Aborting Sounddisk(s) defragmentation..."},
                                        {IDC_DEFRAG_TAKE, "Guitar take 12"}};

class DialogTextTest : public QvDirTest {
  protected:
    HWND Make(const PLATDLGTEMPLATE &t, const std::vector<Text> &texts) {
        static const auto idle = [](HWND, UINT, WPARAM, LPARAM) -> BOOL { return FALSE; };
        HWND d = CreateDialogIndirectParam(kInst, &t, 0, idle, 0);
        for (const Text &x : texts)
            SetDlgItemText(d, x.id, x.text);
        ShowWindow(d, SW_SHOW);
        PlatPumpMessages();
        return d;
    }
};

// The rightmost column of a control's surface that differs from its background, -1 for none.
int RightmostInk(HWND h) {
    RECT rc;
    GetClientRect(h, &rc);
    HDC dc = GetDC(h);
    COLORREF bg = GetPixel(dc, rc.right - 1, 0);
    int right = -1;
    for (int y = 0; y < rc.bottom; ++y)
        for (int x = 0; x < rc.right; ++x)
            if (GetPixel(dc, x, y) != bg && x > right)
                right = x;
    ReleaseDC(h, dc);
    return right;
}

TEST_F(DialogTextTest, EveryTextFitsItsControlAndEndsBeforeTheNextOnItsLine) {
    const std::vector<Text> *texts[] = {&kFormatTexts, &kDefragTexts};
    ASSERT_EQ(2, gQvDialogCount);
    for (int t = 0; t < gQvDialogCount; ++t) {
        const PLATDLGTEMPLATE &tpl = gQvDialogs[t];
        HWND d = Make(tpl, *texts[t]);
        ASSERT_NE(0, d) << tpl.lpszName;
        for (int i = 0; i < tpl.cItems; ++i) {
            const PLATDLGITEM &it = tpl.items[i];
            if (std::string(it.lpszClass) != "STATIC" && std::string(it.lpszClass) != "BUTTON")
                continue;
            std::string text = it.lpszText ? it.lpszText : "";
            for (const Text &x : *texts[t])
                if (x.id == it.id)
                    text = x.text;
            SCOPED_TRACE(std::string(tpl.lpszName) + ": \"" + text + "\"");
            int w = PlatTextWidth(text.c_str());
            EXPECT_LE(w, it.cx) << "wider than its control";
            // The next control that starts to its right on the same line.
            for (int j = 0; j < tpl.cItems; ++j) {
                const PLATDLGITEM &o = tpl.items[j];
                bool sameLine = o.y < it.y + it.cy && it.y < o.y + o.cy;
                if (j != i && sameLine && o.x > it.x) {
                    EXPECT_LT(it.x + w, o.x) << "runs into the control at x " << o.x;
                }
            }
            if (std::string(it.lpszClass) == "STATIC" && !text.empty() && it.id != PLAT_NO_ID) {
                int ink = RightmostInk(GetDlgItem(d, it.id));
                EXPECT_GE(ink, w / 2) << "the text is drawn";
                EXPECT_LE(ink, w) << "drawn no wider than measured";
            }
        }
        if (const char *out = std::getenv("QV_DIALOG_PNG_DIR"))
            PlatWriteWindowPng(d, (std::string(out) + "/" + tpl.lpszName + ".png").c_str());
        DestroyWindow(d);
    }
}

TEST_F(DialogTextTest, ProportionalTextIsNarrowerForNarrowLetters) {
    // A fixed-cell font gives both the same width.
    EXPECT_LT(PlatTextWidth("iiiiiiiiii"), PlatTextWidth("MMMMMMMMMM"));
    EXPECT_EQ(0, PlatTextWidth(""));
    EXPECT_GT(PlatTextWidth("\xff\xfe broken"), 0) << "bytes that are no UTF-8 are drawn as something";
}

} // namespace
