// Test support: audio in a card's disk image by sample address (sector a / 256, sample
// a % 256, high byte first), for tests of the commands that read or write audio in place.
#ifndef IMAGESAMPLES_H
#define IMAGESAMPLES_H

#include <cstdint>
#include <vector>

#include "qvemu.h"

// Writes the samples from sample address addr on, keeping the rest of each sector.
void PutImageSamples(qvemu::Card &card, uint32_t addr, const std::vector<int16_t> &samples);
// n samples from sample address addr.
std::vector<int16_t> ImageSamples(const qvemu::Card &card, uint32_t addr, size_t n);

#endif
