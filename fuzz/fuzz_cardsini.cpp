// libFuzzer target: arbitrary text as a card configuration file. A parse either succeeds with
// drives the card can address, or fails with a "name:line: message" error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qvemu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    qvemu::Configuration cfg;
    std::string error;
    if (!qvemu::ParseConfig(text, "fuzz.ini", "/nonexistent", &cfg, &error)) {
        if (error.rfind("fuzz.ini", 0) != 0) {
            std::fprintf(stderr, "error without the file's name: %s\n", error.c_str());
            std::abort();
        }
        return 0;
    }
    if (cfg.cards.size() != cfg.card_lines.size()) {
        std::fprintf(stderr, "%zu cards, %zu section lines\n", cfg.cards.size(), cfg.card_lines.size());
        std::abort();
    }
    for (const qvemu::CardConfig &c : cfg.cards)
        if (c.sectors < 1 || c.sectors > 0xFFFFFF) {
            std::fprintf(stderr, "a drive of %u sectors was accepted\n", c.sectors);
            std::abort();
        }
    return 0;
}
