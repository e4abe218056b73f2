// Text calls and string resources.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platstate.h"

namespace {
std::map<HINSTANCE, std::map<UINT, std::string>> &Strings() {
    static auto *m = new std::map<HINSTANCE, std::map<UINT, std::string>>();
    return *m;
}
} // namespace

namespace plat {
void ResetStrings() { Strings().clear(); }
} // namespace plat

/* lstrcmp: compares two texts, letter case included; <0, 0 or >0. */
int lstrcmp(LPCSTR a, LPCSTR b) {
    plat::MemoryGuard guard;
    return std::strcmp(a, b);
}
int lstrcmpi(LPCSTR a, LPCSTR b) {
    plat::MemoryGuard guard;
    return strcasecmp(a, b);
}

/* lstrcpyn: copies at most iMaxLength - 1 characters and always terminates (iMaxLength > 0). */
LPSTR lstrcpyn(LPSTR dst, LPCSTR src, int iMaxLength) {
    plat::MemoryGuard guard;
    if (iMaxLength <= 0)
        return dst;
    int i = 0;
    for (; i < iMaxLength - 1 && src[i]; ++i)
        dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

int lstrlen(LPCSTR s) {
    plat::MemoryGuard guard;
    return s ? static_cast<int>(std::strlen(s)) : 0;
}

/* wsprintf: printf-style formatting into a buffer of at most 1025 bytes. */
int wsprintf(LPSTR lpOut, LPCSTR lpFmt, ...) {
    plat::MemoryGuard guard;
    va_list ap;
    va_start(ap, lpFmt);
    int n = std::vsnprintf(lpOut, 1025, lpFmt, ap);
    va_end(ap);
    return n > 1024 ? 1024 : n;
}

void PlatRegisterStrings(HINSTANCE hInst, const PLATSTRINGRES *table, int count) {
    plat::MemoryGuard guard;
    auto &m = Strings()[hInst];
    for (int i = 0; i < count; ++i)
        m[table[i].id] = table[i].text;
}

/* LoadString: copies string resource uID of the module into lpBuffer, at most
   cchBufferMax - 1 characters and a terminating zero. Returns the count copied, 0 when the
   module has no such string. */
int LoadString(HINSTANCE hInst, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
    plat::MemoryGuard guard;
    if (cchBufferMax <= 0 || !lpBuffer)
        return 0;
    auto mod = Strings().find(hInst);
    if (mod == Strings().end())
        return 0;
    auto it = mod->second.find(uID);
    if (it == mod->second.end()) {
        lpBuffer[0] = 0;
        return 0;
    }
    lstrcpyn(lpBuffer, it->second.c_str(), cchBufferMax);
    return lstrlen(lpBuffer);
}
