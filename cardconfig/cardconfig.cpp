// The card configuration file: an INI file with a [system] section and one [cardN] section per
// card. Every key is checked; an unknown key or a malformed value is an error with the file
// name and line. The writer classifies lines as the parser does, so that what it changes is
// what the reader reads.
#include "cardconfig.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <tuple>

#include <ini.h>

#include "soundformat.h"

namespace qvemu {

namespace {

// The state that ParseConfig hands to ini_parse_string and that Handler gets back as its user
// pointer. Handler fills it entry by entry; ParseConfig then checks it as a whole and copies it
// into the caller's Configuration.
struct Parse {
    std::string name, baseDir;
    // Working copy: its cards stand in the order of their first entries, and its card_lines,
    // card_sections and path are not filled. ParseConfig builds the final, sorted Configuration
    // from it.
    Configuration cfg;
    // Indexes rather than pointers, because cfg.cards may move its elements when it grows.
    std::map<std::string, size_t> cardIndex;            // section name -> index in cfg.cards
    std::set<std::pair<std::string, std::string>> seen; // section and key of every entry so far
    std::string error;                                  // first error's message
    std::string section;                                // the card section being read
};

// The cast to unsigned char is needed: tolower is undefined for a negative char, which a byte
// above 127 can be.
std::string Lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Joins a relative path to baseDir: "img/a.img" with "cfg" gives "cfg/img/a.img". An empty value
// stays empty, since for keys such as input and output that means none and must not turn into the
// directory's name.
std::string Path(const Parse &p, const std::string &v) {
    if (v.empty() || v[0] == '/' || p.baseDir.empty())
        return v;
    return p.baseDir + "/" + v;
}

// Takes the whole of v as one number within lo and hi; on failure *out keeps its value. Signs are
// refused up front because strtoull would accept "-1" and wrap it to a huge number.
bool Number(const std::string &v, unsigned long long lo, unsigned long long hi, unsigned long long *out) {
    if (v.empty() || v[0] == '-' || v[0] == '+')
        return false;
    char *end = nullptr;
    // Base 0 lets the prefix choose: "0x300" is 768, "300" is decimal and "010" is octal, 8. "08"
    // is refused, because the octal reading stops at the 8 and end does not reach the end of the
    // string.
    unsigned long long n = std::strtoull(v.c_str(), &end, 0);
    if (*end != '\0' || n < lo || n > hi)
        return false;
    *out = n;
    return true;
}

// A count from 0 up, or none (-1).
bool Limit(const std::string &v, int64_t *out) {
    unsigned long long n = 0;
    if (Lower(v) == "none")
        *out = -1;
    else if (Number(v, 0, 0xFFFFFFFFull, &n))
        *out = static_cast<int64_t>(n);
    else
        return false;
    return true;
}

// False means that v is none of these words, not that the flag is off, and leaves *out alone. The
// jack key relies on this to try the value as a client name next.
bool Flag(const std::string &v, bool *out) {
    std::string l = Lower(v);
    if (l == "yes" || l == "true" || l == "on" || l == "1")
        *out = true;
    else if (l == "no" || l == "false" || l == "off" || l == "0")
        *out = false;
    else
        return false;
    return true;
}

// "500-502 9000" or with commas: single sectors and inclusive ranges.
bool Ranges(const std::string &v, std::vector<SectorRange> *out) {
    std::string t = v;
    for (char &c : t)
        if (c == ',')
            c = ' ';
    std::istringstream in(t);
    std::string item;
    // Collected apart from *out, so that a bad item late in the list leaves the caller's ranges as
    // they were. An empty value is accepted and gives an empty list.
    std::vector<SectorRange> r;
    while (in >> item) {
        // "500-502" splits into 500 and 502, and "9000" becomes the range 9000 to 9000. "500-" and
        // "-502" fail because Number refuses an empty string, and "500 - 502" fails because the
        // spaces make the dash an item of its own.
        size_t dash = item.find('-');
        unsigned long long a, b;
        if (dash == std::string::npos) {
            if (!Number(item, 0, 0xFFFFFF, &a))
                return false;
            b = a;
        } else if (!Number(item.substr(0, dash), 0, 0xFFFFFF, &a) || !Number(item.substr(dash + 1), 0, 0xFFFFFF, &b) ||
                   b < a) {
            return false;
        }
        r.push_back({static_cast<uint32_t>(a), static_cast<uint32_t>(b)});
    }
    *out = r;
    return true;
}

// Checks one entry of a card section and stores it in c. It sees a single key at a time and keys
// may come in any order, so rules that join two keys or two cards are left to ParseConfig.
bool CardKey(Parse &p, CardConfig &c, const std::string &key, const std::string &v) {
    unsigned long long n = 0;
    // Always returns false, so that a branch can set the message and leave in one statement.
    auto bad = [&](const char *what) {
        p.error = "bad value for " + key + " (" + what + "): " + v;
        return false;
    };
    if (key == "port") {
        // The card takes kPortCount (8) ports from its base, so 0xFFF8 is the highest base whose
        // last port, 0xFFFF, still fits in 16 bits.
        if (!Number(v, 0, 0xFFF8, &n))
            return bad("a port from 0 to 0xFFF8");
        c.port = static_cast<uint16_t>(n);
    } else if (key == "disk") {
        if (v.empty())
            return bad("a file name");
        c.disk = Path(p, v);
    } else if (key == "sectors") {
        if (!Number(v, 1, 0xFFFFFF, &n))
            return bad("1 to 16777215 sectors");
        c.sectors = static_cast<uint32_t>(n);
    } else if (key == "serial") {
        bool hex = v.size() == 12;
        for (char ch : v)
            hex = hex && std::isxdigit(static_cast<unsigned char>(ch));
        if (!hex)
            return bad("twelve hexadecimal digits");
        c.serial = v;
        for (char &ch : c.serial)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    } else if (key == "input") {
        c.input = Path(p, v);
    } else if (key == "output") {
        // Only the file's type is tested here, with pcm24 standing in for the format, as
        // output_format may not have been read yet. ParseConfig tests the real pair. An empty
        // value is allowed and means no output.
        if (!v.empty() && !OutputFileFormat(v, "pcm24", nullptr))
            return bad("a sound file name whose extension names its type, such as .wav");
        c.output = Path(p, v);
    } else if (key == "output_format") {
        if (!OutputFileFormat("x.wav", v, nullptr))
            return bad("pcm16, pcm24 or float");
        c.output_format = v;
    } else if (key == "output_channels") {
        if (!Number(v, 2, 4, &n) || n == 3)
            return bad("2 or 4");
        c.output_channels = static_cast<unsigned>(n);
    } else if (key == "output_frames") {
        if (!Number(v, 0, UINT64_MAX, &n))
            return bad("a count of frames, 0 for no limit");
        c.output_frames = n;
    } else if (key == "digital_in") {
        c.digital_in = Path(p, v);
    } else if (key == "midi_out") {
        c.midi_out = Path(p, v);
    } else if (key == "midi_in") {
        c.midi_in = Path(p, v);
    } else if (key == "jack") {
        bool on = false;
        // "on" in [card0] gives the client name "qv117b-0": substr(4) drops "card" from p.section,
        // which Handler has to set before the call. "off" stores an empty name, so the card is not
        // live. Any other value is the name itself; JACK puts ':' between client and port names,
        // and jack_connect is split at commas.
        if (Flag(v, &on))
            c.jack = on ? "qv117b-" + p.section.substr(4) : "";
        else if (v.empty() || v.find_first_of(":,") != std::string::npos)
            return bad("on, off or a client name without ':' or ','");
        else
            c.jack = v;
    } else if (key == "jack_connect") {
        // Ports are counted by their commas: "a,b" gives 2 and "a,b,c,d" gives 4. One or three
        // ports are refused, since outputs and inputs are connected in pairs.
        size_t parts = static_cast<size_t>(std::count(v.begin(), v.end(), ',')) + 1;
        if (Lower(v) == "system")
            c.jack_connect = "system";
        else if (v.empty() || (parts != 2 && parts != 4))
            return bad("system, or two ports for outputs 1 and 2 and perhaps two for inputs 1 and 2, comma separated");
        else
            c.jack_connect = v;
    } else if (key == "jack_butler_delay_ms") {
        if (!Number(v, 0, 10000, &n))
            return bad("0 to 10000 ms");
        c.jack_butler_delay_ms = static_cast<uint32_t>(n);
    } else if (key == "trace") {
        c.trace = Path(p, v);
    } else if (key == "digital_input") {
        if (Lower(v) == "none")
            c.digital_input = 0;
        else if (v == "32000" || v == "44100" || v == "48000")
            c.digital_input = static_cast<unsigned>(std::stoul(v));
        else
            return bad("32000, 44100, 48000 or none");
    } else if (key == "bad_sectors" || key == "failing_sectors") {
        if (!Ranges(v, key == "bad_sectors" ? &c.bad_sectors : &c.failing_sectors))
            return bad("sector numbers and ranges such as 500-502 9000");
    } else if (key == "drive_startup_ms") {
        if (!Number(v, 0, 3600000, &n))
            return bad("0 to 3600000 ms");
        c.drive_startup_ms = static_cast<uint32_t>(n);
    } else if (key == "disk_mb_per_s") {
        if (!Number(v, 0, 1000000, &n))
            return bad("0 (as fast as the host) to 1000000");
        c.disk_mb_per_s = static_cast<uint32_t>(n);
    } else if (key == "prepare_ms") {
        if (!Number(v, 0, 60000, &n))
            return bad("0 to 60000 ms");
        c.prepare_ms = static_cast<uint32_t>(n);
    } else if (key == "audio_buffer_minimum") {
        if (!Number(v, 0, 16777215, &n))
            return bad("0 to 16777215 samples");
        c.audio_buffer_minimum = static_cast<uint32_t>(n);
    } else if (key == "write_limit" || key == "vector_limit") {
        if (!Limit(v, key == "write_limit" ? &c.write_limit : &c.vector_limit))
            return bad(key == "write_limit" ? "a count of sector writes or none" : "a count of host commands or none");
    } else if (key == "failing_transfer") {
        if (!Number(v, 0, 0xFFFFFFFFull, &n))
            return bad("the number of a sector transfer, 0 for none");
        c.failing_transfer = n;
    } else if (key == "changed_readback_word") {
        if (Lower(v) == "none")
            c.changed_readback_word = -1;
        else if (Number(v, 0, 65535, &n))
            c.changed_readback_word = static_cast<int>(n);
        else
            return bad("a word index from 0 to 65535 or none");
    } else {
        // The yes/no keys share one path: the name picks the member to set, and a null pointer
        // means that no branch knows the key. A new yes/no setting needs a line here; a key of
        // another type needs its own branch above.
        bool *flag = key == "present"            ? &c.present
                     : key == "stuck_vector"     ? &c.stuck_vector
                     : key == "silent_firmware"  ? &c.silent_firmware
                     : key == "drive_absent"     ? &c.drive_absent
                     : key == "bus_8bit"         ? &c.bus_8bit
                     : key == "low_audio_buffer" ? &c.low_audio_buffer
                                                 : nullptr;
        if (!flag) {
            p.error = "unknown key " + key + " in a card section";
            return false;
        }
        if (!Flag(v, flag))
            return bad("yes or no");
    }
    return true;
}

// Called by ini_parse_string for each entry; returns 1 to accept it and 0 to report its line as an
// error. Section and key names are compared in lower case, while the value keeps its case.
int Handler(void *user, const char *section, const char *name, const char *value) {
    Parse &p = *static_cast<Parse *>(user);
    std::string sec = Lower(section), key = Lower(name), v = value ? value : "";
    // A second value would silently replace the first; which one was meant is unknown.
    if (!p.seen.emplace(sec, key).second) {
        // The pairs are remembered across headers, so a second [card0] further down may add keys
        // to the same card but not repeat one.
        p.error = key + " given twice in [" + std::string(section) + "]";
        return 0;
    }
    bool ok;
    if (sec == "system") {
        if (key == "clock") {
            // Compared as written, so "Real" is refused although section and key names may be in
            // any case.
            ok = v == "real" || v == "virtual";
            if (ok)
                p.cfg.system.clock = v;
            else
                p.error = "bad value for clock (real or virtual): " + v;
        } else if (key == "firmware_dir") {
            p.cfg.system.firmware_dir = Path(p, v);
            ok = true;
        } else {
            p.error = "unknown key " + key + " in [system]";
            ok = false;
        }
    } else if (sec.size() > 4 && sec.compare(0, 4, "card") == 0 &&
               sec.find_first_not_of("0123456789", 4) == std::string::npos) {
        // The first entry of a section makes its card with the defaults of CardConfig; later
        // entries find the same one, even when other sections stand between them.
        auto it = p.cardIndex.find(sec);
        if (it == p.cardIndex.end()) {
            it = p.cardIndex.emplace(sec, p.cfg.cards.size()).first;
            p.cfg.cards.emplace_back();
        }
        // Must come before CardKey, which takes the card's number from it.
        p.section = sec;
        ok = CardKey(p, p.cfg.cards[it->second], key, v);
    } else {
        // An entry above the first header arrives with an empty section name and ends here too.
        p.error = "unknown section [" + std::string(section) + "]";
        ok = false;
    }
    if (!ok && p.error.empty())
        p.error = "bad entry";
    return ok ? 1 : 0;
}

// Line of each section header, for checks that concern a whole section.
std::map<std::string, int> SectionLines(const std::string &text) {
    // Handler is given no line numbers, so the text is scanned a second time. Names are lower case
    // to match the keys of cardIndex.
    std::map<std::string, int> lines;
    std::istringstream in(text);
    std::string l;
    for (int n = 1; std::getline(in, l); ++n) {
        size_t a = l.find_first_not_of(" \t");
        if (a == std::string::npos || l[a] != '[')
            continue;
        size_t b = l.find(']', a);
        // emplace keeps the first line when a header is repeated, so a card's line is that of its
        // first header.
        if (b != std::string::npos)
            lines.emplace(Lower(l.substr(a + 1, b - a - 1)), n);
    }
    return lines;
}

// The first line the parser would split, or 0.
int LongLine(const std::string &text) {
    int n = 1;
    for (size_t at = 0; at <= text.size(); ++n) {
        // The last line may lack a newline; find then returns npos and min turns it into the end
        // of the text. The newline itself is not counted, so a line of exactly kConfigLineMax
        // characters passes.
        size_t end = std::min(text.find('\n', at), text.size());
        if (end - at > kConfigLineMax)
            return n;
        at = end + 1;
    }
    return 0;
}

// '\r' is among the characters dropped, so that lines with CRLF endings classify like the others.
std::string Trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t\r\f\v"), b = s.find_last_not_of(" \t\r\f\v");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// A line as the parser reads it: a section header with its name, a key with its name, or
// neither (blank, comment, or what the reader refuses).
struct LineKind {
    bool header = false;
    std::string name; // lower case
};

// "[Card0] ; first" gives a header named "card0" and "Port = 0x300" gives the key "port". An empty
// result with header false stands for neither.
LineKind Classify(const std::string &raw) {
    std::string l = Trim(raw);
    if (l.empty() || l[0] == ';' || l[0] == '#')
        return {};
    if (l[0] == '[') {
        size_t end = l.find(']');
        return end == std::string::npos ? LineKind{} : LineKind{true, Lower(l.substr(1, end - 1))};
    }
    // The first separator ends the name, so a ':' or '=' further on belongs to the value.
    size_t eq = l.find_first_of("=:");
    return eq == std::string::npos ? LineKind{} : LineKind{false, Lower(Trim(l.substr(0, eq)))};
}

// Classify returns the same empty result for comments and for malformed lines; this tells them
// apart, so that Set steps back over the former only.
bool BlankOrComment(const std::string &raw) {
    std::string l = Trim(raw);
    return l.empty() || l[0] == ';' || l[0] == '#';
}

// Why the parser would read "key = value" back as something else, or empty.
std::string Unreadable(const std::string &key, const std::string &value) {
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    if (key.empty() || key.find_first_of("=:;#[] \t\r\n") != std::string::npos)
        return "'" + key + "' is not a key name";
    // The length 3 is given so that the NUL is part of the search set; without it the string would
    // end before the NUL.
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return "the value holds a line break";
    if (!value.empty() && (space(value.front()) || space(value.back())))
        return "the value begins or ends with a space, which the reader drops";
    for (size_t i = 1; i < value.size(); ++i)
        if (value[i] == ';' && space(value[i - 1]))
            return "a ';' after a space in the value begins a comment";
    // The 3 is for " = ": the key "disk" leaves room for a value of 192 characters, 4 + 3 + 192 =
    // 199.
    if (key.size() + 3 + value.size() > kConfigLineMax)
        return "the line would be longer than " + std::to_string(kConfigLineMax) + " characters";
    return "";
}

} // namespace

// Parses into a Parse, checks each card and each pair of cards, then sorts the cards by header
// line. *out is assigned only after every check has passed, so a failure leaves the caller's
// configuration untouched; error may be null.
bool ParseConfig(const std::string &text, const std::string &name, const std::string &baseDir, Configuration *out,
                 std::string *error) {
    Parse p;
    p.name = name;
    p.baseDir = baseDir;
    auto fail = [&](int at, const std::string &msg) {
        if (error)
            *error = name + ":" + std::to_string(at) + ": " + msg;
        return false;
    };
    // Has to run before the parser, which would take the rest of a longer line as an entry of its
    // own.
    if (int at = LongLine(text))
        return fail(at, "line longer than " + std::to_string(kConfigLineMax) + " characters");
    int line = ini_parse_string(text.c_str(), Handler, &p);
    if (line != 0)
        return fail(line, p.error.empty() ? "malformed line" : p.error);
    auto lines = SectionLines(text);
    for (const auto &[sec, idx] : p.cardIndex) {
        const CardConfig &c = p.cfg.cards[idx];
        // CardKey refuses an empty disk value, so this catches a section that has no disk key.
        if (c.disk.empty())
            return fail(lines[sec], "[" + sec + "] names no disk");
        // Both values are final only now, and output_format may still be its default, pcm24.
        if (!c.output.empty() && !OutputFileFormat(c.output, c.output_format, nullptr))
            return fail(lines[sec],
                        "[" + sec + "] output " + c.output + " cannot hold " + c.output_format + " samples");
        // Eight ports from each base: cards closer than that would share ports.
        for (const auto &[sec2, idx2] : p.cardIndex) {
            // Bases 0x300 and 0x307 are 7 apart and clash; 0x300 and 0x308 are 8 apart and do not.
            // Two cards that both leave out port share the default base and are refused as well.
            // The test idx2 < idx looks at each pair once and puts the error on the card whose
            // entries began later.
            const int gap = static_cast<int>(p.cfg.cards[idx2].port) - static_cast<int>(c.port);
            if (idx2 < idx && gap > -static_cast<int>(kPortCount) && gap < static_cast<int>(kPortCount))
                return fail(lines[sec], "[" + sec + "] uses ports of [" + sec2 + "]");
        }
    }
    // Cards in the order of their sections in the file.
    std::vector<std::tuple<int, size_t, std::string>> order;
    // cardIndex is sorted by name, which puts card10 before card2, and idx follows first entries,
    // which differs from header order when an early header has no keys until it is repeated later.
    // The header line decides instead.
    for (const auto &[sec, idx] : p.cardIndex)
        order.emplace_back(lines[sec], idx, sec);
    std::sort(order.begin(), order.end());
    Configuration cfg;
    cfg.system = p.cfg.system;
    for (const auto &[ln, idx, sec] : order) {
        // The three vectors run in parallel: the same index in each means the same card.
        cfg.cards.push_back(p.cfg.cards[idx]);
        cfg.card_lines.push_back(ln);
        cfg.card_sections.push_back(sec);
    }
    cfg.path = name;
    *out = std::move(cfg);
    return true;
}

bool LoadConfig(const std::string &path, Configuration *out, std::string *error) {
    auto fail = [&](const std::string &msg) {
        if (error)
            *error = path + ": " + msg;
        return false;
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail(std::string("cannot read the configuration: ") + std::strerror(errno));
    // Tested apart because opening a directory as a stream can succeed on Linux and only reading
    // it fails.
    if (S_ISDIR(st.st_mode))
        return fail("is a directory, not a configuration file");
    std::ifstream f(path);
    if (!f)
        return fail("cannot read the configuration");
    std::ostringstream text;
    text << f.rdbuf();
    size_t slash = path.find_last_of('/');
    // Base for relative paths: "cfg/cards.ini" gives "cfg", "cards.ini" gives "." and "/cards.ini"
    // gives "/", where the length of 1 keeps the slash that is the whole directory name.
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    return ParseConfig(text.str(), path, dir, out, error);
}

// Lines are kept without their newline, and Text puts one after each, so a text whose last line
// had none gains it.
ConfigEditor::ConfigEditor(const std::string &text) {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines_.push_back(l);
}

// Scans the lines for the section and the key, then replaces, inserts or fails; on failure no line
// has been changed. It checks only that the line would read back as given, not whether the key is
// known or the value in range, which is left to ParseConfig.
bool ConfigEditor::Set(const std::string &section, const std::string &key, const std::string &value,
                       std::string *error) {
    auto fail = [&](const std::string &msg) {
        if (error)
            *error = msg;
        return false;
    };
    const std::string sec = Lower(section), k = Lower(key);
    if (std::string why = Unreadable(k, value); !why.empty())
        return fail("cannot write " + k + " = " + value + ": " + why);
    const std::string line = k + " = " + value;
    std::string cur;
    // The line count stands for "not found", as no header can have that index.
    size_t header = lines_.size();
    std::vector<size_t> same;
    for (size_t i = 0; i < lines_.size(); ++i) {
        LineKind kind = Classify(lines_[i]);
        if (kind.header) {
            cur = kind.name;
            if (cur == sec && header == lines_.size())
                header = i;
        } else if (!kind.name.empty() && cur == sec && kind.name == k) {
            // Collects the key from every block of the section, since a header may occur more than
            // once.
            same.push_back(i);
        }
    }
    if (!same.empty()) {
        lines_[same[0]] = line;
        // Handler refuses a key given twice, so only the first line may remain. Erasing from the
        // back keeps the smaller indexes valid: with three matches, same[2] goes first, then
        // same[1].
        for (size_t i = same.size(); i-- > 1;)
            lines_.erase(lines_.begin() + static_cast<ptrdiff_t>(same[i]));
        return true;
    }
    if (header == lines_.size()) {
        if (sec != "system")
            return fail("no section [" + sec + "] to set " + k + " in");
        lines_.insert(lines_.begin(), {"[system]", line});
        return true;
    }
    // After the section's last key: comments and blank lines just before the next header stay with it.
    size_t end = header + 1;
    while (end < lines_.size() && !Classify(lines_[end]).header)
        ++end;
    // With "[card0]", "port = 0x300", a blank line, "# second" and "[card1]", end starts at 4 and
    // steps back to 2, so the new key lands right under port. The bound header + 1 keeps it below
    // the header when the section holds nothing but comments.
    while (end > header + 1 && BlankOrComment(lines_[end - 1]))
        --end;
    lines_.insert(lines_.begin() + static_cast<ptrdiff_t>(end), line);
    return true;
}

std::string ConfigEditor::Text() const {
    std::string text;
    for (const std::string &l : lines_)
        text += l + "\n";
    return text;
}

} // namespace qvemu
