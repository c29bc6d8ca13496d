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

// Lines drawn below the cursor's row, remembered so they can be erased.
class ListDrawing {
  public:
    explicit ListDrawing(std::size_t columns) : columns_(columns) {}

    Result<void> draw(const std::vector<Shown>& lines) {
        for (const auto& line : lines) {
            VELTO_TRY(write_err(shown("{}\n", line)));
            rows_ += rows_of(line, columns_);
        }
        return success();
    }
    // After a stop the old drawing is somewhere above, under whatever the shell wrote; the
    // next one starts from the cursor's row.
    void forget() { rows_ = 0; }
    Result<void> clear() {
        VELTO_TRY(write_err(clear_rows(rows_)));
        rows_ = 0;
        return success();
    }

  private:
    std::size_t columns_;
    std::size_t rows_ = 0;
};

// Restores the cursor whatever way the question ends.
struct CursorShown {
    ~CursorShown() { (void)write_err(show_cursor()); }
};

enum class Move { None, Next, Previous, Choose, Toggle, Cancel, Interrupt, Redraw };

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
        case KeyKind::Char:
            if (key.text == "j") return Move::Next;
            if (key.text == "k") return Move::Previous;
            if (key.text == " ") return Move::Toggle;
            return Move::None;
        default:
            return Move::None;
    }
}

// The part of a long list that fits on the screen, kept around the cursor.
struct Window {
    std::size_t top = 0;
    std::size_t size = 0;
    void follow(std::size_t cursor) {
        if (cursor < top) top = cursor;
        if (cursor >= top + size) top = cursor + 1 - size;
    }
};

Window window_for(std::size_t count, std::size_t screen_rows) {
    // The question line and one spare row stay visible.
    std::size_t room = screen_rows > 2 ? screen_rows - 2 : 1;
    return Window{0, std::min(count, room)};
}

struct ListQuestion {
    Shown question;
    const std::vector<Shown>* items;
    std::size_t cursor = 0;
    bool multiple = false;
    std::vector<bool> marked;
};

std::vector<Shown> list_lines(const ListQuestion& q, const Window& w) {
    std::vector<Shown> lines{shown("{}:", q.question)};
    for (std::size_t i = w.top; i < w.top + w.size; ++i) {
        bool active = i == q.cursor;
        Shown marker = active ? shown(">") : shown(" ");
        if (q.multiple) marker += q.marked[i] ? shown(" [x]") : shown(" [ ]");
        lines.push_back(shown("{} {}", marker, (*q.items)[i]));
    }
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
    Window window = window_for(count, session.rows);
    window.follow(q.cursor);
    ListDrawing drawing(session.columns);
    VELTO_TRY(drawing.draw(list_lines(q, window)));
    for (;;) {
        VELTO_TRY_ASSIGN(key, platform::read_key());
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
                drawing.forget();
                VELTO_TRY(write_err(hide_cursor()));
                break;
            case Move::Choose:
                VELTO_TRY(drawing.clear());
                return write_err(answered_line(q.question, answer()));
        }
        window.follow(q.cursor);
        VELTO_TRY(drawing.clear());
        VELTO_TRY(drawing.draw(list_lines(q, window)));
    }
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

Result<void> render_choices(const Shown& question, const std::vector<ChoiceItem>& items,
                            std::size_t cursor) {
    for (const auto& line : choice_lines(question, items, cursor))
        VELTO_TRY(prompt_detail::write_err(shown("{}\n", line)));
    return success();
}

Result<std::string> select_with_disabled(const Showable& question_text,
                                         const std::vector<ChoiceItem>& items) {
    const Shown question = question_text.text();
    auto positions = prompt_detail::selectable_positions(items);
    if (positions.empty()) return error("no selectable options");
    auto session = prompt_detail::open_session();
    if (!session) return error("Selection failed: {}", session.error());
    VELTO_TRY(prompt_detail::write_err(prompt_detail::hide_cursor()));

    std::size_t drawn_rows = 0;
    for (const auto& line : choice_lines(question, items, 0))
        drawn_rows += prompt_detail::rows_of(line, session->columns);
    const Shown erase = prompt_detail::clear_rows(drawn_rows);

    // The position chosen in the selectable list.
    auto choose = [&]() -> Result<std::size_t> {
        std::size_t cursor = 0;
        VELTO_TRY(render_choices(question, items, cursor));
        for (;;) {
            auto key = platform::read_key();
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
                    // Afresh from the cursor's row; the old drawing is above, under the shell's.
                    VELTO_TRY(prompt_detail::write_err(prompt_detail::hide_cursor() +
                                                       prompt_detail::clear_rows(0)));
                    VELTO_TRY(render_choices(question, items, cursor));
                    continue;
                default:
                    continue;
            }
            VELTO_TRY(prompt_detail::write_err(erase));
            VELTO_TRY(render_choices(question, items, cursor));
        }
    };
    auto chosen = choose();
    // The cursor comes back before anything else is written, whichever way the choice ended.
    (void)prompt_detail::write_err(prompt_detail::show_cursor());
    if (!chosen) return chosen.error();
    const ChoiceItem& item = items[positions[*chosen]];
    (void)prompt_detail::write_err(erase);
    (void)prompt_detail::write_err(prompt_detail::answered_line(question, item.label));
    return *item.value;
}

}  // namespace velto
