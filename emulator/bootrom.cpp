// Program loading. Before program 0 only the boot ROM runs: it takes vector 0x12 and then one
// program byte per 24-bit word (bits 7..0). Program 0 takes vector 0x13 and one module byte
// per word in the same way. The bytes form an image (fwimage.h) whose header says how long it
// is; the program starts only when the whole image has come and its signature, program number
// and checksum check out. A bad image leaves nothing running but what ran before the vector:
// nothing after 0x12, program 0 without a module after 0x13.
#include <limits>

#include "commands.h"
#include "fwimage.h"

namespace qvemu {

namespace {
// The boot ROM clears program memory after the load vector and drops what the host sends
// meanwhile; the host's 100 ms pause after the vector covers it.
constexpr uint64_t kBootClearUs = 50000;
} // namespace

void State::BeginLoad(uint8_t vector) {
    if (vector == kVecLoad) {
        ResetFirmware();
        dec.loadQuietUntilUs = now + kBootClearUs;
        Deadline(dec.loadQuietUntilUs);
    } else {
        dec.module = 0;
        dec.loadQuietUntilUs = 0;
    }
    dec.stage = Stage::Data;
    dec.ex.dataWant = fw::kHeaderBytes;
    dec.ex.onData = LoadData;
}

void State::LoadData(State &s, Exchange &ex) {
    std::vector<uint8_t> img;
    img.reserve(ex.data.size());
    for (uint32_t w : ex.data)
        img.push_back(static_cast<uint8_t>(w & 0xFF));
    fw::Header h;
    if (img.size() == fw::kHeaderBytes) {
        if (!fw::ParseHeader(img.data(), &h)) {
            // Not one of our programs: take words until the next vector, start nothing.
            s.dec.stage = Stage::Data;
            ex.dataWant = std::numeric_limits<size_t>::max();
            return;
        }
        s.dec.stage = Stage::Data;
        ex.dataWant = fw::ImageBytes(h);
        return;
    }
    bool good = fw::CheckImage(img, &h);
    if (ex.vector == kVecLoad) {
        s.dec.program0 = good && h.number == 0;
    } else if (good && h.number >= 1 && h.number <= 4) {
        s.dec.module = h.number;
        s.set = Settings{};
    }
}

} // namespace qvemu
