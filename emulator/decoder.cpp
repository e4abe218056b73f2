// The firmware's command decoder. It matches the words of the host to a command only by
// their order, as the firmware does, following the command table (cmdtable.cpp).
//
// States (State::stage) and the functions that make each transition:
//
//              TakeVector                    Decode (number)          Decode (last argument)
//   any ----------------------> Number ----------------------> Args ----------------------> Reply
//    |  vectors 24-27                | unknown number                         RunCommand      |  ^
//    |                               v                                                        |  |
//    |  TakeVector: other command  (Idle, exchange ends)           handler sets a data stage  v  |
//    +------------------------> Args (no words: RunCommand at once)              Data ---------+
//    |  TakeVector 18 / 19                                         Decode (dataWant words:    |
//    +------------------------> Data (program words, bootrom.cpp)   onData, maybe Data again)  |
//    |  TakeVector: not taken by the running program                                          |
//    +------------------------> Idle                        Reply --(last word read, no more  |
//                                                                    to come: FinishExchange)-> Idle
//
// Idle takes no word: a word the host writes then stays in the transmit registers (transmit
// empty stays clear) until a vector discards it. Every vector ends the exchange before it
// (FinishExchange marks it incomplete), so an exchange the host abandoned never puts the next
// one out of step. A command that the running program does not implement takes its words and
// answers its listed reply words as zeros; silent firmware takes them and answers nothing.
#include "commands.h"

namespace qvemu {

void State::TakeVector(uint8_t vector) {
    ++commandsTaken;
    if (vector == kStatusVector)
        ++statusTaken;
    if (exOpen)
        FinishExchange("incomplete");
    // A word written before the vector belonged to the abandoned exchange; one written after
    // it is the new exchange's first, which the host sends without waiting for the vector.
    if (!regs.txAfterVector)
        regs.txFull = false;
    regs.txAfterVector = false;
    regs.DropReplies();
    BeginExchange(vector);
}

void State::BeginExchange(uint8_t vector) {
    ex = Exchange{};
    ex.vector = vector;
    ex.startUs = now;
    exOpen = true;
    stage = Stage::Idle;
    if (vector == kVecLoad || (vector == kVecModule && program0)) {
        BeginLoad(vector);
        return;
    }
    if (!program0) { // the boot ROM takes nothing but the load vector
        FinishExchange();
        return;
    }
    if (vector >= kVecNumberedFirst && vector <= kVecNumberedLast) {
        stage = Stage::Number;
        return;
    }
    Found(FindCommand(vector, -1));
    if (!ex.command) {
        FinishExchange();
        return;
    }
    stage = Stage::Args;
    Decode(kNoWord);
}

void State::Decode(uint32_t word) {
    switch (stage) {
    case Stage::Number:
        ex.number = word & 0xFFFF;
        Found(FindCommand(ex.vector, ex.number));
        if (!ex.command) {
            FinishExchange("unknown");
            return;
        }
        stage = Stage::Args;
        Decode(kNoWord);
        return;
    case Stage::Args: {
        if (word != kNoWord) {
            ex.in.push_back(word);
            TraceHost(word, false);
        }
        size_t n = 0;
        if (CountWords(ex.command->in, ex.in, {}, &n) && ex.in.size() >= n)
            RunCommand();
        return;
    }
    case Stage::Data:
        DataWord(word);
        return;
    default:
        return;
    }
}

// A command the host sends only once the card is idle, sent while it is busy, shows a missing
// idle wait in the host: the trace marks it.
void State::Found(const CommandEntry *command) {
    ex.command = command;
    ex.sentBusy = command && command->idleWait && Busy();
}

void State::DataWordSlow(uint32_t word) {
    ++ex.hostData;
    ex.data.push_back(word);
    if (ex.data.size() == ex.dataWant) {
        DataComplete();
        return;
    }
    ex.fastRoom = std::min(ex.data.Room(), ex.dataWant - ex.data.size() - 1);
}

// The data stage has every word it wants: its step takes them (and may want more).
void State::DataComplete() {
    ex.fastRoom = 0;
    stage = Stage::Reply;
    ex.dataWant = 0;
    ex.onData(*this, ex);
    MaybeFinish();
}

// All arguments are in: the command takes effect and its reply is queued.
void State::RunCommand() {
    const CommandEntry &cmd = *ex.command;
    stage = Stage::Reply;
    uint8_t running = module ? static_cast<uint8_t>(1u << module) : kProg0;
    ex.live = (cmd.programs & running) != 0;
    if (cfg.silent_firmware) {
        MaybeFinish();
        return;
    }
    if (cmd.stream || (ex.live && cmd.handler)) {
        TransportFlush(); // the audio so far, before a setting changes or a meter is read
        cmd.handler(*this, ex);
        if (live)
            LiveSettings();
    }
    if (!cmd.stream) {
        // The table decides the reply's length: a command without effect answers zeros, and a
        // handler never puts the exchange out of step.
        std::vector<uint32_t> out;
        for (uint32_t w : regs.reply)
            out.push_back(w);
        for (;;) {
            size_t n = 0;
            bool known = CountWords(cmd.out, ex.in, out, &n);
            if (known && out.size() >= n)
                break;
            out.push_back(0);
            Reply(0);
        }
    }
    MaybeFinish();
}

// The host has read every reply word so far; a stream may have more to give.
void State::Drained() {
    if (!regs.reply.empty())
        return;
    if (ex.onDrain)
        ex.onDrain(*this, ex);
    MaybeFinish();
}

void State::MaybeFinish() {
    if (exOpen && stage == Stage::Reply && regs.reply.empty() && !ex.onDrain)
        FinishExchange();
}

void State::FinishExchange(const char *note) {
    drive.FlushWrites(); // what the host sent of an abandoned transfer
    ex.fastRoom = 0;
    TraceLine(note);
    exOpen = false;
    stage = Stage::Idle;
    ex.onDrain = nullptr;
    ex.onData = nullptr;
}

} // namespace qvemu
