// Transport and sync commands: locations and time code settings are kept as sent; preparing
// the play buffers keeps a busy bit set while they fill.
#include "commands.h"

namespace qvemu {

namespace {
constexpr uint64_t kPrepareUs = 100000;
} // namespace

void CmdPrepPlayBufs(State &s, Exchange &ex) {
    s.set.prepLoc = ex.SL(0);
    s.locator = s.set.prepLoc;
    s.SetBusy(1, kPrepareUs);
}

void CmdStartPlayRec(State &s, Exchange &ex) {
    s.set.recLoc = ex.SL(0);
    s.set.endLoc = ex.SL(2);
}

void CmdSlavePlayRec(State &s, Exchange &ex) {
    s.set.minPlayLoc = ex.SL(0);
    s.set.recLoc = ex.SL(2);
    s.set.endLoc = ex.SL(4);
    s.set.mtcOffset = ex.SL(6);
    s.set.triggerLockOnly = ex.S24(8);
}

void CmdMasterMtc(State &s, Exchange &ex) {
    for (size_t i = 0; i < 4; ++i)
        s.set.masterMtc[1 + i] = ex.L(i);
    s.set.masterTimeCode = ex.SL(4);
}

void CmdMasterSpp(State &s, Exchange &ex) {
    for (size_t i = 0; i < 4; ++i)
        s.set.masterSpp[1 + i] = ex.L(i);
    s.set.songPosition = ex.W(4);
}

void CmdSlaveType(State &s, Exchange &ex) { s.set.slaveType = ex.W(0); }
void CmdRecalDuration(State &s, Exchange &ex) { s.set.recalDuration = ex.SL(0); }

} // namespace qvemu
