// Progress of long work, shown on a terminal only, and Ctrl-C as a request to stop.
#ifndef QVTOOL_TERMINAL_H
#define QVTOOL_TERMINAL_H

#include <cstdint>
#include <string>

namespace qvtool {

// True when stderr is a terminal (progress is drawn there, nothing otherwise).
bool ProgressShown();
// True when TERM says the terminal takes no control sequences: progress is plain text then,
// and dialogs are not drawn.
bool DumbTerminal();

// One line redrawn in place: "<what>  42%" or free text.
class Progress {
  public:
    explicit Progress(std::string what);
    ~Progress();
    void Update(int64_t done, int64_t total);
    void Text(const std::string &line);
    void Done(); // clears the line

  private:
    std::string what_;
    int lastPercent_ = -1;
    bool drawn_ = false;
    size_t width_ = 0; // of the line drawn last, on a dumb terminal
};

// Ctrl-C (SIGINT), SIGTERM and SIGHUP set a flag that long work polls, so that it stops cleanly
// instead of dying midway.
void InstallInterruptHandler();
bool Interrupted();
void ClearInterrupt();

} // namespace qvtool

#endif
