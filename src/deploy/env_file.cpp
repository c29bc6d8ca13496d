#include "deploy/env_file.h"

#include "platform/file_reader.h"

namespace velto {

namespace {

bool is_name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '.';
}
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

ErrorMessage line_error(std::size_t line, std::string_view what) {
    return error("line " + std::to_string(line) + ": " + std::string(what));
}

}  // namespace

Result<std::map<std::string, std::string>> parse_env_text(std::string_view text) {
    std::map<std::string, std::string> out;
    std::size_t pos = 0;
    std::size_t line = 1;
    if (text.starts_with("\xEF\xBB\xBF")) pos = 3;
    auto at_end = [&] { return pos >= text.size(); };
    auto skip_blanks = [&] {
        while (!at_end() && is_blank(text[pos]))
            ++pos;
    };
    auto skip_to_line_end = [&] {
        while (!at_end() && text[pos] != '\n')
            ++pos;
    };
    while (!at_end()) {
        std::size_t start_line = line;
        skip_blanks();
        if (at_end()) break;
        char c = text[pos];
        if (c == '\n' || c == '\r' || c == '#') {
            skip_to_line_end();
            if (!at_end()) ++pos;
            ++line;
            continue;
        }
        if (text.substr(pos).starts_with("export") && pos + 6 < text.size() &&
            is_blank(text[pos + 6])) {
            pos += 6;
            skip_blanks();
        }
        if (at_end() || !is_name_start(text[pos]))
            return line_error(start_line, "expected a variable name");
        std::size_t name_start = pos;
        while (!at_end() && is_name_char(text[pos]))
            ++pos;
        std::string name(text.substr(name_start, pos - name_start));
        skip_blanks();
        if (at_end() || text[pos] != '=')
            return line_error(start_line, "expected '=' after the variable name");
        ++pos;
        skip_blanks();
        std::string value;
        if (!at_end() && (text[pos] == '\'' || text[pos] == '"')) {
            char quote = text[pos++];
            bool closed = false;
            while (!at_end()) {
                char ch = text[pos++];
                if (ch == quote) {
                    closed = true;
                    break;
                }
                if (ch == '\n') ++line;
                if (quote == '"' && ch == '\\' && !at_end()) {
                    char esc = text[pos++];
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
                            value += '"';
                            break;
                        case '\\':
                            value += '\\';
                            break;
                        case '$':
                            value += '$';
                            break;
                        case '\n':
                            ++line;
                            value += '\n';
                            break;
                        default:
                            value += '\\';
                            value += esc;
                            break;
                    }
                    continue;
                }
                value += ch;
            }
            if (!closed) return line_error(start_line, "unterminated quoted value");
            skip_blanks();
            if (!at_end() && text[pos] == '\r') ++pos;
            if (!at_end() && text[pos] == '#') skip_to_line_end();
            if (!at_end() && text[pos] != '\n')
                return line_error(line, "unexpected text after the closing quote");
        } else {
            std::size_t value_start = pos;
            while (!at_end() && text[pos] != '\n') {
                if (text[pos] == '#' && pos > value_start && is_blank(text[pos - 1])) break;
                ++pos;
            }
            std::string_view raw = text.substr(value_start, pos - value_start);
            while (!raw.empty() && (is_blank(raw.back()) || raw.back() == '\r'))
                raw.remove_suffix(1);
            value = std::string(raw);
            skip_to_line_end();
        }
        if (!at_end()) {
            ++pos;  // the line end
            ++line;
        }
        out[name] = std::move(value);
    }
    return out;
}

Result<std::map<std::string, std::string>> read_env_file(const std::filesystem::path& path) {
    auto text = platform::read_regular_file(path);
    if (!text) return error("Failed to read .env: " + text.error_text());
    auto parsed = parse_env_text(*text);
    if (!parsed) return error("Failed to parse .env: " + parsed.error_text());
    return parsed;
}

}  // namespace velto
