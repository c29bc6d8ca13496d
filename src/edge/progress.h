// The download progress line on standard error: a bar when the length is known, else a
// spinner with the byte count.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/shown.h"

namespace velto {

// "1023 B", "1.50 KiB", "12.00 MiB".
std::string human_bytes(std::uint64_t bytes);
// "  {label:<40} [{bar:30}] {bytes:>10}/{total} ({rate}, {eta})" with a known total, else
// "  {label:<40} {spinner} {bytes} ({rate})".
Shown render_download_line(const Showable& label, std::uint64_t received, std::uint64_t total,
                           double seconds, unsigned tick);

class DownloadProgress {
  public:
    // Draws only when standard error is a terminal.
    explicit DownloadProgress(const Showable& label);
    void update(std::uint64_t received, std::uint64_t total);
    // Leaves the final state on screen and ends the line.
    void finish();

  private:
    void draw();
    Shown label_;
    bool visible_ = false;
    bool drawn_ = false;
    std::uint64_t received_ = 0;
    std::uint64_t total_ = 0;
    unsigned tick_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace velto
