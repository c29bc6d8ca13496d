"""Questions follow the terminal's size: resized while a question is shown (or while the program
is stopped), the question is drawn again to fit at once, with nothing left over from the old
drawing, nothing above it erased and the cursor where it belongs. Each test runs in a real tmux,
which re-wraps its lines on a resize as most terminals do, and in a model of xterm, which does
not."""

import os
import shlex
from pathlib import Path

import pytest

from calling_support import campaign_created, outbound_org
from conftest import KEY_BACKSPACE, KEY_DOWN, KEY_ENTER, KEY_LEFT
from deploy_support import write_project
from terminal_support import TERMINALS, after_text, drawn_at_bottom, question_top, wrapped

DRIVER = os.environ.get("VELTO_PROMPT_DRIVER") or str(
    Path(__file__).resolve().parents[2] / "build" / "tests" / "prompt_driver"
)
DRIVER_ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm",
              "LANG": "C.UTF-8"}
CTRL_C, CTRL_Z = "\x03", "\x1a"
RESTORED = "MODE:echo=1,icanon=1,isig=1"
# Answered lines of earlier questions, above the one under test.
EARLIER = ["Name: my-agent", "Language: Python"]


def starter(kind):
    """Starts programs in terminals of a kind: start(argv, env, cwd, rows, columns); then
    closes them."""
    started = []

    def start(argv, env, cwd, rows, columns):
        started.append(TERMINALS[kind](argv, env, cwd, rows, columns))
        return started[-1]

    yield start
    for t in started:
        t.close()


@pytest.fixture(params=list(TERMINALS))
def terminal(request):
    """A program in each kind of terminal in turn."""
    yield from starter(request.param)


@pytest.fixture
def xterm():
    """A program in the model of xterm, whose answers the test can hold back."""
    yield from starter("xterm")


def driver_after_earlier_lines(terminal, tmp_path, args, rows, columns, stop_script=None,
                               fills_screen=False):
    """The prompt driver asking one question below EARLIER; returns the terminal and the rows
    above the question (EARLIER and the driver's own first line; none when the question
    `fills_screen`). With `stop_script`, a shell with job control runs it around the driver."""
    quoted = " ".join(shlex.quote(line) for line in EARLIER)
    if stop_script:
        # The shell names the job as the script spells it: short, so its lines fit the screen.
        argv = ["/bin/bash", "--norc", "--noprofile", "-c",
                f"set -m; printf '%s\\n' {quoted}; D={shlex.quote(DRIVER)}; "
                f"set -- {shlex.join(args)}; {stop_script}"]
    else:
        argv = ["/bin/sh", "-c",
                f"printf '%s\\n' {quoted}; {shlex.join([DRIVER, *args])}; exec sleep 100000"]
    t = terminal(argv, DRIVER_ENV, tmp_path, rows, columns)
    if fills_screen:
        return t, []
    pid_row = []

    def pid_drawn(screen, _):
        pid_row[:] = [row for row in screen if row.startswith("PID:")]
        return None if pid_row else "no PID line yet"
    t.wait_until(pid_drawn)
    return t, EARLIER + pid_row


# -- a text question ------------------------------------------------------------------------

TYPED = "".join(chr(ord("a") + i % 26) for i in range(66))


def test_text_question_follows_narrowing_and_widening(terminal, tmp_path):
    t, earlier = driver_after_earlier_lines(terminal, tmp_path, ["text", "Name"], 12, 100)
    t.wait_until(drawn_at_bottom(earlier, ["Name:"], (6, 0)))
    t.send(TYPED)
    line = "Name: " + TYPED
    t.wait_until(drawn_at_bottom(earlier, [line], (72, 0)))

    # Narrowed: the line wraps, the cursor stays after the typed text.
    since = t.resize(12, 40)
    t.wait_until(drawn_at_bottom(earlier, wrapped(line, 40), (32, 1)), since)
    t.send("X")
    line += "X"
    t.wait_until(drawn_at_bottom(earlier, wrapped(line, 40), (33, 1)))

    # Widened again: one row, and Backspace takes the last character.
    since = t.resize(12, 100)
    t.wait_until(drawn_at_bottom(earlier, [line], (73, 0)), since)
    t.send(KEY_BACKSPACE)
    line = line[:-1]
    t.wait_until(drawn_at_bottom(earlier, [line], (72, 0)))

    # With the cursor inside the text: it stays on its character.
    t.send(KEY_LEFT * 20)
    t.wait_until(drawn_at_bottom(earlier, [line], (52, 0)))
    since = t.resize(12, 40)
    t.wait_until(drawn_at_bottom(earlier, wrapped(line, 40), (12, 1)), since)
    t.send("Y")
    line = line[:52] + "Y" + line[52:]
    answer = line[len("Name: "):]
    t.wait_until(drawn_at_bottom(earlier, wrapped(line, 40), (13, 1)))

    t.send(KEY_ENTER)
    t.wait_until(drawn_at_bottom(
        earlier, wrapped(line, 40) + wrapped("RESULT:" + answer, 40) + [RESTORED], (0, 5)))


def test_keys_typed_while_the_terminal_is_asked_are_kept_in_order(xterm, tmp_path):
    t, earlier = driver_after_earlier_lines(xterm, tmp_path, ["text", "Name"], 12, 100)
    t.send(TYPED)
    line = "Name: " + TYPED
    t.wait_until(drawn_at_bottom(earlier, [line], (72, 0)))
    t.answers = "held"
    t.resize(12, 40)
    t.wait_until(lambda *_: None if t.questions == 1 else "the terminal was not asked")
    t.send("XY" + KEY_BACKSPACE + "Z" + KEY_LEFT + "W")
    t.release_answers()
    line += "XWZ"
    # The cursor between W and Z.
    t.wait_until(drawn_at_bottom(earlier, wrapped(line, 40), (34, 1)))


def test_terminal_that_does_not_answer_is_taken_to_rewrap_and_asked_once(xterm, tmp_path):
    # Widened with the cursor on the question's first row, where both kinds of terminal agree.
    t, earlier = driver_after_earlier_lines(xterm, tmp_path, ["text", "Name"], 12, 60)
    t.answers = "never"
    t.send("ab")
    t.wait_until(drawn_at_bottom(earlier, ["Name: ab"], (8, 0)))
    t.resize(12, 80)
    t.wait_until(lambda *_: None if t.questions == 1 else "the terminal was not asked")
    # Typed while the question waits for the answer, drawn once it gives up.
    t.send("cd")
    t.wait_until(drawn_at_bottom(earlier, ["Name: abcd"], (10, 0)))
    t.resize(12, 100)
    t.send("e")
    t.wait_until(drawn_at_bottom(earlier, ["Name: abcde"], (11, 0)))
    assert t.questions == 1


def test_complaint_above_a_text_question_follows_a_resize(terminal, tmp_path):
    # Narrower than the complaint, which then wraps too.
    t, earlier = driver_after_earlier_lines(terminal, tmp_path, ["validated", "Count"], 12, 60)
    t.wait_until(drawn_at_bottom(earlier, ["Count:"], (7, 0)))
    t.send("x" + KEY_ENTER)
    complaint = "error: digits only"
    t.wait_until(drawn_at_bottom(earlier, [complaint, "Count:"], (7, 1)))
    line = "Count: " + "1234567890" * 4
    t.send(line[len("Count: "):])
    t.wait_until(drawn_at_bottom(earlier, [complaint, line], (47, 1)))
    for columns, typed in ((17, "5"), (60, "6")):
        since = t.resize(12, columns)
        above = wrapped(complaint, columns)
        t.wait_until(drawn_at_bottom(earlier, above + wrapped(line, columns),
                                     after_text(line, columns, len(above))), since)
        t.send(typed)
        line += typed
        t.wait_until(drawn_at_bottom(earlier, above + wrapped(line, columns),
                                     after_text(line, columns, len(above))))
    t.send(KEY_ENTER)
    t.wait_until(drawn_at_bottom(earlier, [line, "RESULT:" + line[len("Count: "):], RESTORED],
                                 (0, 3)))


# -- lists ----------------------------------------------------------------------------------

TIERS = ["velto-lite (1 CPU, 1Gi) \u2014 Development / testing",
         "velto-core (2 CPU, 2Gi) \u2014 Standard production",
         "velto-max (4 CPU, 4Gi) \u2014 High-performance workloads"]
UPDATE_ANSWERS = ["Project name [my-agent]:", "Current: python-sandbox:3.12", "Language: Python",
                  "Python version: python-sandbox:3.12", "Current: velto-max"]


def tier_list(chosen, columns):
    rows = ["Instance tier:"]
    for i, label in enumerate(TIERS):
        rows += wrapped(("> " if i == chosen else "  ") + label, columns)
    return rows


def test_update_tier_list_follows_narrowing_and_widening(terminal, velto):
    project = write_project(velto.cwd / "app", tier="velto-max",
                            base_image="python-sandbox:3.12")
    t = terminal([velto.bin, "update", "app"], velto.env, velto.cwd, 24, 100)
    t.wait_until(drawn_at_bottom([], ["Project name [my-agent]:"], (25, 0)))
    t.send(KEY_ENTER)           # the name stays
    for question in ("Language:", "Python version:"):
        t.wait_until(lambda rows, _, q=question: None if q in rows else f"no {q} yet")
        t.send(KEY_ENTER)       # Python, 3.12
    t.wait_until(drawn_at_bottom(UPDATE_ANSWERS, tier_list(0, 100), None))

    # Drawn at 100 columns, narrowed to 40, Down: no row of the old list is left above.
    since = t.resize(24, 40)
    t.wait_until(drawn_at_bottom(UPDATE_ANSWERS, tier_list(0, 40), None), since)
    t.send(KEY_DOWN)
    t.wait_until(drawn_at_bottom(UPDATE_ANSWERS, tier_list(1, 40), None))

    # Drawn at 40, widened to 100, Down, Enter: the answered lines above stay.
    since = t.resize(24, 100)
    t.wait_until(drawn_at_bottom(UPDATE_ANSWERS, tier_list(1, 100), None), since)
    t.send(KEY_DOWN)
    t.wait_until(drawn_at_bottom(UPDATE_ANSWERS, tier_list(2, 100), None))
    t.send(KEY_ENTER)
    t.wait_until(drawn_at_bottom(
        UPDATE_ANSWERS, [f"Instance tier: {TIERS[2]}", "Config updated."], (0, 2)))
    assert 'tier = "velto-max"' in (project / "velto.toml").read_text()


TIMEZONES = ["America/Los_Angeles", "America/Denver", "America/Chicago", "America/New_York",
             "America/Phoenix", "America/Anchorage", "Pacific/Honolulu", "America/Puerto_Rico",
             "America/Toronto", "America/Vancouver", "America/Mexico_City", "America/Sao_Paulo",
             "Europe/London", "Europe/Paris", "Europe/Berlin", "Europe/Madrid", "Europe/Rome",
             "Europe/Amsterdam", "Europe/Moscow", "Asia/Istanbul", "Asia/Dubai", "Asia/Tokyo",
             "Asia/Shanghai", "Asia/Hong_Kong", "Asia/Seoul", "Asia/Singapore", "Asia/Manila",
             "Asia/Kolkata", "Australia/Sydney", "Australia/Melbourne", "Australia/Perth",
             "Pacific/Auckland"]


def zone_window(earlier, chosen, screen_rows):
    """A check: the time-zone question on the screen, under it as many zones in a row as fit
    (the screen less the question and one spare row), the chosen one highlighted among them,
    then nothing; above it the end of `earlier` as it was."""
    def check(rows, _):
        tops = [i for i, row in enumerate(rows) if row == "Timezone:"]
        if len(tops) != 1:
            return "not one time-zone question on the screen"
        top = tops[0]
        shown = rows[top + 1:top + screen_rows - 1]
        names = [row[2:] for row in shown]
        if not all(row[:2] in ("  ", "> ") for row in shown) or names[0] not in TIMEZONES:
            return "the rows under the question are not zones"
        first = TIMEZONES.index(names[0])
        if names != TIMEZONES[first:first + len(names)]:
            return "the zones shown are not the list's, in order, filling the screen"
        if [row for row in shown if row.startswith(">")] != [f"> {TIMEZONES[chosen]}"]:
            return f"{TIMEZONES[chosen]} is not the one highlighted"
        if any(rows[top + screen_rows - 1:]):
            return "rows below the list"
        if top > len(earlier) or rows[:top] != earlier[len(earlier) - top:]:
            return f"the rows above the question are not the end of {earlier}"
        return None
    return check


def test_long_list_shrunk_keeps_question_and_highlighted_entry_on_the_screen(terminal, velto,
                                                                           fake_api):
    velto.login()
    outbound_org(fake_api)
    campaign_created(fake_api, expect_unused=True)
    env = dict(velto.env, TZ="Australia/Sydney")
    t = terminal([velto.bin, "create", "proj", "--direction", "outbound", "--skip-deps",
                  "--base-image", "python-sandbox:3.14", "--origin-number", "+15550001111",
                  "--campaign-name", "Spring"], env, velto.cwd, 30, 100)
    t.wait_until(lambda rows, _: None if "Timezone:" in rows else "no time-zone question yet")
    rows, _, _ = t.snapshot()
    earlier = rows[:rows.index("Timezone:")]
    sydney = TIMEZONES.index("Australia/Sydney")
    t.wait_until(zone_window(earlier, sydney, 30))

    since = t.resize(24, 80)
    t.wait_until(zone_window(earlier, sydney, 24), since)
    t.send(KEY_DOWN)
    t.wait_until(zone_window(earlier, sydney + 1, 24))
    t.send(KEY_ENTER)
    t.wait_until(lambda rows, _: None if "  Monday: 09:00-17:00" in rows
                 else "no calling windows question yet")
    t.send(CTRL_C)
    t.wait_until(lambda rows, _: None if "Error: Prompt failed: interrupted" in rows
                 else "not ended yet")
    rows, _, _ = t.snapshot()
    assert "Timezone: Australia/Melbourne" in rows
    assert not [row for row in rows if any(zone in row for zone in TIMEZONES)
                and row != "Timezone: Australia/Melbourne"], rows


# -- stopped, resized, brought back -------------------------------------------------------------

LABELS = TIERS
ZONES = [f"zone-{i:02d}" for i in range(60)]
STOPPED = "STOPPED:148"  # the shell's line once the driver stopped (128 + SIGTSTP)


def back_after_the_stop(earlier, question, at, ours):
    """A check for a question brought back by `fg`: its rows are the last ones drawn, the
    cursor `at` (None for a list); the earlier lines are still at the top; and no row but the
    question's starts with one of `ours`: the drawing from before the stop went with the stop,
    and the drawings after it were erased rightly."""
    def check(rows, cursor):
        top, problem = question_top(rows, cursor, question, at)
        if problem:
            return problem
        if rows[:len(earlier)] != earlier:
            return f"the earlier lines {earlier} are not at the top"
        stop = rows.index(STOPPED) if STOPPED in rows[:top] else top
        for part, when in ((rows[len(earlier):stop], "before the stop"),
                           (rows[stop + 1:top], "after it")):
            left = [row for row in part if row.startswith(tuple(ours))]
            if left:
                return f"left over from a drawing {when}: {left}"
        return None
    return check


# Each case: the driver's arguments, what is typed before the stop, a key that changes the
# question after `fg`, the starts of rows only the question has, and the question's rows and
# cursor on a screen of a size (rows, columns) after `moved` such keys.
def text_case():
    line = "Name: " + TYPED
    return dict(args=["text", "Name"], before=TYPED, after="X", ours=["Name: "],
                drawn=lambda size, moved: wrapped(line + "X" * moved, size[1]),
                at=lambda size, moved: after_text(line + "X" * moved, size[1]))


def list_case(args, title, labels, marked=None, chosen=0):
    def drawn(size, moved):
        rows, columns = size
        # A long list shows what fits under the question, leaving one spare row, and scrolls
        # only as far as the highlighted entry needs (here it is always the window's last).
        room = rows - 2
        top = max(0, chosen + moved - room + 1)
        lines = [title]
        for i in range(top, min(len(labels), top + room)):
            marker = ">" if i == chosen + moved else " "
            if marked is not None:
                marker += " [x]" if i in marked else " [ ]"
            lines += wrapped(f"{marker} {labels[i]}", columns)
        return lines
    return dict(args=args, before="", after=KEY_DOWN, ours=[title, "> "], drawn=drawn,
                at=lambda size, moved: None)


STOPPED_CASES = {
    "text": text_case(),
    "select": list_case(["select", "Pick", "0", *LABELS], "Pick:", LABELS),
    "disabled": list_case(["disabled", "Pick", *(f"{label}={i}" for i, label in
                                                 enumerate(LABELS))], "Pick", LABELS),
    "multi": list_case(["multi", "Pick", "010", *LABELS], "Pick:", LABELS, marked={1}),
    # Down from the last entry of the window scrolls it by one.
    "long list": list_case(["select", "Zone", "55", *ZONES], "Zone:", ZONES, chosen=55),
}
STOP_SCRIPT = '"$D" "$@"; echo STOPPED:$?; read cue; fg; echo STATUS:$?; exec sleep 100000'


@pytest.mark.parametrize("case", STOPPED_CASES.values(), ids=STOPPED_CASES.keys())
def test_question_resized_while_stopped_comes_back_at_the_new_size(terminal, tmp_path, case):
    before, after = (24, 100), (16, 40)
    t, earlier = driver_after_earlier_lines(terminal, tmp_path, case["args"], *before,
                                            stop_script=STOP_SCRIPT,
                                            fills_screen=len(case["drawn"](before, 0)) > 20)
    t.send(case["before"])
    t.wait_until(back_after_the_stop(earlier, case["drawn"](before, 0), case["at"](before, 0),
                                     ours=[]))
    t.send(CTRL_Z)
    # While stopped, the question is off the screen: the shell writes where it was.
    t.wait_until(lambda rows, _: None if STOPPED in rows else "not stopped yet")
    t.wait_until(back_after_the_stop(earlier, [STOPPED], (0, 1), case["ours"]))
    t.resize(*after)
    t.send("\n")
    # Once the screen is full, the earlier lines have gone off its top.
    if len(case["drawn"](after, 0)) > after[0] - 8:
        earlier = []
    t.wait_until(back_after_the_stop(earlier, case["drawn"](after, 0), case["at"](after, 0),
                                     case["ours"]))
    # Drawn again in place at the new size, not the old one.
    t.send(case["after"])
    t.wait_until(back_after_the_stop(earlier, case["drawn"](after, 1), case["at"](after, 1),
                                     case["ours"]))
    t.send(KEY_ENTER)
    t.wait_until(lambda rows, _: None if "STATUS:0" in rows else "not ended yet")
