// result.h - what an operation of the card that can fail returns: success, or the message that
// says why not, in words a user of the card can act on.
#ifndef QVEMU_RESULT_H
#define QVEMU_RESULT_H

#include <string>
#include <utility>

namespace qvemu {

class [[nodiscard]] Result {
  public:
    static Result Ok() { return Result(); }
    static Result Fail(std::string why) { return Result(std::move(why)); }
    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const std::string &Error() const { return why_; }
    // For the callers that take a message through a pointer (null: not wanted).
    bool Into(std::string *error) const {
        if (!ok_ && error)
            *error = why_;
        return ok_;
    }

  private:
    Result() = default;
    explicit Result(std::string why) : ok_(false), why_(std::move(why)) {}
    bool ok_ = true;
    std::string why_;
};

} // namespace qvemu

#endif
