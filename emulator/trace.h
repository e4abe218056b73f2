// trace.h - the card's trace: one line per exchange, to a file and to lines kept for a test
// or the tool. Formatted only while it goes somewhere; whether it does never changes the way
// an access takes (the exchange counts its data words either way).
#ifndef QVEMU_TRACE_H
#define QVEMU_TRACE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "handles.h"
#include "result.h"

namespace qvemu {

class Trace {
  public:
    // Every line from now on also goes to this file (made anew).
    Result Open(const std::string &path);
    // Lines kept, about bytes of text at most (the oldest half goes when that is passed); 0
    // keeps none and forgets those kept.
    void Keep(size_t bytes);
    bool On() const { return on_; }
    void Add(const std::string &line);
    const std::vector<std::string> &Lines() const { return lines_; }
    void Clear();

    // A word into one side's text of an exchange: data words are only counted, and written as
    // one "[n data]" run before the next other word (or by EndData).
    static void Word(std::string &text, size_t &dataWords, uint32_t word, bool data);
    static void EndData(std::string &text, size_t &dataWords);

  private:
    std::vector<std::string> lines_;
    size_t keepBytes_ = 0, bytes_ = 0;
    qvplat::UniqueFile file_;
    bool on_ = false; // a file, or lines kept
};

} // namespace qvemu

#endif
