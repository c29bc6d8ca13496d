// Reading, writing and closing raw descriptors.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/result.h"

namespace velto::platform {

// One read of at most `size` bytes, retried when a signal interrupts it; 0 at the end of the
// stream. The error is the system's description.
Result<std::size_t> read_fd(int fd, char* buffer, std::size_t size);
// Writes all of `data` to the descriptor, unbuffered, retried when a signal interrupts it.
// The error is the system's description.
Result<void> write_fd(int fd, std::string_view data);
// Whether data (or the end of the stream) can be read within `timeout_ms`.
Result<bool> wait_readable(int fd, int timeout_ms);
// Closes the descriptor when it is open and sets it to -1.
void close_fd(int& fd);

}  // namespace velto::platform
