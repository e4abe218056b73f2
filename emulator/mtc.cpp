// MIDI time code: the quarter frames and MIDI clocks the card sends as master, and the
// incoming time code it decodes and follows as slave; the MIDI files that stand for the
// card's MIDI out and in ports.
//
// As master, every message goes out when the locator reaches its location, so what is sent
// depends only on the time line, never on how often the host looks. As slave (MtcSlave, the
// one decoder for the midi_in file and the live mtc_in port), mode 3 starts when the code
// reaches the prepared location and then runs on its own clock; mode 2 keeps the locator on
// the code, steering its speed at each piece, and when the code stops it freewheels at the
// last speed for a second, then stops.
#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <sstream>

#include "audio_live.h"
#include "cardstate.h"

namespace qvemu {

namespace {

struct SlaveType {
    uint32_t word;
    FrameRate rate;
};
const SlaveType kSlaveTypes[] = {
    {0x00, {24, false, 2400}}, {0x20, {25, false, 2500}}, {0x61, {30, false, 2997}},
    {0x40, {30, true, 2997}},  {0x60, {30, false, 3000}}, {0x42, {30, true, 3000}},
};

TimeCode Unpack(int32_t packed) {
    auto v = static_cast<uint32_t>(packed);
    TimeCode tc;
    tc.hr = static_cast<uint8_t>((v >> 24) & 0x1F);
    tc.type = static_cast<uint8_t>((v >> 29) & 3);
    tc.min = static_cast<uint8_t>(v >> 16);
    tc.sec = static_cast<uint8_t>(v >> 8);
    tc.frm = static_cast<uint8_t>(v);
    return tc;
}

uint8_t Nibble(const TimeCode &tc, unsigned piece) {
    switch (piece) {
    case 0:
        return tc.frm & 0xF;
    case 1:
        return static_cast<uint8_t>(tc.frm >> 4);
    case 2:
        return tc.sec & 0xF;
    case 3:
        return static_cast<uint8_t>(tc.sec >> 4);
    case 4:
        return tc.min & 0xF;
    case 5:
        return static_cast<uint8_t>(tc.min >> 4);
    case 6:
        return tc.hr & 0xF;
    default:
        return static_cast<uint8_t>(((tc.hr >> 4) & 1) | (tc.type << 1));
    }
}

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }
} // namespace

FrameRate RateOfType(uint8_t type) {
    switch (type & 3) {
    case 0:
        return {24, false, 2400};
    case 1:
        return {25, false, 2500};
    case 2:
        return {30, true, 2997};
    default:
        return {30, false, 3000};
    }
}

// The card's own time-code arithmetic, kept apart from the host library's (timecode/) on
// purpose: the card's firmware is the other side of the wire, and the two agree only through it.
int64_t FrameIndex(const TimeCode &tc, const FrameRate &fr) {
    if (fr.drop)
        return (6 * tc.hr + tc.min / 10) * 17982 + 1798 * (tc.min % 10) + 30 * tc.sec + tc.frm;
    return ((tc.hr * 60 + tc.min) * 60 + tc.sec) * static_cast<int64_t>(fr.fps) + tc.frm;
}

TimeCode TimeCodeAt(int64_t frame, const FrameRate &fr, uint8_t type) {
    int64_t day = fr.drop ? 144 * 17982 : 86400 * static_cast<int64_t>(fr.fps);
    frame = ((frame % day) + day) % day;
    TimeCode tc;
    tc.type = type;
    if (fr.drop) {
        int64_t t = frame / 17982, f = frame % 17982, m = 0;
        if (f >= 1800) {
            m = (f - 1800) / 1798 + 1;
            f -= 1798 * m;
        }
        tc.hr = static_cast<uint8_t>(t / 6);
        tc.min = static_cast<uint8_t>((t % 6) * 10 + m);
        tc.sec = static_cast<uint8_t>(f / 30);
        tc.frm = static_cast<uint8_t>(f % 30);
        return tc;
    }
    int64_t s = frame / fr.fps;
    tc.hr = static_cast<uint8_t>(s / 3600);
    tc.min = static_cast<uint8_t>(s / 60 % 60);
    tc.sec = static_cast<uint8_t>(s % 60);
    tc.frm = static_cast<uint8_t>(frame % fr.fps);
    return tc;
}

bool ReadMidiFile(const std::string &path, std::vector<MidiEvent> *out, std::string *error) {
    std::ifstream f(path);
    if (!f) {
        if (error)
            *error = path + ":0: cannot read the file";
        return false;
    }
    std::string line;
    uint64_t last = 0;
    for (int n = 1; std::getline(f, line); ++n) {
        size_t a = line.find_first_not_of(" \t\r");
        if (a == std::string::npos || line[a] == '#')
            continue;
        std::istringstream in(line);
        MidiEvent ev;
        std::string word;
        bool ok = static_cast<bool>(in >> word) && std::all_of(word.begin(), word.end(), ::isdigit);
        if (ok)
            ev.at = std::stoull(word);
        while (ok && in >> word) {
            ok = word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0])) &&
                 std::isxdigit(static_cast<unsigned char>(word[1]));
            if (ok)
                ev.bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
        }
        if (!ok || ev.bytes.empty() || ev.at < last) {
            if (error)
                *error = path + ":" + std::to_string(n) +
                         ": expected a time not before the last one, then message bytes as two hex digits each";
            return false;
        }
        last = ev.at;
        out->push_back(std::move(ev));
    }
    return true;
}

Result State::OpenMidi() {
    if (!cfg.midi_in.empty() && std::ifstream(cfg.midi_in)) {
        std::vector<MidiEvent> events;
        std::string error;
        if (!ReadMidiFile(cfg.midi_in, &events, &error))
            return Result::Fail(error);
    }
    if (cfg.midi_out.empty())
        return Result::Ok();
    midiOut.reset(std::fopen(cfg.midi_out.c_str(), "w"));
    return midiOut ? Result::Ok() : Result::Fail("cannot write the MIDI file " + cfg.midi_out);
}

void State::CloseMidi() { midiOut.reset(); }

// One message on the MIDI out port, at the locator where it goes out.
void State::MidiSend(int64_t loc, std::initializer_list<uint8_t> bytes) {
    // Live, the callback sends the quarter frames and clocks at their frames itself.
    if (live && *bytes.begin() != 0xF1 && *bytes.begin() != 0xF8)
        LiveHost::Midi(*live, bytes);
    if (!midiOut)
        return;
    std::fprintf(midiOut.get(), "%lld", static_cast<long long>(loc));
    for (uint8_t b : bytes)
        std::fprintf(midiOut.get(), " %02X", b);
    std::fputc('\n', midiOut.get());
    std::fflush(midiOut.get());
}

namespace {
void SetUp(Repeater &r, const std::array<uint16_t, 5> &a) {
    r.a1 = a[1];
    r.d = a[4];
    r.q = static_cast<uint64_t>(a[2]) * a[4] + a[3];
    r.armed = r.d != 0 && r.q != 0;
}
} // namespace

// A locate as master: the time code of the frame it was given goes out at once.
void State::MasterTimeCode() {
    SetUp(tp.mtc, set.masterMtc);
    tp.mtcStart = Unpack(set.masterTimeCode);
    const TimeCode &tc = tp.mtcStart;
    MidiSend(locator, {0xF0, 0x7F, 0x7F, 0x01, 0x01, static_cast<uint8_t>(tc.hr | (tc.type << 5)), tc.min, tc.sec,
                       tc.frm, 0xF7});
}

void State::MasterSongPosition() {
    SetUp(tp.clock, set.masterSpp);
    uint32_t w = set.songPosition;
    MidiSend(locator,
             {static_cast<uint8_t>(w >> 16), static_cast<uint8_t>((w >> 8) & 0x7F), static_cast<uint8_t>(w & 0x7F)});
}

// A prepare takes up the master setups made since the last one; without one, nothing is sent.
void State::MidiPrepare(int32_t loc) {
    for (Repeater *r : {&tp.mtc, &tp.clock}) {
        r->on = r->armed;
        r->armed = false;
        r->base = loc;
        r->next = 0;
    }
}

// Quarter frames and clocks whose location the locator has reached, in location order.
void State::MidiPassed() {
    for (;;) {
        int64_t q = tp.mtc.on ? tp.mtc.At(tp.mtc.next) : INT64_MAX;
        int64_t c = tp.clock.on ? tp.clock.At(tp.clock.next) : INT64_MAX;
        if (std::min(q, c) > locator)
            return;
        if (q <= c) {
            MidiSend(q, {0xF1, QuarterFrame(tp.mtcStart, tp.mtc.next++)});
        } else {
            ++tp.clock.next;
            MidiSend(c, {0xF8});
        }
    }
}

uint8_t QuarterFrame(const TimeCode &start, uint64_t i) {
    FrameRate fr = RateOfType(start.type);
    TimeCode tc = TimeCodeAt(FrameIndex(start, fr) + 2 * static_cast<int64_t>(i / 8), fr, start.type);
    auto piece = static_cast<unsigned>(i % 8);
    return static_cast<uint8_t>((piece << 4) | Nibble(tc, piece));
}

// ---- slave ----------------------------------------------------------------------------------

void MtcSlave::Reset(const FrameRate &rate, uint32_t sampleHz, uint64_t tickHz, int32_t offset, int32_t prepLoc) {
    *this = MtcSlave{};
    rate_ = rate;
    sampleHz_ = sampleHz;
    tickHz_ = tickHz;
    offset_ = offset;
    prep_ = static_cast<int64_t>(prepLoc) * kFix;
}

// Position of quarter frame n of the incoming code on the time line.
int64_t MtcSlave::Pos(int64_t n) const {
    int64_t num = n * static_cast<int64_t>(sampleHz_) * 25;
    int64_t whole = num / rate_.real100, part = num % rate_.real100;
    return (whole - offset_) * kFix + part * kFix / rate_.real100;
}

// Incoming speed over the last cycles; nominal until known.
int64_t MtcSlave::Speed() const {
    if (anchorCount_ < 2 || anchors_[anchorCount_ - 1].first <= anchors_[0].first)
        return kFix;
    int64_t dPos = Pos(anchors_[anchorCount_ - 1].second) - Pos(anchors_[0].second);
    auto dt = static_cast<int64_t>(anchors_[anchorCount_ - 1].first - anchors_[0].first);
    return static_cast<int64_t>(static_cast<__int128>(dPos) * static_cast<int64_t>(tickHz_) /
                                (static_cast<__int128>(dt) * sampleHz_));
}

bool MtcSlave::Hear(const uint8_t *b, size_t n, uint64_t t) {
    if (n == 2 && b[0] == 0xF1) {
        int piece = (b[1] >> 4) & 7;
        bool inOrder = piece == expect_;
        nibbles_[piece] = b[1] & 0xF;
        gathered_ = piece == 0 ? 1 : inOrder && gathered_ == piece ? gathered_ + 1 : 0;
        expect_ = (piece + 1) % 8;
        if (locked_ && inOrder) {
            ++qfIndex_;
        } else if (locked_) {
            locked_ = false;
            anchorCount_ = 0;
        }
        if (piece == 7 && gathered_ == 8) {
            const uint8_t *v = nibbles_;
            TimeCode tc;
            tc.frm = static_cast<uint8_t>(v[0] | (v[1] & 1) << 4);
            tc.sec = static_cast<uint8_t>(v[2] | (v[3] & 3) << 4);
            tc.min = static_cast<uint8_t>(v[4] | (v[5] & 3) << 4);
            tc.hr = static_cast<uint8_t>(v[6] | (v[7] & 1) << 4);
            int64_t at = 4 * FrameIndex(tc, rate_) + 7;
            if (locked_ && at != qfIndex_)
                anchorCount_ = 0; // the code jumped
            qfIndex_ = at;
            locked_ = true;
            if (anchorCount_ == kAnchors)
                std::copy(anchors_ + 1, anchors_ + kAnchors, anchors_);
            else
                ++anchorCount_;
            anchors_[anchorCount_ - 1] = {t, at};
        }
        if (locked_)
            lastTick_ = t;
        return locked_;
    }
    if (n == 10 && b[0] == 0xF0 && b[1] == 0x7F && b[3] == 0x01 && b[4] == 0x01 && b[9] == 0xF7) {
        // A full frame locates: the position is that frame's start; pieces then gather anew.
        TimeCode tc;
        tc.hr = b[5] & 0x1F;
        tc.min = b[6];
        tc.sec = b[7];
        tc.frm = b[8];
        qfIndex_ = 4 * FrameIndex(tc, rate_);
        locked_ = false;
        expect_ = 0;
        gathered_ = 0;
        anchorCount_ = 0;
        lastTick_ = t;
        return true;
    }
    return false;
}

MtcSlave::Step MtcSlave::Heard(uint64_t t, bool waiting, bool locked) {
    int64_t pos = Pos(), speed = Speed();
    if (waiting) {
        predicted_ = pos < prep_;
        if (!predicted_)
            return Begin;
        auto samples = static_cast<uint64_t>((prep_ - pos + speed - 1) / speed);
        startAt_ = t + CeilDiv(samples * tickHz_, sampleHz_);
        return Stay;
    }
    if (!locked)
        return Stay;
    int64_t err = pos - LockedAt(t);
    int64_t quarter = Pos(1) - Pos(0);
    if (err > 4 * quarter || err < -4 * quarter)
        return Jump;
    lockPos_ = LockedAt(t);
    lockTick_ = t;
    lockSpeed_ = std::clamp<int64_t>(speed + err * kFix / (2 * quarter), 0, 4 * kFix);
    return Stay;
}

void MtcSlave::Shift(uint64_t d) {
    for (uint64_t *t : {&lastTick_, &startAt_, &lockTick_})
        *t += d;
    for (size_t i = 0; i < anchorCount_; ++i)
        anchors_[i].first += d;
}

bool MtcSlave::TakeStart(uint64_t t) {
    if (!predicted_ || startAt_ > t)
        return false;
    predicted_ = false;
    return true;
}

void MtcSlave::Lock(int64_t pos, uint64_t t, int64_t speed) {
    lockPos_ = pos;
    lockTick_ = t;
    lockSpeed_ = speed;
}

int64_t MtcSlave::LockedAt(uint64_t t) const {
    if (t <= lockTick_)
        return lockPos_;
    __int128 d = static_cast<__int128>(lockSpeed_) * static_cast<__int128>(t - lockTick_) * sampleHz_ / tickHz_;
    return lockPos_ + static_cast<int64_t>(d);
}

void State::SlaveStart() {
    if (tp.motion != Transport::Stopped)
        TransportStop();
    SlaveInput &in = tp.slave;
    in = SlaveInput{};
    in.startUs = now;
    in.rate = RateOfType(static_cast<uint8_t>(set.slaveType >> 5));
    for (const auto &t : kSlaveTypes)
        if (t.word == set.slaveType)
            in.rate = t.rate;
    in.code.Reset(in.rate, SampleRateHz(), 1000000, set.mtcOffset, set.prepLoc);
    tp.motion = Transport::Waiting;
    tp.mode = set.triggerLockOnly ? 3 : 2;
    if (live) {
        // Live, the process callback hears mtc_in and starts the card itself.
        audioProblem.clear();
        liveSent = set;
        LiveSlave slave{in.rate, set.mtcOffset, tp.mode};
        LiveHost::Start(*live, LiveNow(*this), set.prepLoc, &slave);
        return;
    }
    if (!cfg.midi_in.empty()) {
        // A bad line ends the stream: the card hears what came before it.
        ReadMidiFile(cfg.midi_in, &in.events, nullptr);
        uint64_t rate = SampleRateHz();
        for (auto &ev : in.events)
            ev.at = now + CeilDiv(ev.at * 1000000, rate);
    }
}

uint64_t State::SlaveNextEventUs() const {
    const SlaveInput &in = tp.slave;
    bool listening = tp.motion == Transport::Waiting || (tp.motion == Transport::Running && tp.mode == 2);
    if (!listening || live)
        return UINT64_MAX;
    uint64_t t = in.nextEvent < in.events.size() ? in.events[in.nextEvent].at : UINT64_MAX;
    if (tp.motion == Transport::Waiting && in.code.Predicted())
        t = std::min(t, in.code.StartAt());
    if (tp.motion == Transport::Running)
        t = std::min(t, in.code.FreewheelEnd());
    return t;
}

void State::SlaveEvent(uint64_t t) {
    SlaveInput &in = tp.slave;
    if (tp.motion == Transport::Waiting && in.code.TakeStart(t))
        SlaveBegin(in.code.Prep(), t, in.code.Speed());
    while (in.nextEvent < in.events.size() && in.events[in.nextEvent].at <= t) {
        const std::vector<uint8_t> &b = in.events[in.nextEvent++].bytes;
        if (!in.code.Hear(b.data(), b.size(), t))
            continue;
        switch (in.code.Heard(t, tp.motion == Transport::Waiting, tp.motion == Transport::Running && tp.mode == 2)) {
        case MtcSlave::Jump:
            TransportFlush();
            AudioStop();
            [[fallthrough]];
        case MtcSlave::Begin:
            SlaveBegin(in.code.Pos(), t, in.code.Speed());
            break;
        case MtcSlave::Stay:
            break;
        }
    }
    if (tp.motion == Transport::Running && tp.mode == 2 && t >= in.code.FreewheelEnd())
        TransportStop();
}

void State::SlaveBegin(int64_t pos, uint64_t t, int64_t speed) {
    int64_t loc = std::clamp<int64_t>(pos / MtcSlave::kFix, 0, kTimeLineEnd);
    RunFrom(static_cast<int32_t>(loc));
    tp.startUs = t;
    tp.frac = 0;
    tp.slave.code.Lock(pos, t, speed);
}

void State::SlaveMove(uint64_t toUs) {
    Passed(std::max<int64_t>(tp.slave.code.LockedAt(toUs) / MtcSlave::kFix, locator));
}

} // namespace qvemu
