"""conversations list, get, transcript and recording against the fake platform."""

import fcntl
import os
import subprocess
import termios

import pyte
import pytest

from conftest import CYAN, YELLOW, error_line, file_size_limit
from calling_support import EM, authorised, colour, dim, files_in
from interrupt_support import (CATCHABLE, ENDING, NAMED_TEMP_FILES, drip, end_by,  # noqa: F401
                               preloaded, start, temp_names)
from shells import available_shells, pasted_words
from special_files import TerminalOutput, drain, fifo_with_reader, node, null_device

CONVERSATIONS = [
    {"ts": "2026-06-01T14:23:45Z", "direction": "outbound", "from_number": "+15550001111",
     "to_number": "+445550002222", "duration_sec": 3725, "call_id": "call-1"},
    {"ts": "no-time-part", "direction": "Outbound", "duration_sec": 59.9, "call_id": "call-2"},
    {"ts": "2026-06-02T9:1", "direction": "inbound", "duration_sec": -1},
    {"duration_sec": "61"},
]


def test_list_prints_table_and_paging_hint(velto, fake_api):
    velto.login()
    fake_api.route("GET", "/v1/conversations",
                   json={"conversations": CONVERSATIONS, "next_cursor": "cur-2"})
    proc = velto.run("conversations", "list")
    assert proc.returncode == 0, proc.stderr_text
    lines = proc.stdout_text.split("\n")
    assert lines[0].split() == ["DATE", "DIRECTION", "FROM", "TO", "DURATION", "CALL", "ID"]
    assert lines[1].split() == ["2026-06-01", "14:23", "outbound", "+1", "(555)", "000-1111",
                                "+445550002222", "62:05", "call-1"]
    assert lines[2].split() == ["no-time-part", "Outbound", "0:59", "call-2"]
    assert lines[3].split() == ["2026-06-02", "9:1", "inbound", EM, "-"]
    assert lines[4].split() == ["-", "-", EM, "-"]
    assert proc.stdout_text.endswith(
        "\n\n  " + dim(f"More results available {EM} pass --after cur-2") + "\n")
    (req,) = fake_api.calls("GET", "/v1/conversations")
    assert req.query == [("limit", "50")]
    assert authorised(req)


def test_list_keeps_each_conversation_on_one_line(velto, fake_api):
    velto.login()
    fake_api.route("GET", "/v1/conversations", json={"conversations": [
        {"ts": "2026-06-03\tT10:00", "direction": "in\nbound", "from_number": "+1555\r0001111",
         "to_number": "\u202e1234", "duration_sec": 5, "call_id": "call\t3"},
        {"ts": "2026-06-04T11:00:00Z", "direction": "outbound", "call_id": "call-4"},
    ], "next_cursor": "cur\n3"})
    proc = velto.run("conversations", "list")
    assert proc.returncode == 0, proc.stderr_text
    lines = proc.stdout_text.split("\n")
    assert lines[1].split() == ["2026-06-03\ufffd", "10:00", "in\ufffdbound", "+1555\ufffd0001111",
                                "\ufffd1234", "0:05", "call\ufffd3"]
    assert lines[2].split() == ["2026-06-04", "11:00", "outbound", EM, "call-4"]
    # Right-aligned in the same column on both rows.
    assert lines[1].index("0:05") + 3 == lines[2].index(EM)
    assert lines[3:] == ["", "  " + dim(f"More results available {EM} pass --after cur\ufffd3"), ""]


def test_list_sends_filters_in_order(velto, fake_api):
    velto.login()
    fake_api.route("GET", "/v1/conversations", json={"conversations": []})
    proc = velto.run("conversations", "ls", "--date-to", "2026-06-10", "--to", "+1 555",
                     "--from", "+15550001111", "--direction", "sideways", "--after", "c&d=1",
                     "--date-from", "2026-06-01", "-n", "100")
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stdout_text == dim("No conversations found") + "\n"
    (req,) = fake_api.calls("GET", "/v1/conversations")
    assert req.query == [("limit", "100"), ("after", "c&d=1"), ("direction", "sideways"),
                         ("from_number", "+15550001111"), ("to_number", "+1 555"),
                         ("date_from", "2026-06-01"), ("date_to", "2026-06-10")]


@pytest.mark.parametrize("limit,ok", [("0", False), ("101", False), ("1", True), ("100", True)])
def test_list_limit_is_checked_before_any_request(velto, fake_api, limit, ok):
    velto.login()
    fake_api.route("GET", "/v1/conversations", json={"conversations": []}, expect_unused=not ok)
    proc = velto.run("conversations", "list", "--limit", limit)
    if ok:
        assert proc.returncode == 0, proc.stderr_text
        assert fake_api.calls("GET", "/v1/conversations")[0].query == [("limit", limit)]
    else:
        assert proc.returncode == 1
        assert proc.stderr_text == error_line(f"--limit must be between 1 and 100, got {limit}")
        assert fake_api.requests == []


@pytest.mark.parametrize("answer,stdout,error", [
    ({"conversations": [], "next_cursor": "x"}, dim("No conversations found") + "\n", None),
    ({"items": []}, "", "Unexpected response: missing 'conversations' array"),
    ([], "", "Unexpected response: missing 'conversations' array"),
])
def test_list_answer_shapes(velto, fake_api, answer, stdout, error):
    velto.login()
    fake_api.route("GET", "/v1/conversations", json=answer)
    proc = velto.run("conversations", "list")
    assert proc.stdout_text == stdout
    if error:
        assert proc.returncode == 1
        assert proc.stderr_text == error_line(error)
    else:
        assert proc.returncode == 0


def test_request_errors_are_passed_on(velto, fake_api):
    velto.login()
    fake_api.route("GET", "/v1/conversations", status=401, body="nope")
    proc = velto.run("conversations", "list")
    assert proc.returncode == 1
    assert proc.stderr_text == error_line(
        "Unauthorized. Run \x1b[34mvelto login\x1b[39m to re-authenticate.")

    velto.write_config({})
    proc = velto.run("conversations", "get", "call-1")
    assert proc.returncode == 1
    assert "Not authenticated." in proc.stderr_text
    assert len(fake_api.requests) == 1


def test_get_prints_details(velto, fake_api):
    velto.login()
    fake_api.route("GET", "/v1/conversations/call-1", json={
        "call_id": "call-1", "ts": "2026-06-01T14:23:45Z", "direction": "inbound",
        "from_number": "+15550001111", "to_number": "", "duration_sec": 61,
        "termination_reason": "hangup", "campaign_id": 7})
    proc = velto.run("conversations", "get", "call-1")
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stdout_text == (
        f"  {dim('Call ID:')} call-1\n"
        f"  {dim('Date:')} 2026-06-01 14:23\n"
        f"  {dim('Direction:')} inbound\n"
        f"  {dim('From:')} {colour(CYAN, '+1 (555) 000-1111')}\n"
        f"  {dim('To:')} {colour(CYAN, '')}\n"
        f"  {dim('Duration:')} 1:01\n"
        f"  {dim('Termination:')} hangup\n"
        "\n"
        f"  {dim('Run `velto conversations transcript call-1` for transcript')}\n")


def test_get_keeps_each_detail_on_its_line(velto, fake_api):
    velto.login()
    fake_api.route("GET", "/v1/conversations/c", json={
        "call_id": "c\n1", "direction": "in\tbound", "termination_reason": "hang\r\nup\u2067",
        "campaign_id": "vcpx-\u202a1", "from_number": "+1\u2028555", "to_number": "+1\u2029555"})
    proc = velto.run("conversations", "get", "c")
    assert proc.returncode == 0, proc.stderr_text
    broken_number = "+1\ufffd555"
    assert proc.stdout_text == (
        f"  {dim('Call ID:')} c\ufffd1\n"
        f"  {dim('Date:')} -\n"
        f"  {dim('Direction:')} in\ufffdbound\n"
        f"  {dim('From:')} {colour(CYAN, broken_number)}\n"
        f"  {dim('To:')} {colour(CYAN, broken_number)}\n"
        f"  {dim('Duration:')} {EM}\n"
        f"  {dim('Termination:')} hang\ufffd\ufffdup\ufffd\n"
        f"  {dim('Campaign:')} vcpx-\ufffd1\n"
        "\n"
        "  " + dim("Run `velto conversations transcript 'c'$'\\n''1'` for transcript") + "\n")


def test_the_transcript_hint_pasted_into_a_shell_names_the_call(velto, fake_api):
    """The service's id is one shell word in the suggested command: pasted, it is the id."""
    velto.login()
    call_id = "c-1; touch pwned $(id) `id`\n"
    fake_api.route("GET", "/v1/conversations/c", json={"call_id": call_id})
    proc = velto.run("conversations", "get", "c")
    assert proc.returncode == 0, proc.stderr_text
    last = proc.stdout_text.split("\n")[-2]
    hint = last.split("Run `", 1)[1].split("` for transcript", 1)[0]
    assert hint.isprintable(), last
    for shell in available_shells():
        assert pasted_words(shell, hint) == ["conversations", "transcript", call_id], shell


def test_get_of_an_answer_that_is_not_an_object_shows_defaults(velto, fake_api):
    velto.login()
    fake_api.route("GET", "/v1/conversations/x", json=[1, 2])
    proc = velto.run("conversations", "get", "x")
    assert proc.returncode == 0, proc.stderr_text
    assert f"  {dim('Call ID:')} -\n" in proc.stdout_text
    assert f"  {dim('Duration:')} {EM}\n" in proc.stdout_text
    assert "Termination" not in proc.stdout_text
    assert dim("Run `velto conversations transcript -` for transcript") in proc.stdout_text


@pytest.mark.parametrize("call_id,encoded", [
    ("a/../b?x=1#f", "a%2F..%2Fb%3Fx%3D1%23f"),
    # Dot segments would otherwise be folded into the path above by the HTTP client.
    ("..", "%2E%2E"),
    (".", "%2E"),
])
def test_call_ids_are_one_path_segment(velto, fake_api, call_id, encoded):
    velto.login()
    fake_api.route("GET", f"/v1/conversations/{encoded}", json={"call_id": "ok"})
    fake_api.route("GET", f"/v1/conversations/{encoded}/transcript", json=[])
    fake_api.route("GET", f"/v1/conversations/{encoded}/recording", body=b"RIFF")
    out = velto.cwd / "r.wav"
    assert velto.run("conversations", "get", call_id).returncode == 0
    assert velto.run("conversations", "transcript", call_id).returncode == 0
    assert velto.run("conversations", "recording", call_id, "-o", str(out)).returncode == 0
    assert out.read_bytes() == b"RIFF"
    assert [(r.path, r.query) for r in fake_api.requests] == [
        (f"/v1/conversations/{encoded}", []),
        (f"/v1/conversations/{encoded}/transcript", []),
        (f"/v1/conversations/{encoded}/recording", []),
    ]


def test_transcript_lines(velto, fake_api):
    velto.login()
    fake_api.route("GET", "/v1/conversations/c/transcript", json=[
        {"speaker": "AGENT", "text": "Hello", "offset_ms": 61500},
        {"speaker": "HUMAN", "text": "Hi", "offset_ms": 3600000},
        {"speaker": "AGENT_2", "text": "x", "offset_ms": 1500.5},
        {"text": "who", "offset_ms": -65000},
        {"speaker": "bot", "offset_ms": 99999999999999999999},
    ])
    proc = velto.run("conversations", "transcript", "c")
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stdout_text == (
        f"  {dim('1:01')} {colour(CYAN, 'AGENT ')} Hello\n"
        f"  {dim('60:00')} {colour(YELLOW, 'HUMAN ')} Hi\n"
        f"  {dim('0:00')} AGENT_2 x\n"
        f"  {dim('-1:-5')} ?      who\n"
        f"  {dim('0:00')} bot    \n")


def test_transcript_text_keeps_its_lines_and_nothing_else_drives_the_terminal(velto, fake_api):
    velto.login()
    fake_api.route("GET", "/v1/conversations/c/transcript", json=[
        {"speaker": "AGENT\n", "text": "first line\r\nsecond\tline\u202e\x1b[2J\rend"},
        # The line and paragraph separators are line breaks: they end their lines as LF does.
        {"speaker": "HUMAN\u2028", "text": "one\u2028two\u2029three"},
    ])
    proc = velto.run("conversations", "transcript", "c")
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stdout_text == (
        f"  {dim('0:00')} AGENT\ufffd first line\nsecond\tline\ufffd\ufffd[2J\ufffdend\n"
        f"  {dim('0:00')} HUMAN\ufffd one\ntwo\nthree\n")


@pytest.mark.parametrize("answer,stdout,error", [
    ([], dim("No transcript available yet.") + "\n", None),
    ({"entries": []}, "", "Unexpected response: transcript is not an array"),
])
def test_transcript_answer_shapes(velto, fake_api, answer, stdout, error):
    velto.login()
    fake_api.route("GET", "/v1/conversations/c/transcript", json=answer)
    proc = velto.run("conversations", "transcript", "c")
    assert proc.stdout_text == stdout
    assert proc.returncode == (1 if error else 0)
    if error:
        assert proc.stderr_text == error_line(error)


WAV = b"RIFF" + bytes(range(256)) * 64


def test_recording_saved_under_the_call_id(velto, fake_api):
    velto.login()
    fake_api.route("GET", "/v1/conversations/call-9/recording", body=WAV,
                   headers={"Content-Type": "audio/wav"})
    proc = velto.run("conversations", "recording", "call-9")
    assert proc.returncode == 0, proc.stderr_text
    assert (velto.cwd / "call-9.wav").read_bytes() == WAV
    assert proc.stdout_text == (f"  {dim('Saved:')} \x1b[32mcall-9.wav\x1b[39m "
                                f"({len(WAV)} bytes)\n")
    assert files_in(velto.cwd) == ["call-9.wav"]


def test_recording_replaces_an_existing_output(velto, fake_api):
    velto.login()
    out = velto.cwd / "out" / "rec.wav"
    out.parent.mkdir()
    out.write_bytes(b"old")
    fake_api.route("GET", "/v1/conversations/c/recording", body=WAV)
    proc = velto.run("conversations", "recording", "c", "-o", str(out))
    assert proc.returncode == 0, proc.stderr_text
    assert out.read_bytes() == WAV
    assert files_in(out.parent) == ["rec.wav"]


def saved_line(path, size):
    return f"  {dim('Saved:')} \x1b[32m{path}\x1b[39m ({size} bytes)\n"


@pytest.mark.parametrize("kind", ["fifo", "link to a fifo", "device"])
def test_recording_is_written_into_a_fifo_or_a_device(velto, fake_api, kind):
    """A plain write: the bytes stream into what the path opens to, which stays as it was."""
    velto.login()
    fake_api.route("GET", "/v1/conversations/c/recording", body=WAV)
    special = velto.cwd / "special"
    reader = None if kind == "device" else fifo_with_reader(special)
    if kind == "device":
        null_device(special, 0o640)
    out = special
    if kind == "link to a fifo":
        out = velto.cwd / "rec.wav"
        out.symlink_to("special")
    before, names = node(special), files_in(velto.cwd)
    proc = velto.run("conversations", "recording", "c", "-o", out.name)
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stdout_text == saved_line(out.name, len(WAV))
    assert node(special) == before
    assert files_in(velto.cwd) == names
    if reader is not None:
        assert drain(reader) == WAV


def test_recording_to_dev_stdout_streams_into_the_pipe(velto, fake_api):
    velto.login()
    fake_api.route("GET", "/v1/conversations/c/recording", body=WAV)
    proc = velto.run("conversations", "recording", "c", "-o", "/dev/stdout")
    assert proc.returncode == 0, proc.stderr_text
    # The audio alone: the saved line goes to standard error, out of the recording's way.
    assert proc.stdout == WAV
    assert proc.stderr_text == saved_line("/dev/stdout", len(WAV))
    assert files_in(velto.cwd) == []


# Audio that, written to a terminal as it is, would set the clipboard and clear the screen.
HOSTILE_WAV = b"RIFF\x1b]52;c;SGVsbG8=\x07\x1b[2J\x1b[31mred" + bytes(range(256))


class OwnTerminal:
    """A pseudo-terminal that is the controlling terminal of one run (so /dev/tty is it too),
    with the run's standard streams on it, unless standard output is a pipe. What the run draws
    is read until the terminal's last writer has closed it, then shown on a screen model."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.name = os.ttyname(self.slave)

    def run(self, velto, *args, stdout_pipe=False):
        def take_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        proc = subprocess.Popen(
            [velto.bin, *args], stdin=self.slave,
            stdout=subprocess.PIPE if stdout_pipe else self.slave, stderr=self.slave,
            cwd=str(velto.cwd), env=velto.env, preexec_fn=take_terminal)
        os.close(self.slave)
        drawn = TerminalOutput(self.master)
        piped = proc.stdout.read() if stdout_pipe else b""
        status = proc.wait(timeout=120)
        shown = drawn.wait()
        os.close(self.master)
        return status, shown, piped


def screen_of(drawn, rows=24, columns=100):
    screen = pyte.Screen(columns, rows)
    pyte.Stream(screen).feed(drawn.decode("utf-8", "replace"))
    return [line.rstrip() for line in screen.display if line.strip()]


REFUSED_TO_TERMINAL = ("Refusing to write audio to a terminal ({}): save it to a file with -o "
                       "FILE, or redirect standard output (-o /dev/stdout > FILE)")


@pytest.mark.parametrize("destination", ["/dev/stdout", "/dev/tty", "/dev/stderr", "link",
                                         "default name"])
def test_a_recording_is_never_written_to_a_terminal(velto, fake_api, destination):
    """However the terminal is named, the audio never reaches it: the run stops before asking
    for the recording and says how to save it."""
    velto.login()
    fake_api.route("GET", "/v1/conversations/call-9/recording", body=HOSTILE_WAV,
                   expect_unused=True)
    terminal = OwnTerminal()
    args = ["conversations", "recording", "call-9"]
    shown_path = destination
    if destination == "link":
        (velto.cwd / "rec.wav").symlink_to(terminal.name)
        args += ["-o", "rec.wav"]
        shown_path = "rec.wav"
    elif destination == "default name":
        (velto.cwd / "call-9.wav").symlink_to(terminal.name)
        shown_path = "call-9.wav"
    else:
        args += ["-o", destination]
    before = files_in(velto.cwd)
    status, drawn, _ = terminal.run(velto, *args)
    assert status == 1
    assert drawn == error_line(REFUSED_TO_TERMINAL.format(shown_path)).replace(
        "\n", "\r\n").encode()
    # What a person sees: the error, and the screen as it was.
    assert screen_of(drawn, columns=200) == ["Error: " + REFUSED_TO_TERMINAL.format(shown_path)]
    assert fake_api.requests == []
    assert files_in(velto.cwd) == before


@pytest.mark.parametrize("destination", ["file", "/dev/null", "fifo", "pipe"])
def test_a_recording_run_from_a_terminal_still_goes_where_it_is_sent(velto, fake_api,
                                                                     destination):
    """Only a terminal is refused: with the run on one, a file, the null device, a FIFO and
    standard output piped on get the bytes as before."""
    velto.login()
    fake_api.route("GET", "/v1/conversations/c/recording", body=HOSTILE_WAV)
    reader = None
    out = {"file": "rec.wav", "/dev/null": "/dev/null", "fifo": "fifo",
           "pipe": "/dev/stdout"}[destination]
    if destination == "fifo":
        reader = fifo_with_reader(velto.cwd / "fifo")
    status, drawn, piped = OwnTerminal().run(velto, "conversations", "recording", "c", "-o",
                                             out, stdout_pipe=destination == "pipe")
    assert status == 0, drawn
    assert screen_of(drawn) == [f"  Saved: {out} ({len(HOSTILE_WAV)} bytes)"]
    if destination == "file":
        assert (velto.cwd / "rec.wav").read_bytes() == HOSTILE_WAV
    if reader is not None:
        assert drain(reader) == HOSTILE_WAV
    assert piped == (HOSTILE_WAV if destination == "pipe" else b"")


def cut_short(request):
    """Announces the whole recording, sends half of it and closes the connection."""
    from conftest import Response

    return Response(200, WAV[: len(WAV) // 2],
                    {"Content-Length": str(len(WAV)), "Connection": "close"})


@pytest.mark.parametrize("route,error", [
    # The head came in: the recording's bytes could not be read (not a failed request).
    (dict(handler=cut_short), "Failed to read recording bytes: "),
    (dict(status=404, body="no such call"), "404 Not Found from {url}: no such call"),
    # The body of a refusal is shown as text, whatever bytes it holds.
    (dict(status=500, body=b"broken \xff\xfe body"),
     "500 Internal Server Error from {url}: broken \ufffd\ufffd body"),
    (dict(status=401, body="x"), "Unauthorized. Run \x1b[34mvelto login\x1b[39m to re-authenticate."),
])
def test_failed_recording_writes_nothing(velto, fake_api, route, error):
    velto.login()
    existing = velto.cwd / "keep.wav"
    existing.write_bytes(b"previous recording")
    fake_api.route("GET", "/v1/conversations/c/recording", **route)
    for args in (["-o", "keep.wav"], []):
        proc = velto.run("conversations", "recording", "c", *args)
        assert proc.returncode == 1
        assert proc.stdout_text == ""
        if "{url}" in error:
            url = f"{fake_api.url}/v1/conversations/c/recording"
            assert proc.stderr == error_line(error.format(url=url)).encode()
        else:
            assert proc.stderr_text.startswith(error_line(error).rstrip("\n"))
        assert existing.read_bytes() == b"previous recording"
        assert files_in(velto.cwd) == ["keep.wav"]


def test_recording_write_failure(velto, fake_api):
    velto.login()
    # The destination is opened before anything is downloaded.
    fake_api.route("GET", "/v1/conversations/c/recording", body=WAV, expect_unused=True)
    target = velto.cwd / "missing-dir" / "c.wav"
    proc = velto.run("conversations", "recording", "c", "--output", str(target))
    assert proc.returncode == 1
    assert proc.stderr_text.startswith(error_line(f"Failed to write {target}: ").rstrip("\n"))
    assert not target.parent.exists()


# The bytes are written in large pieces: a failure may come while they arrive or only with the
# last piece, once the whole answer is in.
@pytest.mark.parametrize("size", [100_000, 3_000_000])
def test_a_recording_that_cannot_be_written_keeps_the_old_file(velto, fake_api, size):
    velto.login()
    (velto.cwd / "keep.wav").write_bytes(b"previous recording")
    fake_api.route("GET", "/v1/conversations/c/recording", body=os.urandom(size))
    proc = velto.run("conversations", "recording", "c", "-o", "keep.wav",
                     preexec_fn=file_size_limit(64 << 10))
    assert proc.returncode == 1
    assert proc.stdout_text == ""
    assert proc.stderr_text == error_line(
        "Failed to write keep.wav: failed writing the downloaded file")
    assert (velto.cwd / "keep.wav").read_bytes() == b"previous recording"
    assert files_in(velto.cwd) == ["keep.wav"]


# Ended while the bytes come in, a download leaves the folder as it was: no partial file under
# any name, an existing recording untouched. The signal still ends the program.
@pytest.mark.parametrize("args, existing", [([], None), (["-o", "keep.wav"], "keep.wav")],
                         ids=["new file", "existing file"])
@pytest.mark.parametrize("sig", ENDING, ids=lambda s: s.name)
def test_a_recording_ended_by_a_signal_leaves_the_folder_as_it_was(velto, fake_api, drip, sig,
                                                                     args, existing):
    velto.login()
    if existing:
        (velto.cwd / existing).write_bytes(b"previous recording")
    before = files_in(velto.cwd)
    fake_api.route("GET", "/v1/conversations/call-9/recording", handler=drip.handler)
    proc = start(velto, "conversations", "recording", "call-9", *args)
    drip.wait_for_first_piece()
    assert files_in(velto.cwd) == before
    end_by(proc, sig)
    assert files_in(velto.cwd) == before
    if existing:
        assert (velto.cwd / existing).read_bytes() == b"previous recording"


# Where the file system cannot make a nameless file, the partial recording has its temporary
# name, and the catchable signals remove it before they end the program.
@pytest.mark.parametrize("sig", CATCHABLE, ids=lambda s: s.name)
def test_a_named_partial_recording_goes_with_the_signal(velto, fake_api, drip, sig):
    velto.login()
    (velto.cwd / "keep.wav").write_bytes(b"previous recording")
    before = files_in(velto.cwd)
    fake_api.route("GET", "/v1/conversations/c/recording", handler=drip.handler)
    proc = start(velto, "conversations", "recording", "c", "-o", "keep.wav",
                 env=preloaded(velto, **NAMED_TEMP_FILES))
    drip.wait_for_first_piece()
    during = files_in(velto.cwd)
    assert len(temp_names(during, "keep.wav")) == 1 and len(during) == len(before) + 1, during
    end_by(proc, sig)
    assert files_in(velto.cwd) == before
    assert (velto.cwd / "keep.wav").read_bytes() == b"previous recording"


def test_list_on_a_terminal_colours_the_direction(velto, fake_api):
    from calling_support import finish

    velto.login()
    fake_api.route("GET", "/v1/conversations", json={"conversations": CONVERSATIONS[:3]})
    child = velto.spawn("conversations", "list")
    assert finish(child) == 0
    out = child.before
    assert "\x1b[38;5;13m outbound" in out
    assert "\x1b[38;5;14m inbound" in out
    assert " Outbound " in out and "m Outbound" not in out
    assert "\x1b[38;5;8m DATE" in out and "\x1b[38;5;8m call-1" in out


@pytest.mark.parametrize("command", ["get", "transcript", "recording"])
def test_an_empty_call_id_addresses_no_conversation(velto, fake_api, command):
    # "/v1/conversations/" would be the list of every call.
    velto.login()
    proc = velto.run("conversations", command, "")
    assert proc.returncode == 1
    assert proc.stderr_text == error_line("call id must not be empty")
    assert fake_api.requests == []
    assert files_in(velto.cwd) == []
