/*
 * Tests the output layer. The style helpers and the table cell styles must produce exact escape
 * sequences, and format_phone changes only one phone number shape. Progress steps and run_step
 * print an open line and then close it by overwriting. The spinner's loop is driven through
 * injected draw and pause callbacks so its frames can be counted without timing. render_table's
 * layout is checked with and without a width, with styles, and with wide characters, emoji
 * clusters and oversized cells. display_width and advance_on_screen count terminal columns without
 * the process locale.
 */
#include <clocale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/output.h"
#include "ui/style.h"

namespace velto {
namespace {

// Colours close with the default-colour code 39, while bold, dim and underline close with the full
// reset 0. Combined styles open the attribute first and close the colour before the reset. Empty
// text still gets both the opening and the closing sequence.
TEST(Style, ExactSequences) {
    struct Case {
        Shown got;
        const char* want;
    } cases[] = {
        {style::red("x"), "\x1b[31mx\x1b[39m"},
        {style::green("x"), "\x1b[32mx\x1b[39m"},
        {style::yellow("x"), "\x1b[33mx\x1b[39m"},
        {style::blue("x"), "\x1b[34mx\x1b[39m"},
        {style::cyan("x"), "\x1b[36mx\x1b[39m"},
        {style::white("x"), "\x1b[37mx\x1b[39m"},
        {style::bold("x"), "\x1b[1mx\x1b[0m"},
        {style::dim("x"), "\x1b[2mx\x1b[0m"},
        {style::bold_red("x"), "\x1b[1m\x1b[31mx\x1b[39m\x1b[0m"},
        {style::bold_yellow("x"), "\x1b[1m\x1b[33mx\x1b[39m\x1b[0m"},
        {style::bold_green("x"), "\x1b[1m\x1b[32mx\x1b[39m\x1b[0m"},
        {style::bold_cyan("x"), "\x1b[1m\x1b[36mx\x1b[39m\x1b[0m"},
        {style::bold_bright_cyan("x"), "\x1b[1m\x1b[96mx\x1b[39m\x1b[0m"},
        {style::underline_blue("x"), "\x1b[4m\x1b[34mx\x1b[39m\x1b[0m"},
        {style::underline_cyan("x"), "\x1b[4m\x1b[36mx\x1b[39m\x1b[0m"},
        {style::red(""), "\x1b[31m\x1b[39m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

// Only "+1" followed by exactly ten ASCII digits is regrouped. Any other length, character,
// country, spacing or missing plus returns the input unchanged, and so does the empty string.
TEST(FormatPhone, OnlyNorthAmericanTenDigitNumbersChange) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"+14155550123", "+1 (415) 555-0123"},
        {"+10000000000", "+1 (000) 000-0000"},
        {"+1415555012", "+1415555012"},                  // nine digits
        {"+141555501234", "+141555501234"},              // eleven digits
        {"+1415555012a", "+1415555012a"},                // letter
        {"+1415555012\xd9\xa3", "+1415555012\xd9\xa3"},  // non-ASCII digit
        {"+441234567890", "+441234567890"},              // other country
        {"+1 415 555 0123", "+1 415 555 0123"},          // blanks
        {"14155550123", "14155550123"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_phone(c.in), c.out) << c.in;
}

// The open text ends without a newline, so the later done or failed text can return to the line's
// start, clear it and write the finished form followed by the newline.
TEST(ProgressStep, LineForms) {
    EXPECT_EQ(step_open_text("Packaging project"), "  Packaging project... ");
    EXPECT_EQ(step_done_text("Packaging project"),
              "\r\x1b[2K  \x1b[2mPackaging project...\x1b[0m \x1b[2m\x1b[32mdone\x1b[39m\x1b[0m\n");
    EXPECT_EQ(step_failed_text("Packaging project"),
              "\r\x1b[2K  Packaging project... \x1b[31mfailed\x1b[39m\n");
}

// run_step prints the open text, runs the function, then prints done or failed according to the
// result. It returns the result unchanged: the value 5 on success, the error text on failure.
TEST(ProgressStep, RunStepClosesByResultAndPassesItOn) {
    testing::internal::CaptureStdout();
    auto ok = run_step("Checking deploy state", [] { return Result<int>(5); });
    auto bad =
        run_step("Uploading bundle", []() -> Result<void> { return error("Upload failed"); });
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 5);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error_text(), "Upload failed");
    EXPECT_EQ(out,
              (step_open_text("Checking deploy state") + step_done_text("Checking deploy state") +
               step_open_text("Uploading bundle") + step_failed_text("Uploading bundle"))
                  .str());
}

// run_spinner draws a frame and then calls pause, and checks the stop flag before each draw. With
// stop set during the 12th pause, exactly frames 0 to 11 are drawn. The message changed during
// pause 1 shows from frame 1 on. The glyphs cycle with period ten, so frame 10 repeats frame 0's
// glyph.
TEST(Spinner, FramesFollowTheMessageAndStopFlag) {
    Spinner::Shared shared;
    shared.message = shown("Deploying");
    std::vector<std::string> frames;
    int pauses = 0;
    run_spinner(
        shared, [&](const Shown& f) { frames.push_back(f.str()); },
        [&] {
            ++pauses;
            if (pauses == 1) {
                // The message is shared with the spinner's thread, so it is changed under the same
                // lock the drawing reads it with.
                std::lock_guard<std::mutex> guard(shared.lock);
                shared.message = shown("Starting");
            }
            if (pauses == 12) shared.stop = true;
        });
    ASSERT_EQ(frames.size(), 12u);
    EXPECT_EQ(frames[0], "\r\x1b[2K  \x1b[32m\u280B\x1b[39m Deploying");
    EXPECT_EQ(frames[1], "\r\x1b[2K  \x1b[32m\u2819\x1b[39m Starting");
    EXPECT_EQ(frames[2], "\r\x1b[2K  \x1b[32m\u2839\x1b[39m Starting");
    EXPECT_EQ(frames[9], "\r\x1b[2K  \x1b[32m\u280F\x1b[39m Starting");
    EXPECT_EQ(frames[10], "\r\x1b[2K  \x1b[32m\u280B\x1b[39m Starting");  // wraps around
}

// Because stop is checked before the first draw, a spinner stopped in advance draws nothing.
TEST(Spinner, StoppedBeforeFirstFrameDrawsNothing) {
    Spinner::Shared shared;
    shared.stop = true;
    int frames = 0;
    run_spinner(
        shared, [&](const Shown&) { ++frames; }, [] {});
    EXPECT_EQ(frames, 0);
}

// Finishing replaces the frame line with the plain text, and failing appends "... failed". Both
// must leave the thread joined before they return. How many frames come before the tail depends on
// timing, so only their endings are checked.
TEST(Spinner, FinishAndFailEndWithTheirLine) {
    struct Case {
        bool fail;
        const char* text;
        std::string tail;
    } cases[] = {
        {false, "Deployed", "\r\x1b[2K  Deployed\n"},
        {true, "Building image", "\r\x1b[2K  Building image... \x1b[31mfailed\x1b[39m\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        Spinner spinner = start_spinner("working");
        set_spinner_message(spinner, "still working");
        if (c.fail) {
            fail_spinner(spinner, one_line(c.text));
        } else {
            finish_spinner(spinner, one_line(c.text));
        }
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(spinner.thread.joinable());
        ASSERT_GE(out.size(), c.tail.size());
        EXPECT_EQ(out.substr(out.size() - c.tail.size()), c.tail);
        // Whatever came before is whole frames.
        std::string frames = out.substr(0, out.size() - c.tail.size());
        // Frames are split at each clearing prefix. Searching from at + 1 skips the prefix that
        // starts the current frame.
        for (std::size_t at = 0; at < frames.size();) {
            auto next = frames.find("\r\x1b[2K", at + 1);
            std::string frame = frames.substr(at, next == std::string::npos ? next : next - at);
            EXPECT_TRUE(frame.ends_with(" working") || frame.ends_with(" still working")) << frame;
            at = next == std::string::npos ? frames.size() : next;
        }
    }
}

// The spinner's destructor has to stop and join its thread. Destroying a std::thread that is still
// joinable would call std::terminate.
TEST(Spinner, DroppedWithoutFinishStopsItsThread) {
    testing::internal::CaptureStdout();
    { Spinner spinner = start_spinner("left behind"); }
    testing::internal::GetCapturedStdout();
}

// Builds a cell from any showable text. Right-aligns the cell when right is true.
TableCell cell(const Showable& text, CellStyle s = CellStyle::Plain, bool right = false) {
    return TableCell{text.text(), s, right};
}

// Each cell gets one space on each side, and each column is as wide as its widest cell; the
// longest name gives 18 here. The em dash counts one column, numbers are right-aligned, the last
// column is padded too, and there is no newline after the last row. A width larger than the table
// changes nothing.
TEST(Table, BorderlessLayoutWithoutStyles) {
    Table t;
    t.header = TableRow{cell("NAME", CellStyle::DarkGrey), cell("STATUS", CellStyle::DarkGrey),
                        cell("N", CellStyle::DarkGrey)};
    t.rows = {{cell("agent"), cell("running", CellStyle::Green), cell("7", CellStyle::Plain, true)},
              {cell("a-much-longer-name"), cell("\u2014"), cell("12", CellStyle::Plain, true)}};
    std::string want =
        " NAME                STATUS   N  \n"
        " agent               running   7 \n"
        " a-much-longer-name  \u2014        12 ";
    EXPECT_EQ(render_table(t, std::nullopt, false), want);
    // A wide terminal changes nothing.
    EXPECT_EQ(render_table(t, 200, false), want);
}

// When styled, the cell style wraps the cell with its padding. An inline style inside the text is
// kept either way, and padding counts only visible columns: "err" is 3 wide, so it gets 2 spaces
// to fill STATE's 5.
TEST(Table, StylesOnlyWhenStyledAndInlineStylesAlwaysKept) {
    Table t;
    t.header = TableRow{cell("ID", CellStyle::DarkGrey), cell("STATE", CellStyle::DarkGrey)};
    t.rows = {{cell("x", CellStyle::Bold), cell(style::red("err"), CellStyle::Plain)}};
    EXPECT_EQ(render_table(t, std::nullopt, true),
              "\x1b[38;5;8m ID \x1b[39m\x1b[38;5;8m STATE \x1b[39m\n"
              "\x1b[1m x  \x1b[0m \x1b[31merr\x1b[39m   ");
    EXPECT_EQ(render_table(t, std::nullopt, false),
              " ID  STATE \n"
              " x   \x1b[31merr\x1b[39m   ");
}

// One single-cell table per style, rendered with styles on. Plain adds only the padding.
TEST(Table, CellStyleSequences) {
    struct Case {
        CellStyle s;
        const char* want;
    } cases[] = {
        {CellStyle::DarkGrey, "\x1b[38;5;8m v \x1b[39m"},
        {CellStyle::Red, "\x1b[38;5;9m v \x1b[39m"},
        {CellStyle::Green, "\x1b[38;5;10m v \x1b[39m"},
        {CellStyle::Yellow, "\x1b[38;5;11m v \x1b[39m"},
        {CellStyle::Magenta, "\x1b[38;5;13m v \x1b[39m"},
        {CellStyle::Cyan, "\x1b[38;5;14m v \x1b[39m"},
        {CellStyle::BoldGreen, "\x1b[38;5;10m\x1b[1m v \x1b[0m"},
        {CellStyle::BoldYellow, "\x1b[38;5;11m\x1b[1m v \x1b[0m"},
        {CellStyle::Bold, "\x1b[1m v \x1b[0m"},
        {CellStyle::Plain, " v "},
    };
    for (const auto& c : cases) {
        Table t;
        t.rows = {{cell("v", c.s)}};
        EXPECT_EQ(render_table(t, std::nullopt, true), c.want);
    }
}

// Traced: at 20 columns, the two columns take 4 for padding and ID takes 2, leaving 14 for NOTE,
// so "four" wraps to a second line. At 12 columns, NOTE gets 6, each word goes on its own line,
// and the 12-letter word is cut into two 6-letter lines.
TEST(Table, NarrowTerminalWrapsTheWideColumn) {
    Table t;
    t.header = TableRow{cell("ID"), cell("NOTE")};
    t.rows = {{cell("1"), cell("one two three four")}, {cell("2"), cell("abcdefghijkl")}};
    // 20 columns: ID keeps 2, NOTE gets 20 - 4 padding - 2 = 14.
    EXPECT_EQ(render_table(t, 20, false),
              " ID  NOTE           \n"
              " 1   one two three  \n"
              "     four           \n"
              " 2   abcdefghijkl   ");
    // 12 columns: NOTE gets 6; long words are cut.
    EXPECT_EQ(render_table(t, 12, false),
              " ID  NOTE   \n"
              " 1   one    \n"
              "     two    \n"
              "     three  \n"
              "     four   \n"
              " 2   abcdef \n"
              "     ghijkl ");
}

// An empty table renders as an empty string. A short row is padded as if it had empty cells, and a
// newline inside a cell adds a line to its row.
TEST(Table, EdgeShapes) {
    EXPECT_EQ(render_table(Table{}, 80, true), "");
    Table ragged;
    ragged.rows = {{cell("a"), cell("b")}, {cell("c")}, {cell("multi\nline"), cell("x")}};
    EXPECT_EQ(render_table(ragged, std::nullopt, false),
              " a      b \n"
              " c        \n"
              " multi  x \n"
              " line     ");
}

TEST(DisplayWidth, CountsTerminalColumns) {
    struct Case {
        const char* text;
        std::size_t columns;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"\u2014", 1},                // em dash: narrow
        {"\u65e5\u672c\u8a9e", 6},    // CJK ideographs: two each
        {"\uff21", 2},                // full-width Latin A
        {"e\u0301", 1},               // combining acute accent adds nothing
        {"\U0001F600", 2},            // emoji
        {"\xff\xfe", 2},              // each ill-formed byte is one U+FFFD
        {"\xe6\x97", 1},              // truncated sequence: one U+FFFD
        {"\x1b[1m\u65e5\x1b[0m", 2},  // escape sequences count nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_width(c.text), c.columns) << c.text;
}

// The assertion proves the test runs in the "C" locale, so four columns for two ideographs cannot
// come from the C library's width tables.
TEST(DisplayWidth, DoesNotDependOnTheProcessLocale) {
    // The process stays in the "C" locale, where the C library would call every non-ASCII
    // character unprintable.
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    EXPECT_EQ(display_width("\u65e5\u672c"), 4u);
}

// Column 10 on a 10-column row means the row is full and the wrap is still pending. Traced: "a"
// plus four wide characters fill 9 columns, the fifth needs 2 but only 1 is left, so it starts row
// 1 and ends at col 2.
TEST(ScreenPosition, WideCharactersWrapWhole) {
    // Ten columns: five wide characters fill a row exactly, the terminal wraps only on the next.
    EXPECT_EQ(advance_on_screen({}, "\u65e5\u65e5\u65e5\u65e5\u65e5", 10).row, 0u);
    EXPECT_EQ(advance_on_screen({}, "\u65e5\u65e5\u65e5\u65e5\u65e5", 10).col, 10u);
    // After one narrow character, the fifth wide one does not fit in the last column.
    auto pos = advance_on_screen({}, "a\u65e5\u65e5\u65e5\u65e5\u65e5", 10);
    EXPECT_EQ(pos.row, 1u);
    EXPECT_EQ(pos.col, 2u);
    // Combining marks stay on their base character's row.
    pos = advance_on_screen({}, "abcdefghij\u0301", 10);
    EXPECT_EQ(pos.row, 0u);
    EXPECT_EQ(pos.col, 10u);
}

// Three ideographs are 6 columns wide, so NAME pads to 6. When wrapped at 12, a line breaks only
// between whole characters.
TEST(Table, WideCellsLineUpByColumns) {
    Table t;
    t.header = TableRow{cell("NAME"), cell("STATUS")};
    t.rows = {{cell("\u65e5\u672c\u8a9e"), cell("active")}, {cell("abc"), cell("paused")}};
    EXPECT_EQ(render_table(t, std::nullopt, false),
              " NAME    STATUS \n"
              " \u65e5\u672c\u8a9e  active \n"
              " abc     paused ");
    // Wrapped on a narrow terminal, a wide character is never split or pushed past the column.
    Table narrow;
    narrow.rows = {{cell("id"), cell("\u65e5\u672c\u8a9e\u65e5\u672c")}};
    EXPECT_EQ(render_table(narrow, 12, false),
              " id  \u65e5\u672c\u8a9e \n"
              "     \u65e5\u672c   ");
}

const std::string kThumb = "\U0001F44D\U0001F3FD";  // thumbs up with a skin tone
const std::string kFlag = "\U0001F1E9\U0001F1EA";   // the German flag

// Each emoji sequence, including the skin-tone, variation-selector, joiner and flag forms, is
// padded as one cluster two columns wide. "e" with a combining accent is one column.
TEST(Table, EmojiSequencesArePaddedAsOneWideCluster) {
    Table t;
    t.header = TableRow{cell("NAME"), cell("STATUS")};
    t.rows = {{cell(kThumb), cell("a")},
              {cell("\U0001F399\uFE0F"), cell("b")},
              {cell("\U0001F469\u200D\U0001F4BB"), cell("c")},
              {cell(kFlag), cell("d")},
              {cell("e\u0301"), cell("e")}};
    EXPECT_EQ(render_table(t, std::nullopt, false),
              " NAME  STATUS \n"
              " " +
                  kThumb +
                  "    a      \n"
                  " \U0001F399\uFE0F    b      \n"
                  " \U0001F469\u200D\U0001F4BB    c      \n"
                  " " +
                  kFlag +
                  "    d      \n"
                  " e\u0301     e      ");
}

TEST(Table, FortyColumnsNeverWrapInsideACluster) {
    Table t;
    t.header = TableRow{cell("NAME"), cell("STATUS"), cell("REPLICAS"), cell("PROJECT ID")};
    t.rows = {{cell("team " + kThumb + kThumb + kThumb + kThumb + kThumb + " " + kFlag + kFlag +
                    kFlag + kFlag + kFlag),
               cell("running"), cell("1/1"), cell("kx-1")}};
    // 40 columns leave NAME 9: four thumbs (8 columns) on a line, then the fifth whole; the
    // flags the same.
    const std::string rest(29, ' ');  // the other three columns, empty
    // At 40 columns the header "PROJECT ID" also wraps, so the header takes two lines, with 30
    // spaces standing for the first three columns on its second line.
    EXPECT_EQ(render_table(t, 40, false),
              " NAME       STATUS   REPLICAS  PROJECT  \n" + std::string(30, ' ') + " ID       \n" +
                  " team       running  1/1       kx-1     \n" + " " + kThumb + kThumb + kThumb +
                  kThumb + "  " + rest + "\n" + " " + kThumb + std::string(8, ' ') + rest + "\n" +
                  " " + kFlag + kFlag + kFlag + kFlag + "  " + rest + "\n" + " " + kFlag +
                  std::string(8, ' ') + rest);
}

// Too narrow for a wide cluster in every column: a column keeps the columns of its widest
// cluster, so that the rows stay as wide as the header and keep its columns.
TEST(Table, AColumnNeverGetsLessThanItsWidestCluster) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    Table t;
    t.header = TableRow{cell("NAME"), cell("STATUS"), cell("REPLICAS"), cell("ID")};
    t.rows = {{cell(family + family), cell("running"), cell("1"), cell("k")},
              {cell("\u4e16\u4e16"), cell("n"), cell(""), cell("1")}};
    // At 12 columns the cells must wrap, yet every line must be as wide as the first. The test
    // checks this by measuring each line with display_width.
    const std::string out = render_table(t, 12, false).str();
    std::vector<std::string> lines;
    for (std::size_t from = 0;;) {
        const std::size_t end = out.find('\n', from);
        lines.push_back(out.substr(from, end == std::string::npos ? end : end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    ASSERT_GT(lines.size(), 4U);
    for (const auto& line : lines)
        EXPECT_EQ(display_width(line), display_width(lines.front())) << line;
    // The first column is as wide as one family, which stands whole on a line of its own.
    EXPECT_NE(out.find("\n " + family + " "), std::string::npos) << out;
}

// Off a terminal nothing is cut: a column is padded to at most kMaxColumnWidth, and a wider
// cell is written whole, moving only the later cells of its own line.
TEST(Table, OffTerminalALongCellIsWrittenWholeAndMovesOnlyItsLine) {
    // One cell wider than kMaxColumnWidth, and one exactly as wide.
    const std::string wide(kMaxColumnWidth + 50, 'x');
    const std::string exact(kMaxColumnWidth, 'y');
    auto padded = [](std::string_view text) {
        return " " + std::string(text) + std::string(kMaxColumnWidth - text.size(), ' ') + " ";
    };
    Table t;
    t.header = TableRow{cell("A"), cell("B"), cell("C")};
    t.rows = {{cell("a"), cell(wide), cell("c")},
              {cell("a2"), cell("b"), cell("c2", CellStyle::Plain, true)},
              {cell("a3"), cell(exact), cell("c3")},
              {cell("a4"), cell(multi_line("two\n" + wide)), cell("c4")}};
    const std::string want[] = {
        " A  " + padded("B") + " C  ",
        " a  " + (" " + wide + " ") + " c  ",  // the later cells move on this line only
        " a2 " + padded("b") + " c2 ",         // the other rows keep the layout
        " a3 " + padded(exact) + " c3 ",       // a cell of exactly the width moves nothing
        " a4 " + padded("two") + " c4 ",       // each line of a cell on its own, not wrapped
        "    " + (" " + wide + " ") + "    ",
    };
    std::string joined;
    for (const auto& line : want)
        joined += (joined.empty() ? "" : "\n") + line;
    EXPECT_EQ(render_table(t, std::nullopt, false), joined);
    // A terminal still fits and wraps the column.
    EXPECT_EQ(render_table(t, 20, false).str().find(wide), std::string::npos);
}

// Without a terminal width the huge name is written whole on its own row. The header line is the
// NAME column at kMaxColumnWidth plus 2 for its padding, plus CODE's widest cell "c999" at 4 plus
// 2. The size bound allows each of the 1002 lines at most kMaxColumnWidth + 16 bytes beyond the
// huge cell.
TEST(Table, OffTerminalAHugeCellKeepsTheOutputBounded) {
    const std::string huge(137'000, 'n');
    Table t;
    t.header = TableRow{cell("NAME"), cell("CODE")};
    t.rows.push_back({cell(huge), cell("c0")});
    for (int i = 0; i < 1000; ++i)
        t.rows.push_back({cell("short"), cell("c" + std::to_string(i))});
    std::string out = render_table(t, std::nullopt, false).str();
    // The header and the short rows are padded to kMaxColumnWidth, not to the long name.
    std::size_t first_line = out.find('\n');
    EXPECT_EQ(display_width(out.substr(0, first_line)), kMaxColumnWidth + 2 + 2 + 4);
    EXPECT_LT(out.size(), huge.size() + 1002u * (kMaxColumnWidth + 16));
    std::size_t second = out.find('\n', first_line + 1);
    // The huge row keeps its own cell unpadded, then CODE's cell " c0" padded to 4 columns plus a
    // closing space.
    EXPECT_EQ(out.substr(first_line + 1, second - first_line - 1), " " + huge + "  c0   ");
}

}  // namespace
}  // namespace velto
