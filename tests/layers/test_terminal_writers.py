"""The check of terminal writers (terminal_writers.py) catches every kind of raw write and
hand-over planted in a copy of the sources, wherever it is not one of the named places."""

import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
CHECK = HERE / "terminal_writers.py"
SRC = HERE.parent.parent / "src"

# One of each kind, as code would write it.
RAW_WRITES = [
    'printf("%s", text);',
    'std::printf("%s", text);',
    'fprintf(stderr, "%s", text);',
    'vfprintf(stderr, format, args);',
    'vprintf(format, args);',
    'dprintf(2, "%s", text);',
    'dprintf(STDOUT_FILENO, "%s", text);',
    'vdprintf(1, format, args);',
    'puts(text);',
    'std::puts(text);',
    'fputs(text, stdout);',
    'fputs_unlocked(text, stderr);',
    'putchar(c);',
    'putchar_unlocked(c);',
    'fputc(c, stderr);',
    'putc(c, stdout);',
    'fwrite(text, 1, size, stdout);',
    'fwrite_unlocked(text, 1, size, stderr);',
    'fputws(wide, stderr);',
    'wprintf(L"%ls", wide);',
    'perror(text);',
    'psignal(SIGINT, text);',
    'warn("%s", text);',
    'warnx("%s", text);',
    'vwarnx(format, args);',
    'err(1, "%s", text);',
    'errx(1, "%s", text);',
    'verrx(1, format, args);',
    'std::print("{}", text);',
    'std::println("{}", text);',
    'std::println(stderr, "{}", text);',
    'std::cout << text;',
    'std::cerr << text;',
    'std::clog << text;',
    'std::wcerr << wide;',
    'write(1, text, size);',
    '::write(STDERR_FILENO, text, size);',
    'writev(2, pieces, 2);',
    'write(fileno(stdout), text, size);',
    'write_fd(2, text);',
    'platform::write_fd(STDOUT_FILENO, text);',
    '::write(\n        STDERR_FILENO, text, size);',
    'fprintf(\n        stderr, "%s", text);',
    'error_at_line(1, 0, file, line, "%s", text);',
    'FILE* out = fdopen(2, "w");',
    'sendfile(STDOUT_FILENO, fd, nullptr, size);',
    'splice(fd, nullptr, 1, nullptr, size, 0);',
    'syscall(SYS_write, 2, text, size);',
    'std::ofstream out("/dev/tty");',
    'int fd = ::open("/dev/pts/0", O_WRONLY);',
    'auto out = fopen("/dev/stderr", "w");',
    'int fd = open("/proc/self/fd/1", O_WRONLY);',
]

HAND_OVERS = [
    'auto status = platform::run_inherit(spec);',
    'auto child = platform::spawn_process(spec);',
    'spec.stderr_mode = platform::Stdio::Inherit;',
    'FileExchange sent = http_exchange_to_file(req, STDOUT_FILENO);',
    'std::system("uv sync");',
    'FILE* child = ::popen("uv sync", "r");',
    'execvp(argv[0], argv);',
    'posix_spawnp(&pid, "uv", nullptr, nullptr, argv, environ);',
    'pid_t pid = fork();',
]

# Named in comments and literals only: no write.
MENTIONS = [
    '// printf("x") and std::cout, in a comment',
    '/* dprintf(2, "x"); */',
    'const char* text = "std::println(x); write(1, p, n);";',
    'const char* code = R"PY(print("x"); puts("y"); warn("z"))PY";',
    "const char quote = '\"'; // then puts(x);",
    'walk.warn(line);',
    'this->err(line);',
    'std::snprintf(buffer, sizeof buffer, "%d", n);',
    'write(fd, text, size);',
    'sendfile(out, in, nullptr, size);',
    'const char* name = "/dev/fd/12";',
    'const auto path = std::filesystem::path("/proc/self/fd/12");',
    'auto folder = std::filesystem::temp_directory_path();',
]


def plant(tmp_path, file, codes, function="planted", edit=lambda text: text):
    """A copy of the sources with `file` edited and each of `codes` in a function of its own at
    its end; gives where each one stands, as the check names it."""
    src = tmp_path / "src"
    shutil.copytree(SRC, src)
    target = src / file
    text = edit(target.read_text(encoding="utf-8"))
    where = []
    text += "namespace velto {\n"
    for number, code in enumerate(codes):
        where.append(f"src/{file}:{text.count(chr(10)) + 2}")
        text += f"void {function}_{number}() {{\n    {code}\n}}\n"
    text += "}  // namespace velto\n"
    target.write_text(text, encoding="utf-8")
    return src, where


def reported(at, output):
    return re.search(re.escape(at) + r"\D", output) is not None


def check(src):
    return subprocess.run([sys.executable, str(CHECK), str(src)], capture_output=True, text=True,
                          timeout=120)


def test_the_sources_pass():
    proc = check(SRC)
    assert proc.returncode == 0, proc.stdout


def test_every_kind_of_planted_write_or_hand_over_is_caught(tmp_path):
    codes = RAW_WRITES + HAND_OVERS
    src, where = plant(tmp_path, "say/say.cpp", codes)
    proc = check(src)
    assert proc.returncode == 1, proc.stdout
    missed = [code for code, at in zip(codes, where) if not reported(at, proc.stdout)]
    assert missed == [], proc.stdout


def test_a_mention_is_no_write(tmp_path):
    src, _ = plant(tmp_path, "say/say.cpp", MENTIONS)
    proc = check(src)
    assert proc.returncode == 0, proc.stdout


def test_a_named_place_allows_only_itself_and_its_kind(tmp_path):
    """run_uv of uv/uv.cpp may hand the terminal to uv: another function of that file may not,
    and run_uv may not write raw text itself."""
    codes = ['fprintf(stderr, "%s", text);', "auto child = platform::spawn_process(spec);"]
    run_inherit = "    auto status = platform::run_inherit(spec);\n"

    def write_in_run_uv(text):
        assert run_inherit in text
        return text.replace(run_inherit, run_inherit + '    std::cerr << "uv";\n')

    src, where = plant(tmp_path, "uv/uv.cpp", codes, function="run_uv_quietly",
                       edit=write_in_run_uv)
    proc = check(src)
    assert proc.returncode == 1, proc.stdout
    assert all(reported(at, proc.stdout) for at in where), proc.stdout
    assert "(run_uv) writes to the terminal: std::cerr" in proc.stdout, proc.stdout
    assert "(run_uv) hands" not in proc.stdout, proc.stdout


def test_a_named_place_that_is_gone_fails(tmp_path):
    src = tmp_path / "src"
    shutil.copytree(SRC, src)
    uv = src / "uv" / "uv.cpp"
    uv.write_text(uv.read_text(encoding="utf-8").replace("run_uv(", "run_uv_renamed("),
                  encoding="utf-8")
    proc = check(src)
    assert proc.returncode == 1
    assert "uv/uv.cpp:run_uv:" in proc.stdout
    assert "(run_uv_renamed) hands the terminal over" in proc.stdout
