#!/usr/bin/env python3
"""Times two commands in pairs and prints one tab-separated row:
job, velto seconds, peer name, peer seconds, ratio, velto peak MiB (medians of the runs).

    pair_timer.py JOB RUNS PEER_NAME [OPTIONS] -- VELTO_ARGS... -- PEER_ARGS...

`--before CMD` runs CMD through the shell before every timed command (not timed);
`--allow-status N,M` accepts those exit statuses besides 0."""
import os
import statistics
import subprocess
import sys
import time


def run(argv, before, allowed):
    if before:
        subprocess.run(before, shell=True, check=True)
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ,
                          file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
                                        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) not in (0, *allowed):
        sys.exit(f"{argv[0]} failed with status {os.waitstatus_to_exitcode(status)}")
    return elapsed, usage.ru_maxrss / 1024.0  # KiB -> MiB


def main():
    job, runs, peer_name = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    rest = sys.argv[4:]
    before = None
    allowed = ()
    while rest and rest[0] != "--":
        if rest[0] == "--before":
            before, rest = rest[1], rest[2:]
        elif rest[0] == "--allow-status":
            allowed, rest = tuple(int(s) for s in rest[1].split(",")), rest[2:]
        else:
            sys.exit(f"unknown option {rest[0]}")
    rest = rest[1:]
    split = rest.index("--")
    velto, peer = rest[:split], rest[split + 1:]
    velto_times, peer_times, peaks = [], [], []
    for _ in range(runs):
        t, peak = run(velto, before, allowed)
        velto_times.append(t)
        peaks.append(peak)
        t, _ = run(peer, before, allowed)
        peer_times.append(t)
    v, p = statistics.median(velto_times), statistics.median(peer_times)
    print(f"{job}\t{v:.4f}\t{peer_name}\t{p:.4f}\t{v / p:.2f}\t{max(peaks):.1f}", flush=True)


if __name__ == "__main__":
    main()
