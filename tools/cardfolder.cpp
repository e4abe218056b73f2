#include "cardfolder.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <ini.h>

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

std::string Trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

bool IsCardSection(const std::string &sec) { return sec.size() > 4 && sec.compare(0, 4, "card") == 0; }

struct Loading {
    CardFolder *folder;
    std::map<std::string, size_t> index;
};

int OnKey(void *user, const char *section, const char *name, const char *value) {
    auto *l = static_cast<Loading *>(user);
    std::string sec = Lower(section), key = Lower(name), v = value ? value : "";
    if (!IsCardSection(sec))
        return 1;
    auto it = l->index.find(sec);
    if (it == l->index.end()) {
        it = l->index.emplace(sec, l->folder->cards.size()).first;
        l->folder->cards.push_back({sec, 0x300, "", kDefaultSectors});
    }
    FolderCard &c = l->folder->cards[it->second];
    if (key == "port")
        c.port = static_cast<uint16_t>(std::strtoul(v.c_str(), nullptr, 0));
    else if (key == "disk")
        c.disk = v.empty() || v[0] == '/' ? v : l->folder->dir + "/" + v;
    else if (key == "sectors")
        c.sectors = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 0));
    return 1;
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
    if (env && *env && fs::absolute(env).parent_path().lexically_normal() == fs::path(dir) && !fs::exists(f.config))
        f.config = fs::absolute(env).string();
    if (!fs::exists(f.config))
        throw Error("no card in " + dir + ": make one with 'qvtool init " + dir + "' (or give --card DIR)");
    Loading l{&f, {}};
    int r = ini_parse(f.config.c_str(), OnKey, &l);
    if (r < 0)
        throw Error("cannot read " + f.config);
    if (r > 0)
        throw Error(f.config + ":" + std::to_string(r) + ": malformed line");
    for (FolderCard &c : f.cards)
        if (c.disk.empty())
            throw Error(f.config + ": [" + c.section + "] names no disk image");
    return f;
}

uint32_t ParseDiskSize(const std::string &text) {
    const std::string hint = "bad disk size '" + text + "': give bytes with a unit (1G, 256M, 512K) or a sector count";
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        throw Error(hint);
    size_t pos = 0;
    unsigned long long n;
    try {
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
    unsigned long long sectors = unit.empty() ? n : n * mult / 512;
    if (n > (1ull << 40) || sectors < 256 || sectors > 0xFFFFFF)
        throw Error("disk size '" + text + "' out of range: 256 sectors (128K) to " + std::to_string(0xFFFFFF) +
                    " sectors (just under 8G)");
    return static_cast<uint32_t>(sectors);
}

void InitFolder(const std::string &dir, uint32_t sectors, const std::string &serialHex) {
    std::string serial = serialHex;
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
        std::ofstream o(image, std::ios::binary | std::ios::app);
        if (!o)
            throw Error("cannot make the disk image " + image);
    }
    if (::truncate(image.c_str(), static_cast<off_t>(sectors) * 512) != 0)
        throw Error("cannot size the disk image " + image);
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
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    std::ostringstream out;
    std::string sec;
    bool sawSystem = false;
    auto insert = [&](const std::map<std::string, std::string> &keys) {
        for (const auto &[k, v] : keys)
            out << k << " = " << v << "\n";
    };
    for (const std::string &raw : lines) {
        std::string l = Trim(raw);
        if (!l.empty() && l[0] == '[') {
            sec = Lower(Trim(l.substr(1, l.find(']') - 1)));
            out << raw << "\n";
            if (sec == "system") {
                sawSystem = true;
                insert(systemKeys);
            } else if (sec == card.section) {
                insert(cardKeys);
            }
            continue;
        }
        size_t eq = l.find('=');
        if (eq != std::string::npos) {
            std::string key = Lower(Trim(l.substr(0, eq)));
            if ((sec == "system" && systemKeys.count(key)) || (sec == card.section && cardKeys.count(key)))
                continue; // replaced
        }
        out << raw << "\n";
    }
    std::string text = out.str();
    if (!sawSystem && !systemKeys.empty()) {
        std::ostringstream sys;
        sys << "[system]\n";
        for (const auto &[k, v] : systemKeys)
            sys << k << " = " << v << "\n";
        text = sys.str() + text;
    }
    path_ = RunPrefix(folder.dir) + ".ini";
    std::ofstream o(path_);
    o << text;
    if (!o)
        throw Error("cannot write " + path_);
}

RunConfig::~RunConfig() {
    std::error_code ec;
    fs::remove(path_, ec);
}

} // namespace qvtool
