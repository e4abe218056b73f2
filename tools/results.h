// Result codes of the library as people read them, and the tool's own error.
#ifndef QVTOOL_RESULTS_H
#define QVTOOL_RESULTS_H

#include <stdexcept>
#include <string>

#include <qv117b.h>

namespace qvtool {

// "QVERR_DISK_FULL (-23): no free space on the Sounddisk is large enough", as the library gives it.
std::string ResultString(QVRESULT r);

// A failure reported to the user: one line on stderr and a non-zero exit.
class Error : public std::runtime_error {
  public:
    explicit Error(const std::string &what, int exitCode = 1) : std::runtime_error(what), exitCode_(exitCode) {}
    int ExitCode() const { return exitCode_; }

  private:
    int exitCode_;
};

// Exit code of a command the user interrupted (Ctrl-C or Cancel).
constexpr int kExitCancelled = 130;
// Exit code of a wrong command line.
constexpr int kExitUsage = 2;

// Throws Error("<doing>: <result>") unless r is QV_OK.
void Check(QVRESULT r, const std::string &doing);

} // namespace qvtool

#endif
