// audio_live.h - the card as a live device: a JACK client whose process callback renders each
// period with the card's mixer, fed by a butler thread that reads the tracks ahead and writes
// the recorded samples behind. The host side and the callback meet only through the
// single-producer single-consumer rings below and atomics.
#ifndef QVEMU_AUDIO_LIVE_H
#define QVEMU_AUDIO_LIVE_H

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "cardstate.h"

namespace qvemu {

// A ring of items made up front, one thread filling and one emptying it; neither waits.
template <class T> class SpscRing {
  public:
    explicit SpscRing(size_t capacity) : items_(std::bit_ceil(capacity + 1)), mask_(items_.size() - 1) {}
    // The producer's next slot, or null while the ring is full; Push makes it visible.
    T *Back() {
        size_t t = tail_.load(std::memory_order_relaxed);
        return ((t + 1) & mask_) == head_.load(std::memory_order_acquire) ? nullptr : &items_[t];
    }
    void Push() { tail_.store((tail_.load(std::memory_order_relaxed) + 1) & mask_, std::memory_order_release); }
    // The consumer's oldest item, or null while the ring is empty; Pop gives its slot back.
    T *Front() {
        size_t h = head_.load(std::memory_order_relaxed);
        return h == tail_.load(std::memory_order_acquire) ? nullptr : &items_[h];
    }
    void Pop() { head_.store((head_.load(std::memory_order_relaxed) + 1) & mask_, std::memory_order_release); }
    size_t Capacity() const { return mask_; }

  private:
    std::vector<T> items_;
    size_t mask_;
    alignas(64) std::atomic<size_t> head_{0};
    alignas(64) std::atomic<size_t> tail_{0};
};

// Frames a ring item carries.
constexpr uint32_t kPage = 256;

// What the callback plays from: the settings, and the time code it sends, as of one moment.
struct LiveSnapshot {
    Settings set;
    Repeater mtc, clock;
    TimeCode mtcStart;
    uint32_t rate = 44100;
    int32_t varispeed = 0; // hundredths of a percent
};

// A slave start: the incoming code's kind, the SMPTE offset in samples and the mode.
struct LiveSlave {
    FrameRate rate;
    int32_t offset = 0;
    int mode = 2;
};

// Opens the card's JACK client (cfg.jack) as s.live, with its ports and its butler; fails with a
// message that names the cause when there is no server or one the card cannot follow. CloseLive
// stops and closes it.
Result OpenLive(State &s);
void CloseLive(State &s);
// Runs f with the live card set aside, so that the off-line engine renders on this card (to
// compare the two paths), then puts it back.
void WithoutLive(State &s, const std::function<void()> &f);

// The thread inside a card's process callback right now (0 between periods), so that a test
// can hold the callback to its rules: no allocation, lock, system call or file access.
pthread_t LiveCallbackThread();

// Times of the process callbacks from now on, in nanoseconds: wall[i] as elapsed, cpu[i] as
// the thread's processor time (what a preemption of the thread does not count), for i below
// capacity, *count the number taken (null stops it); for benchmarks.
void LiveTimeCallbacks(uint64_t *wall, uint64_t *cpu, size_t capacity, std::atomic<size_t> *count);

// The snapshot of a card's settings and time code as they stand.
LiveSnapshot LiveNow(const State &s);

// The host side of a live card (the port accesses' thread). Start, Update and Stop are
// called with the card's lock held (see LiveLock).
struct LiveHost {
    // A start at loc; with a slave, the callback waits for the time code on mtc_in to reach
    // loc and then follows it in mode 2 (locked) or 3 (triggered).
    static void Start(LiveCard &l, const LiveSnapshot &snap, int32_t loc, const LiveSlave *slave = nullptr);
    static void Update(LiveCard &l, const LiveSnapshot &snap);
    // Stops the callback and waits (the card's lock let go meanwhile) until the butler wrote
    // every recorded sample; the locator where it stopped.
    static int64_t Stop(LiveCard &l);
    static void Midi(LiveCard &l, std::initializer_list<uint8_t> bytes);
    static int64_t Locator(const LiveCard &l);
    static bool Moving(const LiveCard &l);
    static bool Started(const LiveCard &l); // a start sent and no stop yet
    static bool Ended(const LiveCard &l);   // the callback stopped by itself (time code gone)
    static bool Gone(const LiveCard &l);
    static void TakeMeters(LiveCard &l, Meters &m);
    static bool LowBuffer(LiveCard &l); // an underrun since the last ask
    static std::mutex &Lock(LiveCard &l);
    static std::string Name(const LiveCard &l);
    static uint64_t Underruns(const LiveCard &l);
    static uint64_t Xruns(const LiveCard &l);
};

} // namespace qvemu

#endif
