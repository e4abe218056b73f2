/*
 * Records what a dialog shows while it runs. The constructor registers a static hook with the
 * object as its context, and the hook files the messages it knows into the fields a test reads
 * later. Callbacks run inside the hook, so they can act on the dialog in mid-operation.
 */
#include "dialogwatch.h"

DialogWatch::DialogWatch() { PlatSetMessageHook(Hook, this); }
DialogWatch::~DialogWatch() { PlatSetMessageHook(nullptr, nullptr); }

std::string DialogWatch::Last(int id) const {
    auto it = texts.find(id);
    return it == texts.end() || it->second.empty() ? std::string("(none)") : it->second.back();
}

std::vector<COLORREF> WindowRow(HWND hWnd, int y) {
    RECT rc;
    GetClientRect(hWnd, &rc);
    HDC hdc = GetDC(hWnd);
    std::vector<COLORREF> row;
    for (int x = rc.left; x < rc.right; ++x)
        row.push_back(GetPixel(hdc, x, y));
    ReleaseDC(hWnd, hdc);
    return row;
}

void DialogWatch::Hook(void *ctx, HWND hWnd, UINT uMsg, WPARAM /*wParam*/, LPARAM lParam) {
    auto &w = *static_cast<DialogWatch *>(ctx);
    char cls[32] = {};
    switch (uMsg) {
    case WM_INITDIALOG:
        w.hDlg = hWnd;
        break;
    case WM_SETTEXT:
        if (GetParent(hWnd) != 0)
            w.texts[GetDlgCtrlID(hWnd)].push_back(lParam ? reinterpret_cast<const char *>(lParam) : "");
        break;
    case QV_PSB_SETRANGE:
        w.range = static_cast<LONG>(lParam);
        break;
    case QV_PSB_SETPOS:
        w.positions.push_back(static_cast<LONG>(lParam));
        // The position is stored before this test, so a size of 1 marks the first one, and
        // atFirstPosition runs ahead of atPosition for it.
        if (w.atFirstPosition && w.positions.size() == 1)
            w.atFirstPosition(GetParent(hWnd));
        if (w.atPosition)
            w.atPosition(GetParent(hWnd), static_cast<LONG>(lParam));
        break;
    case WM_DESTROY:
        GetClassName(hWnd, cls, sizeof(cls));
        if (lstrcmp(cls, szDEZidWndClass) == 0) {
            RECT rc;
            GetClientRect(hWnd, &rc);
            // The pixels are taken here because the window is gone after this message.
            w.barRow = WindowRow(hWnd, (rc.bottom - rc.top) / 2);
        }
        break;
    default:
        break;
    }
}
