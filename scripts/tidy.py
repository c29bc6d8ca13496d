#!/usr/bin/env python3
"""Runs clang-tidy over the translation units of a compilation database, reusing clean results.

Called by scripts/tidy: tidy.py ROOT BUILD_DIR [PATH...]. Each distinct compile command is one
unit (the fuzz driver, built into every fuzz target with the same flags, is checked once). A
unit is passed over when the cache holds a clean result for its key, which covers everything
that can change a finding:
  - the clang-tidy program and the LLVM libraries it runs on (their bytes) and its version;
  - every .clang-tidy from the unit's folder up to /;
  - the compile command as clang-tidy sees it (the output name left out) and its folder;
  - the path and the bytes of every file the unit includes, as clang's preprocessor of the same
    LLVM finds them with that command now (system headers too);
  - the environment variables that change what clang includes or how it is driven.
Paths under ROOT enter the key relative to it (as ccache's base_dir does), so a clone in another
folder reuses the results; the header filter matches every header that is not a system header
whatever its path, so no finding depends on where the clone is. Only a result with no finding is
kept, and only when the key is the same again after the run (nothing changed meanwhile); an
entry that is not exactly what a clean result writes is a miss.

With TIDY_LOW_PRIORITY_UNTIL=FILE (scripts/test sets it), clang-tidy runs at the lowest
priority until FILE exists, and at the normal one from then on.
"""

import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

KEY_FORMAT = "velto-tidy 1"
ENTRY_PREFIX = "clean "
PRUNE_AFTER_DAYS = 30
LOWEST_PRIORITY = 19
PRIORITY_LOOK_SECONDS = 1
# What changes the files clang includes or the arguments its driver takes.
KEYED_ENVIRONMENT = ("CPATH", "C_INCLUDE_PATH", "CPLUS_INCLUDE_PATH", "OBJC_INCLUDE_PATH",
                     "CCC_OVERRIDE_OPTIONS", "COMPILER_PATH", "GCC_EXEC_PREFIX")
DIAGNOSTIC = re.compile(r"^\S.*?:\d+:\d+: (warning|error|fatal error): ")
COLOR = re.compile(r"\x1b\[[0-9;]*m")
# clang counts the warnings it kept out of system headers; that is not a finding.
WARNINGS_GENERATED = re.compile(r"^\d+ warnings? (and \d+ errors? )?generated\.$")


def fail(message):
    print(f"tidy: {message}", file=sys.stderr)
    sys.exit(2)


def cache_folder():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "velto-tidy")


def sha256_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def tool_identity(tidy, clang):
    """The bytes of clang-tidy, of the clang that lists the includes and of the LLVM libraries
    they load, and the version (less the processor it runs on, which changes no finding)."""
    version = subprocess.run([tidy, "--version"], capture_output=True, text=True).stdout
    parts = ["version " + re.sub(r"(?m)^\s*Host CPU:.*\n?", "", version)]
    libraries = subprocess.run(["ldd", tidy, clang], capture_output=True, text=True).stdout
    paths = [tidy, clang] + sorted(set(re.findall(r"=> (/\S*(?:clang|LLVM)\S*) ", libraries)))
    for path in paths:
        parts.append(f"{path} {sha256_file(path)}")
    return "\n".join(parts)


def without_output(arguments):
    """The arguments clang-tidy uses: without the object and dependency file options."""
    kept, skip = [], False
    for arg in arguments:
        if skip:
            skip = False
        elif arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif arg in ("-MD", "-MMD") or (arg.startswith("-o") and len(arg) > 2):
            pass
        else:
            kept.append(arg)
    return kept


def make_dependencies(text):
    """The prerequisites of the one rule that clang -M writes."""
    text = text.replace("\\\n", " ")
    words = re.findall(r"(?:\\.|\$\$|[^\s\\])+", text)
    if not words or not words[0].endswith(":"):
        return None
    return [re.sub(r"\\(.)", r"\1", w).replace("$$", "$") for w in words[1:]]


class Units:
    """What every unit shares: the tools, the key's fixed parts and the file digests."""

    def __init__(self, root, tidy):
        self.root_re = re.compile(re.escape(root) + r"(?=/|=|$)")
        self.tidy = tidy
        # The clang of the same LLVM, which finds the includes as clang-tidy does.
        self.clang = os.path.realpath(os.path.join(os.path.dirname(tidy), "clang++"))
        if not os.access(self.clang, os.X_OK):
            fail(f"{self.clang} is missing: it lists what each unit includes")
        env = "\n".join(f"{k}={os.environ[k]}" for k in KEYED_ENVIRONMENT if k in os.environ)
        self.fixed = "\n".join([KEY_FORMAT, tool_identity(tidy, self.clang), "env " + env])
        self.digests = {}
        self.lock = threading.Lock()

    def relative(self, text):
        return self.root_re.sub("@ROOT@", text)

    def digest(self, path, fresh):
        if not fresh:
            with self.lock:
                known = self.digests.get(path)
            if known:
                return known
        value = sha256_file(path)
        with self.lock:
            self.digests[path] = value
        return value

    def configs(self, folder):
        """Every .clang-tidy from the folder up to /."""
        found = []
        while True:
            candidate = os.path.join(folder, ".clang-tidy")
            if os.path.isfile(candidate):
                found.append(f"config {self.relative(candidate)} {sha256_file(candidate)}")
            parent = os.path.dirname(folder)
            if parent == folder:
                return found
            folder = parent

    def key(self, unit, children, fresh=False):
        """The unit's key, or None when what it includes cannot be known (the unit is checked
        then, and its result not kept)."""
        args = unit["arguments"]
        # Called by the compile command's own name, as clang-tidy calls the driver, so it takes
        # the same mode (g++ for c++).
        code, listing = children.run([args[0]] + [a for a in args[1:] if a != "-c"] + ["-M", "-w"],
                                     executable=self.clang, cwd=unit["directory"])
        files = make_dependencies(listing) if code == 0 else None
        if not files:
            return None
        lines = [self.fixed, "folder " + self.relative(unit["directory"]),
                 "file " + self.relative(unit["file"]),
                 "command " + self.relative(shlex.join(args))]
        lines += self.configs(os.path.dirname(unit["file"]))
        try:
            for f in files:
                path = os.path.join(unit["directory"], f)
                lines.append(f"include {self.relative(f)} {self.digest(path, fresh)}")
        except OSError:
            return None
        return hashlib.sha256("\n".join(lines).encode()).hexdigest()


class Cache:
    def __init__(self, folder):
        self.folder = folder

    def entry(self, key):
        return os.path.join(self.folder, key[:2], key)

    def holds_clean(self, key):
        path = self.entry(key)
        try:
            with open(path, "rb") as f:
                clean = f.read(200) == f"{ENTRY_PREFIX}{key}\n".encode()
        except OSError:
            return False
        if clean:
            try:
                os.utime(path)  # kept from pruning while in use
            except OSError:
                pass
        return clean

    def store_clean(self, key):
        """Written whole under a temporary name, then renamed into place; failures only cost
        a later run its hit."""
        path = self.entry(key)
        try:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            fd, tmp = tempfile.mkstemp(prefix=".tmp-", dir=os.path.dirname(path))
            with os.fdopen(fd, "w") as f:
                f.write(f"{ENTRY_PREFIX}{key}\n")
            os.replace(tmp, path)
        except OSError:
            pass

    def prune(self):
        """Entries no run has used for a month, and temporary files a killed run left."""
        now = time.time()
        try:
            folders = os.listdir(self.folder)
        except OSError:
            return
        for sub in folders:
            subdir = os.path.join(self.folder, sub)
            try:
                names = os.listdir(subdir)
            except OSError:
                continue
            for name in names:
                path = os.path.join(subdir, name)
                try:
                    age = now - os.stat(path).st_mtime
                    limit = 86400 if name.startswith(".tmp-") else PRUNE_AFTER_DAYS * 86400
                    if age > limit:
                        os.unlink(path)
                except OSError:
                    pass


LOCATION = re.compile(r"^((?:\x1b\[[0-9;]*m)*)([^:\s]+)(:\d+:\d+: )")


def source_path(line):
    """A header reached through a floor's link folder named by its place in the source tree."""
    return LOCATION.sub(lambda m: m[1] + os.path.realpath(m[2]) + m[3], line)


def is_diagnostic(text):
    return DIAGNOSTIC.match(COLOR.sub("", text)) is not None


def findings_of(output):
    """The output cut into blocks of one diagnostic and its notes, without clang's counts."""
    blocks, current = [], []
    for line in output.splitlines():
        if WARNINGS_GENERATED.match(COLOR.sub("", line)) or not line.strip():
            continue
        if is_diagnostic(line) and current:
            blocks.append("\n".join(current))
            current = []
        current.append(source_path(line))
    if current:
        blocks.append("\n".join(current))
    return blocks


class Children:
    """The programs started for the units, ended with the run when it is stopped.

    With `low_until` (a path), they run at the lowest priority until that file exists: beside a
    suite, they take only the processor time it leaves idle, and once it is done they take a
    full share again, however busy the machine is. A child still running then is raised to
    the normal priority, or, where the system does not let us raise it, started again."""

    def __init__(self, low_until=None):
        self.running, self.restart, self.stopped = {}, set(), False
        self.low_until = low_until if low_until and not os.path.exists(low_until) else None
        self.lock = threading.Lock()

    def run(self, args, **options):
        """(exit code, standard output and error together)."""
        while True:
            with self.lock:
                if self.stopped:
                    raise Stopped()
                child = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                         stdin=subprocess.DEVNULL, **options)
                low = self.low_until is not None
                if low:
                    # Right after the start rather than in the child: a preexec function is not
                    # safe beside threads.
                    try:
                        os.setpriority(os.PRIO_PROCESS, child.pid, LOWEST_PRIORITY)
                    except OSError:
                        pass  # already gone
                self.running[child] = low
            try:
                output = child.communicate()[0].decode(errors="replace")
            finally:
                with self.lock:
                    del self.running[child]
                    again = child in self.restart
                    self.restart.discard(child)
            if self.stopped:
                raise Stopped()
            if not again:
                return child.returncode, output

    def follow_priority(self):
        """Raises the children once the file `low_until` names exists."""
        with self.lock:
            if self.low_until is None or not os.path.exists(self.low_until):
                return
            self.low_until = None
            for child, low in self.running.items():
                if not low:
                    continue
                try:
                    os.setpriority(os.PRIO_PROCESS, child.pid, os.getpriority(os.PRIO_PROCESS, 0))
                except PermissionError:
                    self.restart.add(child)
                    child.terminate()
                except OSError:
                    pass  # it has just ended

    def stop(self):
        with self.lock:
            self.stopped = True
            for child in self.running:
                child.terminate()


class Stopped(Exception):
    pass


def check(unit, units, cache, children, scratch, color):
    """('cached' | 'clean' | 'findings', blocks) for one unit."""
    key = units.key(unit, children)
    if key and cache.holds_clean(key):
        return "cached", []
    db = tempfile.mkdtemp(dir=scratch)
    with open(os.path.join(db, "compile_commands.json"), "w") as f:
        json.dump([unit["entry"]], f)
    args = [units.tidy, "-p", db, "--quiet"] + (["--use-color"] if color else [])
    code, output = children.run(args + [unit["file"]])
    blocks = findings_of(output)
    if code == 0 and not any(is_diagnostic(b) for b in blocks):
        if key and units.key(unit, children, fresh=True) == key:
            cache.store_clean(key)
        return "clean", []
    if not any(is_diagnostic(b) for b in blocks):
        blocks.append(f"{unit['file']}: clang-tidy failed (exit {code})")
    return "findings", blocks


def load_units(build_dir, wanted):
    try:
        with open(os.path.join(build_dir, "compile_commands.json")) as f:
            database = json.load(f)
    except (OSError, ValueError) as e:
        fail(f"no compilation database in {build_dir}: {e}")
    units, seen = [], set()
    for entry in database:
        directory = entry["directory"]
        file = os.path.normpath(os.path.join(directory, entry["file"]))
        if not wanted(file):
            continue
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        arguments = without_output(arguments)
        same = (directory, file, tuple(arguments))
        if same in seen:
            continue
        seen.add(same)
        units.append({"directory": directory, "file": file, "arguments": arguments,
                      "entry": entry})
    return units


def unbuilt_sources(root, wanted, units):
    """C and C++ sources of ours that no compile command builds, so no check would see."""
    built = {u["file"] for u in units}
    missing = []
    for top in ("src", "tests", "bench"):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            for name in sorted(files):
                path = os.path.join(folder, name)
                if name.endswith((".c", ".cpp")) and wanted(path) and path not in built:
                    missing.append(os.path.relpath(path, root))
    return missing


def run_units(units, shared, cache, jobs, low_until):
    """Checks the units, printing each finding once; the count of each outcome."""
    counts = {"cached": 0, "clean": 0, "findings": 0}
    shown = set()
    color, progress = sys.stdout.isatty(), sys.stderr.isatty()
    children = Children(low_until)
    pool = concurrent.futures.ThreadPoolExecutor(jobs)
    with tempfile.TemporaryDirectory(prefix="velto-tidy-") as scratch:
        try:
            pending = {pool.submit(check, u, shared, cache, children, scratch, color)
                       for u in units}
            while pending:
                # Woken now and then to see whether the children may take a full share.
                finished, pending = concurrent.futures.wait(
                    pending, timeout=PRIORITY_LOOK_SECONDS,
                    return_when=concurrent.futures.FIRST_COMPLETED)
                children.follow_priority()
                for future in finished:
                    outcome, blocks = future.result()
                    counts[outcome] += 1
                    if progress:
                        print("\r\033[K", end="", file=sys.stderr)
                    # A header's finding comes with each unit including it.
                    for block in blocks:
                        if block not in shown:
                            shown.add(block)
                            print(block, flush=True)
                    if progress:
                        print(f"tidy: {sum(counts.values())}/{len(units)}", end="",
                              file=sys.stderr, flush=True)
            if progress:
                print("\r\033[K", end="", file=sys.stderr)
        finally:
            # On an interrupt or a failure, nothing more is started and what runs is ended.
            children.stop()
            pool.shutdown(wait=True, cancel_futures=True)
    return counts


def main(argv):
    if len(argv) < 2:
        fail("usage: tidy.py ROOT BUILD_DIR [PATH...]")
    # The root as it was given to CMake, which wrote the paths of the database with it.
    root, build_dir = os.path.abspath(argv[0]), os.path.abspath(argv[1])
    patterns = [re.compile(re.escape(root) + "/" + p) for p in argv[2:] or ["(src|tests|bench)/"]]
    tidy = shutil.which("clang-tidy")
    if not tidy:
        fail("clang-tidy is not installed (scripts/setup-deps installs it)")
    started = time.monotonic()

    def wanted(path):
        return any(p.match(path) for p in patterns)

    units = load_units(build_dir, wanted)
    unbuilt = unbuilt_sources(root, wanted, units)
    if not units and not unbuilt:
        fail("no translation unit matches " + " ".join(argv[2:]))
    jobs = int(os.environ.get("TIDY_JOBS") or len(os.sched_getaffinity(0)))
    print(f"tidy: {len(units)} translation units on {jobs} jobs", file=sys.stderr, flush=True)
    cache = Cache(cache_folder())
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(129))
    try:
        counts = run_units(units, Units(root, os.path.realpath(tidy)), cache, jobs,
                           os.environ.get("TIDY_LOW_PRIORITY_UNTIL"))
    except KeyboardInterrupt:
        return 130
    for path in unbuilt:
        print(f"{path}: in no compile command of {build_dir}, so never checked")
    cache.prune()
    print(f"tidy: {len(units)} units, {counts['cached']} clean in the cache, "
          f"{counts['clean']} checked clean, {counts['findings']} with findings "
          f"({time.monotonic() - started:.0f} s)", file=sys.stderr)
    return 1 if counts["findings"] or unbuilt else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
