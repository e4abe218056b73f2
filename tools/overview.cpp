// Peak data read through the library: the part of the tool's pictures that needs a card.
#include <algorithm>
#include <vector>

#include "overview.h"
#include "results.h"

namespace qvtool {

namespace {

constexpr int32_t kChunk = 65536;

} // namespace

Peaks ReadTakePeaks(HQV h, const TakeRow &t, const bool *cancel) {
    PeakBuilder b(t.length);
    std::vector<int16_t> buf(kChunk);
    for (int32_t at = 0; at < t.length;) {
        if (cancel && *cancel)
            throw Error("reading take '" + t.name + "' cancelled", kExitCancelled);
        int32_t n = std::min(kChunk, t.length - at);
        Check(qvTakeRead(h, &t.stamp, at, buf.data(), &n), "reading take '" + t.name + "'");
        if (n <= 0)
            break;
        b.Add(buf.data(), static_cast<size_t>(n));
        at += n;
    }
    return b.Finish();
}

const Peaks &CachedPeaks(HQV h, PeakCache &cache, const TakeRow &t) {
    if (const Peaks *p = cache.Find(t.stamp, t.length))
        return *p;
    cache.Put(t.stamp, ReadTakePeaks(h, t));
    return *cache.Find(t.stamp, t.length);
}

} // namespace qvtool
