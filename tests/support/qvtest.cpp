#include "qvtest.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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
    EXPECT_NE(nullptr, f) << path;
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}
