"""Shared fixtures for the end-to-end tests.

Every test runs the built binary as a user would: a temporary HOME and XDG_CONFIG_HOME, and
a fake of the platform's HTTP API on a loopback port (config.json's base_url points there).
"""

import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qsl, urlsplit

import pytest

VELTO_BIN = os.environ.get("VELTO_BIN") or str(
    Path(__file__).resolve().parents[2] / "build" / "velto"
)
SANITIZED = os.environ.get("VELTO_SANITIZED", "0").lower() in ("1", "true", "on", "yes")

ESC = "\x1b"
RED, GREEN, YELLOW, BLUE, CYAN = (f"{ESC}[3{n}m" for n in (1, 2, 3, 4, 6))
RESET_FG = f"{ESC}[39m"
BOLD, DIM, RESET = f"{ESC}[1m", f"{ESC}[2m", f"{ESC}[0m"


def error_line(message):
    """The exact line that main prints on standard error for a failed command."""
    return f"{RED}Error:{RESET_FG} {message}\n"


def file_size_limit(size):
    """A preexec_fn after which writes past `size` bytes fail with EFBIG instead of killing the
    process: a full disk without one."""

    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))

    return limit


@dataclass
class Request:
    method: str
    path: str
    query: list
    headers: dict
    body: bytes

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def form(self):
        return parse_qsl(self.body.decode("utf-8"), keep_blank_values=True)

    def query_dict(self):
        return dict(self.query)


@dataclass
class Response:
    status: int = 200
    body: bytes = b""
    headers: dict = field(default_factory=dict)
    delay: float = 0.0
    # In place of `body`: pieces sent one at a time as the iterable yields them (the headers
    # then give the Content-Length).
    chunks: object = None


def _to_response(status=200, json_body=None, body=None, headers=None, delay=0.0):
    headers = dict(headers or {})
    if json_body is not None:
        body = json.dumps(json_body).encode("utf-8")
        headers.setdefault("Content-Type", "application/json")
    if isinstance(body, str):
        body = body.encode("utf-8")
    return Response(status, body or b"", headers, delay)


@dataclass
class _Route:
    method: str
    path: str
    entry: object
    expect_unused: bool
    hits: int = 0
    replaced: bool = False

    def problem(self):
        name = f"{self.method} {self.path}"
        if self.expect_unused and self.hits:
            return f"route {name} must not be called, but got {self.hits} request(s)"
        if not self.expect_unused and not self.hits:
            when = " before a later route() replaced it" if self.replaced else ""
            return f"route {name} was never called{when}"
        return None


class FakeApi:
    """A loopback HTTP server with per-test routes that records every request.

    route(method, path, ...) answers one fixed response; a list of responses is served in
    turn (the last one repeats), and a callable handler(request) may return a Response.
    Unknown routes answer 404 with the body "no route".

    Every route a test registers must be called at least once, or unused_route_problems()
    names it (the fixtures fail the test with that list). A route the program must not call
    is registered with expect_unused=True: it still answers as configured, and any request
    to it is the problem instead.
    """

    def __init__(self):
        self.requests = []
        self._routes = {}
        self._registered = []
        self._lock = threading.Lock()
        api = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _serve(self):
                split = urlsplit(self.path)
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                req = Request(
                    self.command,
                    split.path,
                    parse_qsl(split.query, keep_blank_values=True),
                    {k.lower(): v for k, v in self.headers.items()},
                    body,
                )
                with api._lock:
                    api.requests.append(req)
                resp = api._answer(req)
                if resp.delay:
                    time.sleep(resp.delay)
                try:
                    self.send_response(resp.status)
                    for k, v in resp.headers.items():
                        self.send_header(k, v)
                    if "Content-Length" not in resp.headers:
                        self.send_header("Content-Length", str(len(resp.body)))
                    self.end_headers()
                    if self.command != "HEAD" and resp.chunks is not None:
                        for chunk in resp.chunks:
                            self.wfile.write(chunk)
                            self.wfile.flush()
                    elif self.command != "HEAD":
                        self.wfile.write(resp.body)
                except (BrokenPipeError, ConnectionResetError):
                    pass

            do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = _serve

        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        self._thread.start()

    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def route(self, method, path, status=200, json=None, body=None, headers=None,
              responses=None, handler=None, delay=0.0, expect_unused=False):
        if handler is not None:
            entry = handler
        elif responses is not None:
            entry = [r if isinstance(r, Response) else _to_response(**r) for r in responses]
        else:
            entry = [_to_response(status, json, body, headers, delay)]
        key = (method.upper(), path)
        route = _Route(key[0], path, entry, expect_unused)
        with self._lock:
            if key in self._routes:
                self._routes[key].replaced = True
            self._routes[key] = route
            self._registered.append(route)

    def _answer(self, req):
        with self._lock:
            route = self._routes.get((req.method, req.path))
            if route is None:
                return Response(404, b"no route")
            route.hits += 1
            entry = route.entry
            if callable(entry):
                handler = entry
            else:
                resp = entry[0] if len(entry) == 1 else entry.pop(0)
                return resp
        out = handler(req)
        return out if isinstance(out, Response) else _to_response(**out)

    def calls(self, method=None, path=None):
        with self._lock:
            return [r for r in self.requests
                    if (method is None or r.method == method.upper())
                    and (path is None or r.path == path)]

    def unused_route_problems(self):
        """One line for each route the test got wrong: never called, or called though it was
        registered with expect_unused. Ask after close(), when no request is in flight."""
        with self._lock:
            return [p for p in (r.problem() for r in self._registered) if p]

    def close(self):
        self._server.shutdown()
        self._server.server_close()


class Velto:
    """Runs the built binary in a sandbox of its own: HOME, XDG_CONFIG_HOME and a work folder."""

    def __init__(self, root: Path, api: FakeApi):
        self.root = root
        self.api = api
        self.home = root / "home"
        self.xdg = root / "xdg"
        self.cwd = root / "work"
        for d in (self.home, self.xdg, self.cwd):
            d.mkdir(parents=True, exist_ok=True)
        self.config_dir = self.xdg / "velto"
        self.config_path = self.config_dir / "config.json"
        self.bin = VELTO_BIN
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.xdg),
            "LANG": "C.UTF-8",
            "TERM": "xterm",
            "CI": "true",
            "TZ": "UTC",
        }
        if SANITIZED:
            self.env["ASAN_OPTIONS"] = "detect_leaks=0"

    # -- configuration -------------------------------------------------------------
    def write_config(self, config):
        self.config_dir.mkdir(parents=True, exist_ok=True)
        text = config if isinstance(config, str) else json.dumps(config, indent=2)
        self.config_path.write_text(text)

    def read_config(self):
        return json.loads(self.config_path.read_text())

    def login(self, org_id="org-1", expires_in=3600, **extra):
        """Stores a signed-in session aimed at the fake API."""
        now = int(time.time())
        config = {
            "access_token": "test-access-token",
            "refresh_token": "test-refresh-token",
            "base_url": self.api.url,
            "org_id": org_id,
            "expires_at": now + expires_in,
            "refresh_expires_at": now + 86400,
        }
        config.update(extra)
        config = {k: v for k, v in config.items() if v is not None}
        self.write_config(config)
        return config

    # -- running -------------------------------------------------------------------
    def run(self, *args, input=None, cwd=None, env=None, timeout=60, preexec_fn=None, prefix=()):
        """`preexec_fn` runs in the child before the binary starts (a umask, a limit); `prefix`
        is a command that runs the binary (with its arguments) after it."""
        full_env = dict(self.env)
        full_env.update(env or {})
        proc = subprocess.run(
            [*prefix, self.bin, *map(str, args)],
            input=input.encode("utf-8") if isinstance(input, str) else input,
            stdin=None if input is not None else subprocess.DEVNULL,
            capture_output=True,
            cwd=str(cwd or self.cwd),
            env=full_env,
            timeout=timeout,
            preexec_fn=preexec_fn,
        )
        proc.stdout_text = proc.stdout.decode("utf-8", "replace")
        proc.stderr_text = proc.stderr.decode("utf-8", "replace")
        return proc

    def spawn(self, *args, cwd=None, env=None, timeout=30, dimensions=(40, 120)):
        """Runs the binary on a pseudo-terminal (pexpect) for tests of prompts."""
        import pexpect

        full_env = dict(self.env)
        full_env.update(env or {})
        child = pexpect.spawn(
            self.bin, [str(a) for a in args], cwd=str(cwd or self.cwd), env=full_env,
            timeout=timeout, encoding="utf-8", codec_errors="replace", dimensions=dimensions,
        )
        return child


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    # Kept on the test item so a fixture's teardown can tell whether the test itself passed.
    outcome = yield
    report = outcome.get_result()
    setattr(item, f"report_{report.when}", report)


def _serve_and_verify(request):
    api = FakeApi()
    yield api
    api.close()
    # A test that already failed has said what went wrong; the routes would only add noise.
    report = getattr(request.node, "report_call", None)
    problems = api.unused_route_problems()
    if report is not None and report.passed and problems:
        pytest.fail("The fake API's routes were not used as registered:\n  "
                    + "\n  ".join(problems), pytrace=False)


@pytest.fixture
def fake_api(request):
    yield from _serve_and_verify(request)


@pytest.fixture
def other_api(request):
    """A second fake API on its own port: another origin than fake_api."""
    yield from _serve_and_verify(request)


@pytest.fixture
def velto(tmp_path, fake_api):
    return Velto(tmp_path, fake_api)


KEY_UP, KEY_DOWN, KEY_RIGHT, KEY_LEFT = "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D"
KEY_ENTER, KEY_ESC, KEY_TAB, KEY_BACKSPACE = "\r", "\x1b", "\t", "\x7f"
