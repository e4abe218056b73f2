// The trace: one line per exchange,
//   <ms> <port> v<vector> [n<number>] > <words sent by the host> < <words sent by the card>
// with words as six hexadecimal digits and runs of sector, buffer or program data as
// "[<count> data]". An exchange cut short by the next vector ends with "(incomplete)".
#include <cinttypes>
#include <cstdio>

#include "cardstate.h"

namespace qvemu {

namespace {
// Lines kept in memory; a long run keeps the newest (the file has them all).
constexpr size_t kTraceKeep = 100000;

void Flush(std::string &text, size_t &data) {
    if (data == 0)
        return;
    text += " [" + std::to_string(data) + " data]";
    data = 0;
}

void Add(std::string &text, size_t &data, uint32_t word, bool isData) {
    if (isData) {
        ++data;
        return;
    }
    Flush(text, data);
    char w[16];
    std::snprintf(w, sizeof w, " %06" PRIX32, word & 0xFFFFFF);
    text += w;
}
} // namespace

void State::TraceHost(uint32_t word, bool data) { Add(ex.hostText, ex.hostData, word, data); }
void State::TraceCard(uint32_t word, bool data) { Add(ex.cardText, ex.cardData, word, data); }

void State::TraceLine(const char *note) {
    Flush(ex.hostText, ex.hostData);
    Flush(ex.cardText, ex.cardData);
    char head[64];
    std::snprintf(head, sizeof head, "%" PRIu64 " 0x%03X v%u", ex.startUs / 1000, cfg.port, ex.vector);
    std::string line = head;
    if (ex.number >= 0)
        line += " n" + std::to_string(ex.number);
    line += " >" + ex.hostText + " <" + ex.cardText;
    if (note)
        line += std::string(" (") + note + ")";
    if (trace.size() >= kTraceKeep)
        trace.erase(trace.begin(), trace.begin() + kTraceKeep / 2);
    trace.push_back(line);
    if (traceFile) {
        std::fprintf(traceFile, "%s\n", line.c_str());
        std::fflush(traceFile);
    }
}

} // namespace qvemu
