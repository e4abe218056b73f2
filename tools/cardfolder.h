// The card folder: the emulated card's configuration file (cards.ini) and its Sounddisk image,
// found from --card, the current directory or the user's data directory.
#ifndef QVTOOL_CARDFOLDER_H
#define QVTOOL_CARDFOLDER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qvtool {

constexpr const char *kConfigName = "cards.ini";
constexpr const char *kImageName = "sounddisk.img";

// What the tool takes of a card's section, as the configuration's reader gives it.
struct FolderCard {
    std::string section; // "card0"
    uint16_t port = 0;
    std::string disk; // absolute path of the image
    uint32_t sectors = 0;
};

struct CardFolder {
    std::string dir;
    std::string config; // absolute path of cards.ini
    std::vector<FolderCard> cards;
    // The card at port, or the first card when port is 0; throws Error when there is none.
    const FolderCard &Select(uint16_t port) const;
};

// The folder to use: --card DIR when given, else the current directory when it holds a
// cards.ini, else the folder of QV117B_CARDS when set, else the default folder.
std::string ChooseFolder(const std::string &cardOption);
// $XDG_DATA_HOME/qvtool or ~/.local/share/qvtool.
std::string DefaultFolder();
// Reads the folder's configuration; throws Error with a hint to run init when there is none.
CardFolder LoadFolder(const std::string &dir);

// "1G", "256M", "512K" (bytes, binary units) or a sector count; throws Error when malformed
// or outside 256 sectors to the 24-bit sector numbers the card addresses.
uint32_t ParseDiskSize(const std::string &text);

// Makes the folder, its configuration and a sparse image of `sectors` sectors. Refuses a
// folder that already holds a configuration.
void InitFolder(const std::string &dir, uint32_t sectors, const std::string &serialHex);

// A configuration for one run of the tool: the folder's own with keys of the chosen card's
// section (and of [system]) replaced. Written beside cards.ini, so relative paths keep
// their meaning, as a run file (unfinished.h): removed when the object goes, or by the next run
// when this one was killed.
class RunConfig {
  public:
    RunConfig(const CardFolder &folder, const FolderCard &card, const std::map<std::string, std::string> &cardKeys,
              const std::map<std::string, std::string> &systemKeys);
    ~RunConfig();
    RunConfig(const RunConfig &) = delete;
    RunConfig &operator=(const RunConfig &) = delete;
    const std::string &Path() const { return path_; }

  private:
    std::string path_;
};

} // namespace qvtool

#endif
