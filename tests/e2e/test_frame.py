"""The program frame: version, exit statuses, closed standard streams."""

import os

import pytest

from conftest import error_line
from scaffold_support import StandIns, system_path_without


def test_version_flags(velto):
    for flag in ("-v", "--version", "-V"):
        proc = velto.run(flag)
        assert proc.returncode == 0
        assert proc.stdout_text == "velto 0.54.0\n"
        assert proc.stderr_text == ""


def closing(fds):
    """Runs in the child before the binary starts: these standard descriptors are closed."""
    def close():
        for fd in fds:
            os.close(fd)
    return close


@pytest.mark.parametrize("closed", [(0,), (1,), (2,), (0, 1), (0, 2), (1, 2), (0, 1, 2)])
def test_a_run_starts_its_children_with_standard_streams_closed(velto, closed):
    # A uv on PATH that cannot be started: that start must be seen to fail, so the cached uv
    # is taken, and it runs on standard streams that are there.
    broken = velto.root / "broken-bin"
    broken.mkdir()
    (broken / "uv").write_text("not a program\n")
    (broken / "uv").chmod(0o755)
    velto.env["PATH"] = os.pathsep.join([str(broken), system_path_without("uv")])
    cached = StandIns(velto.config_dir)
    cached.add("uv")
    folder = velto.cwd / "py-agent"
    folder.mkdir()
    (folder / "pyproject.toml").write_text('[project]\nname = "py-agent"\n')
    (folder / "main.py").write_text("print('hi')\n")

    proc = velto.run("run", "py-agent", "--", "x", preexec_fn=closing(closed))
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stderr_text == ""
    assert cached.calls("uv") == [{"args": ["run", "main.py", "x"], "cwd": str(folder)}]


@pytest.mark.parametrize("args,status,stderr", [
    # A failure is still reported where it can be.
    (["say", " "], 1, error_line("Text must not be empty")),
    # Output that cannot be written is still an internal failure.
    (["--version"], 101, "velto: internal failure: failed writing to an output stream\n"),
])
def test_closed_standard_output(velto, args, status, stderr):
    proc = velto.run(*args, preexec_fn=closing([1]))
    assert proc.returncode == status
    assert proc.stderr_text == stderr
