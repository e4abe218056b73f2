// The trace: one line per exchange,
//   <ms> <port> v<vector> [n<number>] > <words sent by the host> < <words sent by the card>
// with words as six hexadecimal digits and runs of sector, buffer or program data as
// "[<count> data]". An exchange cut short by the next vector ends with "(incomplete)"; a
// command the host should send only to an idle card, sent while it was busy, with "(sent busy)".
#include "trace.h"

#include <cinttypes>
#include <cstdio>

#include "cardstate.h"

namespace qvemu {

Result Trace::Open(const std::string &path) {
    file_.reset(std::fopen(path.c_str(), "w"));
    on_ = file_ || keepBytes_ > 0;
    return file_ ? Result::Ok() : Result::Fail("cannot write the trace file " + path);
}

void Trace::Keep(size_t bytes) {
    keepBytes_ = bytes;
    on_ = file_ || bytes > 0;
    if (bytes == 0)
        Clear();
}

void Trace::Clear() {
    lines_.clear();
    bytes_ = 0;
}

void Trace::Add(const std::string &line) {
    if (keepBytes_ > 0) {
        // A long run keeps the newest lines (the file has them all).
        if (bytes_ + line.size() > keepBytes_ && !lines_.empty()) {
            lines_.erase(lines_.begin(), lines_.begin() + static_cast<ptrdiff_t>((lines_.size() + 1) / 2));
            bytes_ = 0;
            for (const auto &l : lines_)
                bytes_ += l.size();
        }
        bytes_ += line.size();
        lines_.push_back(line);
    }
    if (file_) {
        std::fprintf(file_.get(), "%s\n", line.c_str());
        std::fflush(file_.get());
    }
}

void Trace::EndData(std::string &text, size_t &dataWords) {
    if (dataWords == 0)
        return;
    text += " [" + std::to_string(dataWords) + " data]";
    dataWords = 0;
}

void Trace::Word(std::string &text, size_t &dataWords, uint32_t word, bool data) {
    if (data) {
        ++dataWords;
        return;
    }
    EndData(text, dataWords);
    char w[16];
    std::snprintf(w, sizeof w, " %06" PRIX32, word & 0xFFFFFF);
    text += w;
}

void State::TraceLine(const char *note) {
    if (!trace.On())
        return;
    Trace::EndData(dec.ex.hostText, dec.ex.hostData);
    Trace::EndData(dec.ex.cardText, dec.ex.cardData);
    char head[64];
    std::snprintf(head, sizeof head, "%" PRIu64 " 0x%03X v%u", dec.ex.startUs / 1000, cfg.port, dec.ex.vector);
    std::string line = head;
    if (dec.ex.number >= 0)
        line += " n" + std::to_string(dec.ex.number);
    line += " >" + dec.ex.hostText + " <" + dec.ex.cardText;
    if (dec.ex.sentBusy)
        line += " (sent busy)";
    if (note)
        line += std::string(" (") + note + ")";
    trace.Add(line);
}

} // namespace qvemu
