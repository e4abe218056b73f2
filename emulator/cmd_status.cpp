// Commands every module shares: status, locator, stop, serial number, disk error and debug
// values.
#include <cstdlib>

#include "commands.h"

namespace qvemu {

void CmdStatus(State &s, Exchange &) { s.ReplyW(s.StatusWord()); }

void CmdLocator(State &s, Exchange &) { s.ReplySL(s.locator); }

void CmdStop(State &s, Exchange &) {
    s.BusyUntil(kBusyPlayBuffers) = 0;
    s.TransportStop();
}

// The twelve digits read back as "%06lX%06lX" of the second reply word, then the first.
void CmdSerial(State &s, Exchange &) {
    const std::string &d = s.cfg.serial;
    uint32_t high = static_cast<uint32_t>(std::strtoul(d.substr(0, 6).c_str(), nullptr, 16));
    uint32_t low = static_cast<uint32_t>(std::strtoul(d.substr(6, 6).c_str(), nullptr, 16));
    s.ReplyW(low);
    s.ReplyW(high);
}

// Each failure is reported once: the read clears it.
void CmdDiskError(State &s, Exchange &) {
    auto [stat, sect] = s.drive.TakeError();
    s.ReplyL(stat);
    s.ReplyW(sect);
}

// 0: host commands taken; 1: the running module; 2: milliseconds since the clock's start;
// 3: the status word; further values 0.
void CmdDebug(State &s, Exchange &ex) {
    uint16_t n = ex.L(0);
    for (uint16_t i = 0; i < n; ++i) {
        uint32_t v = 0;
        switch (i) {
        case 0:
            v = static_cast<uint32_t>(s.dec.commandsTaken);
            break;
        case 1:
            v = static_cast<uint32_t>(s.dec.module);
            break;
        case 2:
            v = static_cast<uint32_t>(s.now / 1000);
            break;
        case 3:
            v = s.StatusWord();
            break;
        default:
            break;
        }
        s.ReplyW(v);
    }
}

} // namespace qvemu
