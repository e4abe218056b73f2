// An open card of the card folder, through the library's public interface.
#ifndef QVTOOL_CARD_H
#define QVTOOL_CARD_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <qv117b.h>

#include "cardfolder.h"
#include "unfinished.h"

namespace qvtool {

// The options every command shares.
struct CardOptions {
    std::string card;  // --card DIR
    uint16_t port = 0; // --port; 0: the first configured card
    int id = 0;        // --id
};

// One take as the library lists it, with its disk position from the image.
struct TakeRow {
    int index = 0;
    tagSTAMP stamp{};
    std::string name;
    int32_t length = 0;
    int rateId = 0;
    int64_t position = -1;   // first sample on the disk; -1 when unknown
    bool unfinished = false; // an interrupted import's take: its audio is not all there
};

class Card {
  public:
    // Opens the configured card, with these configuration keys replaced for this run (an output
    // file, an input file, the clock). Refuses a disk that another process has open.
    explicit Card(const CardOptions &o, const std::map<std::string, std::string> &cardKeys = {},
                  const std::map<std::string, std::string> &systemKeys = {});
    ~Card();
    Card(const Card &) = delete;
    Card &operator=(const Card &) = delete;

    HQV Handle() const { return h_; }
    const CardFolder &Folder() const { return folder_; }
    const FolderCard &Config() const { return *config_; }
    int Id() const { return id_; }
    // The Sounddisk state: 0 when usable, else the code that says why not.
    QVRESULT DiskState() const;
    // Throws an Error that says what to do when the disk is not usable.
    void NeedDisk() const;
    uint32_t Rate() const { return rate_; }
    void SetRate(uint32_t rate) { rate_ = rate; }

    // A stamp that no take on the disk has: the library's stamps repeat across processes that
    // start within one clock tick, so the take list is asked.
    tagSTAMP FreshStamp() const;

    std::vector<TakeRow> Takes() const;

    // The takes being made on this card's disk.
    TakeJournal &Journal() { return journal_; }
    // Finishes what an earlier run left: an interrupted import's take is removed, its space given
    // back; a saved recording not yet named gets its name. Each is reported on stderr. Commands
    // that change the disk call it first; throws Error when the disk refuses the change.
    void ClearUnfinished();
    // A take by its name or its stamp in hexadecimal; throws Error when there is none or the
    // name is not unique.
    TakeRow Find(const std::string &take) const;

  private:
    CardFolder folder_;
    const FolderCard *config_ = nullptr;
    std::unique_ptr<RunConfig> run_;
    TakeJournal journal_;
    HQV h_ = 0;
    int id_ = 0;
    uint32_t rate_ = 44100; // the library opens cards at 44100 Hz
};

// Adds the build tree's firmware to the search path when the tool runs from the build tree.
void FindBuildFirmware();

} // namespace qvtool

#endif
