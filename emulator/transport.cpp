// The transport: turns elapsed card time into samples and drives the audio engine.
#include "cardstate.h"

namespace qvemu {

void State::TransportAdvance(uint64_t) {}

} // namespace qvemu
