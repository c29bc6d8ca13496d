"""Ending the program by a signal in the middle of a save, at a point the test knows.

A recording is caught while the fake API holds back the rest of its answer; any other save is
caught at its fsync or right after its link, where tests/tools/fs_faults.c (preloaded) stops
the program and says so.
The same library stands in for a file system that cannot make nameless files.
"""

import os
import re
import resource
import select
import signal
import subprocess
import threading
from pathlib import Path

import pytest

from conftest import SANITIZED, VELTO_BIN, Response

FS_FAULTS = os.environ.get("VELTO_FS_FAULTS") or str(Path(VELTO_BIN).parent / "libfs_faults.so")

# The signals that remove a named temporary file before they end the program.
CATCHABLE = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT]
# The signals the nameless files are tried with; SIGKILL lets nothing run.
ENDING = [signal.SIGINT, signal.SIGTERM, signal.SIGKILL]
# O_TMPFILE refused: the program names its temporary files from the start.
NAMED_TEMP_FILES = {"FS_FAULTS_NO_TMPFILE": "1"}
# The wait for a marker when something has gone wrong; never reached by a passing test.
STUCK = 60


def temp_names(names, target):
    """The names among `names` that are temporary files of `target`."""
    shape = re.compile(r"\." + re.escape(target) + r"\.velto-tmp-[a-z0-9]{16}")
    return [n for n in names if shape.fullmatch(n)]


def preloaded(velto, **faults):
    """The environment additions for a run with the fs_faults library and `faults` set."""
    if not Path(FS_FAULTS).is_file():
        pytest.fail(f"{FS_FAULTS} is missing: build the tests (scripts/build dev)")
    env = {"LD_PRELOAD": FS_FAULTS, **faults}
    if SANITIZED:
        # The sanitizer's runtime would have to be loaded first otherwise.
        env["ASAN_OPTIONS"] = velto.env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    return env


def _no_core_file():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def start(velto, *args, env=None, pass_fds=()):
    """Starts the binary in the background, without a core file should a signal end it."""
    full_env = dict(velto.env)
    full_env.update(env or {})
    return subprocess.Popen(
        [velto.bin, *map(str, args)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, cwd=str(velto.cwd), env=full_env, pass_fds=pass_fds,
        preexec_fn=_no_core_file,
    )


def end_by(proc, sig):
    """Sends `sig` and waits for the program, which must end by that very signal."""
    proc.send_signal(sig)
    _, err = proc.communicate(timeout=STUCK)
    assert proc.returncode == -sig, err.decode("utf-8", "replace")


# Where the preloaded library stops a save (tests/tools/fs_faults.c): at the fsync of its new
# contents, just before the commit; or right after the link that gives a nameless file a name.
AT_FSYNC = ("FS_FAULTS_STOP_AT_FSYNC", b"fsync\n")
AFTER_LINK = ("FS_FAULTS_STOP_AFTER_LINK", b"link\n")


def start_stopped(velto, at, *args, env=None):
    """Starts the binary and returns once its first save has stopped `at` (AT_FSYNC or
    AFTER_LINK) and said so."""
    variable, marker = at
    read_end, write_end = os.pipe()
    full_env = preloaded(velto, **{variable: str(write_end)})
    full_env.update(env or {})
    proc = start(velto, *args, env=full_env, pass_fds=(write_end,))
    os.close(write_end)
    ready, _, _ = select.select([read_end], [], [], STUCK)
    line = os.read(read_end, 64) if ready else b""
    os.close(read_end)
    if line != marker:
        proc.kill()
        _, err = proc.communicate()
        pytest.fail("the program never reached its save: " + err.decode("utf-8", "replace"))
    return proc


class Drip:
    """A recording answer that announces `total` bytes, sends the first piece and then holds
    back the rest until the test is over: the download stays in the middle for as long as the
    test needs."""

    def __init__(self, total=10 << 20, first=64 << 10):
        self.total = total
        self.first = first
        self._first_sent = threading.Event()
        self._over = threading.Event()

    def handler(self, request):
        return Response(200, b"", {"Content-Length": str(self.total), "Content-Type": "audio/wav"},
                        chunks=self._pieces())

    def _pieces(self):
        yield b"RIFF" + bytes(self.first - 4)
        self._first_sent.set()
        self._over.wait()

    def wait_for_first_piece(self):
        assert self._first_sent.wait(STUCK), "the recording was never asked for"

    def close(self):
        self._over.set()


@pytest.fixture
def drip():
    answer = Drip()
    yield answer
    answer.close()
