// Windows: classes, creation and destruction, the tree of parents and owners, class names,
// window values, text, properties, state, placement and the invalid area that makes
// WM_PAINT. Headless: a window is a record and a pixel surface; nothing is shown unless a
// terminal presents it.
#include <algorithm>
#include <cstring>

#include "platstate.h"

namespace {

plat::Window *Find(HWND h) { return plat::Wnd(h); }

bool Empty(const RECT &r) { return r.right <= r.left || r.bottom <= r.top; }

RECT Union(const RECT &a, const RECT &b) {
    if (Empty(a))
        return b;
    if (Empty(b))
        return a;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

// The extra bytes [index, index + n) of the window, or nullptr when they lie outside.
uint8_t *Extra(plat::Window *w, int index, size_t n) {
    if (!w || index < 0 || static_cast<size_t>(index) + n > w->extra.size())
        return nullptr;
    return w->extra.data() + index;
}

// Stores a value in the extra bytes; returns the one before, 0 (and changes nothing) outside.
template <typename T> T Swap(plat::Window *w, int index, T value) {
    T old = 0;
    if (uint8_t *p = Extra(w, index, sizeof(T))) {
        std::memcpy(&old, p, sizeof(T));
        std::memcpy(p, &value, sizeof(T));
    }
    return old;
}

RECT ClientRect(const plat::Window &w) {
    RECT in = plat::Insets(w);
    int cw = (w.rect.right - w.rect.left) - in.left - in.right;
    int ch = (w.rect.bottom - w.rect.top) - in.top - in.bottom;
    return RECT{0, 0, std::max(cw, 0), std::max(ch, 0)};
}

} // namespace

namespace plat {

Window *Wnd(HWND h) {
    auto &w = State().windows;
    if (h == 0 || h >= w.size() || !w[h].used)
        return nullptr;
    return &w[h];
}

RECT Insets(const Window &w) {
    int frame = 0;
    if (w.dialog && (w.style & DS_MODALFRAME))
        frame = GetSystemMetrics(SM_CXDLGFRAME);
    else if (w.style & (WS_BORDER | WS_DLGFRAME))
        frame = GetSystemMetrics(SM_CXBORDER);
    int caption = (w.style & WS_CAPTION) == WS_CAPTION ? GetSystemMetrics(SM_CYCAPTION) - 1 : 0;
    return RECT{frame, frame + caption, frame, frame};
}

POINT ClientOrigin(HWND h) {
    POINT p{0, 0};
    for (Window *w = Wnd(h); w; w = Wnd(w->parent)) {
        RECT in = Insets(*w);
        p.x += w->rect.left + in.left;
        p.y += w->rect.top + in.top;
        if (!(w->style & WS_CHILD))
            break;
    }
    return p;
}

// The surface follows the client area's size, keeping the pixels both sizes share; new
// pixels are white, as a fresh surface is.
void ResizeSurface(Window &w) {
    RECT c = ClientRect(w);
    int nw = std::min<int>(c.right, kMaxSurface), nh = std::min<int>(c.bottom, kMaxSurface);
    if (nw == w.sw && nh == w.sh)
        return;
    std::vector<COLORREF> px(static_cast<size_t>(nw) * static_cast<size_t>(nh), kWhite);
    for (int y = 0; y < std::min(nh, w.sh); ++y)
        std::copy_n(w.pixels.begin() + static_cast<ptrdiff_t>(y) * w.sw, std::min(nw, w.sw),
                    px.begin() + static_cast<ptrdiff_t>(y) * nw);
    w.pixels.swap(px);
    w.sw = nw;
    w.sh = nh;
}

void ResetWindows() {
    auto &s = State();
    s.classes.clear();
    s.windows.assign(1, Window{});
    s.queue.clear();
    s.timers.clear();
    s.nextTimerId = 1;
    s.procInstances = 0;
    s.hook = nullptr;
    s.hookCtx = nullptr;
    s.active = 0;
    ResetGdi();
    ResetDialogs();
    PlatTerminalStop();
}

} // namespace plat

/* RegisterClass: returns a non-zero atom, 0 when the name is taken or missing. */
ATOM RegisterClass(const WNDCLASS *lpWndClass) {
    plat::WindowGuard guard;
    if (!lpWndClass || !lpWndClass->lpszClassName || !lpWndClass->lpfnWndProc)
        return 0;
    auto &classes = plat::State().classes;
    std::string name(lpWndClass->lpszClassName);
    if (classes.count(name))
        return 0;
    plat::WindowClass &c = classes[name];
    c.wc = *lpWndClass;
    c.name = name;
    c.wc.lpszClassName = c.name.c_str();
    return static_cast<ATOM>(0xC000 + classes.size());
}

/* CreateWindow: makes a window of a registered class and sends it WM_CREATE; a window
   procedure that answers -1 refuses the creation. A window that is not a child keeps
   hWndParent as its owner and stays top-level. A visible window starts wholly invalid.
   Returns the window or 0. */
HWND CreateWindow(LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int x, int y, int nWidth, int nHeight,
                  HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, void *lpParam) {
    plat::WindowGuard guard;
    auto &s = plat::State();
    plat::EnsureSystemClasses();
    auto cls = s.classes.find(lpClassName ? lpClassName : "");
    for (auto it = s.classes.begin(); cls == s.classes.end() && it != s.classes.end(); ++it)
        if (lpClassName && lstrcmpi(it->first.c_str(), lpClassName) == 0)
            cls = it;
    if (cls == s.classes.end())
        return 0;
    if (hWndParent && !Find(hWndParent))
        return 0;
    if ((dwStyle & WS_CHILD) && !hWndParent)
        return 0;
    size_t slot = 1;
    while (slot < s.windows.size() && s.windows[slot].used)
        ++slot;
    if (slot > 0xFFFF)
        return 0;
    if (slot == s.windows.size())
        s.windows.emplace_back();
    if (x == CW_USEDEFAULT)
        x = y = 0;
    if (nWidth == CW_USEDEFAULT) {
        nWidth = PLAT_SCREEN_WIDTH / 2;
        nHeight = PLAT_SCREEN_HEIGHT / 2;
    }
    plat::Window &w = s.windows[slot];
    w = plat::Window{};
    w.used = true;
    w.cls = cls->first;
    w.text = lpWindowName ? lpWindowName : "";
    if (dwStyle & WS_CHILD)
        w.parent = hWndParent;
    else
        w.owner = hWndParent;
    w.proc = cls->second.wc.lpfnWndProc;
    w.thread = std::this_thread::get_id();
    w.style = dwStyle;
    w.rect = RECT{x, y, x + std::max(nWidth, 0), y + std::max(nHeight, 0)};
    w.inst = hInstance;
    w.id = hMenu;
    w.extra.assign(cls->second.wc.cbWndExtra > 0 ? static_cast<size_t>(cls->second.wc.cbWndExtra) : 0, 0);
    plat::ResizeSurface(w);
    HWND h = static_cast<HWND>(slot);
    if (SendMessage(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(lpParam)) == -1) {
        s.windows[slot] = plat::Window{};
        return 0;
    }
    if (dwStyle & WS_VISIBLE) {
        InvalidateRect(h, nullptr, TRUE);
        if (!(dwStyle & WS_CHILD))
            s.active = h;
    }
    return h;
}

/* DestroyWindow: sends the window WM_DESTROY, then destroys its children and the windows
   it owns, and its timers. */
BOOL DestroyWindow(HWND hWnd) {
    plat::WindowGuard guard;
    plat::Window *w = Find(hWnd);
    if (!w)
        return FALSE;
    auto &s = plat::State();
    w->style &= ~static_cast<DWORD>(WS_VISIBLE);
    SendMessage(hWnd, WM_DESTROY, 0, 0);
    for (size_t i = 1; i < s.windows.size(); ++i)
        if (s.windows[i].used && (s.windows[i].parent == hWnd || s.windows[i].owner == hWnd))
            DestroyWindow(static_cast<HWND>(i));
    for (size_t i = s.timers.size(); i-- > 0;)
        if (s.timers[i].hwnd == hWnd)
            s.timers.erase(s.timers.begin() + static_cast<ptrdiff_t>(i));
    HWND owner = Find(hWnd) ? Find(hWnd)->owner : 0;
    if (Find(hWnd))
        s.windows[hWnd] = plat::Window{};
    if (s.active == hWnd)
        s.active = IsWindowVisible(owner) ? owner : 0;
    return TRUE;
}

BOOL IsWindow(HWND hWnd) {
    plat::WindowGuard guard;
    return Find(hWnd) ? TRUE : FALSE;
}

/* GetParent: a child's parent, a top-level window's owner. */
HWND GetParent(HWND hWnd) {
    plat::WindowGuard guard;
    plat::Window *w = Find(hWnd);
    return w ? (w->parent ? w->parent : w->owner) : 0;
}

/* GetClassName: copies the class name, at most nMaxCount - 1 characters; returns the count. */
int GetClassName(HWND hWnd, LPSTR lpClassName, int nMaxCount) {
    plat::WindowGuard guard;
    plat::Window *w = Find(hWnd);
    if (!w || nMaxCount <= 0)
        return 0;
    lstrcpyn(lpClassName, w->cls.c_str(), nMaxCount);
    return lstrlen(lpClassName);
}

/* EnumWindows: calls lpEnumFunc for every top-level window until it returns 0. */
BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    plat::WindowGuard guard;
    auto &s = plat::State();
    std::vector<HWND> top;
    for (size_t i = 1; i < s.windows.size(); ++i)
        if (s.windows[i].used && s.windows[i].parent == 0)
            top.push_back(static_cast<HWND>(i));
    for (HWND h : top)
        if (Find(h)) {
            plat::WindowCallOut out;
            if (!lpEnumFunc(h, lParam))
                return FALSE;
        }
    return TRUE;
}

LRESULT SendMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    plat::WindowGuard guard;
    plat::Window *w = Find(hWnd);
    if (!w)
        return 0;
    WNDPROC proc = w->proc;
    auto &s = plat::State();
    PLATMSGHOOK hook = s.hook;
    void *hookCtx = s.hookCtx;
    plat::WindowCallOut out;
    if (hook)
        hook(hookCtx, hWnd, uMsg, wParam, lParam);
    return proc(hWnd, uMsg, wParam, lParam);
}

void PlatSetMessageHook(PLATMSGHOOK hook, void *ctx) {
    plat::WindowGuard guard;
    plat::State().hook = hook;
    plat::State().hookCtx = ctx;
}

/* DefWindowProc: closing destroys, the text is kept in the window, the background is erased
   with the class brush, and painting validates. */
LRESULT DefWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    plat::WindowGuard guard;
    plat::Window *w = Find(hWnd);
    if (!w)
        return 0;
    switch (uMsg) {
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    case WM_SETTEXT:
        w->text = lParam ? reinterpret_cast<const char *>(lParam) : "";
        return TRUE;
    case WM_GETTEXT: {
        if (wParam == 0 || !lParam)
            return 0;
        lstrcpyn(reinterpret_cast<char *>(lParam), w->text.c_str(), wParam);
        return lstrlen(reinterpret_cast<char *>(lParam));
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(w->text.size());
    case WM_ERASEBKGND: {
        auto cls = plat::State().classes.find(w->cls);
        HBRUSH br = cls == plat::State().classes.end() ? 0 : cls->second.wc.hbrBackground;
        if (!br)
            return 0;
        RECT rc;
        GetClientRect(hWnd, &rc);
        FillRect(static_cast<HDC>(wParam), &rc, br);
        return 1;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hWnd, &ps);
        EndPaint(hWnd, &ps);
        return 0;
    }
    default:
        return 0;
    }
}

/* GetWindowLong / SetWindowLong: the window values behind the class's extra bytes; indexes
   outside them give 0 and change nothing. */
LONG GetWindowLong(HWND hWnd, int nIndex) {
    plat::WindowGuard guard;
    plat::Window *w = Find(hWnd);
    if (w && nIndex == GWL_STYLE)
        return static_cast<LONG>(w->style);
    LONG v = 0;
    if (uint8_t *p = Extra(w, nIndex, sizeof(v)))
        std::memcpy(&v, p, sizeof(v));
    return v;
}

LONG SetWindowLong(HWND hWnd, int nIndex, LONG lNewLong) {
    plat::WindowGuard guard;
    return Swap(Find(hWnd), nIndex, lNewLong);
}

int PlatWindowCount(void) {
    plat::WindowGuard guard;
    int n = 0;
    for (const auto &w : plat::State().windows)
        n += w.used ? 1 : 0;
    return n;
}

/* MakeProcInstance: the callback's address itself; instances are counted so that tests can
   see each one freed. */
FARPROC MakeProcInstance(FARPROC lpProc, HINSTANCE /*hInstance*/) {
    plat::WindowGuard guard;
    ++plat::State().procInstances;
    return lpProc;
}

void FreeProcInstance(FARPROC lpProc) {
    plat::WindowGuard guard;
    if (lpProc && plat::State().procInstances > 0)
        --plat::State().procInstances;
}

int PlatProcInstanceCount(void) {
    plat::WindowGuard guard;
    return plat::State().procInstances;
}

void SetWindowText(HWND hWnd, LPCSTR lpString) {
    plat::WindowGuard guard;
    SendMessage(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : ""));
}

/* GetWindowText: at most nMaxCount - 1 characters and a zero; returns the count copied. */
int GetWindowText(HWND hWnd, LPSTR lpString, int nMaxCount) {
    plat::WindowGuard guard;
    if (!lpString || nMaxCount <= 0)
        return 0;
    lpString[0] = 0;
    return static_cast<int>(SendMessage(hWnd, WM_GETTEXT, static_cast<WPARAM>(std::min(nMaxCount, 0xFFFF)),
                                        reinterpret_cast<LPARAM>(lpString)));
}

int GetWindowTextLength(HWND hWnd) {
    plat::WindowGuard guard;
    return static_cast<int>(SendMessage(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

/* SetProp: adds or replaces the named property; FALSE for a bad window or name. */
BOOL SetProp(HWND hWnd, LPCSTR lpString, HANDLE hData) {
    plat::WindowGuard guard;
    plat::Window *w = Find(hWnd);
    if (!w || !lpString)
        return FALSE;
    for (auto &p : w->props)
        if (lstrcmpi(p.first.c_str(), lpString) == 0) {
            p.second = hData;
            return TRUE;
        }
    w->props.emplace_back(lpString, hData);
    return TRUE;
}

/* GetProp: the handle under the name, 0 when there is none. Names compare without case. */
HANDLE GetProp(HWND hWnd, LPCSTR lpString) {
    plat::WindowGuard guard;
    plat::Window *w = Find(hWnd);
    if (!w || !lpString)
        return 0;
    for (auto &p : w->props)
        if (lstrcmpi(p.first.c_str(), lpString) == 0)
            return p.second;
    return 0;
}

/* RemoveProp: takes the property away; returns the handle it held, 0 when there was none. */
HANDLE RemoveProp(HWND hWnd, LPCSTR lpString) {
    plat::WindowGuard guard;
    plat::Window *w = Find(hWnd);
    if (!w || !lpString)
        return 0;
    for (auto it = w->props.begin(); it != w->props.end(); ++it)
        if (lstrcmpi(it->first.c_str(), lpString) == 0) {
            HANDLE h = it->second;
            w->props.erase(it);
            return h;
        }
    return 0;
}

int EnumProps(HWND hWnd, PROPENUMPROC lpEnumFunc) {
    plat::WindowGuard guard;
    plat::Window *w = Find(hWnd);
    if (!w || w->props.empty() || !lpEnumFunc)
        return -1;
    auto props = w->props; // the callback may change them
    int r = -1;
    plat::WindowCallOut out;
    for (auto it = props.rbegin(); it != props.rend(); ++it)
        if (!(r = lpEnumFunc(hWnd, it->first.c_str(), it->second)))
            break;
    return r;
}

/* GetDlgItem: the first child with the control ID, 0 when there is none. */
HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
    plat::WindowGuard guard;
    auto &ws = plat::State().windows;
    if (!Find(hDlg))
        return 0;
    for (size_t i = 1; i < ws.size(); ++i)
        if (ws[i].used && ws[i].parent == hDlg && ws[i].id == static_cast<HMENU>(nIDDlgItem))
            return static_cast<HWND>(i);
    return 0;
}

int GetDlgCtrlID(HWND hWnd) {
    plat::WindowGuard guard;
    plat::Window *w = Find(hWnd);
    return w && (w->style & WS_CHILD) ? w->id : 0;
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
    plat::WindowGuard guard;
    plat::Window *w = Find(hWnd);
    if (!w)
        return FALSE;
    BOOL wasDisabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
    if (wasDisabled == !bEnable)
        return wasDisabled;
    if (bEnable)
        w->style &= ~static_cast<DWORD>(WS_DISABLED);
    else
        w->style |= WS_DISABLED;
    SendMessage(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    InvalidateRect(hWnd, nullptr, TRUE);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hWnd) {
    plat::WindowGuard guard;
    plat::Window *w = Find(hWnd);
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
    plat::WindowGuard guard;
    plat::Window *w = Find(hWnd);
    if (!w)
        return FALSE;
    BOOL was = (w->style & WS_VISIBLE) ? TRUE : FALSE;
    bool show = nCmdShow != SW_HIDE;
    if (show == static_cast<bool>(was))
        return was;
    if (show)
        w->style |= WS_VISIBLE;
    else
        w->style &= ~static_cast<DWORD>(WS_VISIBLE);
    bool child = w->style & WS_CHILD;
    SendMessage(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    if (show) {
        InvalidateRect(hWnd, nullptr, TRUE);
        if (!child)
            plat::State().active = hWnd;
    } else if (plat::State().active == hWnd) {
        HWND owner = Find(hWnd) ? Find(hWnd)->owner : 0;
        plat::State().active = IsWindowVisible(owner) ? owner : 0;
    }
    return was;
}

/* IsWindowVisible: the window and all its parents are visible. */
BOOL IsWindowVisible(HWND hWnd) {
    plat::WindowGuard guard;
    plat::Window *w = Find(hWnd);
    if (!w)
        return FALSE;
    for (; w; w = Find(w->parent))
        if (!(w->style & WS_VISIBLE))
            return FALSE;
    return TRUE;
}

HWND GetActiveWindow(void) {
    plat::WindowGuard guard;
    HWND modal = plat::ModalDialog();
    return modal ? modal : plat::State().active;
}

void GetClientRect(HWND hWnd, RECT *lpRect) {
    plat::WindowGuard guard;
    plat::Window *w = Find(hWnd);
    *lpRect = w ? ClientRect(*w) : RECT{0, 0, 0, 0};
}

/* GetWindowRect: the whole window in screen coordinates, children included. */
void GetWindowRect(HWND hWnd, RECT *lpRect) {
    plat::WindowGuard guard;
    plat::Window *w = Find(hWnd);
    if (!w) {
        *lpRect = RECT{0, 0, 0, 0};
        return;
    }
    POINT o{0, 0};
    if (w->style & WS_CHILD)
        o = plat::ClientOrigin(w->parent);
    *lpRect = RECT{w->rect.left + o.x, w->rect.top + o.y, w->rect.right + o.x, w->rect.bottom + o.y};
}

/* MoveWindow: places the window (a child in its parent's client coordinates), sends WM_MOVE
   and, when the size changed, WM_SIZE; with bRepaint the whole window is painted again. */
BOOL MoveWindow(HWND hWnd, int x, int y, int nWidth, int nHeight, BOOL bRepaint) {
    plat::WindowGuard guard;
    plat::Window *w = Find(hWnd);
    if (!w)
        return FALSE;
    bool sized = (w->rect.right - w->rect.left) != nWidth || (w->rect.bottom - w->rect.top) != nHeight;
    w->rect = RECT{x, y, x + std::max(nWidth, 0), y + std::max(nHeight, 0)};
    plat::ResizeSurface(*w);
    RECT c = ClientRect(*w);
    SendMessage(hWnd, WM_MOVE, 0, MAKELPARAM(x, y));
    if (sized)
        SendMessage(hWnd, WM_SIZE, 0, MAKELPARAM(c.right, c.bottom));
    if (bRepaint)
        InvalidateRect(hWnd, nullptr, TRUE);
    return TRUE;
}

int GetSystemMetrics(int nIndex) {
    plat::WindowGuard guard;
    switch (nIndex) {
    case SM_CXSCREEN:
        return PLAT_SCREEN_WIDTH;
    case SM_CYSCREEN:
        return PLAT_SCREEN_HEIGHT;
    case SM_CYCAPTION:
        return 20;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return 4;
    default:
        return 0;
    }
}

/* LoadCursor: the system's arrow has a fixed handle; a module's own cursors do not exist. */
HCURSOR LoadCursor(HINSTANCE hInstance, LPCSTR lpCursorName) {
    plat::WindowGuard guard;
    return hInstance == 0 && lpCursorName == IDC_ARROW ? static_cast<HCURSOR>(0x7F00) : 0;
}

/* InvalidateRect: adds the rectangle (NULL: the whole client area) to the area that
   WM_PAINT draws again; with bErase the background is erased first. */
BOOL InvalidateRect(HWND hWnd, const RECT *lpRect, BOOL bErase) {
    plat::WindowGuard guard;
    plat::Window *w = Find(hWnd);
    if (!w)
        return FALSE;
    RECT c = ClientRect(*w);
    RECT r = lpRect ? *lpRect : c;
    r = RECT{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, c.right), std::min(r.bottom, c.bottom)};
    if (Empty(r))
        return TRUE;
    w->update = w->invalid ? Union(w->update, r) : r;
    w->invalid = true;
    w->erase = w->erase || bErase;
    return TRUE;
}

/* ValidateRect: a validated window needs no painting (a partly validated one still does,
   over its whole invalid area). */
BOOL ValidateRect(HWND hWnd, const RECT *lpRect) {
    plat::WindowGuard guard;
    plat::Window *w = Find(hWnd);
    if (!w)
        return FALSE;
    if (!lpRect || (lpRect->left <= w->update.left && lpRect->top <= w->update.top &&
                    lpRect->right >= w->update.right && lpRect->bottom >= w->update.bottom)) {
        w->invalid = false;
        w->erase = false;
        w->update = RECT{0, 0, 0, 0};
    }
    return TRUE;
}

/* UpdateWindow: paints a visible window at once when it has an invalid area. */
void UpdateWindow(HWND hWnd) {
    plat::WindowGuard guard;
    plat::Window *w = Find(hWnd);
    if (w && w->invalid && IsWindowVisible(hWnd))
        SendMessage(hWnd, WM_PAINT, 0, 0);
}
