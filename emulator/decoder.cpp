// The firmware's command decoder. It matches the words of the host to a command only by
// their order, as the firmware does, following the command table (cmdtable.cpp).
//
// States (Decoder::stage, decoder.h) and the functions that make each transition:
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
    ++dec.commandsTaken;
    if (vector == kStatusVector)
        ++dec.statusTaken;
    if (dec.exOpen)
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
    dec.Open(vector, now);
    if (vector == kVecLoad || (vector == kVecModule && dec.program0)) {
        BeginLoad(vector);
        return;
    }
    if (!dec.program0) { // the boot ROM takes nothing but the load vector
        FinishExchange();
        return;
    }
    if (vector >= kVecNumberedFirst && vector <= kVecNumberedLast) {
        dec.stage = Stage::Number;
        return;
    }
    Found(FindCommand(vector, -1));
    if (!dec.ex.command) {
        FinishExchange();
        return;
    }
    dec.stage = Stage::Args;
    Decode(kNoWord);
}

void State::Decode(uint32_t word) {
    switch (dec.stage) {
    case Stage::Number:
        dec.ex.number = word & 0xFFFF;
        Found(FindCommand(dec.ex.vector, dec.ex.number));
        if (!dec.ex.command) {
            FinishExchange("unknown");
            return;
        }
        dec.stage = Stage::Args;
        Decode(kNoWord);
        return;
    case Stage::Args: {
        if (word != kNoWord) {
            dec.ex.in.push_back(word);
            TraceHost(word, false);
        }
        size_t n = 0;
        if (CountWords(dec.ex.command->in, dec.ex.in, {}, &n) && dec.ex.in.size() >= n)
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
    dec.ex.command = command;
    dec.ex.sentBusy = command && command->idleWait && Busy();
}

void State::DataWordSlow(uint32_t word) {
    ++dec.ex.hostData;
    dec.ex.data.push_back(word);
    if (dec.ex.data.size() == dec.ex.dataWant) {
        DataComplete();
        return;
    }
    dec.ex.fastRoom = std::min(dec.ex.data.Room(), dec.ex.dataWant - dec.ex.data.size() - 1);
}

// The data stage has every word it wants: its step takes them (and may want more).
void State::DataComplete() {
    dec.ex.fastRoom = 0;
    dec.stage = Stage::Reply;
    dec.ex.dataWant = 0;
    dec.ex.onData(*this, dec.ex);
    MaybeFinish();
}

// All arguments are in: the command takes effect and its reply is queued.
void State::RunCommand() {
    const CommandEntry &cmd = *dec.ex.command;
    dec.stage = Stage::Reply;
    uint8_t running = dec.module ? static_cast<uint8_t>(1u << dec.module) : kProg0;
    dec.ex.live = (cmd.programs & running) != 0;
    if (cfg.silent_firmware) {
        MaybeFinish();
        return;
    }
    if (cmd.stream || (dec.ex.live && cmd.handler)) {
        TransportFlush(); // the audio so far, before a setting changes or a meter is read
        cmd.handler(*this, dec.ex);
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
            bool known = CountWords(cmd.out, dec.ex.in, out, &n);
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
    if (dec.ex.onDrain)
        dec.ex.onDrain(*this, dec.ex);
    MaybeFinish();
}

void State::MaybeFinish() {
    if (dec.exOpen && dec.stage == Stage::Reply && regs.reply.empty() && !dec.ex.onDrain)
        FinishExchange();
}

void State::FinishExchange(const char *note) {
    drive.FlushWrites(); // what the host sent of an abandoned transfer
    dec.ex.fastRoom = 0;
    TraceLine(note);
    dec.Close();
}

} // namespace qvemu
