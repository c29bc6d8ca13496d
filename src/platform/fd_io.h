// Reading and writing raw descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "platform/fs.h"
#include "platform/unique_fd.h"

namespace velto::platform {

// One read of at most `size` bytes, retried when a signal interrupts it; 0 at the end of the
// stream. The error is the system's description.
Result<std::size_t> read_fd(int fd, char* buffer, std::size_t size);
// Writes all of `data` to the descriptor, unbuffered, retried when a signal interrupts it.
// The error is the system's description.
Result<void> write_fd(int fd, std::string_view data);
// Puts /dev/null on each of 0, 1 and 2 that is closed, so that nothing opened later takes that
// number: text meant for the terminal would go into it, and children would get it as a stream.
// Each is opened the other way round from its use (standard input write-only, the outputs
// read-only), so using one still fails as it did while closed. Run it first thing at start-up.
// The error is the system's description.
Result<void> occupy_closed_standard_streams();
// Reads up to `size` bytes at `offset` without moving the file position; fewer only at the
// end of the file. The error is the system's description.
Result<std::size_t> read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset);
// Writes all of `data` at `offset` without moving the file position.
Result<void> write_at(int fd, std::string_view data, std::uint64_t offset);
// Makes a new, empty file at `path` for writing: whatever has that name (a file, a link, a
// FIFO) is removed first and the file is then created exclusively, so a link there is never
// followed and what it points at is never touched. Mode 0666 narrowed by the umask;
// close-on-exec. The error is the system's description (a folder there is not removed).
Result<UniqueFd> recreate_file(const std::filesystem::path& path);
// A file of its own with no name in `dir`, owner-only; gone when closed. Error: "cannot
// create a temporary file in {dir}: {the system's description}".
Result<UniqueFd> open_unnamed_temp(const std::filesystem::path& dir = temp_dir());
// Whether `fd` is the open file standard output writes to (the same pipe, terminal or file).
bool is_standard_output(int fd);
// The processors this process may run on (its affinity mask), at least 1.
unsigned usable_cpu_count();
// Whether data (or the end of the stream) can be read within `timeout_ms`.
Result<bool> wait_readable(int fd, int timeout_ms);

}  // namespace velto::platform
