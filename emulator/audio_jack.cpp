// The card live on a JACK server. The process callback renders each period with the card's
// mixer from the snapshot of the settings it was last given, and never waits: no allocation,
// lock, system call or file access happens on its thread. A butler thread reads each track's
// samples ahead into a ring of pages (along the time line, from the track's runs) and writes
// the record channels' samples, and the output file's frames, from rings the callback fills.
//
// The card's locator follows the frames the callback rendered: at the card's rate and
// varispeed; where that is not the server's rate, libsamplerate converts in the callback (its
// state made when the client opens). Time code as master goes out on mtc_out at the frames
// its quarter frames fall on.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <sstream>

#include <jack/jack.h>
#include <jack/midiport.h>
#include <samplerate.h>

#include "audio_engine.h"
#include "audio_live.h"
#include "runaudio.h"

namespace qvemu {

namespace {

constexpr uint32_t kLiveBlock = 1024; // frames the callback renders at once, at most
constexpr size_t kTrackPages = 512;   // read ahead: about three seconds at 44.1 kHz
constexpr size_t kPrimePages = 8;     // pages every track holds before a start moves
constexpr size_t kRecordPages = 1024;
constexpr size_t kOutputPages = 1024;
constexpr size_t kInputPages = 512;
constexpr size_t kPagesPerPass = 32; // the butler lets the card's lock go after this many
// The card follows a server whose rate is within this factor of its own (with varispeed).
constexpr double kMaxRatio = 8.0;

struct TrackPage {
    uint64_t gen = 0, epoch = 0;
    int64_t loc = 0;
    int16_t s[kPage];
};
struct RecordPage {
    int64_t addr = 0;
    uint32_t n = 0;
    int16_t s[kPage];
};
struct InputPage {
    uint64_t gen = 0;  // the start it belongs to
    bool live = false; // false: silence after the file's end
    float s[2][kPage];
};
struct OutputPage {
    uint32_t n = 0;
    float s[4][kPage];
};
struct Command {
    enum Kind { Start, Update, Stop, Midi } kind = Stop;
    LiveSnapshot *snap = nullptr;
    int64_t loc = 0;
    uint64_t gen = 0;
    uint8_t bytes[12] = {};
    uint8_t len = 0;
    bool fileInputs = false; // a start whose inputs come from the input file, not the ports
    int slaveMode = 0;       // a start that waits for time code, in mode 2 or 3
    MtcSlave slave;
};

int32_t Signed24(uint32_t w) { return static_cast<int32_t>(w << 8) >> 8; }

std::atomic<pthread_t> gCallbackThread{0};
struct CallbackTimes {
    uint64_t *ns = nullptr, *cpu = nullptr;
    size_t capacity = 0;
    std::atomic<size_t> *count = nullptr;
};
std::atomic<CallbackTimes *> gTimes{nullptr};

} // namespace

uint64_t ThreadNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void LiveTimeCallbacks(uint64_t *ns, uint64_t *cpu, size_t capacity, std::atomic<size_t> *count) {
    static CallbackTimes times[2];
    static int next = 0;
    if (!ns) {
        gTimes.store(nullptr);
        return;
    }
    CallbackTimes &t = times[next ^= 1];
    t = {ns, cpu, capacity, count};
    gTimes.store(&t);
}

pthread_t LiveCallbackThread() { return gCallbackThread.load(std::memory_order_relaxed); }

class LiveCard final : public BlockDisk {
  public:
    LiveCard(State &s) : s_(s) {}
    ~LiveCard();
    bool Open(std::string *error);

    // BlockDisk: the callback's view of the disk.
    const int16_t *Play(size_t t, int64_t, int64_t loc, uint32_t) override {
        return tracks_[t].data() + (loc - blockLoc_);
    }
    void Record(size_t k, int64_t addr, const int16_t *v, uint32_t n) override;

    State &s_;
    std::mutex lock_; // the card's: host accesses and the butler's disk work
    std::string name_;
    jack_client_t *client_ = nullptr;
    jack_port_t *out_[4] = {}, *in_[2] = {}, *mtcOut_ = nullptr, *mtcIn_ = nullptr;

    SpscRing<Command> commands_{64};
    SpscRing<LiveSnapshot *> retired_{128};
    std::vector<std::unique_ptr<SpscRing<TrackPage>>> trackRings_;
    std::vector<std::unique_ptr<SpscRing<RecordPage>>> recordRings_;
    SpscRing<OutputPage> outputRing_{kOutputPages};
    SpscRing<InputPage> inputRing_{kInputPages};

    // Host side.
    uint64_t hostGen_ = 0;
    uint64_t startGen_ = 0; // that of the last start
    int64_t startLoc_ = 0;
    bool started_ = false;
    LiveSnapshot *sent_ = nullptr; // what the callback was last given (owned by the callback)
    void Send(const Command &c);
    void Collect();

    // Callback side.
    enum Mode { Idle, Priming, Waiting, Running } mode_ = Idle;
    LiveSnapshot *cur_ = nullptr;
    uint64_t gen_ = 0;
    uint64_t epoch_ = 0; // the callback's relocations: pages of an older one are stale
    int slaveMode_ = 0;
    MtcSlave slave_;
    uint64_t frames_ = 0;
    uint32_t lastFrame_ = 0;
    int64_t loc_ = 0, blockLoc_ = 0;
    uint64_t primeFrames_ = 0;
    bool outputOn_ = false;
    bool fileInputs_ = false, inputsLive_ = true;
    uint64_t runGen_ = 0;    // the start the callback runs
    uint32_t inputUsed_ = 0; // frames of the front input page taken
    std::unique_ptr<Mixer> mixer_ = std::make_unique<Mixer>();
    std::array<std::vector<int16_t>, 8> tracks_;
    std::array<std::vector<float>, 2> inputs_;
    std::vector<float> pullBuf_, inConv_, inFifo_, outConv_;
    size_t inFifoLen_ = 0;
    Meters meters_;
    bool shortBlock_ = false;
    SRC_STATE *srcOut_ = nullptr, *srcIn_ = nullptr;
    int Process(jack_nframes_t nframes);
    double Ratio() const; // server frames per card frame
    uint32_t Listen(jack_nframes_t nframes);
    uint32_t Begin(int64_t pos, uint64_t t, uint64_t t0, jack_nframes_t nframes);
    void Seek(int64_t loc);
    void ResetConverters();
    void DropStale();
    void Take(Command &c);
    void Gather(size_t t, int64_t loc, uint32_t n);
    void Block(const float *const in[2], uint32_t n);
    void FileInputs(uint32_t n);
    void ConvertedInputs(uint32_t n);
    void Emit(void *midi, int64_t from, int64_t to, jack_nframes_t base, double perFrame, jack_nframes_t nframes);
    // The period's port buffers, the outputs silent before frame first (a start within the period).
    void Ports(jack_nframes_t nframes, float *out[4], const float *in[2], uint32_t first);
    void Direct(jack_nframes_t nframes, void *midi, uint32_t first);
    void Converted(jack_nframes_t nframes, void *midi, double ratio, uint32_t first);
    static long Pull(void *self, float **data);
    const float *const *pullIn_ = nullptr;

    // Shared.
    std::atomic<int64_t> locator_{0};
    std::atomic<uint64_t> movingGen_{0}, stoppedGen_{0}, primedGen_{0}, drainedGen_{0}, endedGen_{0};
    // The callback's last relocation (a slave that follows the code): where the butler reads.
    std::atomic<uint64_t> seekEpoch_{0}, seekGen_{0};
    std::atomic<int64_t> seekLoc_{0};
    std::atomic<bool> gone_{false}, lowBuffer_{false};
    std::atomic<uint64_t> underruns_{0}, xruns_{0}, lost_{0};
    std::atomic<uint32_t> serverRate_{0};
    std::array<std::atomic<uint32_t>, 6> meterWords_{};

    // Butler.
    std::thread butler_;
    std::condition_variable wake_;
    bool quit_ = false;
    uint64_t jobGen_ = 0, stopGen_ = 0, butlerEpoch_ = 0;
    Settings jobSet_;
    std::array<int64_t, 8> next_{};
    std::array<size_t, 8> filled_{};
    std::array<DiskStream, 8> disk_;
    std::array<RecordWriter, 2> writers_;
    OutputFile output_;
    InputFile input_;
    uint64_t inputGen_ = 0; // the start whose input file pages are read
    size_t inputPages_ = 0;
    void Butler();
    bool ReadInput(uint64_t gen);
    void CloseOutput();
    bool Drain();
};

// ---- the callback ---------------------------------------------------------------------------

void LiveCard::Take(Command &c) {
    switch (c.kind) {
    case Command::Start:
    case Command::Update:
        if (cur_ && !retired_.Back())
            break; // the host has not collected; keep the old settings for this period
        if (cur_) {
            if (c.kind == Command::Update) { // the time code goes on where it is
                c.snap->mtc = cur_->mtc;
                c.snap->clock = cur_->clock;
                c.snap->mtcStart = cur_->mtcStart;
            }
            *retired_.Back() = cur_;
            retired_.Push();
        }
        cur_ = c.snap;
        gen_ = c.gen;
        if (c.kind == Command::Start) {
            DropStale();
            loc_ = c.loc;
            mode_ = c.slaveMode ? Waiting : Priming;
            slaveMode_ = c.slaveMode;
            slave_ = c.slave;
            ResetConverters();
            primeFrames_ = 0;
            outputOn_ = output_.IsOpen();
            fileInputs_ = c.fileInputs;
            runGen_ = c.gen;
            inputUsed_ = 0;
        }
        break;
    case Command::Stop:
        mode_ = Idle;
        stoppedGen_.store(c.gen, std::memory_order_release);
        break;
    case Command::Midi:
        break; // written by Process
    }
}

double LiveCard::Ratio() const {
    // Locked to time code, the card plays at the code's speed instead of its varispeed.
    double speed = slaveMode_ == 2 ? cur_->rate * static_cast<double>(slave_.LockSpeed()) / MtcSlave::kFix
                                   : cur_->rate * (10000.0 + cur_->varispeed) / 10000.0;
    return std::clamp(serverRate_.load(std::memory_order_relaxed) / std::max(speed, 1.0), 1 / kMaxRatio, kMaxRatio);
}

void LiveCard::Gather(size_t t, int64_t loc, uint32_t n) {
    SpscRing<TrackPage> &ring = *trackRings_[t];
    int16_t *dst = tracks_[t].data();
    int64_t pos = loc, end = loc + n;
    while (pos < end) {
        TrackPage *p = ring.Front();
        bool older = p && (p->gen < gen_ || (p->gen == gen_ && p->epoch < epoch_));
        bool newer = p && (p->gen > gen_ || (p->gen == gen_ && p->epoch > epoch_));
        if (p && (older || p->loc + kPage <= pos)) {
            ring.Pop();
            continue;
        }
        if (!p || newer || p->loc > pos) {
            int64_t z = p && !newer ? std::min(end, p->loc) : end;
            std::fill(dst + (pos - loc), dst + (z - loc), int16_t{0});
            shortBlock_ = true;
            pos = z;
            continue;
        }
        int64_t take = std::min(end, p->loc + kPage) - pos;
        std::memcpy(dst + (pos - loc), p->s + (pos - p->loc), static_cast<size_t>(take) * 2);
        pos += take;
        if (pos >= p->loc + kPage)
            ring.Pop();
    }
}

// n frames of the input file into inputs_, in the order the butler read them; silence, and an
// underrun, where it fell behind.
void LiveCard::FileInputs(uint32_t n) {
    inputsLive_ = false;
    for (uint32_t done = 0; done < n;) {
        InputPage *p = inputRing_.Front();
        if (p && p->gen != runGen_) {
            inputRing_.Pop();
            inputUsed_ = 0;
            continue;
        }
        if (!p) {
            for (auto &in : inputs_)
                std::fill(in.begin() + done, in.begin() + n, 0.0f);
            underruns_.fetch_add(1, std::memory_order_relaxed);
            lowBuffer_.store(true, std::memory_order_relaxed);
            return;
        }
        uint32_t take = std::min(n - done, kPage - inputUsed_);
        for (size_t c = 0; c < 2; ++c)
            std::memcpy(inputs_[c].data() + done, p->s[c] + inputUsed_, take * sizeof(float));
        inputsLive_ = inputsLive_ || p->live;
        done += take;
        inputUsed_ += take;
        if (inputUsed_ == kPage) {
            inputRing_.Pop();
            inputUsed_ = 0;
        }
    }
}

void LiveCard::Record(size_t k, int64_t addr, const int16_t *v, uint32_t n) {
    SpscRing<RecordPage> &ring = *recordRings_[k];
    while (n > 0) {
        RecordPage *p = ring.Back();
        uint32_t take = std::min(n, kPage);
        if (!p) {
            lost_.fetch_add(take, std::memory_order_relaxed);
        } else {
            p->addr = addr;
            p->n = take;
            std::memcpy(p->s, v, take * 2);
            ring.Push();
        }
        addr += take;
        v += take;
        n -= take;
    }
}

// One block of card frames from loc_ on, into the mixer's outputs; the output file's pages too.
void LiveCard::Block(const float *const in[2], uint32_t n) {
    blockLoc_ = loc_;
    shortBlock_ = false;
    for (size_t t = 0; t < 8; ++t)
        Gather(t, loc_, n);
    if (shortBlock_) {
        underruns_.fetch_add(1, std::memory_order_relaxed);
        lowBuffer_.store(true, std::memory_order_relaxed);
    }
    mixer_->Render(cur_->set, *this, in, !fileInputs_ || inputsLive_, static_cast<int32_t>(loc_), n, meters_);
    if (outputOn_)
        for (uint32_t done = 0; done < n;) {
            uint32_t m = std::min(n - done, kPage);
            OutputPage *p = outputRing_.Back();
            if (!p) {
                lost_.fetch_add(m, std::memory_order_relaxed);
            } else {
                p->n = m;
                for (size_t c = 0; c < 4; ++c)
                    std::memcpy(p->s[c], mixer_->Out(c) + done, m * sizeof(float));
                outputRing_.Push();
            }
            done += m;
        }
    loc_ += n;
}

// The quarter frames and clocks at card frames [from, to): frame f goes out at
// base + (f - from) * perFrame of the period.
void LiveCard::Emit(void *midi, int64_t from, int64_t to, jack_nframes_t base, double perFrame,
                    jack_nframes_t nframes) {
    Repeater *reps[2] = {&cur_->mtc, &cur_->clock};
    for (;;) {
        int64_t q = reps[0]->on ? reps[0]->At(reps[0]->next) : INT64_MAX;
        int64_t c = reps[1]->on ? reps[1]->At(reps[1]->next) : INT64_MAX;
        int64_t at = std::min(q, c);
        if (at >= to)
            return;
        auto off = static_cast<jack_nframes_t>(
            std::clamp<double>(base + static_cast<double>(std::max<int64_t>(at - from, 0)) * perFrame, 0, nframes - 1));
        if (q <= c) {
            uint8_t m[2] = {0xF1, QuarterFrame(cur_->mtcStart, reps[0]->next++)};
            jack_midi_event_write(midi, off, m, 2);
        } else {
            ++reps[1]->next;
            uint8_t m = 0xF8;
            jack_midi_event_write(midi, off, &m, 1);
        }
    }
}

void LiveCard::Ports(jack_nframes_t nframes, float *out[4], const float *in[2], uint32_t first) {
    for (size_t c = 0; c < 4; ++c) {
        out[c] = static_cast<float *>(jack_port_get_buffer(out_[c], nframes));
        std::fill(out[c], out[c] + first, 0.0f);
    }
    for (size_t c = 0; c < 2; ++c)
        in[c] = static_cast<const float *>(jack_port_get_buffer(in_[c], nframes));
}

void LiveCard::Direct(jack_nframes_t nframes, void *midi, uint32_t first) {
    float *out[4];
    const float *port[2];
    Ports(nframes, out, port, first);
    for (uint32_t done = first; done < nframes;) {
        uint32_t n = std::min<uint32_t>(nframes - done, kLiveBlock);
        n = static_cast<uint32_t>(std::min<int64_t>(n, kTimeLineEnd - loc_));
        if (n == 0) {
            for (auto *o : out)
                std::fill(o + done, o + nframes, 0.0f);
            mode_ = Idle;
            return;
        }
        if (fileInputs_)
            FileInputs(n);
        else
            for (size_t c = 0; c < 2; ++c)
                for (uint32_t i = 0; i < n; ++i)
                    inputs_[c][i] = port[c][done + i] * 32768.0f;
        const float *in[2] = {inputs_[0].data(), inputs_[1].data()};
        int64_t from = loc_;
        Block(in, n);
        for (size_t c = 0; c < 4; ++c) {
            const float *m = mixer_->Out(c);
            for (uint32_t i = 0; i < n; ++i)
                out[c][done + i] = m[i] * (1.0f / 32768.0f);
        }
        Emit(midi, from, loc_, done, 1.0, nframes);
        done += n;
    }
}

// libsamplerate asks for card frames: one page of them, rendered from the converted inputs.
long LiveCard::Pull(void *self, float **data) {
    auto &l = *static_cast<LiveCard *>(self);
    uint32_t n = kPage;
    if (l.fileInputs_) // at the card's rate already
        l.FileInputs(n);
    else
        l.ConvertedInputs(n);
    const float *in[2] = {l.inputs_[0].data(), l.inputs_[1].data()};
    l.Block(in, n);
    for (uint32_t i = 0; i < n; ++i)
        for (size_t c = 0; c < 4; ++c)
            l.pullBuf_[4 * i + c] = l.mixer_->Out(c)[i] * (1.0f / 32768.0f);
    *data = l.pullBuf_.data();
    return n;
}

// n frames of the ports' inputs at the card's rate, from the input converter's frames.
void LiveCard::ConvertedInputs(uint32_t n) {
    LiveCard &l = *this;
    size_t have = l.inFifoLen_ / 2;
    for (size_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < n; ++i)
            l.inputs_[c][i] = i < have ? l.inFifo_[2 * i + c] * 32768.0f : 0.0f;
    if (have < n) { // the lead was too short: a gap in the inputs
        l.underruns_.fetch_add(1, std::memory_order_relaxed);
        l.lowBuffer_.store(true, std::memory_order_relaxed);
    }
    size_t used = std::min<size_t>(have, n) * 2;
    std::memmove(l.inFifo_.data(), l.inFifo_.data() + used, (l.inFifoLen_ - used) * sizeof(float));
    l.inFifoLen_ -= used;
}

void LiveCard::Converted(jack_nframes_t nframes, void *midi, double ratio, uint32_t first) {
    float *out[4];
    const float *port[2];
    Ports(nframes, out, port, first);
    for (uint32_t done = first; done < nframes;) {
        uint32_t n = std::min<uint32_t>(nframes - done, kLiveBlock);
        // The inputs to the card's rate, gathered for Pull.
        for (uint32_t i = 0; i < n && !fileInputs_; ++i) {
            inConv_[2 * i] = port[0][done + i];
            inConv_[2 * i + 1] = port[1][done + i];
        }
        SRC_DATA d{};
        d.data_in = inConv_.data();
        d.input_frames = n;
        d.data_out = inFifo_.data() + inFifoLen_;
        d.output_frames = static_cast<long>((inFifo_.size() - inFifoLen_) / 2);
        d.src_ratio = 1.0 / ratio;
        if (!fileInputs_ && d.output_frames > 0 && src_process(srcIn_, &d) == 0)
            inFifoLen_ += static_cast<size_t>(d.output_frames_gen) * 2;
        int64_t from = loc_;
        long got = src_callback_read(srcOut_, ratio, n, outConv_.data());
        if (got < 0)
            got = 0;
        for (long i = 0; i < static_cast<long>(n); ++i)
            for (size_t c = 0; c < 4; ++c)
                out[c][done + i] = i < got ? outConv_[4 * i + c] : 0.0f;
        Emit(midi, from, loc_, done, ratio, nframes);
        done += n;
        if (loc_ >= kTimeLineEnd) {
            mode_ = Idle;
            break;
        }
    }
}

int LiveCard::Process(jack_nframes_t nframes) {
    void *midi = jack_port_get_buffer(mtcOut_, nframes);
    jack_midi_clear_buffer(midi);
    while (Command *c = commands_.Front()) {
        if (c->kind == Command::Midi)
            jack_midi_event_write(midi, 0, c->bytes, c->len);
        else if ((c->kind == Command::Start || c->kind == Command::Update) && cur_ && !retired_.Back())
            break; // until the host collects the retired settings
        else if (c->kind == Command::Update && mode_ == Running && c->gen != gen_ && c->loc > loc_)
            break; // tracks read anew from its frame on: until the card gets there
        else
            Take(*c);
        commands_.Pop();
    }
    uint32_t first = slaveMode_ && (mode_ == Waiting || (mode_ == Running && slaveMode_ == 2)) ? Listen(nframes) : 0;
    if (mode_ == Priming) {
        primeFrames_ += nframes;
        if (primedGen_.load(std::memory_order_acquire) >= gen_ || primeFrames_ > serverRate_.load() / 2)
            mode_ = Running;
    }
    if (mode_ != Running) {
        for (auto *p : out_)
            std::memset(jack_port_get_buffer(p, nframes), 0, nframes * sizeof(float));
        return 0;
    }
    double ratio = Ratio();
    if (ratio == 1.0)
        Direct(nframes, midi, first);
    else
        Converted(nframes, midi, ratio, first);
    locator_.store(loc_, std::memory_order_relaxed);
    movingGen_.store(gen_, std::memory_order_release);
    // Meters: the larger magnitude of what the host has not read yet and this period's peak.
    uint32_t *words[6] = {&meters_.in[0],  &meters_.in[1],  &meters_.out[0],
                          &meters_.out[1], &meters_.out[2], &meters_.out[3]};
    for (size_t i = 0; i < 6; ++i) {
        uint32_t w = *words[i], old = meterWords_[i].load(std::memory_order_relaxed);
        while (std::abs(Signed24(w)) > std::abs(Signed24(old)) &&
               !meterWords_[i].compare_exchange_weak(old, w, std::memory_order_relaxed)) {
        }
        *words[i] = 0;
    }
    return 0;
}

// The time code on mtc_in this period, heard at its frames on the server's frame clock: the
// frame of the period where a waiting slave starts (0 when it does not).
uint32_t LiveCard::Listen(jack_nframes_t nframes) {
    // The server's frame clock, widened: it wraps after a day or so at 48 kHz.
    auto frame = static_cast<uint32_t>(jack_last_frame_time(client_));
    frames_ += static_cast<uint32_t>(frame - lastFrame_);
    lastFrame_ = frame;
    uint64_t t0 = frames_;
    void *in = jack_port_get_buffer(mtcIn_, nframes);
    uint32_t count = jack_midi_get_event_count(in), first = 0;
    if (mode_ == Running && t0 >= slave_.FreewheelEnd()) {
        mode_ = Idle; // the code stopped a second ago
        endedGen_.store(gen_, std::memory_order_release);
        return 0;
    }
    for (uint32_t i = 0; i <= count; ++i) {
        jack_midi_event_t ev{};
        bool heard = i < count && jack_midi_event_get(&ev, in, i) == 0;
        uint64_t t = t0 + (heard ? ev.time : nframes - 1);
        if (mode_ == Waiting && slave_.TakeStart(t))
            first = Begin(slave_.Prep(), std::max(slave_.StartAt(), t0), t0, nframes);
        if (!heard || !slave_.Hear(ev.buffer, ev.size, t))
            continue;
        switch (slave_.Heard(t, mode_ == Waiting, mode_ == Running && slaveMode_ == 2)) {
        case MtcSlave::Begin:
            first = Begin(slave_.Pos(), t, t0, nframes);
            break;
        case MtcSlave::Jump: {
            // The period is rendered after this: it starts where the code was at its first frame.
            int64_t back = static_cast<int64_t>((t - t0) * cur_->rate / std::max<uint32_t>(serverRate_.load(), 1));
            Seek(std::clamp<int64_t>(slave_.Pos() / MtcSlave::kFix - back, 0, kTimeLineEnd));
            slave_.Lock(slave_.Pos(), t, slave_.Speed());
            break;
        }
        case MtcSlave::Stay:
            break;
        }
    }
    return first;
}

// A waiting slave starts at pos, at server frame t of the period that began at t0.
uint32_t LiveCard::Begin(int64_t pos, uint64_t t, uint64_t t0, jack_nframes_t nframes) {
    int64_t loc = std::clamp<int64_t>(pos / MtcSlave::kFix, 0, kTimeLineEnd);
    if (loc != loc_)
        Seek(loc); // the code was past the prepared location already
    slave_.Lock(pos, t, slave_.Speed());
    mode_ = Running;
    return static_cast<uint32_t>(std::min<uint64_t>(t - t0, nframes - 1));
}

// The callback moves to loc by itself: the butler reads from there, older pages go.
void LiveCard::Seek(int64_t loc) {
    ResetConverters();
    loc_ = loc;
    seekLoc_.store(loc, std::memory_order_relaxed);
    seekGen_.store(gen_, std::memory_order_relaxed);
    seekEpoch_.store(++epoch_, std::memory_order_release);
    DropStale();
}

// Pages read for an earlier start or before a jump go at once: the butler needs their room for
// the new ones.
void LiveCard::DropStale() {
    for (auto &ring : trackRings_)
        while (TrackPage *p = ring->Front()) {
            if (p->gen > gen_ || (p->gen == gen_ && p->epoch >= epoch_))
                break;
            ring->Pop();
        }
}

// What the converters hold from before a start or a jump would play first (and late): gone,
// and the ratio with it. The output converter reads card frames a page and its filter ahead of
// what it gives out, while the input converter's frames come a filter behind what the inputs
// heard: the inputs start behind a lead of silence, so that a page asked for is always there
// in whole and the recording has no gaps.
void LiveCard::ResetConverters() {
    src_reset(srcOut_);
    src_reset(srcIn_);
    double stretch = std::ceil(std::max(Ratio(), 1.0 / Ratio()));
    inFifoLen_ = 2 * (2 * kPage + static_cast<size_t>(64 * stretch));
    std::fill_n(inFifo_.begin(), inFifoLen_, 0.0f);
}

// ---- the butler -----------------------------------------------------------------------------

// Writes what the callback recorded and played into the file; true when there was some.
bool LiveCard::Drain() {
    bool did = false;
    for (size_t k = 0; k < 2; ++k)
        while (RecordPage *p = recordRings_[k]->Front()) {
            writers_[k].Put(s_, p->addr, p->s, p->n);
            recordRings_[k]->Pop();
            did = true;
        }
    while (OutputPage *p = outputRing_.Front()) {
        const float *ch[4] = {p->s[0], p->s[1], p->s[2], p->s[3]};
        if (output_.IsOpen())
            output_.Write(ch, p->n);
        outputRing_.Pop();
        did = true;
    }
    return did;
}

void LiveCard::Butler() {
    std::unique_lock lk(lock_);
    while (!quit_) {
        bool did = Drain();
        if (stopGen_ && stoppedGen_.load(std::memory_order_acquire) >= stopGen_) {
            Drain();
            for (auto &w : writers_)
                w.Flush(s_);
            CloseOutput();
            // The callback is idle until the next start: what it left of the input file goes.
            input_.Close();
            while (inputRing_.Front())
                inputRing_.Pop();
            drainedGen_.store(stopGen_, std::memory_order_release);
            stopGen_ = 0;
            jobGen_ = 0;
            wake_.notify_all();
        }
        if (uint64_t e = seekEpoch_.load(std::memory_order_acquire); e != butlerEpoch_) {
            butlerEpoch_ = e;
            if (seekGen_.load(std::memory_order_relaxed) == jobGen_ && jobGen_ != 0) {
                next_.fill(seekLoc_.load(std::memory_order_relaxed));
                filled_.fill(0);
            }
        }
        if (jobGen_ != 0) {
            uint64_t gen = jobGen_;
            size_t primed = 0;
            for (size_t t = 0; t < 8 && gen == jobGen_; ++t) {
                for (size_t pass = 0; pass < kPagesPerPass && gen == jobGen_; ++pass) {
                    TrackPage *p = trackRings_[t]->Back();
                    if (!p)
                        break;
                    if (s_.cfg.jack_butler_delay_ms) {
                        lk.unlock();
                        std::this_thread::sleep_for(std::chrono::milliseconds(s_.cfg.jack_butler_delay_ms));
                        lk.lock();
                        if (gen != jobGen_)
                            break;
                    }
                    p->gen = gen;
                    p->epoch = butlerEpoch_;
                    p->loc = next_[t];
                    std::fill(std::begin(p->s), std::end(p->s), int16_t{0});
                    EachRun(jobSet_.playlists[t], p->loc, p->loc + kPage,
                            [&](const DspRun &run, int64_t rs, int64_t from, int64_t to) {
                                if (run.ss == 0 || GainOfCodes(jobSet_, run.begvfc, run.endvfc).Silent())
                                    return;
                                auto count = static_cast<uint32_t>(to - from);
                                const int16_t *smp = disk_[t].Read(s_, run.ss + (from - rs), count);
                                std::memcpy(p->s + (from - p->loc), smp, count * 2);
                            });
                    trackRings_[t]->Push();
                    next_[t] += kPage;
                    ++filled_[t];
                    did = true;
                }
                // Only pages of this start count: a ring still full of earlier ones is not primed.
                if (filled_[t] >= kPrimePages)
                    ++primed;
            }
            if (inputGen_ && !ReadInput(inputGen_))
                primed = 0;
            if (primed == 8 && gen == jobGen_ && primedGen_.load() < gen)
                primedGen_.store(gen, std::memory_order_release);
        }
        if (!did)
            wake_.wait_for(lk, std::chrono::milliseconds(10)); // the rings hold seconds; a start wakes it
    }
    Drain();
    for (auto &w : writers_)
        w.Flush(s_);
    CloseOutput();
}

// Reads the input file ahead for the start gen; true once the pages a start needs are there.
bool LiveCard::ReadInput(uint64_t gen) {
    for (size_t pass = 0; pass < kPagesPerPass; ++pass) {
        InputPage *p = inputRing_.Back();
        if (!p)
            return true;
        p->gen = gen;
        p->live = input_.Read(p->s[0], p->s[1], kPage);
        inputRing_.Push();
        ++inputPages_;
    }
    return inputPages_ >= kPrimePages;
}

// The butler closes the file, off the host's thread: a failed write goes to the message sink.
void LiveCard::CloseOutput() {
    std::string problem;
    if (!output_.Close(&problem))
        PlatReport("emulated card: %s", problem.c_str());
}

// ---- the client -----------------------------------------------------------------------------

bool LiveCard::Open(std::string *error) {
    const CardConfig &cfg = s_.cfg;
    name_ = cfg.jack;
    jack_status_t status{};
    // The card says what went wrong in its own words; the library's lines would only repeat it.
    jack_set_error_function([](const char *) {});
    client_ =
        jack_client_open(name_.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
    if (!client_) {
        const char *server = std::getenv("JACK_DEFAULT_SERVER");
        std::string which = server ? std::string("'") + server + "'" : "default";
        if (status & JackNameNotUnique)
            *error = "the JACK client name " + name_ + " is taken on the " + which + " server";
        else
            *error = "no JACK server is running (the " + which +
                     " server; start jackd or PipeWire's JACK first): the card cannot be live as " + name_;
        return false;
    }
    uint32_t rate = jack_get_sample_rate(client_);
    serverRate_ = rate;
    // The card's rates run from 22050 to 48000 Hz and its varispeed within a few percent.
    if (rate * kMaxRatio < 48000 || rate > 22050 * kMaxRatio) {
        *error = "the JACK server runs at " + std::to_string(rate) + " Hz, which the card cannot follow (" +
                 std::to_string(static_cast<int>(48000 / kMaxRatio)) + " to " +
                 std::to_string(static_cast<int>(22050 * kMaxRatio)) + " Hz)";
        jack_client_close(client_);
        client_ = nullptr;
        return false;
    }
    const char *outs[4] = {"out_1", "out_2", "out_3", "out_4"}, *ins[2] = {"in_1", "in_2"};
    for (size_t c = 0; c < 4; ++c)
        out_[c] = jack_port_register(client_, outs[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    for (size_t c = 0; c < 2; ++c)
        in_[c] = jack_port_register(client_, ins[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    mtcOut_ = jack_port_register(client_, "mtc_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    mtcIn_ = jack_port_register(client_, "mtc_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    for (jack_port_t *p : {out_[0], out_[1], out_[2], out_[3], in_[0], in_[1], mtcOut_, mtcIn_})
        if (!p) {
            *error = "the JACK server refused the ports of " + name_;
            jack_client_close(client_);
            client_ = nullptr;
            return false;
        }

    for (size_t t = 0; t < 8; ++t) {
        trackRings_.push_back(std::make_unique<SpscRing<TrackPage>>(kTrackPages));
        tracks_[t].assign(kLiveBlock, 0);
    }
    for (size_t k = 0; k < 2; ++k) {
        recordRings_.push_back(std::make_unique<SpscRing<RecordPage>>(kRecordPages));
        inputs_[k].assign(kLiveBlock, 0.0f);
    }
    pullBuf_.assign(4 * kPage, 0.0f);
    inConv_.assign(2 * kLiveBlock, 0.0f);
    inFifo_.assign(2 * static_cast<size_t>(kLiveBlock * kMaxRatio * 2), 0.0f);
    outConv_.assign(4 * kLiveBlock, 0.0f);
    int err = 0;
    srcOut_ = src_callback_new(&LiveCard::Pull, SRC_SINC_FASTEST, 4, &err, this);
    srcIn_ = src_new(SRC_SINC_FASTEST, 2, &err);
    if (!srcOut_ || !srcIn_) {
        *error = std::string("cannot make the rate converter: ") + src_strerror(err);
        return false;
    }

    jack_set_process_callback(
        client_,
        [](jack_nframes_t n, void *self) {
            gCallbackThread.store(pthread_self(), std::memory_order_relaxed);
            CallbackTimes *times = gTimes.load(std::memory_order_acquire);
            auto t0 = std::chrono::steady_clock::now();
            uint64_t c0 = times ? ThreadNs() : 0;
            int r = static_cast<LiveCard *>(self)->Process(n);
            if (times) {
                size_t k = times->count->load(std::memory_order_relaxed);
                if (k < times->capacity) {
                    times->cpu[k] = ThreadNs() - c0;
                    times->ns[k] = static_cast<uint64_t>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                            .count());
                    times->count->store(k + 1, std::memory_order_release);
                }
            }
            gCallbackThread.store(0, std::memory_order_relaxed);
            return r;
        },
        this);
    jack_set_buffer_size_callback(
        client_, [](jack_nframes_t, void *) { return 0; }, this); // every period is rendered in blocks
    jack_set_sample_rate_callback(
        client_,
        [](jack_nframes_t rate, void *self) {
            static_cast<LiveCard *>(self)->serverRate_.store(rate);
            return 0;
        },
        this);
    jack_set_xrun_callback(
        client_,
        [](void *self) {
            static_cast<LiveCard *>(self)->xruns_.fetch_add(1);
            return 0;
        },
        this);
    jack_on_info_shutdown(
        client_, [](jack_status_t, const char *, void *self) { static_cast<LiveCard *>(self)->gone_.store(true); },
        this);
    // The card adds no latency of its own: its ports pass on what lies beyond them.
    jack_set_latency_callback(
        client_,
        [](jack_latency_callback_mode_t mode, void *self) {
            auto &l = *static_cast<LiveCard *>(self);
            jack_latency_range_t r{0, 0}, p;
            bool capture = mode == JackCaptureLatency;
            jack_port_t *audioIn[] = {l.in_[0], l.in_[1]}, *audioOut[] = {l.out_[0], l.out_[1], l.out_[2], l.out_[3]};
            jack_port_t *allIn[] = {l.in_[0], l.in_[1], l.mtcIn_};
            jack_port_t *allOut[] = {l.out_[0], l.out_[1], l.out_[2], l.out_[3], l.mtcOut_};
            std::span<jack_port_t *> from = capture ? std::span<jack_port_t *>(audioIn) : std::span(audioOut);
            std::span<jack_port_t *> to = capture ? std::span<jack_port_t *>(allOut) : std::span(allIn);
            for (jack_port_t *port : from) {
                jack_port_get_latency_range(port, mode, &p);
                r.min = std::max(r.min, p.min);
                r.max = std::max(r.max, p.max);
            }
            for (jack_port_t *port : to)
                jack_port_set_latency_range(port, mode, &r);
        },
        this);

    butler_ = std::thread([this] { Butler(); });
    if (jack_activate(client_) != 0) {
        *error = "the JACK server would not run the client " + name_;
        return false;
    }
    // Connections the configuration asks for: "system", or outputs 1 and 2 (and inputs 1, 2).
    if (!cfg.jack_connect.empty()) {
        std::vector<std::string> to;
        if (cfg.jack_connect == "system") {
            for (unsigned long flags : {JackPortIsInput, JackPortIsOutput}) {
                const char **ports =
                    jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flags);
                for (size_t i = 0; i < 2; ++i)
                    to.push_back(ports && ports[0] && (i == 0 || ports[1]) ? ports[i] : "");
                jack_free(ports);
            }
        } else {
            std::stringstream in(cfg.jack_connect);
            for (std::string item; std::getline(in, item, ',');)
                to.push_back(item);
        }
        for (size_t i = 0; i < to.size() && i < 4; ++i) {
            if (to[i].empty())
                continue;
            std::string mine = name_ + ":" + (i < 2 ? outs[i] : ins[i - 2]);
            int r = i < 2 ? jack_connect(client_, mine.c_str(), to[i].c_str())
                          : jack_connect(client_, to[i].c_str(), mine.c_str());
            if (r != 0 && r != EEXIST)
                PlatReport("emulated card: cannot connect %s and %s", mine.c_str(), to[i].c_str());
        }
    }
    return true;
}

LiveCard::~LiveCard() {
    if (client_) {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
    {
        std::lock_guard g(lock_);
        quit_ = true;
    }
    wake_.notify_all();
    if (butler_.joinable())
        butler_.join();
    if (srcOut_)
        src_delete(srcOut_);
    if (srcIn_)
        src_delete(srcIn_);
    delete cur_;
    while (LiveSnapshot **p = retired_.Front()) {
        delete *p;
        retired_.Pop();
    }
    while (Command *c = commands_.Front()) {
        delete c->snap;
        commands_.Pop();
    }
}

Result OpenLive(State &s) {
    auto l = std::make_unique<LiveCard>(s);
    std::string error;
    if (!l->Open(&error))
        return Result::Fail(error);
    s.live = std::move(l);
    return Result::Ok();
}

void CloseLive(State &s) { s.live.reset(); }

void WithoutLive(State &s, const std::function<void()> &f) {
    std::unique_ptr<LiveCard> aside = std::move(s.live);
    f();
    s.live = std::move(aside);
}

// The card's state owns a live card and an audio engine, whose types are both complete here.
Card::State::State() = default;
Card::State::~State() = default;

// ---- the host side --------------------------------------------------------------------------

void LiveCard::Collect() {
    while (LiveSnapshot **p = retired_.Front()) {
        delete *p;
        retired_.Pop();
    }
}

void LiveCard::Send(const Command &c) {
    Collect();
    // The callback takes a command every period; a server that stopped calling it is gone.
    for (int i = 0; i < 2000 && !commands_.Back() && !gone_.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Command *slot = commands_.Back();
    if (!slot) {
        delete c.snap;
        return;
    }
    *slot = c;
    commands_.Push();
}

void LiveHost::Start(LiveCard &l, const LiveSnapshot &snap, int32_t loc, const LiveSlave *slave) {
    uint64_t gen = ++l.hostGen_;
    l.startGen_ = gen;
    l.startLoc_ = loc;
    l.started_ = true;
    l.jobGen_ = gen;
    l.stopGen_ = 0;
    l.jobSet_ = snap.set;
    l.next_.fill(loc);
    l.filled_.fill(0);
    l.locator_.store(loc);
    std::string problem;
    if (!l.s_.cfg.output.empty() &&
        !l.output_.Open(l.s_.cfg.output, l.s_.cfg.output_format, static_cast<int>(snap.rate), l.s_.cfg.output_channels,
                        l.s_.cfg.output_frames, &problem)) {
        l.s_.audioProblem = problem;
        PlatReport("emulated card: %s", problem.c_str());
    }
    // An input file stands in for the ports for the run, as it does off line: the selected
    // source's, from its first frame at the start.
    const CardConfig &cfg = l.s_.cfg;
    bool analog = (snap.set.inputClock & 0x80) != 0;
    const std::string &inputPath = analog ? cfg.input : cfg.digital_input ? cfg.digital_in : std::string();
    l.input_.Close();
    l.inputGen_ = 0;
    if (!OpenInput(inputPath, l.input_, snap.rate, &problem)) {
        if (l.s_.audioProblem.empty())
            l.s_.audioProblem = problem;
        PlatReport("emulated card: %s", problem.c_str());
    }
    if (l.input_.IsOpen()) {
        l.inputGen_ = gen;
        l.inputPages_ = 0;
    }
    l.wake_.notify_all();
    Command c;
    c.kind = Command::Start;
    c.snap = new LiveSnapshot(snap);
    c.loc = loc;
    c.gen = gen;
    c.fileInputs = l.input_.IsOpen();
    if (slave) {
        c.slaveMode = slave->mode;
        c.slave.Reset(slave->rate, snap.rate, std::max<uint32_t>(l.serverRate_.load(), 1), slave->offset, loc);
    }
    l.Send(c);
}

void LiveHost::Update(LiveCard &l, const LiveSnapshot &snap) {
    Command c;
    c.kind = Command::Update;
    c.gen = l.hostGen_;
    if (snap.set.playlists != l.jobSet_.playlists) {
        // The tracks are read anew from a little ahead of where the callback is, and the
        // callback plays what was read before until it gets there. A card that has not moved
        // yet (its start sets the record runs) reads them anew from the start at once.
        c.gen = ++l.hostGen_;
        l.jobGen_ = c.gen;
        l.jobSet_ = snap.set;
        bool moved = l.movingGen_.load(std::memory_order_acquire) >= l.startGen_;
        c.loc = moved ? Locator(l) + 2 * kLiveBlock : l.startLoc_;
        l.next_.fill(c.loc);
        l.filled_.fill(0);
        l.wake_.notify_all();
    }
    c.snap = new LiveSnapshot(snap);
    l.Send(c);
}

int64_t LiveHost::Stop(LiveCard &l) {
    uint64_t gen = l.hostGen_;
    if (!l.started_)
        return l.locator_.load();
    l.started_ = false;
    Command c;
    c.kind = Command::Stop;
    c.gen = gen;
    l.Send(c);
    std::unique_lock lk(l.lock_, std::adopt_lock);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (l.stoppedGen_.load() < gen && !l.gone_.load() && std::chrono::steady_clock::now() < until) {
        lk.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lk.lock();
    }
    if (l.stoppedGen_.load() < gen)
        l.stoppedGen_.store(gen); // the callback is no more: what it recorded is in the rings
    l.stopGen_ = gen;
    l.jobGen_ = 0; // no more reading ahead
    l.inputGen_ = 0;
    l.wake_.notify_all();
    l.wake_.wait_for(lk, std::chrono::seconds(10), [&] { return l.drainedGen_.load() >= gen; });
    lk.release();
    return l.locator_.load();
}

void LiveHost::Midi(LiveCard &l, std::initializer_list<uint8_t> bytes) {
    Command c;
    c.kind = Command::Midi;
    for (uint8_t b : bytes)
        if (c.len < sizeof c.bytes)
            c.bytes[c.len++] = b;
    l.Send(c);
}

int64_t LiveHost::Locator(const LiveCard &l) { return l.locator_.load(std::memory_order_relaxed); }
bool LiveHost::Moving(const LiveCard &l) { return l.movingGen_.load(std::memory_order_acquire) == l.hostGen_; }
bool LiveHost::Gone(const LiveCard &l) { return l.gone_.load(); }
bool LiveHost::Started(const LiveCard &l) { return l.started_; }
bool LiveHost::Ended(const LiveCard &l) {
    return l.started_ && l.endedGen_.load(std::memory_order_acquire) == l.hostGen_;
}
bool LiveHost::LowBuffer(LiveCard &l) { return l.lowBuffer_.exchange(false); }
std::mutex &LiveHost::Lock(LiveCard &l) { return l.lock_; }
std::string LiveHost::Name(const LiveCard &l) { return l.name_; }
uint64_t LiveHost::Underruns(const LiveCard &l) { return l.underruns_.load(); }
uint64_t LiveHost::Xruns(const LiveCard &l) { return l.xruns_.load(); }

void LiveHost::TakeMeters(LiveCard &l, Meters &m) {
    uint32_t *words[6] = {&m.in[0], &m.in[1], &m.out[0], &m.out[1], &m.out[2], &m.out[3]};
    for (size_t i = 0; i < 6; ++i) {
        uint32_t w = l.meterWords_[i].exchange(0, std::memory_order_relaxed);
        if (std::abs(Signed24(w)) > std::abs(Signed24(*words[i])))
            *words[i] = w;
    }
}

} // namespace qvemu
