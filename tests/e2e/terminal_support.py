"""Two terminals a program can be run in while the test resizes them and reads the screen: a real
tmux, which re-wraps its lines on a resize (as most terminals do), and a screen model of xterm,
which does not. Both have the same small interface: `send`, `resize`, `snapshot`, `wait_until`,
`close`.
"""

import fcntl
import os
import shlex
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import threading
import time

import ptyprocess
import pyte
from pyte import modes

# Generous limits for what a busy machine may take; the tests wait for what is drawn, never for
# a time.
WAIT_LIMIT = 60


class XtermScreen(pyte.Screen):
    """A pyte screen that resizes as xterm does.

    pyte's own resize is not xterm's on a shorter screen: it deletes rows from the top and keeps
    the cursor's row number, so the cursor can end up below the screen. xterm pushes rows off the
    top only as far as needed to keep the cursor's row on the screen, moving the cursor up with
    them, and cuts what is below. Neither re-wraps lines: a narrower screen cuts every row short,
    and xterm then moves the cursor to the last column if it was further right. (The tests never
    make the model taller, where xterm would bring back rows it pushed off.)
    """

    def __init__(self, columns, lines, answer):
        super().__init__(columns, lines)
        self._answer = answer

    def resize(self, lines=None, columns=None):
        lines = lines or self.lines
        columns = columns or self.columns
        if lines < self.lines:
            off_top = max(0, self.cursor.y - (lines - 1))
            old = dict(self.buffer)
            self.buffer.clear()
            for y in range(lines):
                if y + off_top in old:
                    self.buffer[y] = old[y + off_top]
            self.cursor.y -= off_top
        if columns < self.columns:
            for line in self.buffer.values():
                for x in range(columns, self.columns):
                    line.pop(x, None)
            self.cursor.x = min(self.cursor.x, columns - 1)
        self.lines, self.columns = lines, columns
        self.set_margins()
        self.dirty.update(range(lines))

    def report_device_status(self, mode):
        if mode == 6:
            # xterm reports the last column while it waits to wrap; pyte would say one more.
            y = self.cursor.y + 1 - (self.margins.top if modes.DECOM in self.mode else 0)
            self.write_process_input(f"\x1b[{y};{min(self.cursor.x, self.columns - 1) + 1}R")
        else:
            super().report_device_status(mode)

    def write_process_input(self, data):
        self._answer(data.encode())


def _wait(condition, describe):
    """Polls `condition` (a snapshot's check: None when it holds, else what is wrong) until it
    holds, within the overall limit."""
    deadline = time.monotonic() + WAIT_LIMIT
    while True:
        problem = condition()
        if problem is None:
            return
        if time.monotonic() > deadline:
            raise AssertionError(f"{problem}\n{describe()}")
        time.sleep(0.02)


def _end_session(leader):
    """Kills what still runs in the session a terminal's first program leads (a job the shell
    stopped has a process group of its own, which a hang-up may miss)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                session = int(f.read().rsplit(")", 1)[1].split()[3])
        except (OSError, IndexError, ValueError):
            continue  # gone meanwhile
        if session == leader:
            try:
                os.kill(int(entry), signal.SIGKILL)
            except ProcessLookupError:
                pass


def _describe(rows, cursor):
    return "\n".join(f"{i:2} |{row}|" for i, row in enumerate(rows)) + f"\ncursor {cursor}"


class ModelTerminal:
    """A program on a pseudo-terminal, drawn into an XtermScreen by a thread of its own, which
    also answers the program's questions to the terminal (where its cursor is) as xterm does:
    at once, or (`answers`) held back until `release_answers`, or never."""

    kind = "xterm"

    def __init__(self, argv, env, cwd, rows, columns):
        self._lock = threading.Lock()
        self.process = ptyprocess.PtyProcess.spawn(argv, env=env, cwd=str(cwd),
                                                   dimensions=(rows, columns))
        self.screen = XtermScreen(columns, rows, self._answer)
        self.stream = pyte.ByteStream(self.screen)
        self.received = 0
        self.answers = "at once"  # or "held", or "never"
        self.questions = 0        # asked by the program
        self._held = []
        self._reader = threading.Thread(target=self._pump, daemon=True)
        self._reader.start()

    def _answer(self, data):
        self.questions += 1
        if self.answers == "at once":
            os.write(self.process.fd, data)
        elif self.answers == "held":
            self._held.append(data)

    def release_answers(self):
        with self._lock:
            self.answers = "at once"
            for data in self._held:
                os.write(self.process.fd, data)
            self._held.clear()

    def _pump(self):
        while True:
            try:
                data = os.read(self.process.fd, 65536)
            except OSError:
                data = b""  # the program and everything it started are gone
            if not data:
                return
            with self._lock:
                self.stream.feed(data)
                self.received += len(data)

    def send(self, text):
        os.write(self.process.fd, text.encode())

    def resize(self, rows, columns):
        """The screen first, then the terminal's size (the kernel sends SIGWINCH at once)."""
        with self._lock:
            self.screen.resize(rows, columns)
            self.process.setwinsize(rows, columns)
            return self.received

    def snapshot(self):
        with self._lock:
            rows = [row.rstrip() for row in self.screen.display]
            return rows, (self.screen.cursor.x, self.screen.cursor.y), self.received

    def wait_until(self, check, since=None):
        """Waits until `check(rows, cursor)` gives None; with `since`, only after more output
        than that came (what `resize` returned)."""
        def condition():
            rows, cursor, received = self.snapshot()
            if since is not None and received <= since:
                return "nothing drawn since the resize"
            return check(rows, cursor)
        _wait(condition, lambda: _describe(*self.snapshot()[:2]))

    def close(self):
        _end_session(self.process.pid)
        self.process.close(force=True)
        self._reader.join(timeout=WAIT_LIMIT)


class TmuxTerminal:
    """A program in a pane of a tmux server of its own (a private socket), at a fixed size."""

    kind = "tmux"

    def __init__(self, argv, env, cwd, rows, columns):
        self.folder = tempfile.mkdtemp(prefix="velto-tmux-")
        self.base = ["tmux", "-u", "-S", os.path.join(self.folder, "socket"), "-f", "/dev/null"]
        # The pane stays once the program ends, showing what it left.
        command = (f"cd {shlex.quote(str(cwd))} && env -i "
                   + " ".join(shlex.quote(f"{k}={v}") for k, v in env.items()) + " "
                   + shlex.join(argv) + "; exec sleep 100000")
        try:
            self._tmux("new-session", "-d", "-s", "t", "-x", str(columns), "-y", str(rows),
                       command)
            self.tty, leader = self._tmux("display", "-p", "-t", "t",
                                          "#{pane_tty} #{pane_pid}").split()
            self.leader = int(leader)
            self._wait_for_size(rows, columns)
        except BaseException:
            self.close()
            raise

    def _tmux(self, *args):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
               "TERM": "xterm", "HOME": self.folder}
        return subprocess.run(self.base + list(args), env=env, check=True, capture_output=True,
                              text=True, timeout=WAIT_LIMIT).stdout

    def _pty_size(self):
        fd = os.open(self.tty, os.O_RDONLY | os.O_NOCTTY)
        try:
            rows, columns, _, _ = struct.unpack(
                "HHHH", fcntl.ioctl(fd, termios.TIOCGWINSZ, b"\0" * 8))
        finally:
            os.close(fd)
        return rows, columns

    def _wait_for_size(self, rows, columns):
        # tmux sets the pane's size (and so sends SIGWINCH) a little after it resizes the
        # window; keys sent before that would reach the program before the news does.
        _wait(lambda: None if self._pty_size() == (rows, columns) else "size not applied yet",
              lambda: f"pane size {self._pty_size()}")

    def send(self, text):
        self._tmux("send-keys", "-t", "t", "-H", *(f"{b:02x}" for b in text.encode()))

    def resize(self, rows, columns):
        self._tmux("resize-window", "-t", "t", "-x", str(columns), "-y", str(rows))
        self._wait_for_size(rows, columns)

    def snapshot(self):
        out = self._tmux("display", "-p", "-t", "t",
                         "#{cursor_x} #{cursor_y} #{pane_height}")
        x, y, height = (int(v) for v in out.split())
        rows = [row.rstrip() for row in self._tmux("capture-pane", "-p", "-t", "t").split("\n")]
        rows = (rows + [""] * height)[:height]
        return rows, (x, y), None

    def wait_until(self, check, since=None):
        def condition():
            rows, cursor, _ = self.snapshot()
            return check(rows, cursor)
        _wait(condition, lambda: _describe(*self.snapshot()[:2]))

    def close(self):
        if hasattr(self, "leader"):
            _end_session(self.leader)
        subprocess.run(self.base + ["kill-server"], capture_output=True, timeout=WAIT_LIMIT)
        shutil.rmtree(self.folder, ignore_errors=True)


TERMINALS = {"tmux": TmuxTerminal, "xterm": ModelTerminal}


def wrapped(text, columns):
    """The rows a line of single-column characters takes on a screen `columns` wide, as a
    snapshot shows them (without blanks at their ends)."""
    return [text[i:i + columns].rstrip() for i in range(0, max(len(text), 1), columns)]


def after_text(line, columns, rows_above=0):
    """Where the cursor stands after a line of single-column characters (column, row): on the
    next row's start when the line fills its last row."""
    return len(line) % columns, rows_above + len(line) // columns


def drawn_at_bottom(earlier, question, at):
    """A check: the question's rows are the last ones with anything on them, the cursor `at`
    (as question_top has it), and above them the end of `earlier` (the lines written before the
    question, each shorter than the screen), every one of them as it was: nothing left over
    from an earlier drawing, nothing erased."""
    def check(rows, cursor):
        top, problem = question_top(rows, cursor, question, at)
        if problem:
            return problem
        if top > len(earlier) or rows[:top] != earlier[len(earlier) - top:]:
            return f"the rows above the question are not the end of {earlier}"
        return None
    return check


def question_top(rows, cursor, question, at):
    """The row where `question` starts when its rows are the last ones with anything on them
    and the cursor is `at` (column, row within the question; None for a list, which hides it):
    (that row, None), else (None, what is wrong)."""
    last = len(rows)
    while last > 0 and not rows[last - 1]:
        last -= 1
    top = last - len(question)
    if top < 0 or rows[top:last] != question:
        return None, f"the question is not the last thing drawn: {question}"
    if at is not None and cursor != (at[0], top + at[1]):
        return None, f"the cursor is not at {at} of the question"
    return top, None
