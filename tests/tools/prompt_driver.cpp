// Test driver: asks one question with the helper named by argv[1] and prints the outcome on
// standard output as "RESULT:..." or "ERROR:...", then the terminal mode as "MODE:...".
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "prompt/prompt.h"

namespace {

using velto::Result;

// Prints one line per call, RESULT with the value turned to text by `show`, or ERROR with the
// error's text; T is deduced from both arguments, so `show` must take exactly `const T&`.
template <class T>
void report(const Result<T>& r, std::string (*show)(const T&)) {
    if (r) {
        std::printf("RESULT:%s\n", show(*r).c_str());
    } else {
        std::printf("ERROR:%s\n", r.error_text().c_str());
    }
}

// Printed after the question, so it shows the terminal mode the helper left stdin in; when stdin
// is no terminal, tcgetattr fails and MODE:none is printed instead.
void report_mode() {
    termios t{};
    if (::tcgetattr(STDIN_FILENO, &t) != 0) {
        std::printf("MODE:none\n");
        return;
    }
    std::printf("MODE:echo=%d,icanon=%d,isig=%d\n", (t.c_lflag & ECHO) ? 1 : 0,
                (t.c_lflag & ICANON) ? 1 : 0, (t.c_lflag & ISIG) ? 1 : 0);
}

std::string text(const std::string& s) {
    return s;
}
std::string yes_no(const bool& b) {
    return b ? "yes" : "no";
}
std::string number(const std::size_t& n) {
    return std::to_string(n);
}
// The "some:" prefix keeps an empty answer apart from no answer: "some:" versus "none".
std::string optional(const std::optional<std::string>& s) {
    return s ? "some:" + *s : "none";
}
// Joins with commas and no trailing one, e.g. {0, 2} gives "0,2"; an empty selection gives an
// empty RESULT.
std::string indices(const std::vector<std::size_t>& v) {
    std::string out;
    for (auto i : v)
        out += (out.empty() ? "" : ",") + std::to_string(i);
    return out;
}

// The 2 becomes the exit status whenever the mode or its argument count does not match.
int usage() {
    std::fprintf(stderr,
                 "usage: prompt_driver confirm Q y|n | text Q | text2 Q1 Q2 | initial Q DEFAULT | "
                 "optional Q "
                 "[INITIAL] | select Q DEFAULT ITEM... | org DEFAULT LABEL... | disabled Q "
                 "LABEL[=VALUE]... | multi Q MARKS ITEM... | validated Q | reask MESSAGE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    // The PID goes to stderr, so stdout holds only the RESULT, ERROR and MODE lines.
    std::fprintf(stderr, "PID:%d\n", static_cast<int>(::getpid()));
    const std::string& mode = args[0];
    // Copies the arguments from index `from` to the end; each caller's size check ensures `from`
    // is not past the end, though the copy may be empty.
    auto rest = [&](std::size_t from) {
        return std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(from),
                                        args.end());
    };
    if (mode == "confirm" && args.size() == 3) {
        report(velto::confirm(args[1], args[2] == "y"), yes_no);
    } else if (mode == "text" && args.size() == 2) {
        report(velto::input_text(args[1]), text);
    } else if (mode == "text2" && args.size() == 3) {
        // Two questions in a row: keys typed ahead for the second must not be lost.
        report(velto::input_text(args[1]), text);
        report(velto::input_text(args[2]), text);
    } else if (mode == "initial" && args.size() == 3) {
        report(velto::input_text_with_initial(args[1], args[2]), text);
    } else if (mode == "optional" && (args.size() == 2 || args.size() == 3)) {
        std::optional<std::string> initial;
        if (args.size() == 3) initial = args[2];
        report(velto::input_optional_text(args[1], initial), optional);
    } else if (mode == "select" && args.size() >= 3) {
        report(velto::select_item(args[1], rest(3), std::stoul(args[2])), text);
    } else if (mode == "org" && args.size() >= 2) {
        std::vector<velto::OrgChoice> entries;
        // Values count up from 100, so choosing the second label prints RESULT:101.
        std::size_t n = 100;
        for (const auto& label : rest(2))
            entries.push_back({velto::one_line(label), n++});
        report(velto::select_org(entries, std::stoul(args[1])), number);
    } else if (mode == "disabled" && args.size() >= 2) {
        std::vector<velto::ChoiceItem> items;
        for (const auto& entry : rest(2)) {
            // Splits at the first '=': "a=b=c" gives label "a" and value "b=c"; an entry without
            // '=' gets no value.
            auto eq = entry.find('=');
            if (eq == std::string::npos) {
                items.push_back({velto::one_line(entry), std::nullopt});
            } else {
                items.push_back({velto::one_line(entry.substr(0, eq)), entry.substr(eq + 1)});
            }
        }
        report(velto::select_with_disabled(args[1], items), text);
    } else if (mode == "multi" && args.size() >= 3) {
        std::vector<bool> marks;
        // One mark per character of MARKS, only '1' marking, so "101" marks the first and third
        // items.
        for (char c : args[2])
            marks.push_back(c == '1');
        std::vector<velto::Shown> labels;
        for (const auto& label : rest(3))
            labels.push_back(velto::one_line(label));
        report(velto::multi_select(args[1], labels, marks), indices);
    } else if (mode == "validated" && args.size() == 2) {
        // Returning nullopt accepts the answer; anything else is the message shown, so "" and
        // "12a" are refused with "digits only".
        auto digits = [](const std::string& s) -> std::optional<std::string> {
            if (!s.empty() && s.find_first_not_of("0123456789") == std::string::npos)
                return std::nullopt;
            return "digits only";
        };
        report(velto::input_text_validated(args[1], std::nullopt, digits), text);
    } else if (mode == "reask" && args.size() == 2) {
        velto::print_reask_error(args[1]);
        // No answer is asked for here, so the RESULT line is empty.
        std::printf("RESULT:\n");
    } else {
        return usage();
    }
    // Reached only after a mode ran; usage errors return before this.
    report_mode();
    std::fflush(stdout);
    return 0;
}
