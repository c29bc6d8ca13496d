#!/usr/bin/env python3
"""Whole-process timing for the bench jobs: wall time from start to exit and the child's own
peak memory, read from wait4.

    timing.py RUNS CMD... [--vs PEER...]

Runs CMD (and PEER, in turn: CMD PEER CMD PEER ...) RUNS times after one warm-up each, with
empty standard input and standard output thrown away; pairing keeps the ratio meaningful when
the machine's speed drifts. Prints one line:
    cmd_median_s  peer_median_s  paired_ratio_median  cmd_peak_mib
Without --vs the peer fields are "-". A command that exits non-zero stops the job with its
standard error shown: a failing run is not a figure.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(argv, err_path):
    # posix_spawn, not subprocess: its own set-up would cost more than a short command.
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 2, err_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
    ]
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.stderr.write(f"{' '.join(argv)} exited {code}\n")
        with open(err_path, errors="replace") as err:
            sys.stderr.write(err.read())
        sys.exit(1)
    return wall, usage.ru_maxrss / 1024.0  # KiB to MiB


def measure(runs, args, peer, err_path):
    run_once(args, err_path)
    if peer:
        run_once(peer, err_path)
    walls, peer_walls, ratios, peaks = [], [], [], []
    for _ in range(runs):
        wall, peak = run_once(args, err_path)
        walls.append(wall)
        peaks.append(peak)
        if peer:
            peer_wall, _ = run_once(peer, err_path)
            peer_walls.append(peer_wall)
            ratios.append(wall / peer_wall)
    return walls, peer_walls, ratios, peaks


def main():
    args = sys.argv[1:]
    runs = int(args.pop(0))
    peer = None
    if "--vs" in args:
        at = args.index("--vs")
        args, peer = args[:at], args[at + 1:]
    fd, err_path = tempfile.mkstemp(prefix="bench-stderr-")
    os.close(fd)
    try:
        walls, peer_walls, ratios, peaks = measure(runs, args, peer, err_path)
    finally:
        os.unlink(err_path)
    fields = [f"{statistics.median(walls):.6f}"]
    if peer:
        fields += [f"{statistics.median(peer_walls):.6f}", f"{statistics.median(ratios):.3f}"]
    else:
        fields += ["-", "-"]
    fields.append(f"{max(peaks):.1f}")
    print(" ".join(fields))


if __name__ == "__main__":
    main()
