"""Helpers for the sign-in, session and organisation tests."""

import base64
import hashlib
import http.client
import os
import socket
import stat
import struct
import subprocess
import threading
import time
from pathlib import Path
from urllib.parse import parse_qs, urlsplit


def token_answer(**overrides):
    body = {
        "access_token": "new-access",
        "refresh_token": "new-refresh",
        "expires_in": 3600,
        "refresh_expires_in": 86400,
    }
    body.update(overrides)
    return {k: v for k, v in body.items() if v is not None}


def install_browser_stub(velto):
    """Puts a stand-in xdg-open first on PATH that records the address it was given."""
    bin_dir = velto.root / "bin"
    bin_dir.mkdir(exist_ok=True)
    record = velto.root / "opened.txt"
    script = bin_dir / "xdg-open"
    script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
    script.chmod(0o755)
    velto.env["PATH"] = f"{bin_dir}:{velto.env['PATH']}"
    return record


def wait_for(predicate, timeout=20.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def opened_url(record):
    def read():
        if record.exists():
            lines = record.read_text().splitlines()
            return lines[0] if lines else None
        return None

    return wait_for(read, what="the browser stand-in to be started")


def authorize_params(url):
    split = urlsplit(url)
    return split, {k: v[0] for k, v in parse_qs(split.query).items()}


def s256(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def raw_get(port, target, method="GET"):
    """One request to the loopback listener; the status, headers and body as sent."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    conn.request(method, target)
    resp = conn.getresponse()
    body = resp.read().decode("utf-8")
    conn.close()
    return resp.status, dict(resp.getheaders()), body


def start(velto, *args):
    """Starts the binary with a standard input that stays open (and silent) until closed."""
    env = dict(velto.env)
    return subprocess.Popen(
        [velto.bin, *args], cwd=str(velto.cwd), env=env, stdin=subprocess.PIPE,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
    )


def finish(proc, timeout=60):
    """Waits for the end with standard input left as the test left it (closing it early would
    feed the login-code prompt an end of input)."""
    proc.wait(timeout=timeout)
    out, err = proc.stdout.read(), proc.stderr.read()
    for stream in (proc.stdin, proc.stdout, proc.stderr):
        if stream and not stream.closed:
            stream.close()
    return proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def file_mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class SilentServer:
    """Accepts connections and never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.conns = []
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.sock.getsockname()[1]}"

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.conns.append(conn)

    def close(self):
        for c in self.conns:
            c.close()
        self.sock.close()


class ResettingServer(SilentServer):
    """Reads the request, then resets the connection instead of answering."""

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            try:
                conn.settimeout(5)
                conn.recv(65536)
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            except OSError:
                pass
            conn.close()


def closed_port_url():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return f"http://127.0.0.1:{port}"


__all__ = [
    "Path", "ResettingServer", "SilentServer", "authorize_params", "closed_port_url", "file_mode",
    "finish", "install_browser_stub", "opened_url", "raw_get", "s256", "start", "token_answer",
    "wait_for",
]
