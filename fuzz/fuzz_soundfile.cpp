// libFuzzer target: arbitrary bytes as a sound file read for import. The first byte picks the
// card's rate, the channel and dither; the rest is the file. Opening either fails with the tool's
// error or gives exactly the samples Length promises (reading stops at a bound, so that a header
// that claims hours costs no time).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "results.h"
#include "soundio.h"

namespace {

constexpr int64_t kReadBound = 1 << 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    static const int kRates[4] = {44100, 48000, 22050, 44100};
    const int rate = kRates[data[0] & 3];
    const int channel = (data[0] >> 2) & 3; // 0: the mix of all channels
    const bool dither = (data[0] & 0x10) != 0;
    int fd = memfd_create("sound", 0);
    if (fd < 0)
        std::abort();
    if (size > 1 && write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1))
        std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        qvtool::TakeSource src(path, channel, rate, dither);
        const int64_t want = std::min<int64_t>(src.Length(), kReadBound);
        std::vector<int16_t> buf(4096);
        int64_t got = 0;
        while (got < want) {
            size_t n = src.Read(buf.data(), static_cast<size_t>(std::min<int64_t>(4096, want - got)));
            if (n == 0)
                break;
            got += static_cast<int64_t>(n);
        }
        if (got != want) {
            std::fprintf(stderr, "promised %lld samples, gave %lld\n", static_cast<long long>(want),
                         static_cast<long long>(got));
            std::abort();
        }
    } catch (const qvtool::Error &) {
    }
    close(fd);
    return 0;
}
