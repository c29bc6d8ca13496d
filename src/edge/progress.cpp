/*
 * Draws a download's progress as one line on standard error, rewritten in place. human_bytes sizes
 * the byte counts, and render_download_line builds the line from counts, elapsed time and a tick.
 * DownloadProgress keeps the latest counts and redraws at most ten times a second on update. On
 * finish it draws once more and ends the line.
 */
#include "edge/progress.h"

#include <cmath>
#include <cstdio>

#include "platform/terminal.h"
#include "ui/output.h"
#include "ui/style.h"

namespace velto {
namespace {

// Filled to `width` display columns, so labels with wide or combined characters line up.
Shown pad_right(Shown text, std::size_t width) {
    // Counts display columns, not bytes; text already as wide as width or wider is left uncut.
    const std::size_t columns = display_width(text.str());
    if (columns < width) text += spaces(width - columns);
    return text;
}

std::string pad_left(std::string_view text, std::size_t width) {
    std::string out;
    if (text.size() < width) out.append(width - text.size(), ' ');
    out += text;
    return out;
}

std::string eta_text(double seconds) {
    // Rounds to whole seconds, then truncates to one unit: 119.6 s rounds to 120 and shows "2m",
    // and 7199 s shows "1h".
    auto s = static_cast<std::uint64_t>(std::llround(seconds));
    if (s < 60) return std::to_string(s) + "s";
    if (s < 3600) return std::to_string(s / 60) + "m";
    return std::to_string(s / 3600) + "h";
}

}  // namespace

std::string human_bytes(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    // Stops at TiB; 1536 bytes becomes 1.5 in KiB, printed "1.50 KiB".
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f %s", value, kUnits[unit]);
    return buf;
}

Shown render_download_line(const Showable& label, std::uint64_t received, std::uint64_t total,
                           double seconds, unsigned tick) {
    // An average over the whole download; zero elapsed time gives 0 B/s and an ETA of 0s.
    const double rate = seconds > 0 ? static_cast<double>(received) / seconds : 0.0;
    const std::string rate_text = human_bytes(static_cast<std::uint64_t>(rate)) + "/s";
    Shown line = shown("  {} ", pad_right(label.text(), 40));
    if (total > 0) {
        constexpr std::size_t kWidth = 30;
        std::uint64_t capped = received > total ? total : received;
        // Received is capped at total; 50 of 200 bytes fills 50*30/200 = 7 cells, drawn as seven
        // '=', a '>' and 22 spaces.
        auto filled = static_cast<std::size_t>(capped * kWidth / total);
        std::string done(filled, '=');
        std::string rest;
        if (filled < kWidth) {
            done += '>';
            rest.assign(kWidth - filled - 1, ' ');
        }
        const double eta = rate > 0 ? static_cast<double>(total - capped) / rate : 0.0;
        line += shown("[{}{}] {}/{} ({}, {})", style::cyan(done), style::dim(rest),
                      pad_left(human_bytes(received), 10), human_bytes(total), rate_text,
                      eta_text(eta));
    } else {
        static constexpr const char* kFrames[] = {"⠁", "⠂", "⠄", "⡀", "⢀", "⠠", "⠐", "⠈"};
        line += shown("{} {} ({})", kFrames[tick % 8], human_bytes(received), rate_text);
    }
    return line;
}

DownloadProgress::DownloadProgress(const Showable& label)
    : label_(label.text()),
      visible_(platform::stderr_is_terminal()),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_) {}

void DownloadProgress::update(std::uint64_t received, std::uint64_t total) {
    received_ = received;
    total_ = total;
    auto now = std::chrono::steady_clock::now();
    // Redraw at most ten times a second; a fast connection calls this far more often.
    if (drawn_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = now;
    ++tick_;
    draw();
}

void DownloadProgress::finish() {
    // Clamps the count so the final line never shows more bytes than the total; this draw ignores
    // the throttle.
    if (total_ > 0) received_ = received_ < total_ ? received_ : total_;
    draw();
    if (visible_) {
        print_err("\n");
    }
}

void DownloadProgress::draw() {
    // Set even when hidden, so every update after the first is throttled.
    drawn_ = true;
    if (!visible_) return;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    print_err("\r\x1b[2K{}", render_download_line(label_, received_, total_, seconds, tick_));
}

}  // namespace velto
