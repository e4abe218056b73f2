// Peak data read through the library: the part of the tool's pictures that needs a card.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "overview.h"
#include "results.h"

namespace qvtool {

namespace {

constexpr int32_t kChunk = 65536;

} // namespace

namespace {

// Builds the columns of one piece on its own thread while the caller reads the next piece, so
// that the overview takes no longer than the reading does.
class PieceBuilder {
  public:
    explicit PieceBuilder(PeakBuilder &b) : b_(b), thread_([this] { Run(); }) {}
    ~PieceBuilder() {
        {
            std::lock_guard<std::mutex> lk(m_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    // Hands over a piece once the one before is built; the caller keeps it until the next Give
    // or Wait.
    void Give(const int16_t *p, size_t n) {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [&] { return !piece_; });
        piece_ = p;
        n_ = n;
        cv_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [&] { return !piece_; });
    }

  private:
    void Run() {
        std::unique_lock<std::mutex> lk(m_);
        for (;;) {
            cv_.wait(lk, [&] { return piece_ || quit_; });
            if (!piece_)
                return;
            lk.unlock();
            b_.Add(piece_, n_);
            lk.lock();
            piece_ = nullptr;
            cv_.notify_all();
        }
    }
    PeakBuilder &b_;
    std::mutex m_;
    std::condition_variable cv_;
    const int16_t *piece_ = nullptr;
    size_t n_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace

Peaks ReadTakePeaks(HQV h, const TakeRow &t, const bool *cancel) {
    PeakBuilder b(t.length);
    std::vector<int16_t> bufs[2] = {std::vector<int16_t>(kChunk), std::vector<int16_t>(kChunk)};
    {
        PieceBuilder builder(b); // gone before the buffers: it waits for the piece it builds
        int which = 0;
        for (int32_t at = 0; at < t.length; which ^= 1) {
            if (cancel && *cancel)
                throw Error("reading take '" + t.name + "' cancelled", kExitCancelled);
            int32_t n = std::min(kChunk, t.length - at);
            // The buffer read into is the one the builder finished with two pieces ago.
            Check(qvTakeRead(h, &t.stamp, at, bufs[which].data(), &n), "reading take '" + t.name + "'");
            if (n <= 0)
                break;
            builder.Give(bufs[which].data(), static_cast<size_t>(n));
            at += n;
        }
        builder.Wait();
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
