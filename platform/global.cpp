// Global memory: movable blocks named by 16-bit handles that index the arena table.
#include <cstdlib>
#include <cstring>

#include "platstate.h"

namespace {

constexpr DWORD kMaxGlobalBlock = 16u * 1024 * 1024;

plat::GlobalBlock *Find(HGLOBAL h) {
    auto &g = plat::State().global;
    if (h == 0 || h >= g.size() || !g[h].used)
        return nullptr;
    return &g[h];
}

} // namespace

namespace plat {

PlatState &State() {
    static PlatState *s = new PlatState(); // never destroyed: callbacks may run at exit
    return *s;
}

// Never destroyed, as the state they guard.
std::recursive_mutex &MemoryLock() {
    static auto *m = new std::recursive_mutex();
    return *m;
}

WindowLockType &WindowLock() {
    static auto *m = new WindowLockType();
    return *m;
}

void WindowLockType::lock() {
    const auto self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++holds_;
        return;
    }
    m_.lock();
    owner_.store(self, std::memory_order_relaxed);
    holds_ = 1;
}

void WindowLockType::unlock() {
    if (--holds_ == 0) {
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        m_.unlock();
    }
}

int WindowLockType::Release() {
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id())
        return 0;
    const int holds = holds_;
    holds_ = 0;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    m_.unlock();
    return holds;
}

void WindowLockType::Retake(int holds) {
    if (holds == 0)
        return;
    m_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    holds_ = holds;
}

bool ShouldFail(Fault &f) {
    ++f.calls;
    if (f.failAt == 0)
        return false;
    if (f.calls == f.failAt || (f.persist && f.calls > f.failAt)) {
        if (!f.persist)
            f.failAt = 0;
        return true;
    }
    return false;
}

void ArmFault(Fault &f, int nth, int persist) {
    f.failAt = nth > 0 ? f.calls + nth : 0;
    f.persist = persist != 0;
}

void ResetGlobalMemory() {
    auto &s = State();
    for (auto &b : s.global)
        std::free(b.data);
    s.global.assign(1, GlobalBlock{});
    s.globalLive = 0;
}

} // namespace plat

/* GlobalAlloc: a block of dwBytes, zero-filled with GMEM_ZEROINIT. Returns its handle, or 0
   when no memory is left or the handle table is full. */
HGLOBAL GlobalAlloc(UINT uFlags, DWORD dwBytes) {
    plat::MemoryGuard guard;
    auto &s = plat::State();
    if (plat::ShouldFail(s.globalFault) || dwBytes > kMaxGlobalBlock)
        return 0;
    size_t slot = 1;
    while (slot < s.global.size() && s.global[slot].used)
        ++slot;
    if (slot > 0xFFFF)
        return 0;
    uint8_t *p = static_cast<uint8_t *>(std::malloc(dwBytes ? dwBytes : 1));
    if (!p)
        return 0;
    if (uFlags & GMEM_ZEROINIT)
        std::memset(p, 0, dwBytes);
    if (slot == s.global.size())
        s.global.emplace_back();
    s.global[slot] = plat::GlobalBlock{true, p, dwBytes, 0};
    ++s.globalLive;
    return static_cast<HGLOBAL>(slot);
}

/* GlobalReAlloc: resizes the block; the handle stays the same. Growth is zero-filled with
   GMEM_ZEROINIT. Returns the handle, or 0 (the block unchanged) when memory runs out. */
HGLOBAL GlobalReAlloc(HGLOBAL hMem, DWORD dwBytes, UINT uFlags) {
    plat::MemoryGuard guard;
    plat::GlobalBlock *b = Find(hMem);
    if (!b)
        return 0;
    if (plat::ShouldFail(plat::State().globalFault) || dwBytes > kMaxGlobalBlock)
        return 0;
    uint8_t *p = static_cast<uint8_t *>(std::realloc(b->data, dwBytes ? dwBytes : 1));
    if (!p)
        return 0;
    if ((uFlags & GMEM_ZEROINIT) && dwBytes > b->size)
        std::memset(p + b->size, 0, dwBytes - b->size);
    b->data = p;
    b->size = dwBytes;
    return hMem;
}

/* GlobalLock: the block's address, NULL for a bad handle. */
void *GlobalLock(HGLOBAL hMem) {
    plat::MemoryGuard guard;
    plat::GlobalBlock *b = Find(hMem);
    if (!b)
        return nullptr;
    ++b->locks;
    return b->data;
}

/* GlobalUnlock: TRUE while the block stays locked. */
BOOL GlobalUnlock(HGLOBAL hMem) {
    plat::MemoryGuard guard;
    plat::GlobalBlock *b = Find(hMem);
    if (!b || b->locks == 0)
        return FALSE;
    --b->locks;
    return b->locks != 0;
}

/* GlobalFree: 0 on success, the handle for one that names no block. */
HGLOBAL GlobalFree(HGLOBAL hMem) {
    plat::MemoryGuard guard;
    plat::GlobalBlock *b = Find(hMem);
    if (!b)
        return hMem;
    std::free(b->data);
    *b = plat::GlobalBlock{};
    --plat::State().globalLive;
    return 0;
}

/* GlobalSize: the block's size in bytes, 0 for a bad handle. */
DWORD GlobalSize(HGLOBAL hMem) {
    plat::MemoryGuard guard;
    plat::GlobalBlock *b = Find(hMem);
    return b ? b->size : 0;
}

void PlatFailGlobalAlloc(int nth, int fPersist) {
    plat::MemoryGuard guard;
    plat::ArmFault(plat::State().globalFault, nth, fPersist);
}
long PlatGlobalAllocCalls(void) {
    plat::MemoryGuard guard;
    return plat::State().globalFault.calls;
}
int PlatGlobalLiveBlocks(void) {
    plat::MemoryGuard guard;
    return plat::State().globalLive;
}

void PlatResetAllocFaults(void) {
    plat::WindowGuard windows;
    plat::MemoryGuard memory;
    auto &s = plat::State();
    s.localFault.failAt = 0;
    s.globalFault.failAt = 0;
    s.timerFault.failAt = 0;
}

void PlatResetAll(void) {
    plat::WindowGuard windows; // the window lock first, as a window procedure takes them
    plat::MemoryGuard memory;
    plat::ResetLocalHeap();
    plat::ResetGlobalMemory();
    plat::ResetWindows();
    plat::ResetFiles();
    plat::ResetStrings();
    plat::ResetBus();
    auto &s = plat::State();
    s.localFault = {};
    s.globalFault = {};
    s.timerFault = {};
    PlatSetFixedDateTime(nullptr);
    PlatSetMessageSink(nullptr, nullptr);
}
