"""FIFOs, device nodes, sockets and mount points for the tests of saves that meet something other
than a file they may replace."""

import ctypes
import os
import socket
import stat
import struct
import subprocess
import threading
from pathlib import Path

import pytest


def fifo_with_reader(path):
    """Makes a FIFO and opens its read end without waiting: a writer's open then finds its
    reader at once, and what it writes (less than a pipe holds) waits for drain()."""
    os.mkfifo(path, 0o644)
    return os.open(path, os.O_RDONLY | os.O_NONBLOCK)


def drain(fd):
    """Everything waiting in a pipe or FIFO, without blocking; the descriptor is closed."""
    out = b""
    try:
        while chunk := os.read(fd, 65536):
            out += chunk
    except BlockingIOError:
        pass
    os.close(fd)
    return out


class TerminalOutput:
    """Everything written to a pseudo-terminal, read from its master end on a thread of its own
    until the last holder of the other end has closed it (reading then fails with EIO)."""

    def __init__(self, master):
        self._chunks = []
        self._thread = threading.Thread(target=self._read, args=(master,))
        self._thread.start()

    def _read(self, master):
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:
                return
            if not data:
                return
            self._chunks.append(data)

    def wait(self, timeout=120):
        self._thread.join(timeout=timeout)
        return b"".join(self._chunks)


def null_device(path, mode=0o666):
    """A private copy of the null device at `path`; skips the test when this run may not make
    one (not root) or its folder does not open devices (mounted nodev)."""
    if os.geteuid() != 0:
        pytest.skip("device nodes need root")
    os.mknod(path, stat.S_IFCHR | mode, os.makedev(1, 3))
    try:
        os.close(os.open(path, os.O_WRONLY))
    except OSError:
        os.unlink(path)
        pytest.skip("this file system does not open devices")
    return path


def bound_socket(path):
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(str(path))
    return sock


def bind_mount_prefix(source, target, read_only_folder=False):
    """The command prefix that runs a program with the file `source` bind-mounted over the file
    `target` (a container's single-file volume), in a mount namespace of its own that ends with
    the program; with `read_only_folder`, the target's folder is mounted read-only first (a
    container's read-only root around the volume). Skips the test where the system gives no
    such namespace or mount."""
    unshare = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        unshare.append("--map-root-user")
    folder = str(Path(target).parent)
    script = 'mount --bind "$1" "$2" && shift 3 && exec "$@"'
    if read_only_folder:
        script = 'mount --bind "$3" "$3" && mount -o remount,bind,ro "$3" && ' + script
    probe_command = [*unshare, "sh", "-c", script, "bind-mount", str(source), str(target), folder,
                     "true"]
    try:
        probe = subprocess.run(probe_command, capture_output=True)
    except FileNotFoundError:
        pytest.skip("no unshare(1) here for a mount namespace")
    if probe.returncode != 0:
        pytest.skip("no single-file bind mount in a mount namespace here: "
                    + probe.stderr.decode("utf-8", "replace").strip())
    return probe_command[:-1]


def node(path):
    """What a name is, links not followed: kind with permission bits, file and device numbers."""
    st = os.lstat(path)
    return st.st_mode, st.st_ino, st.st_rdev


IN_OPEN = 0x20
_EVENT = struct.Struct("iIII")  # wd, mask, cookie, len; the name's bytes follow


class OpenWatch:
    """The opens of the files it watches, as the kernel reports them (inotify's IN_OPEN): a look
    through an O_PATH handle is none, an open for reading or writing is one. Reports are queued
    as the opens happen, so once a run has ended its opens are all there."""

    def __init__(self, *paths):
        self._libc = ctypes.CDLL(None, use_errno=True)
        self._fd = self._libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self._fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        for path in paths:
            if self._libc.inotify_add_watch(self._fd, os.fsencode(path), IN_OPEN) < 0:
                raise OSError(ctypes.get_errno(), f"inotify_add_watch {path}")

    def opens(self):
        """The opens reported since the last call."""
        count = 0
        while True:
            try:
                data = os.read(self._fd, 4096)
            except BlockingIOError:
                return count
            at = 0
            while at < len(data):
                _, mask, _, length = _EVENT.unpack_from(data, at)
                count += bool(mask & IN_OPEN)
                at += _EVENT.size + length

    def close(self):
        os.close(self._fd)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def assert_never_opened(watch, special):
    """No open of the watched files so far; then the watch is shown to see one: `special` (a
    FIFO's read end, without waiting for a writer, or a null device) opened here."""
    assert watch.opens() == 0
    os.close(os.open(special, os.O_RDONLY | os.O_NONBLOCK))
    assert watch.opens() == 1
