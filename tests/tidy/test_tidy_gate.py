"""scripts/tidy as a gate: a finding put into a copy of the sources fails it, whether the cache
of clean results is cold or warm, and a result it keeps is reused only for the same inputs.

The copy is checked through a few small translation units (the PATHs narrow the run): a source
and a header under src/ reached through its floor's links, and tests under tests/. The cache is
a folder of the test's own."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
SUMMARY = re.compile(
    r"^tidy: (\d+) units, (\d+) clean in the cache, (\d+) checked clean, (\d+) with findings",
    re.M)
UNITS = [r"src/core/text\.cpp", r"tests/unit/shared_library_test\.cpp", r"tests/unit/planted"]
# Passing a std::string by value only to read it: performance-unnecessary-value-param.
FINDING = "\ninline std::size_t planted_size(std::string s) { return s.size(); }\n"


class Gate:
    def __init__(self, root, cache):
        self.root, self.cache = root, cache

    def run(self, *paths):
        env = dict(os.environ, XDG_CACHE_HOME=str(self.cache))
        done = subprocess.run(
            [str(self.root / "scripts/tidy"), str(self.root / "build-tidy"), *(paths or UNITS)],
            env=env, capture_output=True, text=True, timeout=1800)
        summary = SUMMARY.search(done.stderr)
        return done.returncode, done.stdout + done.stderr, summary and {
            "units": int(summary[1]), "cached": int(summary[2]), "checked": int(summary[3]),
            "findings": int(summary[4])}

    def passes(self):
        code, output, summary = self.run()
        assert code == 0, output
        return summary

    def fails_naming(self, relative, line_text="planted_size"):
        code, output, summary = self.run()
        assert code == 1, output
        # Named by its place in the source tree, not through the build folder's links.
        assert re.search(rf"^{re.escape(str(self.root / relative))}:\d+:\d+: error: .*"
                         r"\[performance-unnecessary-value-param", output, re.M), output
        assert line_text in output, output
        return summary


@pytest.fixture(scope="module")
def gate(tmp_path_factory):
    base = tmp_path_factory.mktemp("gate")
    root = base / "velto"
    keep = ("src", "tests", "bench", "scripts", "CMakeLists.txt", "CMakePresets.json",
            ".clang-tidy", ".clang-format")
    ignore = shutil.ignore_patterns(".*", "__pycache__", "node_modules")
    root.mkdir()
    for name in keep:
        source = REPO / name
        if source.is_dir():
            shutil.copytree(source, root / name, ignore=ignore, symlinks=True)
        else:
            shutil.copy2(source, root / name)
    return Gate(root, base / "cache")


class Planted:
    """Adds text to a file of the copy (or creates it), and takes it out again."""

    def __init__(self, path, text):
        self.path, self.text = path, text

    def __enter__(self):
        self.before = self.path.read_text() if self.path.exists() else None
        self.path.write_text((self.before or "") + self.text)
        return self

    def __exit__(self, *exc):
        if self.before is None:
            self.path.unlink()
        else:
            self.path.write_text(self.before)


def test_a_finding_in_a_source_fails_cold_and_again_warm(gate):
    source = gate.root / "src/core/text.cpp"
    with Planted(source, FINDING):
        # Cold: nothing is in the cache yet.
        first = gate.fails_naming("src/core/text.cpp")
        assert first["cached"] == 0
        # A finding is never kept as a pass.
        again = gate.fails_naming("src/core/text.cpp")
        assert again["findings"] == 1
    clean = gate.passes()
    assert clean["findings"] == 0
    # Warm: every unit comes from the cache, and the same finding fails again.
    warm = gate.passes()
    assert warm["cached"] == warm["units"] == 2
    with Planted(source, FINDING):
        gate.fails_naming("src/core/text.cpp")


def test_a_finding_in_a_header_fails_through_the_unit_including_it(gate):
    gate.passes()
    # Reached through build-tidy/include/core/core/text.h, as every floor's header is.
    with Planted(gate.root / "src/core/text.h", FINDING):
        summary = gate.fails_naming("src/core/text.h")
        assert summary["cached"] == 1  # the test that does not include it
    assert gate.passes()["cached"] == 2


def test_a_finding_in_a_test_fails_also_in_a_new_one(gate):
    gate.passes()
    with Planted(gate.root / "tests/unit/shared_library_test.cpp", FINDING):
        gate.fails_naming("tests/unit/shared_library_test.cpp")
    # A test added after the folder was configured is found: the folder is configured again.
    with Planted(gate.root / "tests/unit/planted_test.cpp", "#include <string>" + FINDING):
        summary = gate.fails_naming("tests/unit/planted_test.cpp")
        assert summary["units"] == 3
    assert gate.passes()["units"] == 2


def test_a_broken_cache_entry_is_a_miss(gate):
    gate.passes()
    entries = [p for p in gate.cache.rglob("*") if p.is_file()]
    assert entries
    for n, entry in enumerate(entries):
        text = entry.read_bytes()
        entry.write_bytes(text[: len(text) // 2] if n % 2 == 0 else text.replace(b"clean", b"cle4n"))
    summary = gate.passes()
    assert summary["cached"] == 0 and summary["checked"] == 2


def test_a_source_no_compile_command_builds_fails(gate):
    # bench/ programs are listed by name in CMakeLists.txt: a new one nobody listed is never
    # compiled, so no check would ever see it.
    with Planted(gate.root / "bench/stray_bench.cpp", "int main() { return 0; }\n"):
        code, output, _ = gate.run(r"bench/stray", r"src/core/text\.cpp")
        assert code == 1, output
        assert "bench/stray_bench.cpp: in no compile command" in output, output


# -- its priority beside the suite ----------------------------------------------------------

# Stands in for clang-tidy: notes when it starts and each priority it runs at, and ends once
# the file RELEASE exists.
STAND_IN_TIDY = """#!/usr/bin/env python3
import os, sys, time
if "--version" in sys.argv:
    sys.exit(print("stand-in clang-tidy"))
name, log = os.path.basename(sys.argv[-1]), os.environ["STAND_IN_LOG"]
def note(*words):
    with open(log, "a") as f:
        f.write(" ".join(str(w) for w in words) + "\\n")
note("start", name, os.getpid())
seen = None
while True:
    now = os.getpriority(os.PRIO_PROCESS, 0)
    if now != seen:
        note("priority", name, now)
        seen = now
    if os.path.exists(os.environ["STAND_IN_RELEASE"]):
        break
    time.sleep(0.02)
note("end", name)
"""
# Stands in for the clang that lists what a unit includes: the source alone.
STAND_IN_CLANG = """#!/usr/bin/env python3
import sys
print("unit.o: " + next(a for a in sys.argv if a.endswith(".cpp")))
"""


class StandInRun:
    """tidy.py over two units in a folder of its own, one at a time, with the stand-ins in
    place of clang, beside a suite that is done once `suite_done` exists."""

    def __init__(self, base, user=None):
        self.base = base
        self.log, self.release = base / "log", base / "release"
        self.suite_done = base / "suite-done"
        tools, root = base / "tools", base / "root"
        tools.mkdir()
        for name, text in (("clang-tidy", STAND_IN_TIDY), ("clang++", STAND_IN_CLANG)):
            (tools / name).write_text(text)
            (tools / name).chmod(0o755)
        (root / "src").mkdir(parents=True)
        (root / "build").mkdir()
        entries = []
        for name in ("a.cpp", "b.cpp"):
            (root / "src" / name).write_text("int f() { return 0; }\n")
            entries.append({"directory": str(root / "build"), "file": str(root / "src" / name),
                            "command": f"/usr/bin/c++ -c {root / 'src' / name} -o x.o"})
        (root / "build/compile_commands.json").write_text(json.dumps(entries))
        self.log.touch()
        for path in base.rglob("*"):
            path.chmod(0o777 if path.is_dir() else path.stat().st_mode | 0o666)
        base.chmod(0o777)
        python = shutil.which("python3", path="/usr/bin:/bin")
        env = {"PATH": f"{tools}:/usr/bin:/bin", "HOME": str(base), "TMPDIR": str(base),
               "XDG_CACHE_HOME": str(base / "cache"), "TIDY_JOBS": "1",
               "TIDY_LOW_PRIORITY_UNTIL": str(self.suite_done), "STAND_IN_LOG": str(self.log),
               "STAND_IN_RELEASE": str(self.release)}
        options = {"user": user, "group": "nogroup", "extra_groups": []} if user else {}
        self.proc = subprocess.Popen([python, str(REPO / "scripts/tidy.py"), str(root),
                                      str(root / "build")], env=env, cwd=base,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     **options)

    def notes(self):
        return [line.split() for line in self.log.read_text().splitlines()]

    def wait_for(self, *note, after=0):
        """Waits until the log holds `note` past its first `after` lines; its index. The limit
        only ends a run that will never get there."""
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            notes = self.notes()
            for i in range(after, len(notes)):
                if notes[i][: len(note)] == list(note):
                    return i
            assert self.proc.poll() is None, self.proc.stdout.read()
            time.sleep(0.02)
        self.proc.kill()
        pytest.fail(f"no {' '.join(note)} in {self.notes()}")

    def finish(self):
        self.release.touch()
        output = self.proc.communicate(timeout=300)[0]
        assert self.proc.returncode == 0, output
        assert "2 checked clean" in output, output


def users():
    """Who runs tidy: ourselves, and where we are root, also a user who may not raise a
    priority again (so the unit running then is started once more)."""
    yield pytest.param(None, id="self")
    if os.geteuid() == 0:
        yield pytest.param("nobody", id="unprivileged")


@pytest.mark.parametrize("user", users())
def test_beside_the_suite_the_lowest_priority_then_the_normal_one(user):
    base = Path(tempfile.mkdtemp(prefix="tidy-priority-"))  # reachable by the other user
    try:
        run = StandInRun(base, user)
        # While the suite runs: the unit at the lowest priority.
        started = run.wait_for("start", "a.cpp")
        run.wait_for("priority", "a.cpp", "19", after=started)
        run.suite_done.touch()
        # Done: the running unit goes on at the normal priority (raised where we may, else
        # started again), and so does every later one.
        raised = run.wait_for("priority", "a.cpp", "0", after=started)
        restarts = [n for n in run.notes()[: raised + 1] if n[:2] == ["start", "a.cpp"]]
        assert len(restarts) == (2 if user else 1), run.notes()
        run.finish()
        later = [n for n in run.notes() if n[1] == "b.cpp"]
        assert [n[0] for n in later] == ["start", "priority", "end"], later
        assert later[1][2] == "0", later
    finally:
        shutil.rmtree(base, ignore_errors=True)


def test_without_a_suite_the_normal_priority_throughout():
    base = Path(tempfile.mkdtemp(prefix="tidy-priority-"))
    try:
        (base / "suite-done").touch()  # the suite was over before tidy began
        run = StandInRun(base)
        started = run.wait_for("start", "a.cpp")
        run.wait_for("priority", "a.cpp", "0", after=started)
        run.finish()
        assert not [n for n in run.notes() if n[0] == "priority" and n[2] != "0"], run.notes()
    finally:
        shutil.rmtree(base, ignore_errors=True)
