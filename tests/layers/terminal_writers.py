"""Fails when code outside the terminal gate writes to standard output or standard error.

Every line the program shows goes through the gate's writers, which take only text that was
made terminal-safe (src/core/shown.h). A stray fwrite(stderr, ...) or std::cout would slip
past the type, so this looks for such writes in the sources. Usage: terminal_writers.py SRC
"""

import re
import sys
from pathlib import Path

# The writers, each taking only gated text (or, in a signal handler, a fixed sequence).
ALLOWED = {
    "ui/output.cpp": "print_out and print_err",
    "prompt/terminal_screen.cpp": "the questions' writer",
    "main.cpp": "the error line and the parser's exits",
    "platform/terminal.cpp": "signal handlers showing the cursor again and erasing the question",
}

WRITE = re.compile(
    r"\b(?:std::)?(?:printf|fprintf|vfprintf|puts|fputs|putchar|fputc|putc|fwrite|perror)\s*\("
    r"|\bstd::(?:cout|cerr|clog)\b"
    r"|\b(?:::)?write\s*\(\s*(?:1|2|STDOUT_FILENO|STDERR_FILENO)\b"
    r"|\bwrite_fd\s*\(\s*(?:1|2|STDOUT_FILENO|STDERR_FILENO)\b"
)


def code_lines(text):
    """The lines without // comments and string literals, which may name a writer."""
    text = re.sub(r'"(?:[^"\\\n]|\\.)*"', '""', text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    for number, line in enumerate(text.splitlines(), 1):
        yield number, line.split("//", 1)[0]


def main():
    src = Path(sys.argv[1])
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".h", ".c") or not path.is_file():
            continue
        name = path.relative_to(src).as_posix()
        if name in ALLOWED:
            continue
        for number, line in code_lines(path.read_text(encoding="utf-8")):
            if WRITE.search(line):
                found.append(f"src/{name}:{number}: {line.strip()}")
    if found:
        print("writes to the terminal outside the gate (use print_out/print_err):")
        print("\n".join(found))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
