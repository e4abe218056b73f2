// Test support: the exchanges of an emulated card's trace as values, so that a test can say
// which commands went over the wire, with which words, in which order.
#ifndef TRACECMDS_H
#define TRACECMDS_H

#include <cstdint>
#include <string>
#include <vector>

// One exchange: its card time in ms, vector, command or item number (-1: none), and the words
// each side sent (data runs left out).
struct TraceCmd {
    uint64_t ms = 0;
    int vector = 0;
    int number = -1;
    std::vector<uint32_t> host;
    std::vector<uint32_t> card;
};

constexpr int kStatusVector = 23;

TraceCmd ParseTraceLine(const std::string &line);
// Every exchange of the lines; the status reads (vector 23) only when withStatus.
std::vector<TraceCmd> ParseTrace(const std::vector<std::string> &lines, bool withStatus = false);

// An SL pair of words as the signed 32-bit value it carries.
int32_t SLValue(uint32_t low24, uint32_t high);

// The transport and setting commands in words a test can compare:
//   prepare <loc>; start <rec> <end>; slave <min> <rec> <end> <offset> <trigger only>;
//   master <a1> <a2> <a3> <a4> <packed time code, 8 hex digits>; stop; locator;
//   srate <pro cs> <rate code> <varispeed word>; inpclk <code>; slavetype <word>;
//   vol <track> <0..32768>; pan <track> <0..128>; deglitch, mixmode, mixinp <flag>;
// locations signed decimal, codes two hex digits; anything else as "v<vector> n<number>".
std::string DescribeCmd(const TraceCmd &c);
// DescribeCmd of every exchange of the lines but the status reads.
std::vector<std::string> DescribeTrace(const std::vector<std::string> &lines);

#endif
