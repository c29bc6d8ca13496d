"""scripts/tidy as a gate: a finding put into a copy of the sources fails it, whether the cache
of clean results is cold or warm, and a result it keeps is reused only for the same inputs.

The copy is checked through a few small translation units (the PATHs narrow the run): a source
and a header under src/ reached through its floor's links, and tests under tests/. The cache is
a folder of the test's own."""

import os
import re
import shutil
import subprocess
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
