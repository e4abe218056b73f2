// Writes a card program file from its text source:
//   program 0 | module <n>     which program the file holds
//   version <major>.<minor>
//   text <line>                payload lines, joined with newlines
// Lines starting with '#' are comments. Output: the three magic bytes, the program image
// (header, payload, checksum; see emulator/fwimage.h) and a two-byte trailer.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "fwimage.h"

namespace {

// Every failure after the argument check goes through here, so main ends with status 1; a wrong
// argument count gives 2 instead.
int Fail(const std::string &where, const std::string &msg) {
    std::cerr << where << ": " << msg << "\n";
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::cerr << "usage: mkfirmware <source> <output.l56>\n";
        return 2;
    }
    std::ifstream src(argv[1]);
    if (!src)
        return Fail(argv[1], "cannot read");
    // -1 marks a value not given yet. A repeated program or version line replaces the earlier one,
    // while text lines add up.
    int number = -1, major = -1, minor = -1;
    std::string payload, line;
    for (int n = 1; std::getline(src, line); ++n) {
        std::string where = std::string(argv[1]) + ":" + std::to_string(n);
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "program" || key == "module") {
            // The comparison ties the keyword to the number: "program 3" and "module 0" both fail,
            // because just one side of it is true.
            if (!(in >> number) || (key == "program") != (number == 0) || number < 0 || number > 4)
                return Fail(where, "expected 'program 0' or 'module 1' to 'module 4'");
        } else if (key == "version") {
            char dot = 0;
            if (!(in >> major >> dot >> minor) || dot != '.' || major < 0 || major > 255 || minor < 0 || minor > 255)
                return Fail(where, "expected 'version <major>.<minor>'");
        } else if (key == "text") {
            std::string rest;
            std::getline(in, rest);
            // The rest of the line still starts with the separator, so one space goes and further
            // indentation stays. A bare "text" adds an empty line.
            if (!rest.empty() && rest[0] == ' ')
                rest.erase(0, 1);
            payload += rest + "\n";
        } else {
            return Fail(where, "unknown line '" + key + "'");
        }
    }
    // minor needs no test, since a version line that passed set both numbers.
    if (number < 0 || major < 0)
        return Fail(argv[1], "needs a program or module line and a version line");
    std::vector<uint8_t> body(payload.begin(), payload.end());
    std::vector<uint8_t> img = qvemu::fw::BuildImage(number, major, minor, body);
    // Checked before the output is opened, so a program that is too long leaves an existing output
    // file as it was.
    if (img.size() > qvemu::fw::kMaxImageBytes)
        return Fail(argv[1], "program too long");
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char *>(qvemu::fw::kMagic), sizeof qvemu::fw::kMagic);
    out.write(reinterpret_cast<const char *>(img.data()), static_cast<std::streamsize>(img.size()));
    const char trailer[qvemu::fw::kTrailerBytes] = {0, 0};
    out.write(trailer, sizeof trailer);
    // A failed open leaves the stream in a failed state that the writes don't clear, so this test
    // reports it too.
    if (!out)
        return Fail(argv[2], "cannot write");
    return 0;
}
