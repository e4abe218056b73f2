// Local heap: the library's 64 KB data segment. A local handle is the offset of a block's
// data in the segment, so it is a small non-zero number, as on the original system.
#include <cstring>

#include "platstate.h"

namespace {

// Block header, 8 bytes before the data:
//   +0 size of the data in bytes (multiple of 8)   +2 1 = in use   +4 lock count   +6 unused
struct LocalHeader {
    uint16_t size;
    uint16_t used;
    uint16_t locks;
    uint16_t pad;
};
static_assert(sizeof(LocalHeader) == 8);

constexpr uint32_t kHeapStart = 16; // offsets below this never name a block
constexpr uint32_t kAlign = 8;

LocalHeader *HeaderAt(uint32_t off) { return reinterpret_cast<LocalHeader *>(plat::State().seg + off); }

void FormatHeap() {
    auto &s = plat::State();
    std::memset(s.seg, 0, sizeof(s.seg));
    LocalHeader *h = HeaderAt(kHeapStart);
    h->size = static_cast<uint16_t>(PLAT_DATA_SEGMENT_SIZE - kHeapStart - sizeof(LocalHeader));
    h->used = 0;
    s.localLive = 0;
    s.heapReady = true;
}

void EnsureHeap() {
    if (!plat::State().heapReady)
        FormatHeap();
}

// Finds the header of the block whose data starts at handle; nullptr when none does.
LocalHeader *FindBlock(HLOCAL h) {
    EnsureHeap();
    for (uint32_t off = kHeapStart; off < PLAT_DATA_SEGMENT_SIZE;) {
        LocalHeader *hdr = HeaderAt(off);
        if (off + sizeof(LocalHeader) == h)
            return hdr->used ? hdr : nullptr;
        off += sizeof(LocalHeader) + hdr->size;
    }
    return nullptr;
}

void Coalesce() {
    for (uint32_t off = kHeapStart; off < PLAT_DATA_SEGMENT_SIZE;) {
        LocalHeader *hdr = HeaderAt(off);
        uint32_t next = off + sizeof(LocalHeader) + hdr->size;
        if (!hdr->used && next < PLAT_DATA_SEGMENT_SIZE && !HeaderAt(next)->used) {
            hdr->size = static_cast<uint16_t>(hdr->size + sizeof(LocalHeader) + HeaderAt(next)->size);
            continue;
        }
        off = next;
    }
}

} // namespace

namespace plat {
void ResetLocalHeap() { FormatHeap(); }
} // namespace plat

/* LocalInit: prepares the local heap of the data segment. The heap grows with demand up to
   the end of the 64 KB segment, so the end address only has to leave room for a heap at all.
   Returns TRUE on success. */
BOOL LocalInit(UINT /*uSegment*/, UINT uStartAddr, UINT uEndAddr) {
    plat::MemoryGuard guard;
    if (uEndAddr != 0 && uEndAddr <= uStartAddr)
        return FALSE;
    FormatHeap();
    return TRUE;
}

/* LocalAlloc: a block of uBytes from the local heap, zero-filled with LMEM_ZEROINIT.
   Returns its handle (its offset in the data segment), or 0 when the heap has no room. */
HLOCAL LocalAlloc(UINT uFlags, UINT uBytes) {
    plat::MemoryGuard guard;
    EnsureHeap();
    auto &s = plat::State();
    if (plat::ShouldFail(s.localFault))
        return 0;
    uint32_t need = (static_cast<uint32_t>(uBytes) + kAlign - 1) / kAlign * kAlign;
    if (need == 0)
        need = kAlign;
    for (uint32_t off = kHeapStart; off < PLAT_DATA_SEGMENT_SIZE;) {
        LocalHeader *hdr = HeaderAt(off);
        if (!hdr->used && hdr->size >= need) {
            uint32_t rest = hdr->size - need;
            if (rest >= sizeof(LocalHeader) + kAlign) {
                LocalHeader *split = HeaderAt(off + sizeof(LocalHeader) + need);
                split->size = static_cast<uint16_t>(rest - sizeof(LocalHeader));
                split->used = 0;
                split->locks = 0;
                hdr->size = static_cast<uint16_t>(need);
            }
            hdr->used = 1;
            hdr->locks = 0;
            uint8_t *data = s.seg + off + sizeof(LocalHeader);
            if (uFlags & LMEM_ZEROINIT)
                std::memset(data, 0, hdr->size);
            ++s.localLive;
            return static_cast<HLOCAL>(off + sizeof(LocalHeader));
        }
        off += sizeof(LocalHeader) + hdr->size;
    }
    return 0;
}

/* LocalFree: returns 0 when the block was freed, the handle itself when it names no block. */
HLOCAL LocalFree(HLOCAL hMem) {
    plat::MemoryGuard guard;
    LocalHeader *hdr = FindBlock(hMem);
    if (!hdr)
        return hMem;
    hdr->used = 0;
    hdr->locks = 0;
    --plat::State().localLive;
    Coalesce();
    return 0;
}

/* LocalLock: the address of the block's data, or NULL for a handle that names no block. */
void *LocalLock(HLOCAL hMem) {
    plat::MemoryGuard guard;
    LocalHeader *hdr = FindBlock(hMem);
    if (!hdr)
        return nullptr;
    ++hdr->locks;
    return plat::State().seg + hMem;
}

/* LocalUnlock: TRUE while the block is still locked after this call. */
BOOL LocalUnlock(HLOCAL hMem) {
    plat::MemoryGuard guard;
    LocalHeader *hdr = FindBlock(hMem);
    if (!hdr || hdr->locks == 0)
        return FALSE;
    --hdr->locks;
    return hdr->locks != 0;
}

/* LocalSize: the usable size of the block, 0 for a bad handle. */
UINT LocalSize(HLOCAL hMem) {
    plat::MemoryGuard guard;
    LocalHeader *hdr = FindBlock(hMem);
    return hdr ? hdr->size : 0;
}

void PlatFailLocalAlloc(int nth, int fPersist) {
    plat::MemoryGuard guard;
    plat::ArmFault(plat::State().localFault, nth, fPersist);
}
long PlatLocalAllocCalls(void) {
    plat::MemoryGuard guard;
    return plat::State().localFault.calls;
}
int PlatLocalLiveBlocks(void) {
    plat::MemoryGuard guard;
    EnsureHeap();
    return plat::State().localLive;
}

UINT PlatLocalLargestFree(void) {
    plat::MemoryGuard guard;
    EnsureHeap();
    uint32_t best = 0;
    for (uint32_t off = kHeapStart; off < PLAT_DATA_SEGMENT_SIZE;) {
        LocalHeader *hdr = HeaderAt(off);
        if (!hdr->used && hdr->size > best)
            best = hdr->size;
        off += sizeof(LocalHeader) + hdr->size;
    }
    return static_cast<UINT>(best);
}
