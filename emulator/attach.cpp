// Attaches the emulated cards that the configuration file named by QV117B_CARDS describes.
// Until the emulated card exists, a configuration cannot be honoured and says so.
#include <cstdio>
#include <cstdlib>

extern "C" void QvEmuAttachConfigured(void) {
    const char *cfg = std::getenv("QV117B_CARDS");
    if (cfg && *cfg)
        std::fprintf(stderr, "qv117b: %s: emulated cards are not available in this build\n", cfg);
}
