/*
 * Sets up and tears down the process-wide test state and supplies deterministic inputs: noise,
 * stamps, playlist segments, files on disk and kept fuzz inputs. Each fixture's SetUp goes through
 * QvFreshState, which picks the clock and then resets the platform and the library. The directory
 * fixture adds a unique temporary directory on top and removes it before the base fixture resets
 * the platform again.
 */
#include "qvtest.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

std::vector<int16_t> Noise(size_t n, uint32_t seed, int amplitude) {
    std::vector<int16_t> v(n);
    // The multiplier is odd, so different seeds give different start states; seed 0 starts at 1.
    uint32_t x = seed * 2654435761u + 1;
    for (auto &s : v) {
        x = x * 1664525u + 1013904223u;
        // The shift drops the low bits, which repeat quickly in a generator of this kind.
        // Amplitude 12000 takes the remainder by 24001, so 0..24000 becomes -12000..12000. The
        // inner cast makes the subtraction signed. Amplitude must lie in 0..32767 to fit a sample.
        s = static_cast<int16_t>(static_cast<int>((x >> 8) % (2 * amplitude + 1)) - amplitude);
    }
    return v;
}

tagSTAMP MakeStamp(BYTE btTag) {
    tagSTAMP s;
    std::memset(&s, btTag, sizeof(s));
    s.btXtra = static_cast<BYTE>(btTag ^ 0x5A);
    return s;
}

QVPLAYLIST MakeSegment(LONG sloc, LONG len, const tagSTAMP &st, LONG offs, LONG bvol, LONG evol, unsigned phase,
                       unsigned curve) {
    QVPLAYLIST e{};
    e.lSloc = sloc;
    e.lLen = len;
    e.lBVol = bvol;
    e.lEVol = evol;
    e.fPhase = phase & 1;
    e.uFCurv = curve & 7;
    e.stTkStamp = st;
    e.lTkOffs = offs;
    return e;
}

int QvSuiteClock() {
    const char *c = std::getenv("QV_TEST_CLOCK");
    return c && std::strcmp(c, "real") == 0 ? PLAT_CLOCK_REAL : PLAT_CLOCK_VIRTUAL;
}

void QvFreshState() {
    PlatClockSetMode(QvSuiteClock());
    PlatResetAll();
    PlatBusSkipConfiguration();
    QvLibReset();
}

void QvTest::SetUp() { QvFreshState(); }
void QvTest::TearDown() { PlatResetAll(); }

void QvDirTest::SetUp() {
    QvTest::SetUp();
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvtest-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer; dir is set
    // only once the directory exists.
    ASSERT_NE(nullptr, mkdtemp(tmpl.data())) << "cannot make a temporary directory";
    dir = tmpl;
}

void QvDirTest::TearDown() {
    PlatClearSearchDirs();
    std::filesystem::remove_all(dir);
    QvTest::TearDown();
}

std::string QvDirTest::Put(const std::string &name, const std::string &bytes) {
    std::string path = dir + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    // A failed open is recorded without ending the test, and the path is returned all the same.
    EXPECT_NE(nullptr, f) << path;
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

int ForEachKeptInput(std::initializer_list<const char *> subs,
                     const std::function<void(const std::string &path, const std::string &bytes)> &f) {
    int n = 0;
    for (const char *sub : subs) {
        const std::filesystem::path at = std::filesystem::path(QV_SOURCE_DIR) / "fuzz" / sub;
        if (!std::filesystem::exists(at))
            continue;
        for (const auto &e : std::filesystem::directory_iterator(at)) {
            // Subfolders are not entered, and dot files are neither passed to f nor counted.
            if (!e.is_regular_file() || e.path().filename().string()[0] == '.')
                continue;
            std::ifstream in(e.path(), std::ios::binary);
            f(e.path().string(), std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
            ++n;
        }
    }
    return n;
}
