// The audio engine: what the tracks play and the inputs record while the transport runs.
#include "cardstate.h"

namespace qvemu {

void State::AudioStart(int32_t) {}
void State::AudioBlock(int32_t, uint32_t) {}
void State::AudioStop() {}

} // namespace qvemu
