// The trace: one line per exchange,
//   <ms> <port> v<vector> [n<number>] > <words sent by the host> < <words sent by the card>
// with words as six hexadecimal digits and runs of sector, buffer or program data as
// "[<count> data]". An exchange cut short by the next vector ends with "(incomplete)"; a
// command the host should send only to an idle card, sent while it was busy, with "(sent busy)".
#include <cinttypes>
#include <cstdio>

#include "cardstate.h"

namespace qvemu {

namespace {
void Flush(std::string &text, size_t &data) {
    if (data == 0)
        return;
    text += " [" + std::to_string(data) + " data]";
    data = 0;
}

} // namespace

void State::TraceWord(std::string &text, size_t &dataWords, uint32_t word, bool data) {
    if (data) {
        ++dataWords;
        return;
    }
    Flush(text, dataWords);
    char w[16];
    std::snprintf(w, sizeof w, " %06" PRIX32, word & 0xFFFFFF);
    text += w;
}

void State::TraceLine(const char *note) {
    if (!tracing)
        return;
    Flush(ex.hostText, ex.hostData);
    Flush(ex.cardText, ex.cardData);
    char head[64];
    std::snprintf(head, sizeof head, "%" PRIu64 " 0x%03X v%u", ex.startUs / 1000, cfg.port, ex.vector);
    std::string line = head;
    if (ex.number >= 0)
        line += " n" + std::to_string(ex.number);
    line += " >" + ex.hostText + " <" + ex.cardText;
    if (ex.sentBusy)
        line += " (sent busy)";
    if (note)
        line += std::string(" (") + note + ")";
    if (traceKeepBytes > 0) {
        // A long run keeps the newest lines (the file has them all).
        if (traceBytes + line.size() > traceKeepBytes && !trace.empty()) {
            trace.erase(trace.begin(), trace.begin() + static_cast<ptrdiff_t>((trace.size() + 1) / 2));
            traceBytes = 0;
            for (const auto &l : trace)
                traceBytes += l.size();
        }
        traceBytes += line.size();
        trace.push_back(line);
    }
    if (traceFile) {
        std::fprintf(traceFile, "%s\n", line.c_str());
        std::fflush(traceFile);
    }
}

} // namespace qvemu
