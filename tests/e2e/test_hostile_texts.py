"""Outside texts on the terminal: one table of hostile strings fed into every field that some
command shows, from the service's answers, the release store, the download service, the
browser callback, the project file, the environment and the command line.

Whatever the field, neither stream may carry a raw control (C0 with ESC, BEL and NUL, DEL, C1),
a bidirectional control (U+202A-U+202E, U+2066-U+2069), a line or paragraph separator (U+2028,
U+2029) or ill-formed UTF-8: only the program's own sequences (OWN_SEQUENCES), LF as a line end
and the CR of its line rewrite. A one-line field (a name, code, id, number, status, URL,
version, digest, file name, message) stays on one line, so "l\\nm" shows as "l\\ufffdm"; a
multi-line field (a transcript, a whole error body) keeps its TAB and LF (and shows U+2028 and
U+2029 as LF) and nothing else.

Each field's value is the table's strings, each between markers that name the field and the
string ("[name07|" ... "|name07]"), so every string is judged on its own: the text between its
markers is what the program made of it, and it must end on the line where it began. One run
carries the whole table (or slices of it where a field is cut or becomes a file name), and its
items share it: `scenario-field-LABEL` for each value, `scenario` for the rest of the streams.

Pass-through by design, so no hostile text is put there:
  - the agent's log lines of `deploy logs` (`[timestamp] text`);
  - build logs: `deploy build-logs` prints the logs' address (tested here), never the logs, and
    `deploy up` relays no build log lines;
  - the output of child programs velto runs and relays (uv, npm, the agent in `run`, the
    on-device server in `run --edge`);
  - `export-cli-schema` and help, which print only the program's own texts.
The update notice shows only a version that passed the semantic-version check (digits, ASCII
letters, '-', '.', '+'), and its release store is a build setting over https that a test cannot
replace, so it has no scenario here.
"""

import io
import json
import os
import re
import socket
import subprocess
import threading
import tty
from dataclasses import dataclass
from pathlib import Path
from urllib.parse import quote

import pytest

from access_support import install_browser_stub, opened_url, authorize_params
from conftest import VELTO_BIN, FakeApi, Velto, file_size_limit
from deploy_support import PROJECT_ID
from special_files import TerminalOutput

# --- the table --------------------------------------------------------------------------------

# Each is a short label, the hostile part and another letter, so the field's visible text can be
# told apart from what surrounds it. UTF8 is served as raw bytes (surrogateescape stands for
# them here): ff fe, an overlong "/" (c0 af) and an encoded surrogate (ed a0 80).
HOSTILE = [
    ("OSC52", "n\x1b]52;c;SGVsbG8=\x07o"),
    ("CSI-2J", "e\x1b[2Jf"),
    ("SGR", "g\x1b[31mh"),
    ("BEL", "a\x07b"),
    ("C1-CSI", "c\x9bd"),
    ("C1-OSC", "w\x9d0;x\x9cv"),
    ("DEL", "d\x7fe"),
    ("LRE", "j\u202ak"),
    ("RLE", "j\u202bk"),
    ("PDF", "j\u202ck"),
    ("LRO", "j\u202dk"),
    ("RLO", "j\u202ek"),
    ("LRI", "j\u2066k"),
    ("RLI", "j\u2067k"),
    ("FSI", "j\u2068k"),
    ("PDI", "j\u2069k"),
    ("TAB", "t\tu"),
    ("LF", "l\nm"),
    ("CR", "r\rs"),
    ("CRLF", "p\r\nq"),
    ("LS", "l\u2028m"),
    ("PS", "l\u2029m"),
    ("UTF8", "i\udcff\udcfe\udcc0\udcaf\udced\udca0\udc80j"),
    # Last, so that where it cuts a line it cuts only its own value.
    ("NUL", "z\x00y"),
]
LABELS = [label for label, _ in HOSTILE]

# Where a field's text comes from decides which strings can reach it at all.
EVERY = frozenset(LABELS)
SOURCES = {
    # An answer the program decodes leniently (ill-formed bytes read as U+FFFD) or shows as text.
    "answer": EVERY,
    # JSON the program parses from the raw bytes: ill-formed UTF-8 fails the whole answer.
    "strict-json": EVERY - {"UTF8"},
    # A name from such an answer that names a file: a NUL is refused before (see
    # edge-install-unsafe-name). A name of the runtime's files holding anything the gate would
    # replace is refused too, before any download, so those show in the refusal.
    "file-name": EVERY - {"UTF8", "NUL"},
    # The command line and the environment cannot hold a NUL, and the argument parser refuses
    # ill-formed UTF-8 in any argument before a command runs.
    "argv": EVERY - {"NUL", "UTF8"},
    # The program ignores an ill-formed value of VELTO_PYTHON.
    "env": EVERY - {"NUL", "UTF8"},
    # The sign-in listener drops a callback parameter that is not UTF-8 once decoded.
    "query": EVERY - {"UTF8"},
    # A header line of an answer ends at CR or LF, whatever the value meant.
    "header": EVERY - {"CR", "LF", "CRLF"},
    # velto.toml: TOML has an escape for every control, but the file must be UTF-8.
    "toml": EVERY - {"UTF8"},
}


@dataclass(frozen=True)
class Field:
    kind: str  # "line" or "lines"
    source: str = "answer"
    # Whether the field must show at all; where it need not, only what does show is checked.
    required: bool = True


def line(source="answer", required=True):
    return Field("line", source, required)


def lines(source="answer", required=True):
    return Field("lines", source, required)


def markers(name, index):
    return f"[{name}{index:02d}|", f"|{name}{index:02d}]"


# --- what may reach the terminal ----------------------------------------------------------------

# The program's own sequences: SGR styles (ESC [ digits/semicolons m), the line rewrite of the
# spinner, the progress steps and the download bar (CR ESC [2K), and showing or hiding the cursor.
OWN_SEQUENCES = re.compile(r"\r\x1b\[2K|\x1b\[[0-9;]*m|\x1b\[\?25[lh]")
# On a terminal the questions also redraw themselves: CR, cursor up and right, erase the line
# and below.
OWN_PROMPT_SEQUENCES = re.compile(r"\x1b\[[0-9]+[AC]|\x1b\[[JK]|\r")


def unsafe_char(ch, keep_lines=False):
    """A character that must not reach the terminal raw; surrogates stand for ill-formed bytes."""
    o = ord(ch)
    if keep_lines and ch in "\t\n":
        return False
    return (o < 0x20 or 0x7F <= o <= 0x9F or 0x202A <= o <= 0x202E or 0x2066 <= o <= 0x2069
            or o in (0x2028, 0x2029) or 0xDC80 <= o <= 0xDCFF)


@dataclass
class Outcome:
    returncode: int
    out: bytes
    err: bytes
    terminal: bool = False  # both streams on one pseudo-terminal (prompts)


def named(ch):
    o = ord(ch)
    return f"byte {o - 0xDC00:#04x}" if 0xDC80 <= o <= 0xDCFF else repr(ch)


def context(text, start, end):
    """Where on its line a text stands: the line's beginning, then the text and what follows
    (an ill-formed byte shows as the surrogate \\udcXX that stands for it)."""
    line_start = text.rfind("\n", 0, start) + 1
    head = text[line_start:min(start, line_start + 60)]
    gap = " ... " if start > line_start + 60 else " "
    return repr(head) + gap + repr(text[start:end + 20])


def examine(outcome, placed):
    """What a run shows wrongly. `placed` lists the (field name, Field, string index) values the
    run carried. Gives the problems of each value, by (field, index), and those of the rest of
    the streams (less every value's span), where only the program's own sequences and line
    ends may be."""
    problems = {(name, i): [] for name, _, i in placed}
    shown = set()
    elsewhere = []
    for stream, data in (("stdout", outcome.out), ("stderr", outcome.err)):
        text = data.decode("utf-8", "surrogateescape")
        if outcome.terminal:
            # The terminal's own output processing writes each LF as CR LF.
            text = text.replace("\r\n", "\n")
        spans = []
        for name, spec, i in placed:
            opening, closing = markers(name, i)
            mine = problems[(name, i)]
            pos = text.find(opening)
            while pos != -1:
                shown.add((name, i))
                start = pos + len(opening)
                line_end = text.find("\n", start)
                line_end = len(text) if line_end == -1 else line_end
                # A text cut short (a parser quoting part of a token) must not reach into the
                # next showing of the same value.
                following = text.find(opening, start)
                limit = len(text) if following == -1 else following
                if spec.kind == "line":
                    limit = min(limit, line_end)
                end = text.find(closing, start, limit)
                if end == -1:
                    end = span_end = min(line_end, limit)
                    if spec.required:
                        mine.append(f"{stream}: does not end on its line (split or cut): "
                                    f"{context(text, pos, end)}")
                else:
                    span_end = end + len(closing)
                bad = sorted({c for c in text[start:end] if unsafe_char(c, spec.kind == "lines")})
                if bad:
                    mine.append(f"{stream}: shows raw {', '.join(map(named, bad))}: "
                                f"{context(text, pos, span_end)}")
                spans.append((pos, span_end))
                pos = text.find(opening, span_end)
        rest, last = [], 0
        for s, e in sorted(spans):
            if s >= last:
                rest.append(text[last:s])
                last = e
        rest.append(text[last:])
        rest = OWN_SEQUENCES.sub("", "".join(rest))
        if outcome.terminal:
            rest = OWN_PROMPT_SEQUENCES.sub("", rest)
        for at, c in enumerate(rest):
            if c != "\n" and unsafe_char(c):
                elsewhere.append(f"{stream}: raw {named(c)} outside every field's text: "
                                 f"{context(rest, at, at + 1)}")
                break
    for name, spec, i in placed:
        if spec.required and (name, i) not in shown:
            problems[(name, i)].append("not shown at all")
    return problems, elsewhere


# --- running the program ----------------------------------------------------------------------

UPGRADE_DRIVER = os.environ.get("VELTO_UPGRADE_DRIVER") or str(
    Path(VELTO_BIN).parent / "tests" / "self_upgrade_driver")


def json_bytes(value):
    """JSON as a service may write it: controls escaped, everything else as UTF-8 (and raw bytes
    where the value holds them)."""
    return json.dumps(value, ensure_ascii=False).encode("utf-8", "surrogateescape")


def raw(text):
    return text.encode("utf-8", "surrogateescape")


def toml_string(text):
    out = ['"']
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append(f"\\u{ord(ch):04X}")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def segment(text):
    """A path segment as the program writes it (RFC 3986 unreserved characters kept)."""
    return quote(raw(text), safe="")


WAV = b"RIFF" + bytes(range(256)) * 4


class Ctx:
    """One run's sandbox: the fake API, a signed-in user and helpers to answer and run.

    Unlike the fixtures', these routes are not checked for use: a hostile value may end a
    command before it reaches one (a NUL in a file name is refused first). That every value
    shows is checked instead."""

    def __init__(self, root: Path, api: FakeApi):
        self.root = root
        self.api = api
        self.velto = Velto(root, api)
        self.velto.login()

    def answer(self, method, path, value=None, status=200, body=None, headers=None):
        data = body if body is not None else json_bytes(value)
        if isinstance(data, str):
            data = raw(data)
        self.api.route(method, path, status=status, body=data,
                       headers=headers or {"Content-Type": "application/json"})

    def text(self, method, path, body, status=200):
        self.answer(method, path, status=status, body=body, headers={"Content-Type": "text/plain"})

    def env(self, extra=None):
        env = dict(self.velto.env)
        env.update(extra or {})
        return env

    def run(self, *args, env=None, stdin=None, preexec_fn=None):
        proc = subprocess.run(
            [self.velto.bin, *args], input=stdin,
            stdin=None if stdin is not None else subprocess.DEVNULL, capture_output=True,
            cwd=str(self.velto.cwd), env=self.env(env), timeout=120, preexec_fn=preexec_fn)
        return Outcome(proc.returncode, proc.stdout, proc.stderr)

    def run_with_stderr_on_terminal(self, *args, env=None):
        """Standard error on a pseudo-terminal (in raw mode, so LF stays LF), for what is drawn
        only there: the download bar."""
        master, slave = os.openpty()
        tty.setraw(slave)
        proc = subprocess.Popen([self.velto.bin, *args], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=slave, cwd=str(self.velto.cwd),
                                env=self.env(env))
        os.close(slave)
        drawn = TerminalOutput(master)
        out = proc.stdout.read()
        proc.wait(timeout=120)
        err = drawn.wait()
        os.close(master)
        return Outcome(proc.returncode, out, err)

    def run_on_terminal(self, *args, steps=(), env=None):
        """Both streams on a pseudo-terminal, answering each question: `steps` are (text to wait
        for, keys to send)."""
        import pexpect

        log = io.BytesIO()
        child = pexpect.spawn(self.velto.bin, list(args), cwd=str(self.velto.cwd),
                              env=self.env(env), timeout=60, dimensions=(50, 4000))
        child.logfile_read = log
        for wanted, keys in steps:
            child.expect_exact(wanted.encode())
            child.send(keys)
        child.expect(pexpect.EOF)
        child.close()
        return Outcome(child.exitstatus if child.exitstatus is not None else -1, log.getvalue(),
                       b"", terminal=True)

    def project(self, folder="proj", **fields):
        """A project folder whose velto.toml holds `fields` over a complete record."""
        record = {"project_id": PROJECT_ID, "org_id": "org-1", "name": "my-agent",
                  "call_direction": "inbound", "base_image": "python-sandbox:3.14",
                  "enable_healthcheck": True}
        record.update(fields)
        folder = self.velto.cwd / folder
        folder.mkdir(parents=True, exist_ok=True)
        text = "".join(f"{k} = {'true' if v is True else toml_string(v)}\n"
                       for k, v in record.items())
        (folder / "velto.toml").write_text(text, encoding="utf-8")
        (folder / "main.py").write_text("print('hi')\n")
        return folder


class RawAnswer:
    """A server that answers every connection with the same bytes, status line included."""

    def __init__(self, answer: bytes, host="127.0.0.1"):
        self.sock = socket.socket()
        self.sock.bind((host, 0))
        self.sock.listen(8)
        self.answer = answer
        threading.Thread(target=self._serve, daemon=True).start()

    @property
    def url(self):
        host, port = self.sock.getsockname()
        return f"http://{host}:{port}"

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(10)
                try:
                    data = b""
                    while b"\r\n\r\n" not in data:
                        chunk = conn.recv(65536)
                        if not chunk:
                            break
                        data += chunk
                    conn.sendall(self.answer)
                except OSError:
                    pass

    def close(self):
        self.sock.close()


# --- the scenarios -----------------------------------------------------------------------------


@dataclass
class Scenario:
    name: str
    fields: dict
    arrange: object
    # How many strings of the table one run carries in each field: all of them, unless a field
    # is cut (the 500-byte excerpts), becomes a file name (255 bytes) or is drawn in a question.
    per_run: int = len(HOSTILE)
    # Whether the NUL gets a run of its own, since what it cuts short or gets refused would hide
    # the rest; the slow scenarios keep it last in their one run.
    nul_alone: bool = True

    def strings(self, field_name):
        return [i for i, label in enumerate(LABELS)
                if label in SOURCES[self.fields[field_name].source]]

    def runs(self):
        """The string indexes of each run: the table in slices of `per_run`."""
        used = sorted({i for name in self.fields for i in self.strings(name)})
        alone = [i for i in used if LABELS[i] == "NUL" and self.nul_alone]
        used = [i for i in used if i not in alone]
        return [used[k:k + self.per_run] for k in range(0, len(used), self.per_run)] + \
            [[i] for i in alone]


SCENARIOS = []


def scenario(title, /, per_run=len(HOSTILE), nul_alone=True, **fields):
    def register(arrange):
        SCENARIOS.append(Scenario(title, fields, arrange, per_run, nul_alone))
        return arrange

    return register


D = "/shipvane/v1"
P = f"{D}/project/{PROJECT_ID}"
CODE = "vcpx-7f3a"


# Organisations and numbers.

@scenario("org-list", name=line(), id=line(), role=line())
def _(ctx, v):
    ctx.answer("GET", "/v1/orgs", [{"org_id": v("id"), "org_name": v("name"), "role": v("role")},
                                   {"org_id": "org-1", "org_name": "Acme", "role": "owner"}])
    return ctx.run("org", "list")


@scenario("org-use", name=line())
def _(ctx, v):
    ctx.answer("GET", "/v1/orgs", [{"org_id": "org-2", "org_name": v("name"), "role": "owner"}])
    return ctx.run("org", "use", "org-2")


@scenario("org-use-choice", name=line(), role=line())
def _(ctx, v):
    ctx.answer("GET", "/v1/orgs", [{"org_id": "org-1", "org_name": "Acme", "role": "owner"},
                                   {"org_id": "org-2", "org_name": v("name"), "role": v("role")}])
    return ctx.run_on_terminal("org", "use", steps=[("Select an organization", "\x1b[B\r")])


@scenario("org-use-unknown-id", id=line("argv"))
def _(ctx, v):
    ctx.answer("GET", "/v1/orgs", [{"org_id": "org-1", "org_name": "Acme", "role": "owner"}])
    return ctx.run("org", "use", v("id"))


@scenario("numbers-list", number=line())
def _(ctx, v):
    ctx.answer("GET", "/v1/phone-numbers", [{"phone_number": v("number")}])
    return ctx.run("numbers", "list")


def numbers_for_sale(ctx, v):
    ctx.project()
    ctx.answer("GET", "/v1/phone-numbers/available", [{"phone_number": v("number")}])
    ctx.answer("POST", "/v1/phone-numbers", {"phone_number": v("number")})


@scenario("numbers-buy", number=line())
def _(ctx, v):
    numbers_for_sale(ctx, v)
    return ctx.run("numbers", "buy", "proj")


@scenario("numbers-buy-unsaved", number=line())
def _(ctx, v):
    # Bought, but velto.toml cannot be written: the error names the number.
    numbers_for_sale(ctx, v)
    return ctx.run("numbers", "buy", "proj", preexec_fn=file_size_limit(8))


@scenario("create-phone-any", number=line())
def _(ctx, v):
    ctx.answer("GET", "/v1/phone-numbers", [{"phone_number": v("number")}])
    return ctx.run("create", "agent", "--direction", "inbound", "--phone", "any", "--skip-deps",
                   "--base-image", "python-sandbox:3.14", "--no-prompt")


@scenario("create-phone-buy", number=line())
def _(ctx, v):
    ctx.answer("GET", "/v1/phone-numbers/available", [{"phone_number": v("number")}])
    ctx.answer("POST", "/v1/phone-numbers", {"phone_number": v("number")})
    return ctx.run("create", "agent", "--direction", "inbound", "--phone", "buy", "--skip-deps",
                   "--base-image", "python-sandbox:3.14", "--no-prompt")


# Conversations.

@scenario("conversations-list", ts=line(), direction=line(), caller=line(), callee=line(),
          call=line(), cursor=line())
def _(ctx, v):
    ctx.answer("GET", "/v1/conversations", {"conversations": [
        {"ts": v("ts"), "direction": v("direction"), "from_number": v("caller"),
         "to_number": v("callee"), "duration_sec": 5, "call_id": v("call")},
        {"ts": "2026-06-01T10:00:00Z", "direction": "inbound", "call_id": "call-2"},
    ], "next_cursor": v("cursor")})
    return ctx.run("conversations", "list")


@scenario("conversations-get", call=line(), ts=line(), direction=line(), caller=line(),
          callee=line(), termination=line(), campaign=line())
def _(ctx, v):
    ctx.answer("GET", "/v1/conversations/c", {
        "call_id": v("call"), "ts": v("ts"), "direction": v("direction"),
        "from_number": v("caller"), "to_number": v("callee"), "duration_sec": 61,
        "termination_reason": v("termination"), "campaign_id": v("campaign")})
    return ctx.run("conversations", "get", "c")


@scenario("conversations-transcript", speaker=line(), text=lines())
def _(ctx, v):
    ctx.answer("GET", "/v1/conversations/c/transcript", [
        {"speaker": v("speaker"), "text": v("text"), "offset_ms": 61500},
        {"speaker": "AGENT", "text": "Hello", "offset_ms": 62000}])
    return ctx.run("conversations", "transcript", "c")


@scenario("conversations-recording-saved", per_run=5, call=line("argv"))
def _(ctx, v):
    call = v("call")
    ctx.answer("GET", f"/v1/conversations/{segment(call)}/recording", body=WAV,
               headers={"Content-Type": "audio/wav"})
    return ctx.run("conversations", "recording", call)


@scenario("conversations-recording-error", body=lines())
def _(ctx, v):
    ctx.text("GET", "/v1/conversations/c/recording", v("body"), status=500)
    return ctx.run("conversations", "recording", "c")


# Campaigns and contacts.

@scenario("campaigns-list", name=line(), code=line())
def _(ctx, v):
    ctx.answer("GET", "/v2/campaigns", [{"name": v("name"), "campaign_code": v("code"),
                                         "enabled": True},
                                        {"name": "Spring", "campaign_code": CODE}])
    return ctx.run("campaigns", "list")


@scenario("campaigns-show", campaign=line(), status=line())
def _(ctx, v):
    ctx.answer("GET", f"/v2/campaigns/{CODE}/status",
               {"campaign": v("campaign"), "status_counts": {v("status"): 3, "done": 1}})
    return ctx.run("campaigns", "show", CODE)


def campaign_named(ctx, v, enabled):
    ctx.answer("GET", f"/v2/campaigns/{CODE}", {"name": v("name")})
    ctx.answer("PATCH", f"/v2/campaigns/{CODE}", {"enabled": enabled})


@scenario("campaigns-pause", name=line())
def _(ctx, v):
    campaign_named(ctx, v, False)
    return ctx.run("campaigns", "pause", CODE, "--yes")


@scenario("campaigns-resume", name=line())
def _(ctx, v):
    campaign_named(ctx, v, True)
    return ctx.run("campaigns", "resume", CODE, "--yes")


@scenario("campaigns-pause-question", name=line())
def _(ctx, v):
    ctx.answer("GET", f"/v2/campaigns/{CODE}", {"name": v("name")})
    return ctx.run_on_terminal("campaigns", "pause", CODE, steps=[("?", "n\r")])


@scenario("campaigns-delete-question", name=line())
def _(ctx, v):
    ctx.answer("GET", f"/v2/campaigns/{CODE}", {"name": v("name")})
    return ctx.run_on_terminal("campaigns", "delete", CODE, steps=[("?", "n\r")])


def contacts_file(ctx, name="c.csv"):
    path = ctx.velto.cwd / name
    path.write_text("phone_number,first_name\n+15550001111,Ann\n")
    return name


UPLOAD = f"/v2/campaigns/{CODE}/contacts"


@scenario("campaigns-add-contacts-rejected", phone=line(), reason=line())
def _(ctx, v):
    ctx.answer("POST", UPLOAD, {"rejected_entries": [
        {"phone_number": v("phone"), "reason": v("reason")},
        {"phone_number": "+15550001111", "reason": "duplicate"}]}, status=400)
    return ctx.run("campaigns", "add-contacts", CODE, contacts_file(ctx), "--accept-tos")


@scenario("campaigns-add-contacts-error", body=lines())
def _(ctx, v):
    ctx.text("POST", UPLOAD, v("body"), status=500)
    return ctx.run("campaigns", "add-contacts", CODE, contacts_file(ctx), "--accept-tos")


@scenario("campaigns-add-contacts-file-name", per_run=5, file=line("argv"))
def _(ctx, v):
    ctx.answer("POST", UPLOAD, {"created": 1})
    return ctx.run("campaigns", "add-contacts", CODE, contacts_file(ctx, v("file") + ".csv"),
                   "--accept-tos")


@scenario("campaigns-add-contacts-extension", per_run=5, ext=line("argv"))
def _(ctx, v):
    return ctx.run("campaigns", "add-contacts", CODE, contacts_file(ctx, "c." + v("ext")),
                   "--accept-tos")


# WebRTC and speech.

@scenario("webrtc-create-code", code=line())
def _(ctx, v):
    ctx.answer("POST", "/v1/webrtc/codes", {"webrtc_code": v("code")})
    return ctx.run("webrtc", "create-code")


@scenario("webrtc-create-client-token", token=line())
def _(ctx, v):
    ctx.answer("POST", "/v1/webrtc/client-tokens", {"token": v("token")})
    return ctx.run("webrtc", "create-client-token", "wc-1")


@scenario("widget", code=line())
def _(ctx, v):
    # Shown twice: after "WebRTC code:" and inside the HTML snippet.
    ctx.answer("POST", "/v1/webrtc/codes", {"webrtc_code": v("code")})
    return ctx.run("widget")


@scenario("say", url=line())
def _(ctx, v):
    ctx.answer("POST", "/audio/speech", {"url": v("url")})
    return ctx.run("say", "hello")


@scenario("say-missing-url", other=line())
def _(ctx, v):
    ctx.answer("POST", "/audio/speech", {"other": v("other")})
    return ctx.run("say", "hello")


# Deployments.

@scenario("deploy-list", name=line(), id=line(), runtime=line(), state=line())
def _(ctx, v):
    ctx.answer("GET", f"{D}/deployments", [
        {"project_name": v("name"), "project_id": v("id"), "state": "started",
         "runtime": {"state": v("runtime"), "ready_replicas": 1, "replicas": 1}},
        {"project_name": "b", "project_id": "kx-2", "state": v("state")}])
    return ctx.run("deploy", "list")


@scenario("deploy-status-reason", reason=line())
def _(ctx, v):
    ctx.project()
    ctx.answer("GET", f"{P}/status", {"status": {"state": "error", "reason": v("reason")}})
    return ctx.run("deploy", "status", "proj")


@scenario("deploy-status-error-member", error=line())
def _(ctx, v):
    ctx.project()
    ctx.answer("GET", f"{P}/status", {"error": v("error")})
    return ctx.run("deploy", "status", "proj")


@scenario("deploy-status-project-file", name=line("toml"), number=line("toml"))
def _(ctx, v):
    ctx.project(name=v("name"), phone_number=v("number"))
    ctx.answer("GET", f"{P}/status", {"status": {"state": "running", "ready_replicas": 1,
                                                 "replicas": 1}})
    return ctx.run("deploy", "status", "proj")


@scenario("deploy-status-target", target=line("argv"))
def _(ctx, v):
    return ctx.run("deploy", "status", v("target"))


@scenario("deploy-build-logs", url=line())
def _(ctx, v):
    ctx.answer("GET", f"{D}/build/build-1/logs", {"logs_url": v("url")})
    return ctx.run("deploy", "build-logs", "--id", "build-1")


@scenario("deploy-scale-error", body=lines())
def _(ctx, v):
    ctx.project()
    ctx.text("POST", f"{P}/scale", v("body"), status=500)
    return ctx.run("deploy", "scale", "2", "proj")


@scenario("deploy-scale-project-file", name=line("toml"))
def _(ctx, v):
    ctx.project(name=v("name"))
    ctx.answer("POST", f"{P}/scale", {"ok": True})
    return ctx.run("deploy", "scale", "2", "proj")


@scenario("deploy-scale-other-org", org=line("toml"))
def _(ctx, v):
    # The project's organisation is not the active one: the warning and the error name it.
    ctx.project(org_id=v("org"))
    ctx.answer("GET", "/v1/orgs", [{"org_id": "org-1", "org_name": "Acme", "role": "owner"}])
    return ctx.run("deploy", "scale", "2", "proj")


@scenario("deploy-down-error", body=lines())
def _(ctx, v):
    ctx.project()
    ctx.text("DELETE", P, v("body"), status=500)
    return ctx.run("deploy", "down", "proj", "--yes")


@scenario("deploy-down-project-file", name=line("toml"))
def _(ctx, v):
    ctx.project(name=v("name"))
    ctx.answer("DELETE", P, {"ok": True})
    return ctx.run("deploy", "down", "proj", "--yes")


@scenario("deploy-down-question", name=line("toml"))
def _(ctx, v):
    ctx.project(name=v("name"))
    return ctx.run_on_terminal("deploy", "down", "proj", steps=[("?", "n\r")])


@scenario("deploy-down-id", id=line("argv"))
def _(ctx, v):
    return ctx.run("deploy", "down", "--id", v("id"), "--yes")


@scenario("deploy-purge-refused", name=line("toml"))
def _(ctx, v):
    ctx.project(name=v("name"))
    return ctx.run("deploy", "purge", "proj")


@scenario("deploy-purge-error", body=lines())
def _(ctx, v):
    ctx.project()
    ctx.text("POST", f"{P}/purge", v("body"), status=500)
    return ctx.run_on_terminal("deploy", "purge", "proj", steps=[("to confirm", "DELETE\r")])


@scenario("deploy-changed-error", body=lines())
def _(ctx, v):
    ctx.project()
    ctx.text("GET", P, v("body"), status=500)
    return ctx.run("deploy", "changed", "proj")


def deploy_up(ctx):
    return ctx.run("deploy", "up", "proj", "--yes")


REUSED_BUILD = {"cache_hit": True, "build_status": "SUCCESS", "cloud_build_id": "build-0"}


@scenario("deploy-up-prepare-error", body=lines())
def _(ctx, v):
    ctx.project()
    ctx.text("POST", f"{D}/deploy/prepare", v("body"), status=500)
    return deploy_up(ctx)


@scenario("deploy-up-prepare-invalid", per_run=8, value=line())
def _(ctx, v):
    ctx.project()
    ctx.answer("POST", f"{D}/deploy/prepare", {"cache_hit": v("value")})
    return deploy_up(ctx)


@scenario("deploy-up-upload-url", url=line(required=False))
def _(ctx, v):
    # The address is only used; whatever the HTTP client says about it must still be inert.
    ctx.project()
    ctx.answer("POST", f"{D}/deploy/prepare",
               {"cache_hit": False, "upload_url": f"{ctx.api.url}/upload/{v('url')}"})
    return deploy_up(ctx)


@scenario("deploy-up-start-failed", error=line())
def _(ctx, v):
    ctx.project()
    ctx.answer("POST", f"{D}/deploy/prepare", REUSED_BUILD)
    ctx.answer("POST", f"{D}/deployment", {"error": v("error")})
    return deploy_up(ctx)


@scenario("deploy-up-project-file", name=line("toml"))
def _(ctx, v):
    ctx.project(name=v("name"))
    ctx.answer("POST", f"{D}/deploy/prepare", REUSED_BUILD)
    ctx.answer("POST", f"{D}/deployment", {"error": "quota"})
    return deploy_up(ctx)


@scenario("deploy-up-build-and-launch", nul_alone=False, build=line(), reason=line())
def _(ctx, v):
    # Upload, build (one poll, 5 s) and launch (one poll, 3 s) that ends in an error.
    ctx.project()
    build = v("build")
    ctx.answer("POST", f"{D}/deploy/prepare",
               {"cache_hit": False, "upload_url": f"{ctx.api.url}/upload/bundle.zip"})
    ctx.answer("PUT", "/upload/bundle.zip", {})
    ctx.answer("POST", f"{D}/build", {"cloud_build_id": build})
    # The program reads the id's ill-formed bytes as U+FFFD, one for each maximal ill-formed
    # part as Python's decoder does, before it writes the id into the path.
    ctx.answer("GET", f"{D}/build/{segment(raw(build).decode('utf-8', 'replace'))}",
               {"status": "SUCCESS"})
    ctx.answer("POST", f"{D}/deployment", {"ok": True})
    ctx.answer("GET", f"{P}/status", {"status": {"state": "error", "reason": v("reason")}})
    return deploy_up(ctx)


@scenario("deploy-up-build-status-error", nul_alone=False, body=lines())
def _(ctx, v):
    ctx.project()
    ctx.answer("POST", f"{D}/deploy/prepare",
               {"cache_hit": True, "build_status": "WORKING", "cloud_build_id": "build-1"})
    ctx.text("GET", f"{D}/build/build-1", v("body"), status=500)
    return deploy_up(ctx)


@scenario("deploy-up-launch-status-invalid", per_run=8, nul_alone=False, value=line())
def _(ctx, v):
    ctx.project()
    ctx.answer("POST", f"{D}/deploy/prepare", REUSED_BUILD)
    ctx.answer("POST", f"{D}/deployment", {"ok": True})
    ctx.answer("GET", f"{P}/status", {"status": {"state": "running", "ready_replicas": v("value")}})
    return deploy_up(ctx)


# Self-upgrade, against the fake release store (the driver aims it there).

BINARY = "velto-linux-x86_64"
NEW_PROGRAM = b"\x7fELF new program"


def upgrade(ctx, store=None):
    if not os.path.exists(UPGRADE_DRIVER):
        pytest.skip("the self-upgrade driver is not built")
    exe = ctx.root / "install" / "velto"
    exe.parent.mkdir()
    exe.write_bytes(b"\x7fELF old program")
    proc = subprocess.run([UPGRADE_DRIVER, store or f"{ctx.api.url}/cli", str(exe), "manual",
                           "0.54.0"],
                          capture_output=True, timeout=60)
    return Outcome(proc.returncode, proc.stdout, proc.stderr)


@scenario("self-upgrade-latest", per_run=8, version=line())
def _(ctx, v):
    ctx.text("GET", "/cli/latest", v("version") + "\n")
    return upgrade(ctx)


def release(ctx, manifest):
    ctx.text("GET", "/cli/latest", "0.55.0\n")
    ctx.answer("GET", "/cli/0.55.0/manifest.json", manifest)
    ctx.answer("GET", f"/cli/0.55.0/{BINARY}", body=NEW_PROGRAM,
               headers={"Content-Type": "application/octet-stream"})


@scenario("self-upgrade-digest", per_run=8, digest=line("strict-json"))
def _(ctx, v):
    release(ctx, {"artifacts": [{"url": f"{ctx.api.url}/cli/0.55.0/{BINARY}",
                                 "sha256": v("digest")}]})
    return upgrade(ctx)


@scenario("self-upgrade-redirect", per_run=1, target=line("header", required=False))
def _(ctx, v):
    # A redirect to plain http off the loopback host (127.0.0.2 counts as remote) is refused,
    # naming where it led.
    other = RawAnswer(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                      host="127.0.0.2")
    store = RawAnswer(b"HTTP/1.1 302 Found\r\nLocation: " + raw(f"{other.url}/" + v("target"))
                      + b"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    try:
        return upgrade(ctx, store.url)
    finally:
        store.close()
        other.close()


# The on-device runtime.

def edge_service(ctx, **changes):
    """The download description (changes over a minimal one) and its two programs."""
    api = ctx.api
    info = {"bin_url": f"{api.url}/files/velto-edge", "audio_url": f"{api.url}/files/velto-audio",
            "models": [], "wheels": []}
    info.update(changes)
    for name in ("velto-edge", "velto-audio"):
        ctx.answer("GET", f"/files/{name}", body=b"#!/bin/sh\n",
                   headers={"Content-Type": "application/octet-stream"})
    return info


def fake_uv(ctx):
    from edge_support import FakeUv

    uv = FakeUv(ctx.root)
    return uv.env(ctx.velto.env)


def edge_file(ctx, name, body=b"wheel", status=200):
    path = f"/files/{segment(name)}"
    ctx.answer("GET", path, status=status, body=body,
               headers={"Content-Type": "application/octet-stream"})
    return ctx.api.url + path


@scenario("edge-install", per_run=5, python=line("env"), bindir=line("argv"))
def _(ctx, v):
    info = edge_service(ctx, wheels=[{"name": "w1.whl", "url": edge_file(ctx, "w1")}])
    ctx.answer("GET", "/edge/download", info)
    env = fake_uv(ctx)
    env["VELTO_PYTHON"] = "3.13" + v("python")
    # Standard error on a terminal: the download bar is drawn too.
    return ctx.run_with_stderr_on_terminal("edge", "install", "--bin-dir",
                                           str(ctx.root / ("bin-" + v("bindir"))), env=env)


@scenario("edge-install-wheel", per_run=5, wheel=line("file-name"))
def _(ctx, v):
    # uv's own messages would name the wheel as it comes: it is refused before any download.
    info = edge_service(ctx, wheels=[{"name": v("wheel") + ".whl", "url": edge_file(ctx, "w1")}])
    ctx.answer("GET", "/edge/download", info)
    return ctx.run_with_stderr_on_terminal("edge", "install", env=fake_uv(ctx))


@scenario("edge-install-unsafe-name", name=line("strict-json"))
def _(ctx, v):
    info = edge_service(ctx, wheels=[{"name": v("name") + "/../../x.whl",
                                      "url": f"{ctx.api.url}/files/w1"}])
    ctx.answer("GET", "/edge/download", info)
    return ctx.run("edge", "install")


@scenario("edge-install-insecure-model", model=line("file-name"))
def _(ctx, v):
    info = edge_service(ctx, models=[{"name": v("model"), "url": "http://files.velto.invalid/m"}])
    ctx.answer("GET", "/edge/download", info)
    return ctx.run("edge", "install")


@scenario("edge-install-checksum", per_run=5, digest=line("strict-json"))
def _(ctx, v):
    info = edge_service(ctx, wheels=[{"name": "w1.whl", "url": edge_file(ctx, "w1"),
                                      "sha256": v("digest")}])
    ctx.answer("GET", "/edge/download", info)
    return ctx.run("edge", "install", env=fake_uv(ctx))


@scenario("edge-install-download-failed", per_run=5, name=line("file-name"))
def _(ctx, v):
    info = edge_service(ctx, wheels=[{"name": v("name") + ".whl",
                                      "url": edge_file(ctx, "w1", status=404, body=b"gone")}])
    ctx.answer("GET", "/edge/download", info)
    return ctx.run("edge", "install", env=fake_uv(ctx))


@scenario("edge-install-models-dir", per_run=5, folder=line("argv"))
def _(ctx, v):
    info = edge_service(ctx, models=[{"name": "a.onnx", "url": edge_file(ctx, "a.onnx")}])
    ctx.answer("GET", "/edge/download", info)
    return ctx.run("edge", "install", "models", "--models-dir",
                   str(ctx.root / ("models-" + v("folder"))))


@scenario("edge-install-error-detail", detail=line())
def _(ctx, v):
    ctx.answer("GET", "/edge/download", {"detail": v("detail")}, status=404)
    return ctx.run("edge", "install")


@scenario("edge-install-error-detail-message", message=line())
def _(ctx, v):
    ctx.answer("GET", "/edge/download", {"detail": {"message": v("message")}}, status=422)
    return ctx.run("edge", "install")


@scenario("edge-install-error-body", body=lines())
def _(ctx, v):
    ctx.answer("GET", "/edge/download", status=502, body=v("body"),
               headers={"Content-Type": "text/html"})
    return ctx.run("edge", "install")


# Signing in.

def refused_exchange(ctx, v):
    ctx.velto.write_config({"base_url": ctx.api.url})
    ctx.answer("POST", "/oauth/token", {"error": v("error"),
                                        "error_description": v("description")}, status=400)
    proc = subprocess.Popen([ctx.velto.bin, "login", "--no-launch-browser"],
                            cwd=str(ctx.velto.cwd), env=ctx.env(), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = b""
    # The address ends with the state, on a line of its own.
    while not re.search(rb"state=(\S+)\n", out):
        chunk = proc.stdout.read1(4096)
        if not chunk:
            break
        out += chunk
    found = re.search(rb"state=(\S+)\n", out)
    state = found.group(1) if found else b"none"
    rest, err = proc.communicate(b"abc." + state + b"\n", timeout=60)
    return Outcome(proc.returncode, out + rest, err)


@scenario("login-token-refused", error=line("strict-json"), description=line("strict-json"))
def _(ctx, v):
    return refused_exchange(ctx, v)


@scenario("login-callback-error", per_run=8, error=line("query"), description=line("query"))
def _(ctx, v):
    # The browser comes back with an error of its own: the listener shows what it was told.
    ctx.velto.write_config({"base_url": ctx.api.url})
    record = install_browser_stub(ctx.velto)
    proc = subprocess.Popen([ctx.velto.bin, "login"], cwd=str(ctx.velto.cwd), env=ctx.env(),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    _, params = authorize_params(opened_url(record))
    port = int(params["redirect_uri"].split(":")[2].split("/")[0])
    target = (f"/callback?error={quote(raw(v('error')), safe='')}"
              f"&error_description={quote(raw(v('description')), safe='')}"
              f"&state={params['state']}")
    with socket.create_connection(("127.0.0.1", port), timeout=20) as conn:
        conn.sendall(f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
        while conn.recv(4096):
            pass
    # No login code follows: three empty tries end the sign-in.
    out, err = proc.communicate(b"", timeout=60)
    return Outcome(proc.returncode, out, err)


# Error answers of every kind, on one vehicle (every request goes the same way).

@scenario("error-status-text-body", body=lines())
def _(ctx, v):
    ctx.text("GET", "/v1/orgs", v("body"), status=500)
    return ctx.run("org", "list")


@scenario("error-status-json-body", detail=lines(), error=lines())
def _(ctx, v):
    ctx.answer("GET", "/v1/orgs", {"detail": v("detail"), "error": v("error")}, status=422)
    return ctx.run("org", "list")


@scenario("error-invalid-json-excerpt", per_run=8, body=lines())
def _(ctx, v):
    ctx.answer("GET", "/v1/orgs", body="<html>" + v("body"), headers={"Content-Type": "text/html"})
    return ctx.run("org", "list")


@scenario("error-raw-control-in-json-string", per_run=8, token=lines(required=False))
def _(ctx, v):
    # Unescaped controls in a JSON string: the parser's message quotes the token it was reading.
    ctx.answer("GET", "/v1/orgs", body='[{"org_name": "' + v("token") + '"}]')
    return ctx.run("org", "list")


def raw_server_answers(ctx, answer):
    server = RawAnswer(answer)
    try:
        ctx.velto.login(base_url=server.url)
        return ctx.run("org", "list")
    finally:
        server.close()


@scenario("error-redirect-location", per_run=1, target=line("header", required=False))
def _(ctx, v):
    return raw_server_answers(ctx, b"HTTP/1.1 302 Found\r\nLocation: /v1/elsewhere/"
                              + raw(v("target"))
                              + b"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


@scenario("error-status-reason-phrase", reason=line("header", required=False))
def _(ctx, v):
    # The status line's own text: the program names statuses from its own table.
    return raw_server_answers(ctx, b"HTTP/1.1 503 " + raw(v("reason")) + b"\r\nContent-Length: 4"
                              b"\r\nConnection: close\r\n\r\ndown")


# --- the test ------------------------------------------------------------------------------------


def perform(scen, picks, root):
    """One run with the strings `picks` in every field that can take them; its examination."""
    placed = [(name, spec, i) for name, spec in scen.fields.items()
              for i in scen.strings(name) if i in picks]

    def value(name):
        mine = [i for n, _, i in placed if n == name]
        if not mine:
            return f"plain-{name}"
        return "".join(markers(name, i)[0] + HOSTILE[i][1] + markers(name, i)[1] for i in mine)

    api = FakeApi()
    try:
        outcome = scen.arrange(Ctx(root, api), value)
    finally:
        api.close()
    return outcome, examine(outcome, placed)


_RUNS = {}


def run_of(scen, picks, tmp_path_factory):
    key = (scen.name, tuple(picks))
    if key not in _RUNS:
        _RUNS[key] = perform(scen, picks, tmp_path_factory.mktemp(scen.name))
    return _RUNS[key]


def report(outcome, problems):
    return "\n".join([f"exit status {outcome.returncode}", *problems,
                      f"--- stdout: {outcome.out[-1500:]!r}",
                      f"--- stderr: {outcome.err[-1500:]!r}"])


ITEMS = [(s, name, i) for s in SCENARIOS for name in s.fields for i in s.strings(name)]


@pytest.mark.parametrize("scen,name,index", ITEMS,
                         ids=[f"{s.name}-{name}-{LABELS[i]}" for s, name, i in ITEMS])
def test_a_hostile_text_reaches_the_terminal_inert(scen, name, index, tmp_path_factory):
    picks = next(p for p in scen.runs() if index in p)
    outcome, (problems, _) = run_of(scen, picks, tmp_path_factory)
    if problems[(name, index)]:
        pytest.fail(report(outcome, problems[(name, index)]), pytrace=False)


@pytest.mark.parametrize("scen", SCENARIOS, ids=[s.name for s in SCENARIOS])
def test_nothing_else_on_the_streams_is_raw(scen, tmp_path_factory):
    for picks in scen.runs():
        outcome, (_, elsewhere) = run_of(scen, picks, tmp_path_factory)
        if elsewhere:
            pytest.fail(report(outcome, elsewhere), pytrace=False)


# --- a quoted token is cut ---------------------------------------------------------------------

HUGE = 10_000_000
BOUND = 2048


def huge_answer(ctx, path, body, method="GET"):
    ctx.api.route(method, path, body=body, headers={"Content-Type": "application/json"})


BOUNDED = {
    # The case: 10 MB of digits for the organisation list.
    "org-list-number-overflow": (
        lambda ctx: huge_answer(ctx, "/v1/orgs", b"9" * HUGE), ("org", "list"),
        lambda url: f"Invalid JSON from {url}/v1/orgs: "),
    "org-list-unterminated-string": (
        lambda ctx: huge_answer(ctx, "/v1/orgs", b'["' + b"a" * HUGE), ("org", "list"),
        lambda url: f"Invalid JSON from {url}/v1/orgs: "),
    "edge-install-number-overflow": (
        lambda ctx: huge_answer(ctx, "/edge/download", b"9" * HUGE), ("edge", "install"),
        lambda url: "invalid response: "),
    # A string named in a type error.
    "prepare-type-error": (
        lambda ctx: (ctx.project(),
                     huge_answer(ctx, "/shipvane/v1/deploy/prepare",
                                 b'{"cache_hit": "' + b"a" * HUGE + b'"}', method="POST")),
        ("deploy", "up", "proj", "--yes"), lambda url: "Invalid prepare response: "),
}


@pytest.mark.parametrize("case", sorted(BOUNDED))
def test_an_error_quoting_a_huge_answer_stays_bounded(case, tmp_path):
    arrange, args, prefix = BOUNDED[case]
    api = FakeApi()
    try:
        ctx = Ctx(tmp_path, api)
        arrange(ctx)
        outcome = ctx.run(*args)
    finally:
        api.close()
    # Nothing but progress lines before the error.
    assert outcome.returncode == 1 and len(outcome.out) < BOUND, outcome.out[:300]
    error = outcome.err[outcome.err.find(b"\x1b[31mError:"):]
    size, start = len(error), error[:300]
    assert start.startswith(("\x1b[31mError:\x1b[39m " + prefix(api.url)).encode()), start
    assert size < BOUND, f"an Error line of {size} bytes: {start!r}..."
