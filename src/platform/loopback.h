// Loopback sockets for the sign-in listener, and waits that a wake-up pipe can cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace velto::platform {

// A TCP listener on 127.0.0.1 only (port 0: the system picks one). Error: the system's text.
Result<UniqueFd> listen_loopback(std::uint16_t port);
Result<std::uint16_t> bound_port(int listen_fd);
// Whether a listener could take 127.0.0.1:`port` now, as listen_loopback would (with address
// reuse): false when another socket holds it. Nothing stays bound. Error: the system's text
// for any other failure.
Result<bool> loopback_port_free(std::uint16_t port);
Result<UniqueFd> accept_connection(int listen_fd);

// Once woken, every later wait on the same pipe returns Woken at once.
using WakePipe = Pipe;
Result<WakePipe> make_wake_pipe();
void wake(const WakePipe& pipe);

enum class WaitResult { Ready, Woken, TimedOut, Failed };
// Waits until `fd` has input (or its peer hung up), the wake pipe fires, or `timeout_ms`
// passes (negative: no limit). Interrupted waits are resumed with the time that is left.
WaitResult wait_readable(int fd, int wake_fd, int timeout_ms);

// One read(2), retried after interruptions. 0 at end of input. Error: the system's text,
// "would block" for EAGAIN.
Result<std::size_t> read_some(int fd, char* buf, std::size_t len);
// Sends everything on a socket, retrying after interruptions; false on any other failure.
bool send_all(int fd, std::string_view data);
// Ends our side of a connection and reads away what the peer still sends (for at most
// `linger_ms`, at most `max_bytes`), so closing it does not reset the connection before the
// peer has read our answer.
void finish_connection(int fd, int linger_ms, std::size_t max_bytes);

}  // namespace velto::platform
