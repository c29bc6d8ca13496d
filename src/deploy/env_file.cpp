/*
 * Parses dotenv-style text into a sorted map of names to values and loads it from a project
 * folder. parse_env_text drives a single EnvCursor through the text, and every helper advances
 * that cursor's position and line counter. Each line is either skipped as blank or comment, or
 * goes through skip_export, read_name and then read_quoted_value or read_bare_value. Errors carry
 * only a line number. read_env_file adds its own prefix to read and parse failures, and
 * read_project_env returns an empty map when there is no .env or when .env is a folder.
 */
#include "deploy/env_file.h"

#include "platform/dir_listing.h"
#include "platform/file_reader.h"

namespace velto {

namespace {

bool is_name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_name_char(char c) {
    // '.' and digits are allowed only after the first character, so "a.b" is a valid name but ".a"
    // and "1a" are not.
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '.';
}
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

ErrorMessage line_error(std::size_t line, std::string_view what) {
    return error("line {}: {}", line, what);
}

// A position in the text and the line it is on.
struct EnvCursor {
    std::string_view text;
    std::size_t pos = 0;
    // Counts from 1 and advances through next_line and through line feeds inside quoted values, so
    // reported numbers match what an editor shows.
    std::size_t line = 1;

    bool at_end() const { return pos >= text.size(); }
    // Reads text[pos] without a bounds check; each caller tests at_end first.
    char peek() const { return text[pos]; }
    void skip_blanks() {
        while (!at_end() && is_blank(text[pos]))
            ++pos;
    }
    void skip_to_line_end() {
        while (!at_end() && text[pos] != '\n')
            ++pos;
    }
    // Past the line feed that ends the current line, if there is one.
    void next_line() {
        if (at_end()) return;
        ++pos;
        ++line;
    }
};

// An optional `export ` before the name.
void skip_export(EnvCursor& at) {
    const std::string_view rest = at.text.substr(at.pos);
    // The blank after "export" is required, so in "export=1" the name is "export" and in
    // "exported=1" the name is "exported".
    if (rest.starts_with("export") && rest.size() > 6 && is_blank(rest[6])) {
        // Only the six letters are skipped here; skip_blanks then consumes the blank and any
        // further ones.
        at.pos += 6;
        at.skip_blanks();
    }
}

// The name and the '=' after it, with the blanks around that.
Result<std::string> read_name(EnvCursor& at, std::size_t start_line) {
    if (at.at_end() || !is_name_start(at.peek()))
        return line_error(start_line, "expected a variable name");
    const std::size_t name_start = at.pos;
    while (!at.at_end() && is_name_char(at.peek()))
        ++at.pos;
    std::string name(at.text.substr(name_start, at.pos - name_start));
    // Blanks are allowed on both sides of '=', so "A = b" gives the name A with the cursor left on
    // b.
    at.skip_blanks();
    if (at.at_end() || at.peek() != '=')
        return line_error(start_line, "expected '=' after the variable name");
    ++at.pos;
    at.skip_blanks();
    return name;
}

// What a backslash and `esc` stand for inside double quotes; unknown escapes stay as written.
void append_escape(std::string& value, char esc) {
    switch (esc) {
        case 'n':
            value += '\n';
            break;
        case 't':
            value += '\t';
            break;
        case 'r':
            value += '\r';
            break;
        case '"':
        case '\\':
        case '$':
        case '\n':
            // A backslash before a line feed keeps the line feed itself, so a line ending in a
            // backslash continues into the value.
            value += esc;
            break;
        default:
            // For example "\q" stays as the two characters backslash and q.
            value += '\\';
            value += esc;
            break;
    }
}

// A value in single or double quotes (it may span lines), then an optional comment.
Result<std::string> read_quoted_value(EnvCursor& at, std::size_t start_line) {
    // The cursor must be on the opening quote, and the same character closes the value. Inside
    // single quotes a backslash is kept as written.
    const char quote = at.text[at.pos++];
    std::string value;
    bool closed = false;
    while (!at.at_end()) {
        char ch = at.text[at.pos++];
        if (ch == quote) {
            closed = true;
            break;
        }
        // Line feeds stay in the value but are counted, so later errors report the right line.
        if (ch == '\n') ++at.line;
        // A backslash that is the last character of the text is kept as written, and the loop then
        // ends with closed still false.
        if (quote == '"' && ch == '\\' && !at.at_end()) {
            char esc = at.text[at.pos++];
            if (esc == '\n') ++at.line;
            append_escape(value, esc);
            continue;
        }
        value += ch;
    }
    // The error names the line where the value began, not the line where the text ran out.
    if (!closed) return line_error(start_line, "unterminated quoted value");
    at.skip_blanks();
    // One carriage return is stepped over, so CRLF files pass the trailing-text check below.
    if (!at.at_end() && at.peek() == '\r') ++at.pos;
    // After a closing quote, '#' starts a comment even without a blank before it, so "A='x'#c" is
    // accepted.
    if (!at.at_end() && at.peek() == '#') at.skip_to_line_end();
    if (!at.at_end() && at.peek() != '\n')
        return line_error(at.line, "unexpected text after the closing quote");
    return value;
}

// An unquoted value: up to the line end or a comment after a blank, trailing blanks dropped.
std::string read_bare_value(EnvCursor& at) {
    const std::size_t value_start = at.pos;
    while (!at.at_end() && at.peek() != '\n') {
        // '#' counts as a comment only after a blank, so "A=b#c" keeps "b#c" while "A=b #c" gives
        // "b"; "A=#c" gives "#c" because there is nothing before the '#'.
        if (at.peek() == '#' && at.pos > value_start && is_blank(at.text[at.pos - 1])) break;
        ++at.pos;
    }
    std::string_view raw = at.text.substr(value_start, at.pos - value_start);
    // Trailing blanks and the CR of a CRLF ending are trimmed; leading blanks were already skipped
    // by read_name.
    while (!raw.empty() && (is_blank(raw.back()) || raw.back() == '\r'))
        raw.remove_suffix(1);
    // Moves past any comment to the line feed, which the caller's next_line then steps over.
    at.skip_to_line_end();
    return std::string(raw);
}

}  // namespace

Result<std::map<std::string, std::string>> parse_env_text(std::string_view text) {
    std::map<std::string, std::string> out;
    EnvCursor at{text};
    // Skips a UTF-8 byte order mark at the very start.
    if (text.starts_with("\xEF\xBB\xBF")) at.pos = 3;
    while (!at.at_end()) {
        // Taken before blanks are skipped, so errors name the line on which the assignment starts.
        const std::size_t start_line = at.line;
        at.skip_blanks();
        if (at.at_end()) break;
        const char c = at.peek();
        // The '\r' case covers empty lines in CRLF files.
        if (c == '\n' || c == '\r' || c == '#') {
            at.skip_to_line_end();
            at.next_line();
            continue;
        }
        skip_export(at);
        VELTO_TRY_ASSIGN(name, read_name(at, start_line));
        std::string value;
        if (!at.at_end() && (at.peek() == '\'' || at.peek() == '"')) {
            VELTO_TRY_ASSIGN(quoted, read_quoted_value(at, start_line));
            value = std::move(quoted);
        } else {
            value = read_bare_value(at);
        }
        // Both value readers leave the cursor on a line feed or at the end, so one next_line
        // starts the next line.
        at.next_line();
        // operator[] overwrites, so a later duplicate name wins.
        out[name] = std::move(value);
    }
    return out;
}

Result<std::map<std::string, std::string>> read_env_file(const std::filesystem::path& path) {
    auto text = platform::read_regular_file(path);
    if (!text) return error("Failed to read .env: {}", text.error());
    auto parsed = parse_env_text(*text);
    if (!parsed) return error("Failed to parse .env: {}", parsed.error());
    return parsed;
}

Result<std::map<std::string, std::string>> read_project_env(const std::filesystem::path& dir) {
    const std::filesystem::path path = dir / ".env";
    // Any other kind of entry goes to read_env_file, so its read error is returned instead of an
    // empty map.
    if (!platform::name_exists(path) || platform::is_directory(path))
        return std::map<std::string, std::string>{};
    return read_env_file(path);
}

}  // namespace velto
