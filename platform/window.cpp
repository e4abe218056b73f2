// Windows: classes, creation and destruction, the tree of parents, class names, window
// values and the enumeration of top-level windows. Headless: nothing is shown.
#include <cstring>

#include "platstate.h"

namespace {

plat::Window *Find(HWND h) {
    auto &w = plat::State().windows;
    if (h == 0 || h >= w.size() || !w[h].used)
        return nullptr;
    return &w[h];
}

} // namespace

namespace plat {
void ResetWindows() {
    auto &s = State();
    s.windows.assign(1, Window{});
    s.queue.clear();
    s.timers.clear();
    s.procInstances = 0;
}
} // namespace plat

/* RegisterClass: returns a non-zero atom, 0 when the name is taken or missing. */
ATOM RegisterClass(const WNDCLASS *lpWndClass) {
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

BOOL UnregisterClass(LPCSTR lpClassName, HINSTANCE /*hInstance*/) {
    return plat::State().classes.erase(lpClassName ? lpClassName : "") ? TRUE : FALSE;
}

/* CreateWindow: makes a window of a registered class and sends it WM_CREATE; a window
   procedure that answers -1 refuses the creation. Returns the window or 0. */
HWND CreateWindow(LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int x, int y, int nWidth, int nHeight,
                  HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, void *lpParam) {
    auto &s = plat::State();
    auto cls = s.classes.find(lpClassName ? lpClassName : "");
    if (cls == s.classes.end())
        return 0;
    if (hWndParent && !Find(hWndParent))
        return 0;
    size_t slot = 1;
    while (slot < s.windows.size() && s.windows[slot].used)
        ++slot;
    if (slot > 0xFFFF)
        return 0;
    if (slot == s.windows.size())
        s.windows.emplace_back();
    plat::Window &w = s.windows[slot];
    w = plat::Window{};
    w.used = true;
    w.cls = cls->first;
    w.text = lpWindowName ? lpWindowName : "";
    w.parent = hWndParent;
    w.proc = cls->second.wc.lpfnWndProc;
    w.style = dwStyle;
    w.rect = RECT{x, y, x + nWidth, y + nHeight};
    w.inst = hInstance;
    w.id = hMenu;
    w.extra.assign(cls->second.wc.cbWndExtra > 0 ? static_cast<size_t>(cls->second.wc.cbWndExtra) : 0, 0);
    HWND h = static_cast<HWND>(slot);
    if (w.proc(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(lpParam)) == -1) {
        s.windows[slot] = plat::Window{};
        return 0;
    }
    return h;
}

/* DestroyWindow: destroys the window's children first, then sends it WM_DESTROY. */
BOOL DestroyWindow(HWND hWnd) {
    if (!Find(hWnd))
        return FALSE;
    auto &s = plat::State();
    for (size_t i = 1; i < s.windows.size(); ++i)
        if (s.windows[i].used && s.windows[i].parent == hWnd)
            DestroyWindow(static_cast<HWND>(i));
    plat::Window *w = Find(hWnd);
    if (!w)
        return FALSE;
    WNDPROC proc = w->proc;
    proc(hWnd, WM_DESTROY, 0, 0);
    if (Find(hWnd))
        s.windows[hWnd] = plat::Window{};
    return TRUE;
}

BOOL IsWindow(HWND hWnd) { return Find(hWnd) ? TRUE : FALSE; }

HWND GetParent(HWND hWnd) {
    plat::Window *w = Find(hWnd);
    return w ? w->parent : 0;
}

/* GetClassName: copies the class name, at most nMaxCount - 1 characters; returns the count. */
int GetClassName(HWND hWnd, LPSTR lpClassName, int nMaxCount) {
    plat::Window *w = Find(hWnd);
    if (!w || nMaxCount <= 0)
        return 0;
    lstrcpyn(lpClassName, w->cls.c_str(), nMaxCount);
    return lstrlen(lpClassName);
}

/* EnumWindows: calls lpEnumFunc for every top-level window until it returns 0. */
BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    auto &s = plat::State();
    std::vector<HWND> top;
    for (size_t i = 1; i < s.windows.size(); ++i)
        if (s.windows[i].used && s.windows[i].parent == 0)
            top.push_back(static_cast<HWND>(i));
    for (HWND h : top)
        if (Find(h) && !lpEnumFunc(h, lParam))
            return FALSE;
    return TRUE;
}

LRESULT SendMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    plat::Window *w = Find(hWnd);
    if (!w)
        return 0;
    return w->proc(hWnd, uMsg, wParam, lParam);
}

LRESULT DefWindowProc(HWND hWnd, UINT uMsg, WPARAM /*wParam*/, LPARAM lParam) {
    plat::Window *w = Find(hWnd);
    switch (uMsg) {
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    case WM_SETTEXT:
        if (w)
            w->text = lParam ? reinterpret_cast<const char *>(lParam) : "";
        return TRUE;
    default:
        return 0;
    }
}

/* GetWindowLong / SetWindowLong: the window values behind the class's extra bytes; indexes
   outside them give 0 and change nothing. */
LONG GetWindowLong(HWND hWnd, int nIndex) {
    plat::Window *w = Find(hWnd);
    if (!w || nIndex < 0 || static_cast<size_t>(nIndex) + 4 > w->extra.size())
        return 0;
    LONG v;
    std::memcpy(&v, w->extra.data() + nIndex, 4);
    return v;
}

LONG SetWindowLong(HWND hWnd, int nIndex, LONG lNewLong) {
    plat::Window *w = Find(hWnd);
    if (!w || nIndex < 0 || static_cast<size_t>(nIndex) + 4 > w->extra.size())
        return 0;
    LONG old;
    std::memcpy(&old, w->extra.data() + nIndex, 4);
    std::memcpy(w->extra.data() + nIndex, &lNewLong, 4);
    return old;
}

int PlatWindowCount(void) {
    int n = 0;
    for (const auto &w : plat::State().windows)
        n += w.used ? 1 : 0;
    return n;
}

/* MakeProcInstance: the callback's address itself; instances are counted so that tests can
   see each one freed. */
FARPROC MakeProcInstance(FARPROC lpProc, HINSTANCE /*hInstance*/) {
    ++plat::State().procInstances;
    return lpProc;
}

void FreeProcInstance(FARPROC lpProc) {
    if (lpProc && plat::State().procInstances > 0)
        --plat::State().procInstances;
}

int PlatProcInstanceCount(void) { return plat::State().procInstances; }
