// handles.h - owners of the operating system's handles, for the layers above the platform (the
// emulated card, the tool): a descriptor or a C stream is closed when its owner goes, and
// moving the owner moves the handle.
#ifndef QV_HANDLES_H
#define QV_HANDLES_H

#include <cstdio>
#include <memory>
#include <unistd.h>
#include <utility>

namespace qvplat {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&o) noexcept : fd_(o.Release()) {}
    UniqueFd &operator=(UniqueFd &&o) noexcept {
        Reset(o.Release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int Release() { return std::exchange(fd_, -1); }
    // Closing releases whatever the descriptor held (a lock, a mapping's file).
    void Reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

struct FileClose {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileClose>;

} // namespace qvplat

#endif
