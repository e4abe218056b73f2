// What a run of the tool has begun and not finished, kept where a kill cannot lose it: the takes
// being made on a Sounddisk (a journal beside its image) and the run's own files in the card
// folder (named after a lock the run holds while it lives).
#ifndef QVTOOL_UNFINISHED_H
#define QVTOOL_UNFINISHED_H

#include <string>
#include <vector>

#include <qv117b.h>

namespace qvtool {

// The name a take bears while its audio is being written. No command gives it to a take.
constexpr const char *kUnfinishedName = "~unfinished";

// The takes being made on one Sounddisk, noted before each take exists. Only the process that
// holds the image writes it. Each note reaches the disk (fsync) before the call returns.
class TakeJournal {
  public:
    enum class Kind { kImport, kRecord };
    struct Entry {
        tagSTAMP stamp{};
        Kind kind = Kind::kImport;
        std::string name;   // the name the take gets when it is complete
        bool named = false; // the take bears kUnfinishedName (an import only)
    };

    explicit TakeJournal(const std::string &image);
    const std::string &Path() const { return path_; }

    // The take under this stamp is about to be made.
    void Begin(const tagSTAMP &st, Kind kind, const std::string &name);
    // The import's take now bears kUnfinishedName: from here on that name alone marks it unfinished.
    void Named(const tagSTAMP &st);
    // The take is complete under its name, or gone; the file goes when nothing is left open.
    void End(const tagSTAMP &st);
    // What was begun and not ended; empty when there is no journal.
    std::vector<Entry> Open() const;
    // Everything settled: the journal goes.
    void Clear() { Rewrite({}); }

  private:
    void Append(const std::string &line);
    void Rewrite(const std::vector<std::string> &lines);
    std::string path_;
};

// The prefix of this run's files in the card folder (`DIR/.qvtool-run-<id>`): the run locks
// `<prefix>.lock` on first use and holds it until it exits, so that ClearDeadRuns knows a live run.
std::string RunPrefix(const std::string &dir);
// Removes every run file of the folder whose run no longer lives (a killed run's configuration
// copy and output files); returns how many files went.
int ClearDeadRuns(const std::string &dir);

} // namespace qvtool

#endif
