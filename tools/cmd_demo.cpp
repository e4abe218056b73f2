// demo: every command on a fresh folder.
#include "commands.h"
#include "results.h"

namespace qvtool {

int CmdDemo(const std::string &, bool) { throw Error("demo is not available yet: it needs format"); }

} // namespace qvtool
