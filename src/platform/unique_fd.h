// An owned file descriptor.
#pragma once

#include "core/result.h"

namespace velto::platform {

// Closed on destruction; moving hands the descriptor over.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset();

  private:
    int fd_ = -1;
};

// Both ends of a pipe.
struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};
// A pipe whose both ends are close-on-exec, plus any other pipe2 flags (such as O_NONBLOCK).
// The error is the system's description.
Result<Pipe> make_pipe(int extra_flags = 0);

}  // namespace velto::platform
