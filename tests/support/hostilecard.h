// Test support without a test framework: the library against a hostile card. An emulated card
// sits behind a device on the port bus that passes every write through and lets the input
// rewrite what reads return (replies and flags alike); on it the library opens the card and,
// as the input's first byte chooses, reads and writes a take, starts and stops the transport,
// defragments and formats. Shared by the fuzz target and the suite's replay of its corpus.
//
// Input: one byte of operations, then instructions of four bytes each: a count of reads to
// pass through (16 bits), a mode (replace, exclusive-or, or replace the next eight reads) and
// a byte value. Reads after the last instruction pass through.
#ifndef HOSTILECARD_H
#define HOSTILECARD_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class HostileCardRig {
  public:
    // Makes the card on an image in dir (which must exist); the platform must be fresh, on the
    // virtual clock, with the firmware on the search path.
    explicit HostileCardRig(const std::string &dir);
    ~HostileCardRig();
    HostileCardRig(const HostileCardRig &) = delete;
    HostileCardRig &operator=(const HostileCardRig &) = delete;

    // Empty when every call returned within the bounded waits and the image changed only
    // where a chosen command may write; otherwise what went wrong.
    std::string Check(const uint8_t *data, size_t size);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

#endif
