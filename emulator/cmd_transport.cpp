// Transport and sync commands: locations and time code settings are kept as sent and handed
// to the transport (transport.cpp) and the time code (mtc.cpp).
#include "commands.h"

namespace qvemu {

void CmdPrepPlayBufs(State &s, Exchange &ex) {
    s.set.prepLoc = ex.SL(0);
    s.TransportPrepare(s.set.prepLoc);
}

void CmdStartPlayRec(State &s, Exchange &ex) {
    s.set.recLoc = ex.SL(0);
    s.set.endLoc = ex.SL(2);
    s.TransportStart();
}

// The minimum play location is kept but starts nothing: the card starts at the prepared one.
void CmdSlavePlayRec(State &s, Exchange &ex) {
    s.set.minPlayLoc = ex.SL(0);
    s.set.recLoc = ex.SL(2);
    s.set.endLoc = ex.SL(4);
    s.set.mtcOffset = ex.SL(6);
    s.set.triggerLockOnly = ex.S24(8);
    s.SlaveStart();
}

void CmdMasterMtc(State &s, Exchange &ex) {
    for (size_t i = 0; i < 4; ++i)
        s.set.masterMtc[1 + i] = ex.L(i);
    s.set.masterTimeCode = ex.SL(4);
    s.MasterTimeCode();
}

void CmdMasterSpp(State &s, Exchange &ex) {
    for (size_t i = 0; i < 4; ++i)
        s.set.masterSpp[1 + i] = ex.L(i);
    s.set.songPosition = ex.W(4);
    s.MasterSongPosition();
}

void CmdSlaveType(State &s, Exchange &ex) { s.set.slaveType = ex.W(0); }
void CmdRecalDuration(State &s, Exchange &ex) { s.set.recalDuration = ex.SL(0); }

} // namespace qvemu
