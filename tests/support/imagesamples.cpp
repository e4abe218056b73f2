/*
 * Writes and reads runs of 16-bit samples in a card's disk image, addressed by sample number and
 * stored high byte first, 256 to a sector.
 */
#include "imagesamples.h"

#include <gtest/gtest.h>

namespace {
constexpr uint32_t kPerSector = qvemu::kSectorBytes / 2;
}

void PutImageSamples(qvemu::Card &card, uint32_t addr, const std::vector<int16_t> &samples) {
    uint8_t b[qvemu::kSectorBytes];
    for (size_t i = 0; i < samples.size();) {
        uint32_t sector = static_cast<uint32_t>((addr + i) / kPerSector);
        // The sector is read first so that samples outside the run survive the write. Address 300
        // falls in sector 1 at sample 44, and the 44 before it are kept.
        ASSERT_TRUE(card.ReadImageSector(sector, b)) << "image sector " << sector;
        for (uint32_t at = (addr + i) % kPerSector; at < kPerSector && i < samples.size(); ++at, ++i) {
            auto u = static_cast<uint16_t>(samples[i]);
            b[2 * at] = static_cast<uint8_t>(u >> 8);
            b[2 * at + 1] = static_cast<uint8_t>(u & 0xFF);
        }
        ASSERT_TRUE(card.WriteImageSector(sector, b)) << "image sector " << sector;
    }
}

std::vector<int16_t> ImageSamples(const qvemu::Card &card, uint32_t addr, size_t n) {
    std::vector<int16_t> out;
    uint8_t b[qvemu::kSectorBytes];
    // No sample address maps to this sector number, so the first pass always loads.
    uint32_t loaded = UINT32_MAX;
    for (size_t i = 0; i < n; ++i) {
        uint32_t sector = static_cast<uint32_t>((addr + i) / kPerSector), at = (addr + i) % kPerSector;
        if (sector != loaded) {
            EXPECT_TRUE(card.ReadImageSector(sector, b)) << "image sector " << sector;
            loaded = sector;
        }
        out.push_back(static_cast<int16_t>((b[2 * at] << 8) | b[2 * at + 1]));
    }
    return out;
}
