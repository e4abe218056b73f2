/*
 * Finds, reads and makes the folder that holds a card's configuration and disk image, and writes a
 * changed copy of the configuration for one run. The folder comes from the option, the working
 * directory, the environment or a default, in that order; its configuration is then loaded into a
 * list from which a card is picked by port. The section name kept with each card lets the per-run
 * copy change that card's keys.
 */
#include "cardfolder.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "cardconfig.h"
#include "results.h"
#include "unfinished.h"

namespace fs = std::filesystem;

namespace qvtool {

namespace {

std::string Lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A file of the folder as a path relative to it, which the emulated card reads relative to its
// configuration beside it: a deep folder then still fits a line of the configuration.
std::string InFolder(const std::string &dir, const std::string &value) {
    // The slash test keeps a neighbour out: with /a/cards, /a/cards/out.wav becomes out.wav while
    // /a/cards2/x.wav stays whole. Values that are no paths under the folder pass through
    // unchanged.
    if (value.size() > dir.size() + 1 && value.compare(0, dir.size(), dir) == 0 && value[dir.size()] == '/')
        return value.substr(dir.size() + 1);
    return value;
}

} // namespace

const FolderCard &CardFolder::Select(uint16_t port) const {
    if (cards.empty())
        throw Error(config + " configures no card");
    if (port == 0)
        return cards.front();
    for (const FolderCard &c : cards)
        if (c.port == port)
            return c;
    std::ostringstream o;
    o << config << " configures no card at port 0x" << std::hex << port;
    throw Error(o.str());
}

std::string DefaultFolder() {
    const char *xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored and HOME is used instead.
    if (xdg && *xdg == '/')
        return std::string(xdg) + "/qvtool";
    const char *home = std::getenv("HOME");
    if (!home || !*home)
        throw Error("no card folder: give --card DIR (neither XDG_DATA_HOME nor HOME is set)");
    return std::string(home) + "/.local/share/qvtool";
}

std::string ChooseFolder(const std::string &cardOption) {
    if (!cardOption.empty())
        return fs::absolute(cardOption).lexically_normal().string();
    if (fs::exists(kConfigName))
        return fs::current_path().string();
    const char *env = std::getenv("QV117B_CARDS");
    if (env && *env)
        return fs::absolute(env).parent_path().lexically_normal().string();
    return DefaultFolder();
}

CardFolder LoadFolder(const std::string &dir) {
    CardFolder f;
    f.dir = dir;
    f.config = dir + "/" + kConfigName;
    const char *env = std::getenv("QV117B_CARDS");
    // Covers a configuration under another file name: the variable's file is taken when it lies in
    // this same folder and the folder has no file of the usual name.
    if (env && *env && fs::absolute(env).parent_path().lexically_normal() == fs::path(dir) && !fs::exists(f.config))
        f.config = fs::absolute(env).string();
    if (!fs::exists(f.config))
        throw Error("no card in " + dir + ": make one with 'qvtool init " + dir + "' (or give --card DIR)");
    // Read as the emulated card reads it, so that the tool refuses what the card would.
    qvemu::Configuration cfg;
    std::string error;
    if (!qvemu::LoadConfig(f.config, &cfg, &error))
        throw Error(error);
    for (size_t i = 0; i < cfg.cards.size(); ++i)
        f.cards.push_back({cfg.card_sections[i], cfg.cards[i].port, cfg.cards[i].disk, cfg.cards[i].sectors});
    return f;
}

uint32_t ParseDiskSize(const std::string &text) {
    const std::string hint = "bad disk size '" + text + "': give bytes with a unit (1G, 256M, 512K) or a sector count";
    // std::stoull would skip spaces and accept a sign, turning -1 into a huge number, so a digit
    // must come first.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        throw Error(hint);
    size_t pos = 0;
    unsigned long long n;
    try {
        // pos ends up just after the digits: 256M gives 256 and the unit m. A number too big for
        // the type throws and gets the same message.
        n = std::stoull(text, &pos);
    } catch (const std::exception &) {
        throw Error(hint);
    }
    std::string unit = Lower(text.substr(pos));
    unsigned long long mult = 0;
    if (unit.empty())
        mult = 1; // sectors
    else if (unit == "k" || unit == "kb" || unit == "kib")
        mult = 1024;
    else if (unit == "m" || unit == "mb" || unit == "mib")
        mult = 1024ull * 1024;
    else if (unit == "g" || unit == "gb" || unit == "gib")
        mult = 1024ull * 1024 * 1024;
    else
        throw Error(hint);
    // 1G is 1073741824 / 512 = 2097152 sectors. 8G would be 16777216, one more than the upper
    // limit, and is refused.
    unsigned long long sectors = unit.empty() ? n : n * mult / 512;
    if (n > (1ull << 40) || sectors < 256 || sectors > 0xFFFFFF)
        throw Error("disk size '" + text + "' out of range: 256 sectors (128K) to " + std::to_string(0xFFFFFF) +
                    " sectors (just under 8G)");
    return static_cast<uint32_t>(sectors);
}

void InitFolder(const std::string &dir, uint32_t sectors, const std::string &serialHex) {
    std::string serial = serialHex;
    // Checked before anything is made, so a bad serial number leaves no folder behind.
    if (serial.size() != 12 || serial.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw Error("bad serial number '" + serialHex + "': twelve hexadecimal digits");
    for (char &c : serial)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        throw Error("cannot make the folder " + dir + ": " + ec.message());
    std::string config = dir + "/" + kConfigName, image = dir + "/" + kImageName;
    if (fs::exists(config))
        throw Error(dir + " already holds a card (" + config + "); remove it first or choose another folder");
    {
        // Opening for append makes a missing file and keeps what an existing one holds; the block
        // closes it before the size is set.
        std::ofstream o(image, std::ios::binary | std::ios::app);
        if (!o)
            throw Error("cannot make the disk image " + image);
    }
    // Growing adds zero bytes and shrinking cuts the end. The cast comes before the product
    // because 0xFFFFFF * 512 does not fit 32 bits.
    if (::truncate(image.c_str(), static_cast<off_t>(sectors) * 512) != 0)
        throw Error("cannot size the disk image " + image);
    // The configuration comes last, since its presence is what marks the folder as holding a card.
    std::ofstream o(config);
    o << "; An emulated card for qvtool. Relative paths are relative to this file.\n"
      << "[system]\n"
      << "\n"
      << "[card0]\n"
      << "port = 0x300\n"
      << "disk = " << kImageName << "\n"
      << "sectors = " << sectors << "\n"
      << "serial = " << serial << "\n";
    if (!o)
        throw Error("cannot write " + config);
}

RunConfig::RunConfig(const CardFolder &folder, const FolderCard &card,
                     const std::map<std::string, std::string> &cardKeys,
                     const std::map<std::string, std::string> &systemKeys) {
    std::ifstream in(folder.config);
    std::ostringstream text;
    text << in.rdbuf();
    qvemu::ConfigEditor edit(text.str());
    // Both sections are edited in memory first, so a refused key throws before the copy is
    // written.
    auto set = [&](const std::string &section, const std::map<std::string, std::string> &keys) {
        std::string why;
        for (const auto &[k, v] : keys)
            if (!edit.Set(section, k, InFolder(folder.dir, v), &why))
                throw Error(folder.config + ": " + why);
    };
    set("system", systemKeys);
    set(card.section, cardKeys);
    // Relative paths count from the configuration's own place, so the copy has to lie in the
    // folder for them, and for the values InFolder shortened, to lead to the same files.
    path_ = RunPrefix(folder.dir) + ".ini";
    std::ofstream o(path_);
    o << edit.Text();
    if (!o)
        throw Error("cannot write " + path_);
}

RunConfig::~RunConfig() {
    std::error_code ec;
    fs::remove(path_, ec);
}

} // namespace qvtool
