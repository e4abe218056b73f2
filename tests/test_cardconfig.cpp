// The card configuration file's reader and writer, which the emulated card and the tool share:
// what the reader takes, where it says a file is wrong, and what the writer changes and keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardconfig.h"

namespace {

TEST(CardConfig, ReadsCardsInTheOrderOfTheirSections) {
    const std::string edge(qvemu::kConfigLineMax - 7, 'x'); // "disk = " and the rest: the longest line
    struct {
        const char *what;
        std::string text;
        std::vector<std::string> sections;
        std::vector<int> lines;
        std::vector<std::string> disks;
    } cases[] = {
        {"comments, blank lines, a card after the one it names first",
         "; cards\n[system]\nclock = virtual\n\n[card2]\ndisk = a.img ; the first\n# next\n[card0]\nport = 0x310\n"
         "disk = /b.img\n",
         {"card2", "card0"},
         {5, 8},
         {"/d/a.img", "/b.img"}},
        {"line ends of two characters",
         "[system]\r\nclock = real\r\n[CARD1]\r\ndisk: c.img\r\n",
         {"card1"},
         {3},
         {"/d/c.img"}},
        {"a section given twice is one card",
         "[card0]\ndisk = a.img\n[card1]\nport = 0x320\ndisk = b.img\n[card0]\nsectors = 9\n",
         {"card0", "card1"},
         {1, 3},
         {"/d/a.img", "/d/b.img"}},
        {"the longest line", "[card0]\ndisk = " + edge + "\n", {"card0"}, {1}, {"/d/" + edge}},
        {"no cards", "[system]\n", {}, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        qvemu::Configuration cfg;
        std::string error;
        // A relative disk name is joined to the folder given here, so a.img becomes /d/a.img,
        // while /b.img is absolute and stays as it is.
        ASSERT_TRUE(qvemu::ParseConfig(c.text, "t.ini", "/d", &cfg, &error)) << error;
        EXPECT_EQ(c.sections, cfg.card_sections);
        EXPECT_EQ(c.lines, cfg.card_lines);
        // Only the disk names are compared; their order also shows that the cards stand in the
        // same order as the section names.
        std::vector<std::string> disks;
        for (const qvemu::CardConfig &card : cfg.cards)
            disks.push_back(card.disk);
        EXPECT_EQ(c.disks, disks);
    }
}

// The parser reads a line in pieces of its buffer's size: the rest of a longer line would be
// read as a line of its own, here as a key "xxx...=zz".
TEST(CardConfig, RefusesALineLongerThanTheParserReads) {
    // The filler alone is as long as the longest line allowed, so whatever stands before it on a
    // line pushes that line over the limit.
    const std::string longer(qvemu::kConfigLineMax, 'x');
    qvemu::Configuration cfg;
    std::string error;
    // The error must name the file as it was passed in and the line that is too long, here the
    // third.
    EXPECT_FALSE(
        qvemu::ParseConfig("[card0]\ndisk = a.img\ninput = /" + longer + "=zz\n", "t.ini", "/d", &cfg, &error));
    EXPECT_EQ("t.ini:3: line longer than 199 characters", error);
    EXPECT_FALSE(qvemu::ParseConfig("[card0]\ndisk = /" + longer, "t.ini", "/d", &cfg, &error));
    EXPECT_EQ("t.ini:2: line longer than 199 characters", error) << "the last line, without a line end";
}

// The arguments of one ConfigEditor::Set call. The pointers are only borrowed, so a string behind
// them must outlive the table that holds the edit.
struct Edit {
    const char *section, *key, *value;
};

// Each case compares the whole text, so a lost comment, a moved blank line or a key in the wrong
// section fails it as surely as a wrong value does.
TEST(CardConfig, TheWriterChangesKeysAndKeepsTheRest) {
    struct {
        const char *what;
        const char *before;
        std::vector<Edit> edits;
        // A replaced line is written anew as "key = value" with the key in lower case, while
        // section headers keep their spelling. Where a section is given twice, the first disk line
        // takes the new value and the later one is removed, leaving its header empty. A missing
        // final line end is added even without an edit.
        const char *after;
    } cases[] = {
        {"a key is replaced where it stands",
         "; top\n[system]\nclock = real\n[card0]\n; the disk\ndisk = a.img\nport = 0x300\n",
         {{"card0", "disk", "b.img"}, {"system", "clock", "virtual"}},
         "; top\n[system]\nclock = virtual\n[card0]\n; the disk\ndisk = b.img\nport = 0x300\n"},
        {"names in any case, either separator",
         "[Card0]\nDisk: a.img\n",
         {{"CARD0", "DISK", "b.img"}},
         "[Card0]\ndisk = b.img\n"},
        {"new keys go in order after the section's last key, before what introduces the next",
         "[card0]\ndisk = a.img\n\n; the second card\n[card1]\nport = 0x320\ndisk = b.img\n",
         {{"card0", "output", "o.wav"}, {"card0", "output_format", "float"}, {"card1", "trace", "t"}},
         "[card0]\ndisk = a.img\noutput = o.wav\noutput_format = float\n\n; the second card\n[card1]\nport = "
         "0x320\ndisk = b.img\n"
         "trace = t\n"},
        {"the same key in another section stays",
         "[card0]\ndisk = a.img\n[card1]\nport = 0x320\ndisk = b.img\n",
         {{"card1", "disk", "c.img"}},
         "[card0]\ndisk = a.img\n[card1]\nport = 0x320\ndisk = c.img\n"},
        {"a key of a section given twice is set once",
         "[card0]\ndisk = a.img\n[card1]\nport = 0x320\ndisk = b.img\n[card0]\ndisk = c.img\n",
         {{"card0", "disk", "d.img"}},
         "[card0]\ndisk = d.img\n[card1]\nport = 0x320\ndisk = b.img\n[card0]\n"},
        {"[system] is made at the top when missing",
         "; a card\n[card0]\ndisk = a.img\n",
         {{"system", "clock", "real"}, {"system", "firmware_dir", "fw"}},
         "[system]\nclock = real\nfirmware_dir = fw\n; a card\n[card0]\ndisk = a.img\n"},
        {"a commented-out key is a comment",
         "[card0]\n; disk = old.img\ndisk = a.img\n",
         {{"card0", "disk", "b.img"}},
         "[card0]\n; disk = old.img\ndisk = b.img\n"},
        {"no change, no final line end", "[card0]\ndisk = a.img", {}, "[card0]\ndisk = a.img\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        qvemu::ConfigEditor edit(c.before);
        // The edits go into one editor in turn, so each works on the text the previous one left.
        // That is how output_format comes to stand after output, which was itself just added.
        for (const Edit &e : c.edits) {
            std::string error;
            ASSERT_TRUE(edit.Set(e.section, e.key, e.value, &error)) << error;
        }
        EXPECT_EQ(c.after, edit.Text());
        // What the writer wrote, the reader reads.
        qvemu::Configuration cfg;
        std::string error;
        EXPECT_TRUE(qvemu::ParseConfig(edit.Text(), "t.ini", "", &cfg, &error)) << error;
    }
}

// A refusal has three parts: Set returns false, the error says why, and the text stays as it was.
TEST(CardConfig, TheWriterRefusesWhatWouldNotReadBack) {
    // With "input = " before it, this value makes a line eight characters too long. It is declared
    // before the table because the table keeps a pointer into it.
    const std::string longer(qvemu::kConfigLineMax, 'x');
    struct {
        // The first value would otherwise end its own line and add a second one that reads as a
        // disk key. A semicolon is refused here because a space precedes it; "a;b.wav" is among
        // the accepted values further down.
        Edit edit;
        const char *says;
    } cases[] = {
        {{"card0", "input", "a.wav\ndisk = /etc/passwd"}, "line break"},
        {{"card0", "input", "a.wav\r"}, "line break"},
        {{"card0", "input", " a.wav"}, "begins or ends with a space"},
        {{"card0", "input", "a.wav\t"}, "begins or ends with a space"},
        {{"card0", "input", "a ;b.wav"}, "begins a comment"},
        {{"card0", "input", longer.c_str()}, "longer than 199 characters"},
        {{"card0", "in put", "a.wav"}, "not a key name"},
        {{"card0", "[x]", "a.wav"}, "not a key name"},
        {{"card9", "input", "a.wav"}, "no section [card9]"},
    };
    const std::string before = "[card0]\ndisk = a.img\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.edit.value);
        qvemu::ConfigEditor edit(before);
        std::string error;
        EXPECT_FALSE(edit.Set(c.edit.section, c.edit.key, c.edit.value, &error));
        // Only a fragment of the message is checked, so its wording may change around that part.
        EXPECT_NE(std::string::npos, error.find(c.says)) << error;
        EXPECT_EQ(before, edit.Text()) << "a refused value changed the text";
    }
    // Values at the edges of what the reader takes come back as they were given.
    for (const std::string &v :
         std::vector<std::string>{"a;b.wav", "", "a b.wav", "#c", "=:", std::string(qvemu::kConfigLineMax - 8, 'y')}) {
        // A fresh editor for each value, so that no trace key from the round before is left in the
        // text.
        qvemu::ConfigEditor edit(before);
        std::string error;
        // The last value has kConfigLineMax - 8 characters, and "trace = " adds the other eight,
        // so its line is exactly as long as the reader allows.
        ASSERT_TRUE(edit.Set("card0", "trace", v, &error)) << v << ": " << error;
        qvemu::Configuration cfg;
        ASSERT_TRUE(qvemu::ParseConfig(edit.Text(), "t.ini", "", &cfg, &error)) << error;
        // Reading the value back is the real check: a writer that accepted something the reader
        // cuts short or trims would pass the Set above and fail here.
        EXPECT_EQ(v, cfg.cards[0].trace);
    }
}

} // namespace
