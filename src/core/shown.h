// Text on its way to a terminal. Every line the program prints and every error text is a Shown,
// and a Shown is made of two kinds of text only: the program's own (the literal of a format,
// which is checked at compile time) and values (anything read from the service, a file, a
// download, the environment or the command line), which are made terminal-safe as they are put
// in. So whatever holds a Shown can be written as it stands, and a value that nobody cleaned
// cannot reach the terminal: the writers take nothing else.
//
//   shown("Saved: {}", path)            a value in its one-line form (terminal_safe)
//   multi_line(transcript)              a value that keeps its lines (terminal_safe_lines)
//   pass_through(log_line)              text written as it comes: only where that is the job
//
// Arguments of a format: a Shown or an ErrorMessage as it is (already through the gate), text
// (std::string, std::string_view, a C string, a path) in its one-line form, integers in
// decimal.
#pragma once

#include <concepts>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>

namespace velto {

namespace shown_detail {

// The number of "{}" slots in a format; "{{" and "}}" stand for braces. A stray brace is no
// constant expression, so a broken format does not compile.
consteval std::size_t count_slots(std::string_view format) {
    std::size_t slots = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '{') {
            if (i + 1 < format.size() && format[i + 1] == '{') {
                ++i;
            } else if (i + 1 < format.size() && format[i + 1] == '}') {
                ++slots;
                ++i;
            } else {
                throw "a lone '{' in a format: write {{ for a brace";
            }
        } else if (format[i] == '}') {
            if (i + 1 < format.size() && format[i + 1] == '}') {
                ++i;
            } else {
                throw "a lone '}' in a format: write }} for a brace";
            }
        }
    }
    return slots;
}

}  // namespace shown_detail

// A format whose number of slots matches its arguments; only a constant converts to it.
template <class... Args>
class FormatText {
  public:
    template <class S>
    requires std::convertible_to<const S&, std::string_view>
    consteval FormatText(const S& text) : text_(text) {
        if (shown_detail::count_slots(text_) != sizeof...(Args)) {
            throw "the format's {} slots do not match its arguments";
        }
    }
    constexpr std::string_view text() const { return text_; }

  private:
    std::string_view text_;
};
template <class... Args>
using Format = FormatText<std::type_identity_t<Args>...>;

class Shown;

namespace shown_detail {

// Copies the format's own text up to its next slot (or its end) and moves past the slot.
void append_until_slot(std::string& out, std::string_view& rest);
// A value in its one-line terminal-safe form.
void append_value(std::string& out, std::string_view value);
void append_number(std::string& out, long long value);
void append_number(std::string& out, unsigned long long value);
const std::string& text_of(const Shown& shown);

template <class T>
void append_arg(std::string& out, const T& arg) {
    if constexpr (std::is_same_v<T, Shown>) {
        out += text_of(arg);
    } else if constexpr (requires { arg.shown(); }) {
        out += text_of(arg.shown());  // an ErrorMessage
    } else if constexpr (std::is_same_v<T, bool>) {
        static_assert(!std::is_same_v<T, bool>, "say in words what a flag means");
    } else if constexpr (std::is_same_v<T, char>) {
        append_value(out, std::string_view(&arg, 1));
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        append_number(out, static_cast<long long>(arg));
    } else if constexpr (std::is_integral_v<T>) {
        append_number(out, static_cast<unsigned long long>(arg));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        append_value(out, std::string_view(arg));
    } else if constexpr (requires { std::string_view(arg.native()); }) {
        append_value(out, std::string_view(arg.native()));  // a path
    } else {
        static_assert(std::is_same_v<T, void>, "no shown form for this type");
    }
}

}  // namespace shown_detail

class Shown {
  public:
    Shown() = default;

    // The bytes to write.
    const std::string& str() const& { return text_; }
    std::string str() && { return std::move(text_); }
    bool empty() const { return text_.empty(); }
    std::size_t size() const { return text_.size(); }

    Shown& operator+=(const Shown& more) {
        text_ += more.text_;
        return *this;
    }
    friend Shown operator+(Shown a, const Shown& b) {
        a += b;
        return a;
    }
    friend bool operator==(const Shown& a, const Shown& b) = default;
    friend bool operator==(const Shown& a, std::string_view b) { return a.text_ == b; }

    // The bytes from `pos` on, at most `count` of them, with both ends moved forward to the
    // start of a grapheme cluster or of an escape sequence, so no piece of either is ever cut
    // off.
    Shown substr(std::size_t pos, std::size_t count = std::string::npos) const;

    template <class... Args>
    friend Shown shown(Format<Args...> format, const Args&... args);
    friend Shown multi_line(std::string_view value);
    friend Shown pass_through(std::string_view text);
    friend Shown spaces(std::size_t count);
    friend class Showable;

  private:
    explicit Shown(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// The format's own text with each argument put in its slot.
template <class... Args>
Shown shown(Format<Args...> format, const Args&... args) {
    std::string out;
    std::string_view rest = format.text();
    ((shown_detail::append_until_slot(out, rest), shown_detail::append_arg(out, args)), ...);
    shown_detail::append_until_slot(out, rest);
    return Shown(std::move(out));
}

// A value of one line: shown("{}", value).
Shown one_line(std::string_view value);
// A value of several lines (a transcript, a whole answer body): tabs and line feeds stay, a
// carriage return before a line feed goes, every other control is replaced.
Shown multi_line(std::string_view value);
// Text written exactly as it comes, for the few places whose job that is (a log stream, a
// child's output relayed). Each use names why.
Shown pass_through(std::string_view text);
// `count` blanks.
Shown spaces(std::size_t count);

// A parameter that takes text meant for a line in any of its forms: a literal as the program's
// own text (as it is), a Shown as it is, or a value (std::string, std::string_view), which goes
// in in its one-line form. A C string that is no constant does not convert: say which it is.
// It only refers to what it was made from, so it is for parameters alone, never to be kept.
class Showable {
  public:
    consteval Showable(const char* own) : kind_(Kind::Own), text_(own) {}
    Showable(const Shown& text) : kind_(Kind::Shown), shown_(&text) {}
    Showable(std::string_view value) : kind_(Kind::Value), text_(value) {}
    Showable(const std::string& value) : kind_(Kind::Value), text_(value) {}
    Shown text() const;

  private:
    enum class Kind { Own, Shown, Value };
    Kind kind_;
    std::string_view text_;         // Own (a literal, which lives as long as the program), Value
    const Shown* shown_ = nullptr;  // Shown
};

// For test failure messages.
std::ostream& operator<<(std::ostream& out, const Shown& text);

}  // namespace velto
