// The card as a whole: making it from its configuration, the clock it follows, the status
// word, background work and the firmware's reset; attaching cards to the port bus.
#include <cstdio>
#include <iterator>

#include "audio_live.h"
#include "cardstate.h"

namespace qvemu {

namespace {
// A host command is taken this long after the host wrote it, so that a read right after the
// write still shows the host-command bit, as on the chip.
constexpr uint64_t kVectorTakeUs = 2;
} // namespace

std::unique_ptr<Card> Card::Create(const CardConfig &config, std::string *error) {
    // What opened before a failure closes with s.
    auto s = std::make_unique<State>();
    s->cfg = config;
    s->buffer.assign(kBufferSectors * kSectorBytes / 2, 0);
    s->now = PlatClockMicros();
    if (!s->drive.Open().Into(error) || !s->OpenMidi().Into(error))
        return nullptr;
    if (!config.jack.empty() && !OpenLive(*s).Into(error))
        return nullptr;
    if (!config.trace.empty() && !s->trace.Open(config.trace).Into(error))
        return nullptr;
    return std::unique_ptr<Card>(new Card(std::move(s)));
}

Card::Card(std::unique_ptr<State> s) : s_(std::move(s)) {}

Card::~Card() {
    PlatBusDetach(this);
    if (s_->live) {
        std::unique_lock g(LiveHost::Lock(*s_->live));
        s_->TransportStop(); // what was recorded reaches the disk
        g.unlock();
        CloseLive(*s_);
    }
    if (s_->dec.exOpen)
        s_->FinishExchange("incomplete");
    s_->drive.FlushWrites();
    s_->drive.Close();
    s_->CloseMidi();
}

CardConfig &Card::Config() { return s_->cfg; }
const CardConfig &Card::Config() const { return s_->cfg; }
uint16_t Card::Port() const { return s_->cfg.port; }
const std::string &Card::DiskPath() const { return s_->drive.Path(); }
bool Card::ProgramRunning() const { return s_->dec.program0; }
int Card::Module() const { return s_->dec.module; }
void Card::KeepTrace(size_t bytes) { s_->trace.Keep(bytes); }
std::vector<std::string> Card::TraceLines() const { return s_->trace.Lines(); }
void Card::ClearTrace() { s_->trace.Clear(); }
bool Card::ReadImageSector(uint32_t n, SectorBytes b) const {
    s_->drive.FlushWrites();
    return s_->drive.ReadSector(n, b);
}
bool Card::WriteImageSector(uint32_t n, ConstSectorBytes b) {
    s_->drive.FlushWrites();
    return s_->drive.WriteSector(n, b);
}
const std::vector<uint16_t> &Card::SectorBuffer() const { return s_->buffer; }
const std::string &Card::AudioProblem() const { return s_->audioProblem; }

uint64_t Card::UnchangedUntil(uint64_t nowUs) { return s_->UnchangedUntil(nowUs); }

// A host that only polls (status registers, status commands) sees nothing new until the first
// deadline, busy bit or reply falls due; a running transport moves its locator all the time,
// and a live card changes with its server's thread, which no deadline of the card's foretells.
// Views are compared only at rest, between the words of the host's exchanges, so that a look in
// the middle of a status read does not count as a change.
uint64_t State::UnchangedUntil(uint64_t nowUs) {
    if (live || TransportRuns() || regs.CommandPending() || regs.txFull ||
        (!regs.reply.empty() && regs.replyReadyUs <= nowUs))
        return 0;
    HostView v = View();
    bool same = v == lastView;
    lastView = v;
    if (!same)
        return 0;
    uint64_t t = UINT64_MAX;
    auto soonest = [&](uint64_t at) {
        if (at > now)
            t = std::min(t, at);
    };
    soonest(deadlineUs);
    for (uint64_t b : busyUntilUs)
        soonest(b);
    if (!regs.reply.empty())
        soonest(regs.replyReadyUs);
    return t > nowUs ? t : 0;
}

// Runs everything the card does on its own (the transport and what it drives) up to card
// time us. Time never goes back: a later host access sees the work done up to its moment.
void State::AdvanceTo(uint64_t us) {
    if (us <= now)
        return;
    TransportAdvance(us);
    now = us;
}

// Brings the card up to the present: a host command whose time has come is taken at its
// moment (the background first runs up to it).
void State::CatchUp() {
    uint64_t clock = PlatClockMicros();
    if (regs.CommandPending() && !cfg.stuck_vector && cfg.vector_limit != 0 &&
        clock >= regs.cvrWrittenUs + kVectorTakeUs) {
        if (cfg.vector_limit > 0)
            --cfg.vector_limit;
        AdvanceTo(regs.cvrWrittenUs + kVectorTakeUs);
        regs.cvr &= 0x7F;
        TakeVector(regs.cvr & 0x1F);
    }
    AdvanceTo(clock);
}

bool State::Busy() const { return (StatusWord() & 0x3F) != 0; }

void State::SetBusy(uint32_t bit, uint64_t us) {
    uint64_t &until = BusyUntil(bit);
    until = (until > now ? until : now) + us;
}

// Status word: busy bits 0-5, the digital input's rate in bits 6-7, no signal in bit 8.
uint32_t State::StatusWord() const {
    uint32_t w = 0;
    for (size_t i = 0; i < std::size(busyUntilUs); ++i)
        if (busyUntilUs[i] > now)
            w |= 1u << i;
    switch (cfg.digital_input) {
    case 44100:
        break;
    case 48000:
        w |= kDigitalRate48000;
        break;
    case 32000:
        w |= kDigitalRate32000;
        break;
    case 0:
        w |= kNoDigitalSignal | kDigitalRateNone;
        break;
    default:
        w |= 0x40; // a signal at a rate the receiver cannot name
        break;
    }
    return w;
}

// What a new load of program 0 leaves: only the boot ROM, default settings, nothing running.
// The sector buffer is memory on the card and keeps its contents.
void State::ResetFirmware() {
    TransportStop();
    tp = Transport{};
    dec.program0 = false;
    dec.module = 0;
    set = Settings{};
    for (auto &b : busyUntilUs)
        b = 0;
    drive.Reset();
    locator = 0;
    meters = {};
}

bool Attach(Card &card) { return PlatBusAttach(card.Port(), kPortCount, &card); }
void Detach(Card &card) { PlatBusDetach(&card); }

} // namespace qvemu
