// Dialogs: templates registered by module and name, dialog windows with their controls laid
// out from dialog units, the modal loop, and the dialog manager's default handling.
#include <map>
#include <string>
#include <vector>

#include "platstate.h"

namespace {

// The state of one running modal dialog. EndDialog sets ended and result; the loop in
// DialogBoxIndirectParam reads them and removes the entry when it leaves.
struct Modal {
    HWND hwnd;
    bool ended;
    int result;
};

struct Dialogs {
    // Holds pointers into the registered tables, not copies, so a table must outlive its
    // registration.
    std::map<HINSTANCE, std::map<std::string, const PLATDLGTEMPLATE *>> templates;
    // The innermost dialog is last.
    std::vector<Modal> modal;
};

Dialogs &D() {
    // Allocated once and never deleted, so it stays usable while static objects are destroyed at
    // exit.
    static Dialogs *d = new Dialogs();
    return *d;
}

constexpr const char *kDialogClass = "#32770";

// The pointer leads into the vector and holds only until an entry is added or removed.
Modal *FindModal(HWND h) {
    for (auto it = D().modal.rbegin(); it != D().modal.rend(); ++it)
        if (it->hwnd == h)
            return &*it;
    return nullptr;
}

// One dialog unit is pointSize / 8 pixels each way (the font cell is pointSize / 2 wide and
// pointSize high, 4 and 8 dialog units).
int DuToPx(int du, WORD pointSize) {
    int pt = pointSize ? pointSize : 8;
    // Rounds to the nearest pixel, halves away from zero. At 9 points, 5 units give (45 + 4) / 8 =
    // 6, and -5 give -6. Negative values are mirrored because integer division truncates toward
    // zero.
    return du >= 0 ? (du * pt + 4) / 8 : -((-du * pt + 4) / 8);
}

RECT ToPixels(int x, int y, int cx, int cy, WORD pt) {
    int l = DuToPx(x, pt), t = DuToPx(y, pt);
    // Sizes are converted on their own and added to the rounded corner, so equal controls stay
    // equally large wherever they stand. At 9 points, 5 units are always 6 pixels; converting the
    // edges 4 and 9 instead would give 5 and 10, a pixel less.
    return RECT{l, t, l + DuToPx(cx, pt), t + DuToPx(cy, pt)};
}

/* The dialog manager's handling of what the dialog procedure leaves: closing presses
   Cancel; everything else is a window's default. */
LRESULT CALLBACK DialogWndProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    plat::Window *w = plat::Wnd(h);
    // Null until MakeDialog stores it, so messages that arrive during CreateWindow get the default
    // handling. Later, a nonzero answer from the procedure ends the handling, and zero falls
    // through to the switch.
    DLGPROC proc = w ? w->dlgProc : nullptr;
    if (proc) {
        BOOL r = proc(h, m, wp, lp);
        if (r)
            return r;
    }
    switch (m) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_CLOSE:
        plat::PressCancel(h);
        return 0;
    default:
        return DefWindowProc(h, m, wp, lp);
    }
}

HWND MakeDialog(HINSTANCE hInst, const PLATDLGTEMPLATE *t, HWND owner, DLGPROC proc, LPARAM init, bool modal) {
    if (!t || (owner && !IsWindow(owner)))
        return 0;
    plat::EnsureSystemClasses();
    plat::RegisterSystemClass(kDialogClass, DialogWndProc);
    WORD pt = t->wPointSize ? t->wPointSize : 8;
    // WS_VISIBLE is dropped so that the dialog stays hidden while its controls are made and
    // WM_INITDIALOG runs; the callers show it afterwards.
    DWORD style = (t->style & ~static_cast<DWORD>(WS_VISIBLE | WS_CHILD)) | WS_POPUP;
    // The frame's insets are needed before the window exists, so they are taken from a stand-alone
    // record with the same style. The template gives the client size, and the insets are added
    // around it.
    plat::Window probe;
    probe.dialog = true;
    probe.style = style;
    RECT in = plat::Insets(probe);
    RECT c = ToPixels(t->x, t->y, t->cx, t->cy, pt);
    // The template's position counts from the owner's client area, or from 0,0 without an owner.
    POINT o = owner ? plat::ClientOrigin(owner) : POINT{0, 0};
    HWND h = CreateWindow(kDialogClass, t->lpszCaption, style, o.x + c.left, o.y + c.top,
                          (c.right - c.left) + in.left + in.right, (c.bottom - c.top) + in.top + in.bottom, owner, 0,
                          hInst, nullptr);
    if (!h)
        return 0;
    plat::Window *w = plat::Wnd(h);
    w->dialog = true;
    w->dlgProc = proc;
    w->pointSize = pt;
    // Runs after the dialog flag is set, which CreateWindow had no way to know.
    plat::ResizeSurface(*w);
    HWND first = 0;
    for (int i = 0; i < t->cItems; ++i) {
        const PLATDLGITEM &it = t->items[i];
        RECT r = ToPixels(it.x, it.y, it.cx, it.cy, pt);
        HWND ctl = CreateWindow(it.lpszClass, it.lpszText, it.style | WS_CHILD | WS_VISIBLE, r.left, r.top,
                                r.right - r.left, r.bottom - r.top, h, static_cast<HMENU>(it.id), hInst, nullptr);
        if (!ctl) {
            // One control that cannot be created fails the whole dialog.
            DestroyWindow(h);
            return 0;
        }
        // The first item with WS_TABSTOP, in template order, is handed to WM_INITDIALOG as wParam;
        // it is 0 if there is none.
        if (!first && (it.style & WS_TABSTOP))
            first = ctl;
    }
    // Must come before WM_INITDIALOG: a procedure that calls EndDialog there needs the entry to
    // exist, or its result would be lost.
    if (modal)
        D().modal.push_back(Modal{h, false, 0});
    SendMessage(h, WM_INITDIALOG, first, init);
    return h;
}

const PLATDLGTEMPLATE *FindTemplate(HINSTANCE hInst, LPCSTR name) {
    if (!name)
        return nullptr;
    auto mod = D().templates.find(hInst);
    if (mod == D().templates.end())
        return nullptr;
    // The keys keep their case but the lookup ignores it, hence the scan. Of two names that differ
    // only in case, the first in sorted order wins.
    for (const auto &[n, t] : mod->second)
        if (lstrcmpi(n.c_str(), name) == 0)
            return t;
    return nullptr;
}

} // namespace

namespace plat {

void ResetDialogs() {
    D().modal.clear();
    D().templates.clear();
}

HWND ModalDialog() {
    // Ended or destroyed dialogs are skipped although their entries remain until their loops exit,
    // so the next live one outward is found.
    for (auto it = D().modal.rbegin(); it != D().modal.rend(); ++it)
        if (!it->ended && IsWindow(it->hwnd))
            return it->hwnd;
    return 0;
}

bool PressCancel(HWND hDlg) {
    HWND b = GetDlgItem(hDlg, IDCANCEL);
    // A disabled Cancel button blocks closing. Without such a button the command is still posted,
    // with lParam 0.
    if (b && !IsWindowEnabled(b))
        return false;
    return PostMessage(hDlg, WM_COMMAND, IDCANCEL, b ? MAKELPARAM(b, BN_CLICKED) : 0);
}

} // namespace plat

void PlatRegisterDialogs(HINSTANCE hInst, const PLATDLGTEMPLATE *table, int count) {
    plat::WindowGuard guard;
    // Registering a name again under the same module replaces its template.
    auto &m = D().templates[hInst];
    for (int i = 0; i < count; ++i)
        if (table[i].lpszName)
            m[table[i].lpszName] = &table[i];
}

int DialogBoxParam(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                   LPARAM dwInitParam) {
    const PLATDLGTEMPLATE *t = FindTemplate(hInstance, lpTemplateName);
    if (!t)
        return -1;
    return DialogBoxIndirectParam(hInstance, t, hWndParent, lpDialogFunc, dwInitParam);
}

int DialogBoxIndirectParam(HINSTANCE hInstance, const PLATDLGTEMPLATE *lpTemplate, HWND hWndParent,
                           DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    HWND h;
    BOOL ownerWasDisabled;
    {
        plat::WindowGuard guard;
        h = MakeDialog(hInstance, lpTemplate, hWndParent, lpDialogFunc, dwInitParam, true);
        if (!h)
            return -1;
        // EnableWindow tells whether the owner was disabled already; such an owner stays disabled
        // at the end. TRUE without an owner skips the enabling step below.
        ownerWasDisabled = hWndParent ? EnableWindow(hWndParent, FALSE) : TRUE;
        // A dialog ended during WM_INITDIALOG is never shown; the first pass of the loop picks up
        // its result.
        if (!FindModal(h)->ended)
            ShowWindow(h, SW_SHOW);
    }
    // The window lock is held for one message at a time, not across the loop.
    int result = -1;
    for (;;) {
        {
            plat::WindowGuard guard;
            // Looked up afresh on each pass, since a dispatched message may open or close another
            // dialog and move the entries. The check precedes GetMessage, so an ended dialog does
            // not wait for one more message.
            Modal *m = FindModal(h);
            if (!m)
                break; // the layer was reset under the dialog
            if (m->ended) {
                result = m->result;
                break;
            }
            if (!IsWindow(h))
                break;
        }
        MSG msg;
        BOOL r = GetMessage(&msg, 0, 0, 0);
        if (r == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam)); // the application's own loop ends too
            break;
        }
        if (r == -1)
            break;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    plat::WindowGuard guard;
    plat::TerminalDialogEnds(h);
    if (!ownerWasDisabled)
        EnableWindow(hWndParent, TRUE);
    if (IsWindow(h))
        DestroyWindow(h);
    auto &stack = D().modal;
    // Removed by handle, not popped, because the entry need not be the last and is gone after a
    // reset.
    for (size_t i = stack.size(); i-- > 0;)
        if (stack[i].hwnd == h) {
            stack.erase(stack.begin() + static_cast<ptrdiff_t>(i));
            break;
        }
    return result;
}

HWND CreateDialogParam(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                       LPARAM dwInitParam) {
    // Guards nest here: the called function takes its own while this one is held. An unknown name
    // gives a null template, for which MakeDialog returns 0.
    plat::WindowGuard guard;
    return CreateDialogIndirectParam(hInstance, FindTemplate(hInstance, lpTemplateName), hWndParent, lpDialogFunc,
                                     dwInitParam);
}

HWND CreateDialogIndirectParam(HINSTANCE hInstance, const PLATDLGTEMPLATE *lpTemplate, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    plat::WindowGuard guard;
    HWND h = MakeDialog(hInstance, lpTemplate, hWndParent, lpDialogFunc, dwInitParam, false);
    // MakeDialog removed WS_VISIBLE, so the template's wish is honoured here, after
    // initialisation. Modal dialogs are shown without regard to it.
    if (h && lpTemplate && (lpTemplate->style & WS_VISIBLE))
        ShowWindow(h, SW_SHOW);
    return h;
}

/* EndDialog: a modal dialog ends with nResult when its loop next looks; it is hidden at
   once. A modeless dialog is only hidden. FALSE for a window that is no dialog. */
BOOL EndDialog(HWND hDlg, int nResult) {
    plat::WindowGuard guard;
    plat::Window *w = plat::Wnd(hDlg);
    if (!w || !w->dialog)
        return FALSE;
    // Only a modal dialog has an entry. Its window is destroyed by the loop, while a modeless one
    // remains until its owner code calls DestroyWindow.
    if (Modal *m = FindModal(hDlg)) {
        m->ended = true;
        m->result = nResult;
    }
    ShowWindow(hDlg, SW_HIDE);
    return TRUE;
}

void SetDlgItemText(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
    plat::WindowGuard guard;
    SetWindowText(GetDlgItem(hDlg, nIDDlgItem), lpString);
}

int GetDlgItemText(HWND hDlg, int nIDDlgItem, LPSTR lpString, int nMaxCount) {
    plat::WindowGuard guard;
    return GetWindowText(GetDlgItem(hDlg, nIDDlgItem), lpString, nMaxCount);
}

LRESULT SendDlgItemMessage(HWND hDlg, int nIDDlgItem, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    plat::WindowGuard guard;
    return SendMessage(GetDlgItem(hDlg, nIDDlgItem), uMsg, wParam, lParam);
}

void MapDialogRect(HWND hDlg, RECT *lpRect) {
    plat::WindowGuard guard;
    plat::Window *w = plat::Wnd(hDlg);
    // An unknown handle counts as 8 points, where one unit is one pixel. Unlike in ToPixels, each
    // edge is then rounded by itself: at 9 points, 4 to 9 becomes 5 to 10.
    WORD pt = w ? w->pointSize : 8;
    *lpRect =
        RECT{DuToPx(lpRect->left, pt), DuToPx(lpRect->top, pt), DuToPx(lpRect->right, pt), DuToPx(lpRect->bottom, pt)};
}

LONG GetDialogBaseUnits(void) { return MAKELONG(PLAT_DLG_BASE_X, PLAT_DLG_BASE_Y); }
