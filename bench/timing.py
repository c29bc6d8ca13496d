#!/usr/bin/env python3
"""Paired whole-process timing for the bench jobs: wall time from start to exit, and the
measured process's own peak memory, read from wait4.

    timing.py JOB PEER_NAME RUNS [OPTIONS] -- CMD... --vs PEER...

Runs one warm-up of each, then CMD and PEER in turn (CMD PEER CMD PEER ...) RUNS times, with
empty standard input and standard output thrown away; pairing keeps the ratio meaningful when
the machine's speed drifts. Prints one tab-separated row (the format bench/run reads):
    JOB  cmd_median_s  PEER_NAME  peer_median_s  ratio  cmd_peak_MiB  [GOAL]
ratio is the median over the pairs of cmd time / peer time: below 1, CMD is faster.
Options:
    --goal TEXT          the goal column
    --before SHELL_CMD   run through the shell before every timed command (not timed)
    --allow-status N,M   exit statuses accepted besides 0
A command that exits with any other status stops the job with its standard error shown: a
failing run is not a figure.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(argv, err_path, before, allowed):
    if before:
        subprocess.run(before, shell=True, check=True)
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
    if code != 0 and code not in allowed:
        sys.stderr.write(f"{' '.join(argv)} exited {code}\n")
        with open(err_path, errors="replace") as err:
            sys.stderr.write(err.read())
        sys.exit(1)
    return wall, usage.ru_maxrss / 1024.0  # KiB to MiB


def parse(args):
    if len(args) < 4:
        sys.exit(__doc__)
    job, peer_name, runs = args[0], args[1], int(args[2])
    rest = args[3:]
    opts = {"goal": None, "before": None, "allowed": ()}
    while rest and rest[0] != "--":
        if rest[0] == "--goal" and len(rest) > 1:
            opts["goal"], rest = rest[1], rest[2:]
        elif rest[0] == "--before" and len(rest) > 1:
            opts["before"], rest = rest[1], rest[2:]
        elif rest[0] == "--allow-status" and len(rest) > 1:
            opts["allowed"], rest = tuple(int(s) for s in rest[1].split(",")), rest[2:]
        else:
            sys.exit(f"timing.py: unknown option {rest[0]}")
    rest = rest[1:]
    if "--vs" not in rest:
        sys.exit("timing.py: no --vs PEER")
    at = rest.index("--vs")
    cmd, peer = rest[:at], rest[at + 1:]
    if not cmd or not peer or runs < 1:
        sys.exit(__doc__)
    return job, peer_name, runs, cmd, peer, opts


def main():
    job, peer_name, runs, cmd, peer, opts = parse(sys.argv[1:])
    fd, err_path = tempfile.mkstemp(prefix="bench-stderr-")
    os.close(fd)
    try:
        once = lambda argv: run_once(argv, err_path, opts["before"], opts["allowed"])
        once(cmd)
        once(peer)
        walls, peer_walls, ratios, peaks = [], [], [], []
        for _ in range(runs):
            wall, peak = once(cmd)
            peer_wall, _ = once(peer)
            walls.append(wall)
            peaks.append(peak)
            peer_walls.append(peer_wall)
            ratios.append(wall / peer_wall)
    finally:
        os.unlink(err_path)
    fields = [job, f"{statistics.median(walls):.4f}", peer_name,
              f"{statistics.median(peer_walls):.4f}", f"{statistics.median(ratios):.2f}",
              f"{max(peaks):.1f}"]
    if opts["goal"]:
        fields.append(opts["goal"])
    print("\t".join(fields), flush=True)


if __name__ == "__main__":
    main()
