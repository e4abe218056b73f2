// The benchmarks' card: a fresh platform and library on the given clock, and a labelled emulated
// card with an empty take table in a temporary folder (QV_BENCH_DIR, else /tmp), attached; the
// library's handle h, once a benchmark opened it, is closed and everything removed at the end.
#ifndef BENCHCARD_H
#define BENCHCARD_H

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "qvemu.h"
#include "qvint.h"

struct BenchCard {
    std::string dir;
    std::unique_ptr<qvemu::Card> card;
    HQV h = 0;

    BenchCard(int clock, uint16_t port, uint32_t sectors) {
        PlatClockSetMode(clock);
        PlatResetAll();
        PlatBusSkipConfiguration();
        QvLibReset();
        PlatAddSearchDir(QV_BUILD_FIRMWARE_DIR);
        const char *base = std::getenv("QV_BENCH_DIR");
        std::string tmpl = std::string(base ? base : "/tmp") + "/qvbench-XXXXXX";
        dir = mkdtemp(tmpl.data());
        qvemu::CardConfig c;
        c.port = port;
        c.disk = dir + "/sounddisk.img";
        c.sectors = sectors;
        c.drive_startup_ms = 10;
        std::string error;
        card = qvemu::Card::Create(c, &error);
        uint8_t sect[512] = {};
        const char *label = QV_SDISK_LABEL;
        std::memcpy(sect, label, std::strlen(label));
        card->WriteImageSector(0, sect);
        std::memset(sect, 0, sizeof sect);
        sect[2] = sect[3] = 0xFF; // an empty take table
        card->WriteImageSector(1, sect);
        qvemu::Attach(*card);
    }
    ~BenchCard() {
        if (h)
            qvClose(h);
        card.reset();
        PlatResetAll();
        std::filesystem::remove_all(dir);
    }
    BenchCard(const BenchCard &) = delete;
    BenchCard &operator=(const BenchCard &) = delete;
};

#endif
