// Terminal output helpers: spinner, progress steps, phone display, text tables.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velto {

// A running step drawn on one rewritten line of standard output by a thread of its own.
struct Spinner {
    struct Shared {
        std::atomic<bool> stop{false};
        std::mutex lock;
        std::string message;
    };
    std::shared_ptr<Shared> shared;
    std::thread thread;
};

Spinner start_spinner(std::string message);
void set_spinner_message(Spinner& spinner, std::string message);
// Stops and joins the thread, then writes "\r\x1b[2K  " + final_line + "\n".
void finish_spinner(Spinner& spinner, std::string_view final_line);
// finish_spinner with text + "... " + red("failed").
void fail_spinner(Spinner& spinner, std::string_view text);

// A progress step: "label..." without a line end, later completed with done or failed.
void begin_step(std::string_view label);
void finish_step_done();    // rewrites the line as label... done (green)
void finish_step_failed();  // rewrites the line as label... failed (red)

// "+1" and ten ASCII digits become "+1 (AAA) BBB-CCCC"; anything else is returned unchanged.
std::string format_phone(std::string_view number);

// Text tables: the borderless layout, columns fitted to the terminal width when standard
// output is a terminal. Cell styles (dark grey headers and the like) are applied only when
// standard output is a terminal; styles written inside the cell texts always stay.
enum class CellStyle { Plain, DarkGrey, Cyan, Green, Yellow, Red, BoldGreen, BoldYellow, Bold };
struct TableCell {
    std::string text;
    CellStyle style = CellStyle::Plain;
    bool align_right = false;
};
using TableRow = std::vector<TableCell>;
struct Table {
    std::optional<TableRow> header;
    std::vector<TableRow> rows;
};
// Renders without a final line end. `width` and `styled` come from the caller so tests can
// fix them; print_table takes them from standard output.
std::string render_table(const Table& table, std::optional<std::size_t> width, bool styled);
void print_table(const Table& table);  // render_table + "\n" on standard output

}  // namespace velto
