// What qvtool's users read beside the program: the manual page lists every option that --help
// lists, the README's session example is a session the tool parses, and the bash completion
// offers what --help offers.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "session.h"
#include "toolcard.h"

namespace {

std::string Source(const std::string &path) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/" + path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Standard output of a command line.
std::string Output(const std::string &line) {
    std::string out;
    FILE *p = ::popen(line.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

// The long options a --help text lists (--help itself left out).
std::set<std::string> HelpOptions(const std::string &help) {
    std::set<std::string> o;
    std::regex option(R"(^  +(?:-h,)?(--[a-z0-9-]+))");
    std::istringstream in(help);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, option) && m[1] != "--help")
            o.insert(m[1]);
    }
    return o;
}

// The manual's text from each ".SS name" to the next heading, by name; "" for the part under
// ".SH OPTIONS" (the options before the command).
std::map<std::string, std::string> ManualParts(const std::string &man) {
    std::map<std::string, std::string> parts;
    std::string *at = nullptr;
    std::istringstream in(man);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH", 0) == 0)
            at = line == ".SH OPTIONS" ? &parts[""] : nullptr;
        else if (line.rfind(".SS ", 0) == 0)
            at = &parts[line.substr(4, line.find(' ', 4) - 4)];
        else if (at)
            *at += line + "\n";
    }
    return parts;
}

// An option as the manual's source writes it: every '-' as "\-".
std::string Roff(const std::string &option) { return std::regex_replace(option, std::regex("-"), "\\-"); }

} // namespace

TEST(ToolManual, ListsEveryOptionOfEveryCommand) {
    std::string man = Source("tools/qvtool.1");
    std::map<std::string, std::string> parts = ManualParts(man);
    std::string top = Output(QVTOOL_PATH " --help");
    std::set<std::string> commands;
    std::regex command(R"(^  ([a-z]+)  )");
    bool inCommands = false;
    std::istringstream in(top);
    for (std::string line; std::getline(in, line);) {
        inCommands = inCommands || line == "Subcommands:";
        std::smatch m;
        if (inCommands && std::regex_search(line, m, command))
            commands.insert(m[1]);
    }
    ASSERT_GE(commands.size(), 13u) << top;
    for (const std::string &o : HelpOptions(top.substr(0, top.find("Subcommands:"))))
        EXPECT_NE(std::string::npos, parts[""].find(Roff(o))) << "OPTIONS leaves out " << o;
    for (const std::string &c : commands) {
        ASSERT_TRUE(parts.count(c)) << "the manual has no .SS for " << c;
        for (const std::string &o : HelpOptions(Output(QVTOOL_PATH " " + c + " --help")))
            EXPECT_NE(std::string::npos, parts[c].find(Roff(o))) << c << ": the manual leaves out " << o;
    }
    for (const auto &p : parts)
        EXPECT_TRUE(p.first.empty() || commands.count(p.first)) << "the manual describes no command " << p.first;
    for (const char *section : {".SH EXAMPLES", ".SH FILES", ".SH ENVIRONMENT", ".SH EXIT STATUS"})
        EXPECT_NE(std::string::npos, man.find(section)) << section;
    for (const char *variable : {"NO_COLOR", "TERM", "QV117B_CARDS", "XDG_DATA_HOME"})
        EXPECT_NE(std::string::npos, man.find(".B " + std::string(variable))) << variable;
}

TEST(ToolManual, TheReadmesSessionExampleIsTheFileAndParses) {
    std::string file = Source("examples/session.json");
    qvtool::Session s = qvtool::ParseSession(file, "examples/session.json");
    ASSERT_EQ(2u, s.tracks.size());
    EXPECT_EQ(2, s.tracks[0].segments.size() + s.tracks[1].segments.size());
    EXPECT_EQ(20 * 44100, s.end);
    EXPECT_EQ(11025, s.tracks[1].segments[0].offset);
    // The README shows the file as it stands, indented as a code block.
    std::string indented;
    std::istringstream in(file);
    for (std::string line; std::getline(in, line);)
        indented += (line.empty() ? "" : "    " + line) + "\n";
    EXPECT_NE(std::string::npos, Source("README.md").find(indented)) << "the README's example is not the file";
}

TEST(ToolManual, BashCompletionOffersWhatHelpOffers) {
    auto complete = [](const std::string &words, int cword) {
        return Output("bash -c 'source " QV_SOURCE_DIR "/tools/completion/qvtool.bash; COMP_WORDS=(" QVTOOL_PATH " " +
                      words + "); COMP_CWORD=" + std::to_string(cword) + "; _qvtool; echo \"${COMPREPLY[*]}\"'");
    };
    EXPECT_EQ("export\n", complete("exp", 1));
    EXPECT_EQ("--keep-stamp\n", complete("import --k", 2));
    EXPECT_EQ("--force\n", complete("rename a --f", 3));
    EXPECT_EQ("--json\n", complete("--card x export --j", 4));
    EXPECT_EQ("--card\n", complete("--ca", 1));
}
