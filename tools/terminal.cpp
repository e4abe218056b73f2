#include "terminal.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace qvtool {

namespace {
volatile std::sig_atomic_t gInterrupted = 0;
// Ctrl-C, a hang-up or a polite kill asks the work to stop, so that it ends with nothing left
// half-done; a second one ends the program at once.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
void OnInterrupt(int sig) {
    if (gInterrupted) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    gInterrupted = 1;
}
} // namespace

bool ProgressShown() { return ::isatty(STDERR_FILENO) == 1; }

bool DumbTerminal() {
    const char *term = std::getenv("TERM");
    return term && std::strcmp(term, "dumb") == 0;
}

Progress::Progress(std::string what) : what_(std::move(what)) {}
Progress::~Progress() { Done(); }

void Progress::Update(int64_t done, int64_t total) {
    int pct = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    if (pct == lastPercent_)
        return;
    lastPercent_ = pct;
    Text(what_ + "  " + std::to_string(pct) + "%");
}

void Progress::Text(const std::string &line) {
    if (!ProgressShown())
        return;
    if (DumbTerminal()) {
        // No control sequences: the line is overwritten, and what is left of a longer one blanked.
        std::string pad(line.size() < width_ ? width_ - line.size() : 0, ' ');
        std::fprintf(stderr, "\r%s%s", line.c_str(), pad.c_str());
        width_ = line.size();
    } else {
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
    }
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::Done() {
    if (drawn_ && DumbTerminal()) {
        std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
        std::fflush(stderr);
    } else if (drawn_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
    drawn_ = false;
}

void InstallInterruptHandler() {
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    for (int sig : kStopSignals)
        sigaction(sig, &sa, nullptr);
}

bool Interrupted() { return gInterrupted != 0; }
void ClearInterrupt() { gInterrupted = 0; }

} // namespace qvtool
