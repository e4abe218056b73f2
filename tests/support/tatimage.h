// Test support without a test framework: an opened emulated card whose label and table are
// replaced by arbitrary bytes, loaded and checked as the open does, and then changed. Shared
// by the fuzz target and the suite's regression cases.
//
// An input is one flags byte and then the bytes of sector 0 (when bit 0 of the flags is clear;
// when set, sector 0 holds the label) followed by the table image from sector 1 on.
#ifndef TATIMAGE_H
#define TATIMAGE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "qvemu.h"

// The trace text a test card keeps, enough for the longest test.
constexpr size_t kTestTraceBytes = size_t{16} << 20;
// What test cards keep of their trace: kTestTraceBytes, or nothing when QV_TEST_TRACE=off, so
// that suites that read no trace also run as a card without one runs.
size_t TestTraceBytes();

class TatImageRig {
  public:
    // Makes the card on an image in dir (which must exist) and opens it; the platform must be
    // fresh and the firmware on the search path.
    explicit TatImageRig(const std::string &dir);
    ~TatImageRig();
    TatImageRig(const TatImageRig &) = delete;
    TatImageRig &operator=(const TatImageRig &) = delete;

    // Empty when the open's result, the take list it leaves and every change after it are as
    // they must be; otherwise what went wrong.
    std::string Check(const uint8_t *data, size_t size);

    static constexpr uint32_t kSectors = 8192;

  private:
    std::unique_ptr<qvemu::Card> card_;
    uint16_t hQV_ = 0;
    uint32_t dirty_ = 0; // table sectors the last input wrote
};

#endif
