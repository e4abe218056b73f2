// init, format, defrag.
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "results.h"

namespace fs = std::filesystem;

namespace qvtool {

int CmdInit(const CardOptions &c, const InitOptions &o) {
    std::string dir = !o.dir.empty()    ? fs::absolute(o.dir).lexically_normal().string()
                      : !c.card.empty() ? fs::absolute(c.card).lexically_normal().string()
                                        : DefaultFolder();
    uint32_t sectors = ParseDiskSize(o.size);
    InitFolder(dir, sectors, o.serial);
    std::printf("card folder %s: %s and a sparse Sounddisk image %s of %u sectors\n", dir.c_str(), kConfigName,
                kImageName, sectors);
    std::printf("next: qvtool --card %s format\n", dir.c_str());
    return 0;
}

int CmdFormat(const CardOptions &) {
    throw Error("format is not available yet: the library's formatting dialog has not been built");
}

int CmdDefrag(const CardOptions &) {
    throw Error("defrag is not available yet: the library's defragmenting dialog has not been built");
}

} // namespace qvtool
