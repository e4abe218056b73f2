// Take names as people give them and as a disk may hold them: the rules a new name follows,
// and text for output that stays readable (and valid UTF-8) whatever bytes a damaged table holds.
#ifndef QVTOOL_TAKENAME_H
#define QVTOOL_TAKENAME_H

#include <cstddef>
#include <string>

namespace qvtool {

// The bytes the table's name field holds.
constexpr size_t kTakeNameChars = 13;

// Empty when name may be given to a take: non-empty, valid UTF-8 of printable characters, no
// '/', at most kTakeNameChars bytes, not the mark of an unfinished take. Else why not, for people.
std::string TakeNameProblem(const std::string &name);

// text cut to at most `bytes` bytes without splitting a UTF-8 character.
std::string CutUtf8(const std::string &text, size_t bytes);

// text with every byte that is not part of a printable UTF-8 character (controls, invalid or
// cut sequences) written as \xNN, and a backslash as \\, so that what is shown can be told apart.
std::string Escaped(const std::string &text);

// text with every byte that is not part of a printable UTF-8 character replaced by `with`.
std::string Printable(const std::string &text, char with);

} // namespace qvtool

#endif
