// List questions: single choice, choice with entries that cannot be chosen, multiple choice.
#include <algorithm>
#include <functional>

#include "prompt/prompt.h"
#include "prompt/terminal_screen.h"
#include "ui/style.h"

namespace velto {
namespace prompt_detail {
namespace {

using platform::KeyKind;

// A list drawn from the cursor's row down, after which the cursor (hidden) waits at the start of
// the list's first row. That is the first character of a line of its own, so it stays at the
// start of the list whatever a resize does: a terminal that re-wraps its lines keeps the cursor
// on its character, one that does not keeps every row where it was. Each drawing therefore
// erases from there down, whatever the geometry of the last one was.
class ListDrawing {
  public:
    explicit ListDrawing(const platform::RawMode& raw) : raw_(raw) {}

    Result<void> draw(std::vector<Shown> lines) {
        const std::size_t columns = screen_size().columns;
        Shown out = clear_rows(0);
        std::size_t rows = 0;
        for (const auto& line : lines) {
            out += shown("{}\n", line);
            rows += rows_of(line, columns);
        }
        out += shown("\r{}", cursor_up(rows));
        lines_ = std::move(lines);
        // A stop takes the list off the screen; the continue draws it again.
        raw_.set_leaving(clear_rows(0));
        return write_err(out);
    }
    // The answered line in place of the list.
    Result<void> answer(const Shown& line) {
        raw_.set_leaving({});
        return write_err(clear_rows(0) + line);
    }
    // For a question that ends unanswered: the list stays, with the cursor below it.
    void leave() {
        raw_.set_leaving({});
        Shown out = clear_rows(0);
        for (const auto& line : lines_)
            out += shown("{}\n", line);
        (void)write_err(out);
    }

  private:
    const platform::RawMode& raw_;
    std::vector<Shown> lines_;
};

// Restores the cursor whatever way the question ends.
struct CursorShown {
    ~CursorShown() { (void)write_err(show_cursor()); }
};

enum class Move { None, Next, Previous, Choose, Toggle, Cancel, Interrupt, Redraw, Resize };

Move list_move(const platform::Key& key) {
    switch (key.kind) {
        case KeyKind::Down:
        case KeyKind::Tab:
            return Move::Next;
        case KeyKind::Up:
        case KeyKind::BackTab:
            return Move::Previous;
        case KeyKind::Enter:
            return Move::Choose;
        case KeyKind::Escape:
            return Move::Cancel;
        case KeyKind::CtrlC:
            return Move::Interrupt;
        case KeyKind::Redraw:
            return Move::Redraw;
        case KeyKind::Resize:
            return Move::Resize;
        case KeyKind::Char:
            if (key.text == "j") return Move::Next;
            if (key.text == "k") return Move::Previous;
            if (key.text == " ") return Move::Toggle;
            return Move::None;
        default:
            return Move::None;
    }
}

// The entries [top, end) of a long list that fit in `room` rows (entry i taking `rows[i]`),
// the cursor's among them. The top stays where it was while the cursor is in view, so the list
// scrolls only when the cursor leaves it; room left at the end shows entries above.
struct Window {
    std::size_t top = 0;
    std::size_t end = 0;
};

Window fit_window(const std::vector<std::size_t>& rows, std::size_t cursor, std::size_t room,
                  std::size_t top) {
    top = std::min(top, cursor);
    std::size_t used = 0;
    for (std::size_t i = top; i <= cursor; ++i)
        used += rows[i];
    while (used > room && top < cursor)
        used -= rows[top++];
    std::size_t end = cursor + 1;
    while (end < rows.size() && used + rows[end] <= room)
        used += rows[end++];
    while (end == rows.size() && top > 0 && used + rows[top - 1] <= room)
        used += rows[--top];
    return Window{top, end};
}

struct ListQuestion {
    Shown question;
    const std::vector<Shown>* items;
    std::size_t cursor = 0;
    bool multiple = false;
    std::vector<bool> marked;
};

// The question and the entries that fit on the screen now, under it and one spare row.
std::vector<Shown> list_lines(const ListQuestion& q, std::size_t& top) {
    const ScreenSize size = screen_size();
    Shown title = shown("{}:", q.question);
    std::vector<Shown> entries;
    std::vector<std::size_t> rows;
    entries.reserve(q.items->size());
    rows.reserve(q.items->size());
    for (std::size_t i = 0; i < q.items->size(); ++i) {
        Shown marker = i == q.cursor ? shown(">") : shown(" ");
        if (q.multiple) marker += q.marked[i] ? shown(" [x]") : shown(" [ ]");
        entries.push_back(shown("{} {}", marker, (*q.items)[i]));
        rows.push_back(rows_of(entries.back(), size.columns));
    }
    const std::size_t taken = rows_of(title, size.columns) + 1;
    const std::size_t room = size.rows > taken ? size.rows - taken : 1;
    const Window w = fit_window(rows, q.cursor, room, top);
    top = w.top;
    std::vector<Shown> lines{std::move(title)};
    for (std::size_t i = w.top; i < w.end; ++i)
        lines.push_back(std::move(entries[i]));
    return lines;
}

// Runs a list question to its end; the answered text is built by `answer`.
Result<void> run_list(ListQuestion& q, const std::function<Shown()>& answer) {
    const std::size_t count = q.items->size();
    if (count == 0) return error("no items to choose from");
    VELTO_TRY_ASSIGN(session, open_session());
    CursorShown restore_cursor;
    VELTO_TRY(write_err(hide_cursor()));
    q.cursor = std::min(q.cursor, count - 1);
    std::size_t top = 0;
    ListDrawing drawing(session.raw);
    // Ends when an entry is chosen; an error leaves the list on the screen.
    auto choose = [&]() -> Result<void> {
        VELTO_TRY(drawing.draw(list_lines(q, top)));
        for (;;) {
            VELTO_TRY_ASSIGN(key, next_key(session));
            switch (list_move(key)) {
                case Move::None:
                    continue;
                case Move::Next:
                    q.cursor = (q.cursor + 1) % count;
                    break;
                case Move::Previous:
                    q.cursor = (q.cursor + count - 1) % count;
                    break;
                case Move::Toggle:
                    if (!q.multiple) continue;
                    q.marked[q.cursor] = !q.marked[q.cursor];
                    break;
                case Move::Cancel:
                    return error("cancelled");
                case Move::Interrupt:
                    return error("interrupted");
                case Move::Redraw:
                    // The stop showed the cursor.
                    VELTO_TRY(write_err(hide_cursor()));
                    break;
                case Move::Resize:
                    break;
                case Move::Choose:
                    return success();
            }
            VELTO_TRY(drawing.draw(list_lines(q, top)));
        }
    };
    if (auto chosen = choose(); !chosen) {
        drawing.leave();
        return chosen.error();
    }
    return drawing.answer(answered_line(q.question, answer()));
}

std::vector<std::size_t> selectable_positions(const std::vector<ChoiceItem>& items) {
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].value) positions.push_back(i);
    }
    return positions;
}

}  // namespace
}  // namespace prompt_detail

Result<std::size_t> select_index(const Showable& question, const std::vector<Shown>& items,
                                 std::size_t default_index) {
    prompt_detail::ListQuestion q{question.text(), &items, default_index, false, {}};
    auto done = prompt_detail::run_list(q, [&] { return items[q.cursor]; });
    if (!done) return error("Selection failed: {}", done.error());
    return q.cursor;
}

Result<std::string> select_item(const Showable& question, const std::vector<std::string>& items,
                                std::size_t default_index) {
    std::vector<Shown> labels;
    labels.reserve(items.size());
    for (const auto& item : items)
        labels.push_back(one_line(item));
    VELTO_TRY_ASSIGN(index, select_index(question, labels, default_index));
    return items[index];
}

Result<std::size_t> select_org(const std::vector<OrgChoice>& entries, std::size_t default_index) {
    std::vector<Shown> labels;
    labels.reserve(entries.size());
    for (const auto& e : entries)
        labels.push_back(e.label);
    VELTO_TRY_ASSIGN(index, select_index("Select an organization", labels, default_index));
    return entries[index].number;
}

Result<std::vector<std::size_t>> multi_select(const Showable& question,
                                              const std::vector<Shown>& items,
                                              const std::vector<bool>& initially_marked) {
    std::vector<bool> marked(items.size(), false);
    for (std::size_t i = 0; i < items.size() && i < initially_marked.size(); ++i)
        marked[i] = initially_marked[i];
    prompt_detail::ListQuestion q{question.text(), &items, 0, true, std::move(marked)};
    auto chosen = [&] {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (q.marked[i]) out.push_back(i);
        }
        return out;
    };
    auto done = prompt_detail::run_list(q, [&] {
        Shown joined;
        for (auto i : chosen())
            joined += joined.empty() ? items[i] : shown(", {}", items[i]);
        return joined;
    });
    if (!done) return error("Selection failed: {}", done.error());
    return chosen();
}

std::vector<Shown> choice_lines(const Shown& question, const std::vector<ChoiceItem>& items,
                                std::size_t cursor) {
    auto positions = prompt_detail::selectable_positions(items);
    std::vector<Shown> lines{question};
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].value) {
            lines.push_back(shown("  {}", style::dim(items[i].label)));
            continue;
        }
        bool active = cursor < positions.size() && positions[cursor] == i;
        lines.push_back(shown("{} {}", active ? shown(">") : shown(" "), items[i].label));
    }
    return lines;
}

namespace prompt_detail {
namespace {

// Draws select_with_disabled's list with the cursor at position `cursor` of the selectable
// entries, in place of the last drawing.
Result<void> render_choices(ListDrawing& drawing, const Shown& question,
                            const std::vector<ChoiceItem>& items, std::size_t cursor) {
    return drawing.draw(choice_lines(question, items, cursor));
}

}  // namespace
}  // namespace prompt_detail

Result<std::string> select_with_disabled(const Showable& question_text,
                                         const std::vector<ChoiceItem>& items) {
    const Shown question = question_text.text();
    auto positions = prompt_detail::selectable_positions(items);
    if (positions.empty()) return error("no selectable options");
    auto session = prompt_detail::open_session();
    if (!session) return error("Selection failed: {}", session.error());
    VELTO_TRY(prompt_detail::write_err(prompt_detail::hide_cursor()));
    prompt_detail::ListDrawing drawing(session->raw);

    // The position chosen in the selectable list.
    std::size_t cursor = 0;
    auto choose = [&]() -> Result<std::size_t> {
        VELTO_TRY(prompt_detail::render_choices(drawing, question, items, cursor));
        for (;;) {
            auto key = prompt_detail::next_key(*session);
            if (!key) return error("Selection failed: {}", key.error());
            switch (prompt_detail::list_move(*key)) {
                case prompt_detail::Move::Next:
                    cursor = (cursor + 1) % positions.size();
                    break;
                case prompt_detail::Move::Previous:
                    cursor = (cursor + positions.size() - 1) % positions.size();
                    break;
                case prompt_detail::Move::Choose:
                    return cursor;
                case prompt_detail::Move::Cancel:
                case prompt_detail::Move::Interrupt:
                    return error("cancelled");
                case prompt_detail::Move::Redraw:
                    // The stop showed the cursor.
                    VELTO_TRY(prompt_detail::write_err(prompt_detail::hide_cursor()));
                    break;
                case prompt_detail::Move::Resize:
                    break;
                default:
                    continue;
            }
            VELTO_TRY(prompt_detail::render_choices(drawing, question, items, cursor));
        }
    };
    auto chosen = choose();
    // The cursor comes back before anything else is written, whichever way the choice ended.
    (void)prompt_detail::write_err(prompt_detail::show_cursor());
    if (!chosen) {
        drawing.leave();
        return chosen.error();
    }
    const ChoiceItem& item = items[positions[*chosen]];
    (void)drawing.answer(prompt_detail::answered_line(question, item.label));
    return *item.value;
}

}  // namespace velto
