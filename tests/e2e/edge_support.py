"""Stand-ins for the on-device tests: a `uv` that records its calls, the `velto-edge` stand-in
(tests/tools/velto_edge_stand_in.py) that serves the health check and honours the watchdog pipe,
and a lock around the fixed local port."""

import contextlib
import fcntl
import json
import os
import socket
import stat
import subprocess
import tempfile
from pathlib import Path

import pytest

from access_support import wait_for

FAKE_UV = r'''#!/usr/bin/python3
import json, os, sys
args = sys.argv[1:]
log = os.environ.get("UV_LOG")
if log:
    with open(log, "a") as f:
        f.write(json.dumps({"args": args, "cwd": os.getcwd()}) + "\n")
if args[:1] == ["--version"]:
    print("uv 0.0.0 (stand-in)")
elif args[:1] == ["venv"]:
    env = args[-1]
    os.makedirs(os.path.join(env, "bin"), exist_ok=True)
    python = os.path.join(env, "bin", "python3")
    with open(python, "w") as f:
        f.write("#!/bin/sh\necho %s\n" % os.environ.get("FAKE_VENV_PYTHON", "3.13"))
    os.chmod(python, 0o755)
elif args[:1] == ["run"]:
    os.execv(sys.executable, [sys.executable] + args[1:])
sys.exit(int(os.environ.get("FAKE_UV_STATUS", "0")))
'''

# The on-device server stand-in, shared with the unit tests (its modes and markers are
# described at its top).
STAND_IN_SERVER = Path(__file__).resolve().parents[1] / "tools" / "velto_edge_stand_in.py"


def write_program(path: Path, text: str) -> Path:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return path


class FakeUv:
    def __init__(self, root: Path):
        self.bin_dir = root / "fake-bin"
        self.log = root / "uv-log.jsonl"
        write_program(self.bin_dir / "uv", FAKE_UV)

    def env(self, base_env):
        return {"PATH": f"{self.bin_dir}:{base_env['PATH']}", "UV_LOG": str(self.log)}

    def calls(self):
        if not self.log.exists():
            return []
        return [json.loads(line)["args"] for line in self.log.read_text().splitlines()]


@pytest.fixture
def fake_uv(tmp_path):
    return FakeUv(tmp_path)


def process_gone(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    except PermissionError:
        return False
    # Still listed: it may be a zombie waiting for a parent that is not ours.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] == "Z"
    except FileNotFoundError:
        return True


@contextlib.contextmanager
def edge_port_held():
    """The local server's port is fixed: a machine-wide lock is held while a test uses it, and
    the test is skipped when something outside the tests already listens there. Yields a socket
    bound to the port (with address reuse, as the server's own), for the test to close or use."""
    lock_path = Path(tempfile.gettempdir()) / "velto-e2e-edge-8080.lock"
    with open(lock_path, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        probe = socket.socket()
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            try:
                probe.bind(("127.0.0.1", 8080))
            except OSError:
                pytest.skip("127.0.0.1:8080 is taken by another program")
            yield probe
        finally:
            probe.close()


@pytest.fixture
def edge_port():
    """127.0.0.1:8080 free for the test's own server, under the machine-wide lock."""
    with edge_port_held() as probe:
        probe.close()
        yield 8080


@pytest.fixture
def stranger_on_edge_port():
    """Another program answering on 127.0.0.1:8080, health check included, under the lock."""
    import http.server
    import threading

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")

        def log_message(self, *args):
            pass

    with edge_port_held() as probe:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 8080), Handler,
                                                 bind_and_activate=False)
        server.socket.close()
        server.socket = probe
        server.server_activate()
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            yield server
        finally:
            server.shutdown()


class StandInServer:
    def __init__(self, root: Path):
        self.state = root / "server-state"
        self.state.mkdir()
        self.path = write_program(root / "edge-bin" / "velto-edge", STAND_IN_SERVER.read_text())

    def env(self, mode="serve"):
        return {"VELTO_BINARY": str(self.path), "STANDIN_STATE": str(self.state),
                "STANDIN_MODE": mode}

    def read(self, name):
        p = self.state / name
        return p.read_text() if p.exists() else None

    def pid(self):
        text = self.read("pid")
        return int(text) if text else None


@pytest.fixture
def stand_in_server(tmp_path):
    return StandInServer(tmp_path)


class OtherHost:
    """A plain-http server on 127.0.0.2: to the program an ordinary remote host, so a redirect
    that ends here has left https."""

    def __init__(self):
        import http.server
        import threading
        self.bodies = {}
        bodies = self.bodies

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = bodies.get(self.path)
                self.send_response(200 if body is not None else 404)
                self.send_header("Content-Length", str(len(body or b"")))
                self.end_headers()
                self.wfile.write(body or b"")

            def log_message(self, *args):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.2", 0), Handler)
        self.url = f"http://127.0.0.2:{self._server.server_address[1]}"
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def serve(self, path, body: bytes) -> str:
        self.bodies[path] = body
        return self.url + path

    def close(self):
        self._server.shutdown()
        self._server.server_close()


@pytest.fixture
def other_host():
    host = OtherHost()
    yield host
    host.close()


# An agent that records the signals it gets (one name a line) and ends with 128 + the signal.
# Run as `uv` itself it also answers the version check.
SIGNAL_AGENT = r'''#!/usr/bin/python3
import os, signal, sys, time
state = os.environ["AGENT_STATE"]
def note(name, text):
    # Renamed into place: whoever waits for the file finds it whole.
    path = os.path.join(state, name)
    with open(path + ".part", "w") as f:
        f.write(text)
    os.replace(path + ".part", path)
def on_signal(sig, frame):
    with open(os.path.join(state, "signals"), "a") as f:
        f.write(signal.Signals(sig).name + "\n")
    sys.exit(128 + sig)
for s in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP):
    signal.signal(s, on_signal)
if sys.argv[1:2] == ["--version"]:
    # AGENT_HOLD_VERSION: the version check waits for a signal or the file "release".
    if os.environ.get("AGENT_HOLD_VERSION"):
        note("version-pid", str(os.getpid()))
        while not os.path.exists(os.path.join(state, "release")):
            time.sleep(0.02)
    print("uv 0.0.0 (stand-in)")
    sys.exit(0)
note("pid", str(os.getpid()))
while True:
    signal.pause()
'''


def wait_for_file(path: Path, bound=120.0):
    """Waits for a file another process writes; the bound only keeps a broken run from hanging."""
    wait_for(path.exists, timeout=bound, what=f"{path} to appear")


def start_velto(velto, *args, env):
    """velto in a session of its own, so a signal to its group reaches it and its agent alone,
    as a terminal's Ctrl-C does."""
    full_env = dict(velto.env)
    full_env.update(env)
    return subprocess.Popen([velto.bin, *args], cwd=velto.cwd, env=full_env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)


def signal_and_finish(proc, sig, to_group):
    """Sends a signal to velto's group (as a terminal does) or to velto alone, and returns its
    standard error once it has ended."""
    if to_group:
        os.killpg(proc.pid, sig)
    else:
        os.kill(proc.pid, sig)
    _, err = proc.communicate(timeout=120)
    return err.decode()
