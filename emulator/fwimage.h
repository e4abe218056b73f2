// fwimage.h - the layout of our firmware programs, shared by the generator that writes the
// program files and the card that checks what it is sent.
//
// A program file is the three magic bytes, the program bytes and a two-byte trailer. The
// program bytes are an image:
//   0  4  signature "QVFW"
//   4  1  program number: 0 for the base program, 1 to 4 for a module
//   5  1  version, major
//   6  1  version, minor
//   7  1  flags (0)
//   8  2  payload length, little-endian
//  10  n  payload
//  10+n 2 CRC-16 (CCITT, initial 0xFFFF) of bytes 0 to 9+n, little-endian
#ifndef QVEMU_FWIMAGE_H
#define QVEMU_FWIMAGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvemu::fw {

constexpr uint8_t kMagic[3] = {0x10, 0xF3, 0x29};
constexpr uint8_t kSignature[4] = {'Q', 'V', 'F', 'W'};
constexpr size_t kHeaderBytes = 10;
constexpr size_t kCrcBytes = 2;
constexpr size_t kTrailerBytes = 2;
// A program file must fit the loader's 16-bit size: at most 32767 program bytes.
constexpr size_t kMaxImageBytes = 32767;

inline uint16_t Crc16(const uint8_t *p, size_t n, uint16_t crc = 0xFFFF) {
    for (size_t i = 0; i < n; ++i) {
        crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

struct Header {
    int number = -1;
    int major = 0;
    int minor = 0;
    size_t payload = 0;
};

// Reads the header from the first kHeaderBytes image bytes; false when the signature is wrong.
inline bool ParseHeader(const uint8_t *p, Header *h) {
    for (size_t i = 0; i < sizeof kSignature; ++i)
        if (p[i] != kSignature[i])
            return false;
    h->number = p[4];
    h->major = p[5];
    h->minor = p[6];
    h->payload = static_cast<size_t>(p[8] | (p[9] << 8));
    return true;
}

// The whole image length that a header announces.
inline size_t ImageBytes(const Header &h) { return kHeaderBytes + h.payload + kCrcBytes; }

// True when a complete image (ImageBytes long) has the right signature and checksum.
inline bool CheckImage(const std::vector<uint8_t> &img, Header *h) {
    if (img.size() < kHeaderBytes + kCrcBytes || !ParseHeader(img.data(), h) || img.size() != ImageBytes(*h))
        return false;
    size_t n = img.size() - kCrcBytes;
    uint16_t crc = static_cast<uint16_t>(img[n] | (img[n + 1] << 8));
    return Crc16(img.data(), n) == crc;
}

inline std::vector<uint8_t> BuildImage(int number, int major, int minor, const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> img(kSignature, kSignature + sizeof kSignature);
    img.push_back(static_cast<uint8_t>(number));
    img.push_back(static_cast<uint8_t>(major));
    img.push_back(static_cast<uint8_t>(minor));
    img.push_back(0);
    img.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
    img.push_back(static_cast<uint8_t>(payload.size() >> 8));
    img.insert(img.end(), payload.begin(), payload.end());
    uint16_t crc = Crc16(img.data(), img.size());
    img.push_back(static_cast<uint8_t>(crc & 0xFF));
    img.push_back(static_cast<uint8_t>(crc >> 8));
    return img;
}

} // namespace qvemu::fw

#endif
