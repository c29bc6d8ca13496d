"""Fails when code outside the terminal gate writes to standard output or standard error, or
hands the terminal to a child process or a download.

Every line the program shows goes through the gate's writers, which take only text that was
made terminal-safe (src/core/shown.h). A stray fwrite(stderr, ...), dprintf(2, ...), warnx(...)
or std::println(...) would slip past the type, and so would a file opened on a terminal's name
("/dev/tty"), a child started with the terminal as its standard streams (or started at all
outside platform/process.cpp) or a download written to standard output: whatever they write
reaches the terminal as it comes. So this looks for such writes and hand-overs in the sources,
also where a call spreads over lines; each place that may do one is named below with the
reason. Usage: terminal_writers.py SRC
"""

import re
import sys
from pathlib import Path

# The places that may write to the terminal, or hand it over: a file ("ui/output.cpp"), or one
# function or class of a file ("run/run.cpp:spawn_agent"), each with why.
WRITERS = {
    # Each takes only gated text (or, in a signal handler, a fixed sequence).
    "ui/output.cpp": "print_out and print_err",
    "prompt/terminal_screen.cpp": "the questions' writer",
    "main.cpp": "the error line and the parser's exits",
    "platform/terminal.cpp": "signal handlers showing the cursor again and erasing the question",
}
HANDING_OVER = {
    # Children that get the terminal, and the one download that may go to standard output.
    "run/run.cpp:spawn_agent": "`run` leaves the terminal to the user's own agent",
    "run/run.cpp:ensure_wakeword_extra": "`uv add` of the wakeword extra reports as it works",
    "run/edge_server.cpp:start_edge_server_with":
        "the on-device server's standard output is the terminal's; its standard error is "
        "relayed through the gate",
    "uv/uv.cpp:run_uv":
        "uv sets up the on-device runtime and reports as it works; the wheel names it shows "
        "passed the gate unchanged (edge/install.cpp refuses any other)",
    "conversations/conversations.cpp:run_conversations_recording":
        "-o /dev/stdout streams the audio into a pipe or file; a terminal is refused first",
}

# Writes to standard output or standard error, in any of the C, POSIX, BSD and C++ forms (a
# member of that name, walk.warn(...), is none).
WRITE = re.compile(
    r"(?<!\.)(?<!->)\b(?:std::)?(?:v?f?w?printf|v?dprintf|f?putw?s|f?putw?c|putw?char|fwrite|perror"
    r"|psignal|psiginfo|v?warnx?|v?errx?)(?:_unlocked)?\s*\("
    r"|\bstd::(?:w?cout|w?cerr|w?clog|print|println|vprint_unicode|vprint_nonunicode)\b"
    r"|(?<!\.)(?<!->)\b(?:error_at_line|vsyslog)\s*\("
    r"|(?<!\.)(?<!->)\b(?:::)?(?:write|writev|pwrite|pwritev|write_fd|fdopen)\s*\("
    r"\s*(?:1|2|STDOUT_FILENO|STDERR_FILENO|fileno\s*\(\s*std(?:out|err)\s*\))\s*,"
    # The calls that move bytes between descriptors, with 1 or 2 among their arguments.
    r"|(?<!\.)(?<!->)\b(?:::)?(?:sendfile|splice|tee|vmsplice|copy_file_range)\s*\("
    r"[^;]*?\b(?:1|2|STDOUT_FILENO|STDERR_FILENO)\b[^;]*\)"
    r"|\bsyscall\s*\(\s*(?:SYS|__NR)_\w+"
)

# A terminal named as a file: whatever is written into it reaches the terminal. Searched in
# string literals, which the other patterns pass over.
TERMINAL_NAME = re.compile(
    r'"(?:/dev/(?:tty|console|pts/|ptmx|stdout|stderr|fd/[12](?!\d))|/proc/self/fd/[12](?!\d))')

# Hand-overs: a child started with the terminal as its standard streams (spawn_process inherits
# them unless its ProcessSpec says otherwise), a download written into a descriptor that may be
# standard output. Each is checked outside the module that provides it.
HAND_OVER = {
    re.compile(r"\b(?:run_inherit|spawn_process)\s*\(|\bStdio::Inherit\b"):
        ("platform/process.h", "platform/process.cpp"),
    # Every other way to start a program: the child would inherit the terminal unseen.
    re.compile(r"(?<!\.)(?<!->)\b(?:::)?(?:system|popen|exec[lv]p?e?|fexecve|posix_spawnp?|fork"
               r"|vfork|clone3?|daemon)\s*\("):
        ("platform/process.cpp",),
    re.compile(r"\bhttp_exchange_to_file\s*\("): ("http/http.h", "http/http.cpp"),
}


# Comments, raw strings, strings and character literals (a quote after a digit is a digit
# separator, 1'000).
NOT_CODE = re.compile(
    r"//[^\n]*"
    r"|/\*.*?\*/"
    r'|(?<!\w)(?:u8|[uUL])?R"(?P<delim>[^()\\\s]{0,16})\(.*?\)(?P=delim)"'
    r'|(?<!\w)(?:u8|[uUL])?"(?:[^"\\\n]|\\.)*"'
    r"|(?<!\w)(?:u8|[uUL])?'(?:[^'\\\n]|\\.)+'",
    re.S)


def blank_literals_and_comments(text, keep_literals=False):
    """The text with comments and literals (or, with `keep_literals`, comments only) blanked
    out, so only code is searched; the line breaks stay, so line numbers do too."""

    def blank(m):
        if keep_literals and not m.group().startswith(("//", "/*")):
            return m.group()
        return re.sub(r"[^\n]", " ", m.group())

    return NOT_CODE.sub(blank, text)


OPENS_NAMESPACE = re.compile(r"\bnamespace\b[\w:\s]*$|\bextern$")
CALLED_NAME = re.compile(
    r"((?:[A-Za-z_]\w*::)*(?:operator\s*(?:\(\)|[^\s(]+)|~?[A-Za-z_]\w*))\s*\(")
LAST_NAME = re.compile(r"([A-Za-z_]\w*(?:::[A-Za-z_]\w*)*)\s*(?:\[[^\]]*\]\s*)?$")


def place_name(head):
    """The name a definition's head gives it: the function before its parameter list, else the
    last name before any "=" or base list (a class, a variable)."""
    head = " ".join(line for line in head.splitlines() if not line.lstrip().startswith("#"))
    m = CALLED_NAME.search(head)
    if m:
        return re.sub(r"\s+", "", m.group(1))
    m = LAST_NAME.search(re.split(r"=|(?<!:):(?!:)", head)[0].strip())
    return m.group(1) if m else ""


def places(code):
    """For each line (numbered from 1), the outermost function or class it is part of, its head
    included ('' at namespace level). Namespaces and extern blocks are looked through."""
    owner = {}
    stack = []  # for each open brace: the place it belongs to, or None for a namespace
    head_start = 0
    line = 1

    def active():
        return next((p for p in stack if p is not None), "")

    for m in re.finditer(r"[{};\n]", code):
        c, i = m.group(), m.start()
        if c == "\n":
            owner.setdefault(line, active())
            line += 1
        elif c == "{":
            if active():
                stack.append(active())
            else:
                head = code[head_start:i]
                if OPENS_NAMESPACE.search(head.strip()):
                    stack.append(None)
                else:
                    name = place_name(head)
                    stack.append(name)
                    first = code.count("\n", 0, head_start + len(head) - len(head.lstrip())) + 1
                    for n in range(first, line + 1):
                        owner[n] = name
                head_start = i + 1
        elif c == "}":
            owner.setdefault(line, active())
            if stack:
                stack.pop()
            if not active():
                head_start = i + 1
        elif not active():
            head_start = i + 1
    owner.setdefault(line, active())
    return owner


WRITES, HANDS_OVER = "writes to the terminal", "hands the terminal over"


def findings(src):
    """Every write or hand-over outside the places named for it, and every named place that
    holds none (a stale name would let a new one in unseen)."""
    found = []
    used = set()
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".h", ".c") or not path.is_file():
            continue
        name = path.relative_to(src).as_posix()
        text = path.read_text(encoding="utf-8")
        code = blank_literals_and_comments(text)
        owner = places(code)
        # Each call is searched for in the whole text, so one spread over lines is found too;
        # it is named by the line it starts on.
        searches = [(WRITE, code, WRITES),
                    (TERMINAL_NAME, blank_literals_and_comments(text, keep_literals=True), WRITES)]
        searches += [(pattern, code, HANDS_OVER)
                     for pattern, module in HAND_OVER.items() if name not in module]
        hits = set()
        for pattern, searched, kind in searches:
            for m in pattern.finditer(searched):
                hits.add((searched.count("\n", 0, m.start()) + 1, kind))
        source_lines = text.splitlines()
        for number, kind in sorted(hits):
            named = WRITERS if kind == WRITES else HANDING_OVER
            function = owner.get(number, "")
            allowed = next((key for key in (name, f"{name}:{function}") if key in named), None)
            if allowed:
                used.add(allowed)
            else:
                found.append(f"src/{name}:{number} ({function or 'file scope'}) {kind}: "
                             f"{source_lines[number - 1].strip()}")
    stale = [f"{key}: {why}" for key, why in (WRITERS | HANDING_OVER).items() if key not in used]
    return found, stale


def main():
    found, stale = findings(Path(sys.argv[1]))
    if found:
        print("writes to the terminal outside the gate (use print_out/print_err), or hand-overs "
              "of it that are not named in tests/layers/terminal_writers.py:")
        print("\n".join(found))
    if stale:
        print("allowed places that no longer write to the terminal or hand it over:")
        print("\n".join(stale))
    return 1 if found or stale else 0


if __name__ == "__main__":
    sys.exit(main())
