// play, record, demo.
#include "commands.h"
#include "results.h"

namespace qvtool {

int CmdPlay(const CardOptions &, const PlayOptions &) {
    throw Error("play is not available yet: the library's transport has not been built");
}

int CmdRecord(const CardOptions &, const RecordOptions &) {
    throw Error("record is not available yet: the library's transport has not been built");
}

int CmdDemo(const std::string &, bool) { throw Error("demo is not available yet: it needs format, play and record"); }

} // namespace qvtool
