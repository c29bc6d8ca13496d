"""The prompt helpers on a pseudo-terminal, through a small driver program."""

import os
import re
import shlex
import signal
import subprocess
import time
import unicodedata
from dataclasses import dataclass
from pathlib import Path

import pexpect
import pyte
import pytest

from conftest import DIM, ESC, KEY_BACKSPACE, KEY_DOWN, KEY_ENTER, KEY_ESC, KEY_LEFT, KEY_TAB, KEY_UP, RED, RESET, RESET_FG

DRIVER = os.environ.get("VELTO_PROMPT_DRIVER") or str(
    Path(__file__).resolve().parents[2] / "build" / "tests" / "prompt_driver"
)
KEY_BACKTAB, KEY_HOME, KEY_END, KEY_DELETE = "\x1b[Z", "\x1b[H", "\x1b[F", "\x1b[3~"
CTRL_C = "\x03"
HIDE_CURSOR, SHOW_CURSOR = f"{ESC}[?25l", f"{ESC}[?25h"
RESTORED = "MODE:echo=1,icanon=1,isig=1"


def dim(text):
    return f"{DIM}{text}{RESET}"


def answered(question, answer):
    return f"{dim(question)}: {dim(answer)}\r\n"


class Driver:
    def __init__(self, *args, shell=None, job_control=False, dimensions=(40, 120)):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm",
               "LANG": "C.UTF-8"}
        if shell is not None and job_control:
            # Each command is a job of its own in a shell with job control, as at a prompt.
            self.child = pexpect.spawn("/bin/bash", ["--norc", "--noprofile", "-c",
                                                     "set -m; " + shell],
                                       env=env, timeout=20, encoding="utf-8",
                                       dimensions=dimensions)
        elif shell is not None:
            self.child = pexpect.spawn("/bin/sh", ["-c", shell], env=env, timeout=20,
                                       encoding="utf-8", dimensions=dimensions)
        else:
            self.child = pexpect.spawn(DRIVER, list(args), env=env, timeout=20,
                                       encoding="utf-8", dimensions=dimensions)
        self.child.expect(r"PID:(\d+)\r\n")
        self.pid = int(self.child.match.group(1))
        self.screen = ""

    def wait_for(self, text):
        """Waits until `text` has been drawn; returns everything drawn up to it."""
        self.child.expect_exact(text)
        self.screen += self.child.before + text
        return self.screen

    def keys(self, *keys):
        for k in keys:
            self.child.send(k)

    def finish(self):
        """Everything drawn until the driver ends: (screen, results, mode)."""
        self.child.expect(pexpect.EOF)
        self.screen += self.child.before
        results = re.findall(r"(?:RESULT|ERROR):.*?(?=\r\n)", self.screen)
        modes = re.findall(r"MODE:[^\r\n]*", self.screen)
        return self.screen, results, (modes[-1] if modes else None)


def ask(*args, wait, keys, settle=None):
    d = Driver(*args)
    d.wait_for(wait)
    for k in keys:
        if settle is not None:
            # Wait for the previous key's redraw so a lone Escape is read on its own.
            d.child.expect_exact(settle)
        d.keys(k)
    return d.finish()


# -- confirm -------------------------------------------------------------------------------

@pytest.mark.parametrize("default,typed,result", [
    ("n", "", "RESULT:no"),
    ("n", "   ", "RESULT:no"),
    ("n", "N", "RESULT:no"),
    ("n", "no", "RESULT:no"),
    ("n", "No ", "RESULT:no"),
    ("n", "y", "RESULT:yes"),
    ("n", "YES", "RESULT:yes"),
    ("n", " yes", "RESULT:yes"),
    ("y", "", "RESULT:yes"),
    ("y", "n", "RESULT:no"),
    ("n", "yep", "ERROR:Please enter y or n, got: yep"),
    ("n", "Y E S", "ERROR:Please enter y or n, got: y e s"),
    ("n", "\u00c9T\u00c9", "ERROR:Please enter y or n, got: \u00e9t\u00e9"),
])
def test_confirm_answers(default, typed, result):
    hint = "[Y/n]" if default == "y" else "[y/N]"
    screen, results, mode = ask("confirm", "Deploy now?", default,
                                wait=f"Deploy now? {hint}: ", keys=[typed + KEY_ENTER])
    assert results == [result]
    assert answered(f"Deploy now? {hint}", typed) in screen
    assert mode == RESTORED


# -- text questions ------------------------------------------------------------------------

@pytest.mark.parametrize("typed,result", [("", "RESULT:1"), ("3", "RESULT:3"),
                                          (" 3 ", "RESULT: 3 ")])
def test_input_text_with_initial(typed, result):
    screen, results, _ = ask("initial", "Maximum attempts", "1",
                             wait="Maximum attempts [1]: ", keys=[typed + KEY_ENTER])
    assert results == [result]
    assert answered("Maximum attempts", result.split(":", 1)[1]) in screen


def test_input_text_is_returned_as_typed():
    screen, results, mode = ask("text", "Project name", wait="Project name: ",
                                keys=["  my agent  " + KEY_ENTER])
    assert results == ["RESULT:  my agent  "]
    assert answered("Project name", "  my agent  ") in screen
    assert mode == RESTORED


@pytest.mark.parametrize("keys,result", [
    ([KEY_ENTER], "RESULT:some:09:00-17:00"),
    ([KEY_BACKSPACE * 11, KEY_ENTER], "RESULT:none"),
    ([KEY_BACKSPACE * 11, " 8-12 ", KEY_ENTER], "RESULT:some:8-12"),
    ([KEY_HOME, KEY_DELETE * 11, "   ", KEY_ENTER], "RESULT:none"),
    # Editing in the middle, at both ends and over multi-byte characters.
    ([KEY_LEFT * 5, KEY_BACKSPACE, "~", KEY_HOME, KEY_DELETE, KEY_END, "\u00e9\u00fc",
      KEY_BACKSPACE, KEY_ENTER], "RESULT:some:9:00~17:00\u00e9"),
])
def test_input_optional_text_editing(keys, result):
    screen, results, mode = ask("optional", "  Monday", "09:00-17:00",
                                wait="  Monday: 09:00-17:00", keys=keys)
    assert results == [result]
    assert mode == RESTORED


def test_input_optional_text_without_initial_text():
    _, results, _ = ask("optional", "Campaign description", wait="Campaign description: ",
                        keys=[KEY_ENTER])
    assert results == ["RESULT:none"]


def test_keys_typed_ahead_reach_the_next_question():
    d = Driver("text2", "First", "Second")
    d.wait_for("First: ")
    d.keys("one" + KEY_ENTER + "two" + KEY_ENTER)
    _, results, mode = d.finish()
    assert results == ["RESULT:one", "RESULT:two"]
    assert mode == RESTORED


def test_rejected_answer_shows_error_and_asks_again():
    d = Driver("validated", "Count")
    d.wait_for("Count: ")
    d.keys("x" + KEY_ENTER)
    d.wait_for("error: digits only\r\n")
    d.wait_for("Count: ")
    d.keys("42" + KEY_ENTER)
    screen, results, _ = d.finish()
    assert results == ["RESULT:42"]
    assert answered("Count", "42") in screen


# -- lists ---------------------------------------------------------------------------------

def test_select_item_moves_and_wraps():
    screen, results, mode = ask("select", "Python version", "1", "3.11", "3.12", "3.13",
                                wait="  3.13\r\n",
                                keys=[KEY_DOWN, KEY_DOWN, "j", KEY_UP, KEY_UP + KEY_ENTER])
    assert "Python version:\r\n  3.11\r\n> 3.12\r\n  3.13\r\n" in screen
    assert results == ["RESULT:3.13"]
    assert answered("Python version", "3.13") in screen
    assert HIDE_CURSOR in screen and screen.rindex(SHOW_CURSOR) > screen.rindex(HIDE_CURSOR)
    assert mode == RESTORED


def test_select_org_returns_the_entry_number():
    _, results, _ = ask("org", "0", "Acme", "Globex", wait="  Globex\r\n",
                        keys=[KEY_TAB + KEY_ENTER])
    assert results == ["RESULT:101"]


def test_select_item_long_list_scrolls():
    items = [f"zone-{i:02d}" for i in range(60)]
    screen, results, _ = ask("select", "Timezone", "55", *items, wait="> zone-55",
                             keys=[KEY_DOWN * 6 + KEY_ENTER])
    assert results == ["RESULT:zone-01"]
    drawings = [part.split("\r\n\r")[0] for part in screen.split("Timezone:\r\n")[1:]]
    # Every drawing fits the 40-row screen and shows the entry under the cursor.
    assert "> zone-55" in drawings[0] and "> zone-01" in drawings[-1]
    for drawing in drawings:
        assert 0 < drawing.count("zone-") <= 38
        assert drawing.count("> zone-") == 1


def test_multi_select_marks():
    screen, results, mode = ask("multi", "Origin phone numbers", "010", "+1 (415) 555-0100",
                                "+1 (415) 555-0101", "Buy a new number",
                                wait="  [ ] Buy a new number\r\n",
                                keys=[" ", KEY_DOWN, " ", KEY_DOWN, " ", KEY_ENTER])
    assert ("Origin phone numbers:\r\n> [ ] +1 (415) 555-0100\r\n  [x] +1 (415) 555-0101\r\n"
            "  [ ] Buy a new number\r\n") in screen
    assert "> [x] Buy a new number" in screen
    assert results == ["RESULT:0,2"]
    assert answered("Origin phone numbers", "+1 (415) 555-0100, Buy a new number") in screen
    assert mode == RESTORED


OUTBOUND_OFF = "outbound (log in and complete outbound permissions to enable)"


@pytest.mark.parametrize("moves", [KEY_DOWN, KEY_TAB, "j", KEY_UP, KEY_BACKTAB, "k"])
def test_select_with_disabled_skips_the_disabled_entry(moves):
    screen, results, mode = ask("disabled", "Call direction for this project",
                                "inbound=in-value", OUTBOUND_OFF,
                                wait=f"  {dim(OUTBOUND_OFF)}\r\n", keys=[moves, KEY_ENTER])
    assert (f"Call direction for this project\r\n> inbound\r\n  {dim(OUTBOUND_OFF)}\r\n"
            in screen)
    assert results == ["RESULT:in-value"]
    assert answered("Call direction for this project", "inbound") in screen
    # The cursor is shown again before the list is cleared and the answer written.
    assert (screen.rindex(HIDE_CURSOR) < screen.rindex(SHOW_CURSOR)
            < screen.rindex(answered("Call direction for this project", "inbound")))
    assert mode == RESTORED


def test_select_with_disabled_moves_over_selectable_entries():
    screen, results, _ = ask("disabled", "Pick", "a=va", "off", "b=vb", "c=vc",
                             wait="  c\r\n", keys=[KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_UP,
                                                   "x", KEY_LEFT, KEY_ENTER])
    assert results == ["RESULT:vc"]
    assert f"Pick\r\n  a\r\n  {dim('off')}\r\n  b\r\n> c\r\n" in screen
    assert answered("Pick", "c") in screen


@pytest.mark.parametrize("key", [KEY_ESC, CTRL_C])
def test_select_with_disabled_cancel_shows_the_cursor_again(key):
    screen, results, mode = ask("disabled", "Pick", "a=va", "b=vb", wait="  b\r\n",
                                keys=[key])
    assert results == ["ERROR:cancelled"]
    assert screen.rindex(SHOW_CURSOR) > screen.rindex(HIDE_CURSOR)
    assert mode == RESTORED


def test_select_with_disabled_without_selectable_entries_draws_nothing():
    d = Driver("disabled", "Call direction for this project", "outbound (off)")
    screen, results, mode = d.finish()
    assert results == ["ERROR:no selectable options"]
    assert "Call direction" not in screen and HIDE_CURSOR not in screen
    assert mode == RESTORED


# -- failures and the terminal -------------------------------------------------------------

@pytest.mark.parametrize("args,result", [
    (["text", "Name"], "ERROR:Prompt failed: interrupted"),
    (["optional", "Day", "09:00-17:00"], "ERROR:Prompt failed: interrupted"),
    (["confirm", "Go?", "n"], "ERROR:Confirmation failed: interrupted"),
    (["select", "Pick", "0", "a", "b"], "ERROR:Selection failed: interrupted"),
    (["multi", "Pick", "", "a", "b"], "ERROR:Selection failed: interrupted"),
])
def test_ctrl_c_fails_the_question_and_restores_the_terminal(args, result):
    d = Driver(*args)
    d.wait_for(args[1])
    d.child.expect(r"[:\n]")  # drawn, so raw mode is on
    d.keys("ab" + CTRL_C)
    screen, results, mode = d.finish()
    assert results == [result]
    assert mode == RESTORED


# Signals that end the program by default, whoever sends them. (SIGPIPE is one too, but the
# program ignores it, and so does the driver, which inherits that from the test.)
ENDING_SIGNALS = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGUSR1,
                  signal.SIGUSR2, signal.SIGALRM]
SHOWN_QUESTIONS = [(["text", "Name"], "Name: "), (["select", "Pick", "0", "a", "b"], "  b\r\n"),
                   (["disabled", "Pick", "a=va"], "> a\r\n")]


@pytest.mark.parametrize("sig", ENDING_SIGNALS, ids=lambda s: s.name)
@pytest.mark.parametrize("args,drawn", SHOWN_QUESTIONS, ids=[q[0][0] for q in SHOWN_QUESTIONS])
def test_terminal_restored_when_a_signal_ends_the_program(args, drawn, sig):
    script = (f"ulimit -c 0; {shlex.quote(DRIVER)} {' '.join(shlex.quote(a) for a in args)}; "
              f"echo STATUS:$?; stty -a")
    d = Driver(shell=script)
    d.wait_for(drawn)
    os.kill(d.pid, sig)
    screen, results, _ = d.finish()
    assert results == []
    # Ended by the signal itself, as without a question on the screen.
    assert f"STATUS:{128 + sig}\r\n" in screen
    settings = screen.split("speed")[-1]
    for flag in ("icanon", "echo", "isig"):
        assert re.search(rf"(?<![\w-]){flag}\b", settings), flag
        assert not re.search(rf"-{flag}\b", settings), flag
    if args[0] != "text":
        assert screen.rindex(SHOW_CURSOR) > screen.rindex(HIDE_CURSOR)
    # The question took itself off the screen first: the shell wrote where it was.
    shown = final_screen(f"PID:{d.pid}\r\n" + screen, 40, 120)
    assert not [row for row in shown if row.startswith(("Name:", "Pick", "> a", "  b"))], shown


def test_an_ignored_signal_leaves_the_question_as_it_is():
    d = Driver(shell=f"trap '' TERM; {shlex.quote(DRIVER)} text Name")
    d.wait_for("Name: ")
    os.kill(d.pid, signal.SIGTERM)
    # Still raw: Ctrl-C reaches the question as a key.
    d.keys(CTRL_C)
    _, results, mode = d.finish()
    assert results == ["ERROR:Prompt failed: interrupted"]
    assert mode == RESTORED


# -- stopping and continuing ---------------------------------------------------------------

CTRL_Z = "\x1a"


def command(args):
    return " ".join(shlex.quote(a) for a in [DRIVER, *args])


def assert_cooked(stty_output):
    """`stty -a` output: the terminal's own line editing, echo and signal keys."""
    for flag in ("icanon", "echo", "isig"):
        assert re.search(rf"(?<![\w-]){flag}\b", stty_output), flag
        assert not re.search(rf"-{flag}\b", stty_output), flag


def wait_for_state(pid, wanted):
    """Waits until the process's state in /proc/PID/stat is one of `wanted`; returns it."""
    deadline = time.monotonic() + 60
    while True:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        if state in wanted:
            return state
        assert time.monotonic() < deadline, f"state {state}, waiting for {wanted}"
        time.sleep(0.01)


def voluntary_switches(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"^voluntary_ctxt_switches:\s*(\d+)$", f.read(), re.M).group(1))


def wait_for_stop_again(pid, switches_before):
    """Waits until a process that was continued has stopped again (each stop gives up the
    processor, which counts as a voluntary switch)."""
    deadline = time.monotonic() + 60
    while not (wait_for_state(pid, "T") and voluntary_switches(pid) > switches_before):
        assert time.monotonic() < deadline, "not stopped again"
        time.sleep(0.01)


def ignored_signals(pid):
    with open(f"/proc/{pid}/status") as f:
        mask = int(re.search(r"^SigIgn:\s*([0-9a-f]+)$", f.read(), re.M).group(1), 16)
    return {sig for sig in signal.Signals if mask & (1 << (sig - 1))}


# The shell shows how the question ended ($? is 128 + the stop signal while it is stopped),
# prints the terminal's modes twice around the test's cue (a line end), then brings the
# question back to the foreground with `fg`, which continues it.
STOP_SCRIPT = ("{driver}; echo STOPPED:$?; stty -a; read cue; stty -a; echo CONTINUING; fg; "
               "echo STATUS:$?; stty -a")


@dataclass
class StopCase:
    args: list
    first: str         # the question fully drawn
    before: list       # keys that change it before the stop
    drawn: str         # the question as they left it, and as it must come back
    then: str          # a key that acts at once in raw mode
    acted: str         # what the key draws
    result: str
    hides_cursor: bool = True


STOP_CASES = {
    # The cursor between the typed a and b; x goes in there.
    "text": StopCase(["text", "Name"], "Name: ", ["ab", KEY_LEFT], f"Name: ab\r{ESC}[7C", "x",
                     "Name: axb", "RESULT:axb", hides_cursor=False),
    # The complaint above the question comes back with it.
    "validated": StopCase(["validated", "Count"], "Count: ", ["x", KEY_ENTER],
                          f"error: digits only\r\n\r{ESC}[K{ESC}[1C{ESC}[J\rCount: ", "4", "Count: 4",
                          "RESULT:4", hides_cursor=False),
    "select": StopCase(["select", "Pick", "0", "a", "b", "c"], "  c\r\n", [KEY_DOWN],
                       "Pick:\r\n  a\r\n> b\r\n  c\r\n", KEY_DOWN,
                       "Pick:\r\n  a\r\n  b\r\n> c\r\n", "RESULT:c"),
    "disabled": StopCase(["disabled", "Pick", "a=va", "off", "b=vb", "c=vc"], "  c\r\n",
                         [KEY_DOWN], f"Pick\r\n  a\r\n  {dim('off')}\r\n> b\r\n  c\r\n",
                         KEY_DOWN, f"Pick\r\n  a\r\n  {dim('off')}\r\n  b\r\n> c\r\n",
                         "RESULT:vc"),
}
STOPS = {"TSTP": signal.SIGTSTP, "TTIN": signal.SIGTTIN, "TTOU": signal.SIGTTOU,
         "ctrl-z": CTRL_Z}


def stopped_question(case, stop):
    """A question changed by its `before` keys, then stopped: (driver, screen up to the stop)."""
    d = Driver(shell=STOP_SCRIPT.format(driver=command(case.args)), job_control=True)
    d.wait_for(case.first)
    d.keys(*case.before)
    d.wait_for(case.drawn)
    if stop == CTRL_Z:
        d.keys(CTRL_Z)
    else:
        os.kill(d.pid, stop)
    status = 128 + (signal.SIGTSTP if stop == CTRL_Z else stop)
    screen = d.wait_for(f"STOPPED:{status}\r\n")
    # Stopped, not ended: the shell saw it stop.
    assert wait_for_state(d.pid, "T") == "T"
    return d, screen


def give_cue(d):
    """Lets the shell go on to `fg`; returns the screen up to it."""
    d.child.send("\n")
    return d.wait_for("CONTINUING\r\n")


def answer_continued(d, case, continuing):
    """After `fg`: the question is drawn again as it was, takes keys at once, is answered."""
    redrawn = d.wait_for(case.drawn)[len(continuing):]
    if case.hides_cursor:
        assert HIDE_CURSOR in redrawn
    d.keys(case.then)
    d.wait_for(case.acted)
    d.keys(KEY_ENTER)
    screen, results, mode = d.finish()
    assert results == [case.result]
    assert mode == RESTORED
    assert "STATUS:0\r\n" in screen
    return screen


@pytest.mark.parametrize("stop", STOPS.values(), ids=STOPS.keys())
@pytest.mark.parametrize("case", STOP_CASES.values(), ids=STOP_CASES.keys())
def test_stopped_question_gives_the_terminal_back_and_returns_as_it_was(case, stop):
    d, screen = stopped_question(case, stop)
    # The cursor was shown again on the way out, and the shell finds its own modes.
    assert SHOW_CURSOR in screen[screen.rindex(case.drawn):]
    continuing = give_cue(d)
    modes = continuing.split("STOPPED:")[-1].split("speed")[1:]
    assert len(modes) == 2
    for m in modes:
        assert_cooked(m)
    screen = answer_continued(d, case, continuing)
    assert_cooked(screen.split("STATUS:0")[-1])
    if case.args[0] == "text":
        # The terminal's cursor is back between a and b.
        redrawn_end = d.screen.index(case.drawn, len(continuing)) + len(case.drawn)
        shown = pyte.Screen(120, 40)
        pyte.Stream(shown).feed(d.screen[:redrawn_end])
        assert shown.display[shown.cursor.y].rstrip() == "Name: ab"
        assert shown.cursor.x == len("Name: a")


def test_question_continued_in_the_background_waits_for_the_foreground():
    case = STOP_CASES["select"]
    d, _ = stopped_question(case, signal.SIGTSTP)
    switches = voluntary_switches(d.pid)
    os.kill(d.pid, signal.SIGCONT)
    # The terminal is the shell's: the question stops again as a background reader does (and
    # without that, `fg` of a running job would send no SIGCONT to wake it), having neither
    # taken raw mode nor drawn anything.
    wait_for_stop_again(d.pid, switches)
    continuing = give_cue(d)
    in_background = continuing.split("STOPPED:")[-1]
    assert_cooked(in_background.split("speed")[-1])
    assert "Pick:" not in in_background
    screen = answer_continued(d, case, continuing)
    assert_cooked(screen.split("STATUS:0")[-1])


def test_question_continued_after_sigstop_is_drawn_again():
    # SIGSTOP cannot be caught: the terminal stays raw while stopped (the shell's cue is a line
    # feed, which reaches it either way, and `fg` puts back what it found after the job).
    case = STOP_CASES["select"]
    d, _ = stopped_question(case, signal.SIGSTOP)
    answer_continued(d, case, give_cue(d))


def test_an_ignored_stop_signal_leaves_the_question_as_it_is():
    d = Driver(shell=f"trap '' TSTP; {command(['select', 'Pick', '0', 'a', 'b'])}; "
                     f"echo STATUS:$?", job_control=True)
    d.wait_for("  b\r\n")
    assert signal.SIGTSTP in ignored_signals(d.pid)
    os.kill(d.pid, signal.SIGTSTP)
    # Ctrl-Z sends it too, and it is ignored as well.
    d.keys(CTRL_Z, KEY_DOWN)
    d.wait_for("Pick:\r\n  a\r\n> b\r\n")
    d.keys(KEY_ENTER)
    screen, results, mode = d.finish()
    assert results == ["RESULT:b"]
    assert "STATUS:0\r\n" in screen
    # Drawn twice (first and after the move), the cursor hidden and shown once.
    assert screen.count("Pick:") == 2
    assert screen.count(HIDE_CURSOR) == 1 and screen.count(SHOW_CURSOR) == 1


@pytest.mark.parametrize("stop", STOPS.values(), ids=STOPS.keys())
def test_a_stop_no_shell_could_continue_leaves_the_question_in_raw_mode(stop):
    # Started straight on the terminal, the driver leads a group no shell of its session could
    # continue: the system discards the stop, and the question goes on at once.
    d = Driver("select", "Pick", "0", "a", "b")
    d.wait_for("  b\r\n")
    if stop == CTRL_Z:
        d.keys(CTRL_Z)
    else:
        os.kill(d.pid, stop)
    d.keys(KEY_DOWN)
    d.wait_for("Pick:\r\n  a\r\n> b\r\n")
    d.keys(KEY_ENTER)
    _, results, mode = d.finish()
    assert results == ["RESULT:b"]
    assert mode == RESTORED


def test_question_started_in_the_background_asks_once_in_the_foreground():
    # Raw mode from the background stops the program (SIGTTOU) until `fg`.
    d = Driver(shell=f"{command(['text', 'Name'])} & read cue; fg; echo STATUS:$?; stty -a",
               job_control=True)
    assert wait_for_state(d.pid, "T") == "T"
    assert "Name" not in d.screen
    d.child.send("\n")
    d.wait_for("Name: ")
    d.keys("ab")
    d.wait_for("Name: ab")
    d.keys(KEY_ENTER)
    screen, results, mode = d.finish()
    assert results == ["RESULT:ab"]
    assert mode == RESTORED
    assert_cooked(screen.split("STATUS:0")[-1])


@pytest.mark.parametrize("args,result", [
    (["text", "Name"], "ERROR:Prompt failed: not a terminal"),
    (["confirm", "Go?", "n"], "ERROR:Confirmation failed: not a terminal"),
    (["select", "Pick", "0", "a"], "ERROR:Selection failed: not a terminal"),
    (["disabled", "Pick", "a=va"], "ERROR:Selection failed: not a terminal"),
])
def test_refused_when_standard_error_is_not_a_terminal(args, result):
    proc = subprocess.run([DRIVER, *args], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=20)
    assert result in proc.stdout.splitlines()
    d = Driver(shell=f"echo PID:0; {shlex.quote(DRIVER)} "
                     f"{' '.join(shlex.quote(a) for a in args)} 2>/dev/null")
    screen, results, _ = d.finish()
    assert results == [result]


@pytest.mark.parametrize("args,wait,keys,result", [
    (["confirm", "Pause campaign 'Spring'?", "n"], "Pause campaign 'Spring'? [y/N]: ",
     ["y" + KEY_ENTER], "RESULT:yes"),
    (["text", "Name"], "Name: ", ["ann" + KEY_ENTER], "RESULT:ann"),
    (["disabled", "Pick", "a=va", "b=vb"], "  b\r\n", [KEY_DOWN, KEY_ENTER], "RESULT:vb"),
])
def test_questions_read_the_terminal_when_standard_input_is_redirected(args, wait, keys,
                                                                       result):
    # Standard input from /dev/null; the pseudo-terminal is still the controlling terminal.
    d = Driver(shell=f"{shlex.quote(DRIVER)} {' '.join(shlex.quote(a) for a in args)} "
                     f"< /dev/null; stty -a")
    d.wait_for(wait)
    d.keys(*keys)
    screen, results, _ = d.finish()
    assert results == [result]
    settings = screen.split("speed")[-1]
    for flag in ("icanon", "echo", "isig"):
        assert not re.search(rf"-{flag}\b", settings), flag


def test_reask_error_line():
    proc = subprocess.run([DRIVER, "reask", "Must be a positive integer."],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=20)
    assert proc.stderr.endswith(f"  {RED}Error:{RESET_FG} Must be a positive integer.\n")


# -- wide characters -------------------------------------------------------------------------

def final_screen(drawn, rows, columns):
    """The rows a terminal shows after receiving everything drawn."""
    screen = pyte.Screen(columns, rows)
    pyte.Stream(screen).feed(drawn)
    return [line.rstrip() for line in screen.display]


@pytest.mark.parametrize("edits,answer", [
    # A long answer of wide characters, typed straight: it wraps over three rows of 80.
    ([], "\u65e5\u672c" * 50),
    # Edited in the middle: the cursor's row is found in columns, not characters.
    ([KEY_LEFT] * 45 + [KEY_BACKSPACE] * 3 + ["\u6771\u4eac"],
     "\u65e5\u672c" * 26 + "\u6771\u4eac" + "\u672c" + "\u65e5\u672c" * 22),
    # Combining marks add no columns.
    ([], "e\u0301" * 150),
])
def test_long_wide_answer_leaves_one_copy_of_the_line(edits, answer):
    rows, columns = 24, 80
    d = Driver("initial", "Project name", "app", dimensions=(rows, columns))
    d.wait_for("Project name [app]: ")
    typed = "\u65e5\u672c" * 50 if edits else answer
    for ch in typed:
        d.keys(ch)
    d.keys(*edits, KEY_ENTER)
    screen, results, _ = d.finish()
    assert results == [f"RESULT:{answer}"]
    # The terminal saw the driver's first line too; the Driver keeps what came after it.
    shown = final_screen(f"PID:{d.pid}\r\n" + screen, rows, columns)
    assert sum("Project name" in line for line in shown) == 1, "\n".join(shown)
    # Nor did a redraw climb too far and erase what was above the question.
    assert shown[0].startswith("PID:"), "\n".join(shown)
    # What is left is the answered line (wrapped by the terminal) and the driver's report.
    text = "".join(line for line in shown[1:] if line)
    # (The screen model composes combining marks, NFC.)
    assert text.startswith(unicodedata.normalize("NFC", f"Project name: {answer[:20]}")), \
        "\n".join(shown)
