"""FIFOs, device nodes and sockets for the tests of saves that meet something other than a file."""

import os
import socket
import stat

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


def node(path):
    """What a name is, links not followed: kind with permission bits, file and device numbers."""
    st = os.lstat(path)
    return st.st_mode, st.st_ino, st.st_rdev
