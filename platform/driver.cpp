// The driver of the cards a configuration describes: the emulated card library, loaded only
// when QV117B_CARDS names a configuration, from the directory of this library first (build and
// installed trees keep them side by side), then from the system's library path. A program
// that links the emulated card itself registers it instead.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "platstate.h"

namespace {

constexpr const char *kDriverLibrary = "libqvemu.so.1";
constexpr const char *kDriverEntry = "QvEmuAttachConfigured";

PLATCARDDRIVER &Driver() {
    static PLATCARDDRIVER driver = nullptr;
    return driver;
}

PLATCARDDRIVER LoadDriver() {
    std::string here;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&PlatSetCardDriver), &info) && info.dli_fname) {
        here = info.dli_fname;
        size_t slash = here.rfind('/');
        here = slash == std::string::npos ? std::string() : here.substr(0, slash + 1);
    }
    void *lib = nullptr;
    if (!here.empty())
        lib = dlopen((here + kDriverLibrary).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        lib = dlopen(kDriverLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        PlatReport("QV117B_CARDS is set, but the card emulator cannot be loaded: %s", dlerror());
        return nullptr;
    }
    auto entry = reinterpret_cast<PLATCARDDRIVER>(dlsym(lib, kDriverEntry));
    if (!entry)
        PlatReport("%s has no %s", kDriverLibrary, kDriverEntry);
    return entry;
}

} // namespace

void PlatSetCardDriver(PLATCARDDRIVER attach) { Driver() = attach; }

namespace plat {
void AttachConfiguredCards() {
    const char *path = std::getenv("QV117B_CARDS");
    if (!path || !*path)
        return;
    if (!Driver())
        Driver() = LoadDriver();
    if (Driver())
        Driver()();
}
} // namespace plat
