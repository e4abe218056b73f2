#include "terminal.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace qvtool {

namespace {
volatile std::sig_atomic_t gInterrupted = 0;
// The first Ctrl-C asks the work to stop; a second one ends the program at once.
void OnInterrupt(int) {
    if (gInterrupted) {
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
    }
    gInterrupted = 1;
}
} // namespace

bool ProgressShown() { return ::isatty(STDERR_FILENO) == 1; }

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
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::Done() {
    if (drawn_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
    drawn_ = false;
}

void InstallInterruptHandler() {
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

bool Interrupted() { return gInterrupted != 0; }
void ClearInterrupt() { gInterrupted = 0; }

} // namespace qvtool
