// The terminal presenter: shows the running top-level dialog on a terminal and turns Ctrl-C
// and Escape into its Cancel button's command. Off unless asked for, and never on
// something that is not a terminal.
#include <chrono>
#include <thread>

#include "platstate.h"

namespace plat {

bool TerminalActive() { return false; }

void PollTerminal() {}

void WaitForInput(uint64_t us) {
    if (us != UINT64_MAX)
        std::this_thread::sleep_for(std::chrono::microseconds(us));
}

} // namespace plat

BOOL PlatTerminalPresent(int /*inFd*/, int /*outFd*/) { return FALSE; }

void PlatTerminalStop(void) {}
