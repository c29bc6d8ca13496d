"""velto run: the agent as a child process, with uv (a stand-in) for Python and real Node.js
with tsx for TypeScript."""

import json
import os
import signal
from pathlib import Path

import pytest

from conftest import CYAN, RESET_FG, error_line
from edge_support import (SIGNAL_AGENT, process_gone, signal_and_finish, start_velto,
                          wait_for_file, write_program)
from scaffold_support import StandIns, standins, system_path_without, tsx_node_modules  # noqa: F401


def python_project(root, name="py-agent"):
    folder = root / name
    folder.mkdir()
    (folder / "pyproject.toml").write_text('[project]\nname = "py-agent"\n')
    (folder / "main.py").write_text("print('hi')\n")
    return folder


def test_python_run_passes_arguments_and_reports_the_exit(velto, standins):
    folder = python_project(velto.cwd)
    cases = [
        ({}, 0, ""),
        ({"run": {"exit": 3}}, 1, error_line("run failed (exit code: 3)")),
        ({"run": {"signal": signal.SIGTERM}}, 1, error_line(f"run failed (signal: {int(signal.SIGTERM)})")),
    ]
    for behaviour, status, stderr in cases:
        standins.add("uv", behaviour)
        proc = velto.run("run", "py-agent", "--", "--port", "8080", "--flag")
        assert proc.returncode == status, proc.stderr_text
        assert proc.stderr_text == stderr
        assert standins.calls("uv")[-1] == {
            "args": ["run", "main.py", "--port", "8080", "--flag"], "cwd": str(folder)}

    # Inside the project folder, with no target.
    proc = velto.run("run", cwd=folder)
    assert proc.returncode == 1  # the last behaviour still ends by a signal
    assert standins.calls("uv")[-1] == {"args": ["run", "main.py"], "cwd": str(folder)}


def test_python_run_uses_the_cached_uv_when_none_is_on_path(velto):
    folder = python_project(velto.cwd)
    velto.env["PATH"] = system_path_without("uv")
    cache = velto.config_dir
    tools = StandIns(cache)
    tools.add("uv")
    proc = velto.run("run", "py-agent", "--", "x")
    assert proc.returncode == 0, proc.stderr_text
    assert tools.calls("uv") == [{"args": ["run", "main.py", "x"], "cwd": str(folder)}]


def test_uv_on_path_is_used_even_when_its_version_check_fails(velto, standins):
    folder = python_project(velto.cwd)
    standins.add("uv", {"--version": {"exit": 1}})
    proc = velto.run("run", "py-agent")
    assert proc.returncode == 0, proc.stderr_text
    assert standins.calls("uv") == [{"args": ["--version"], "cwd": str(velto.cwd)},
                                    {"args": ["run", "main.py"], "cwd": str(folder)}]


def test_uv_download_failure_leaves_no_copy(velto):
    python_project(velto.cwd)
    velto.env["PATH"] = system_path_without("uv")
    proc = velto.run("run", "py-agent")
    assert proc.returncode == 1
    assert proc.stderr_text.startswith("Downloading uv for linux/x86_64...\n")
    assert "\x1b[31mError:\x1b[39m Failed to download uv: " in proc.stderr_text
    assert not (velto.config_dir / "uv").exists()
    assert [p.name for p in velto.config_dir.iterdir() if p.name.startswith(".uv")] == []


def test_projects_that_cannot_run(velto, standins):
    node = standins.add("node")
    (velto.cwd / "empty").mkdir()
    ts = velto.cwd / "ts-agent"
    ts.mkdir()
    (ts / "package.json").write_text("{}")
    (velto.cwd / "a-file").write_text("")
    cases = [
        ("empty", "No supported project detected in folder: empty. Expected velto.toml with a "
                  "known base_image, or pyproject.toml / package.json."),
        ("nope", "No such directory: 'nope'"),
        ("a-file", "'a-file' is not a directory"),
        ("ts-agent", "No node_modules found in ts-agent. Run 'npm install' (or your preferred "
                     "package manager) first."),
    ]
    for target, message in cases:
        proc = velto.run("run", target)
        assert proc.returncode == 1, target
        assert proc.stderr_text == error_line(message), target
    assert standins.calls("node") == []

    # A runner that cannot be started.
    (ts / "node_modules").mkdir()
    node.unlink()
    velto.env["PATH"] = str(standins.bin)
    proc = velto.run("run", "ts-agent")
    assert proc.returncode == 1
    assert proc.stderr_text.startswith(error_line("Failed to spawn node: ")[:-1])


MAIN_TS = """\
interface Report { args: string[]; cwd: string }
const report: Report = { args: process.argv.slice(2), cwd: process.cwd() };
console.log(JSON.stringify(report));
process.exit(Number(process.env.AGENT_EXIT ?? "0"));
"""


def test_typescript_run_with_node_and_tsx(velto):
    modules = tsx_node_modules()
    if modules is None:
        pytest.skip("tsx could not be installed from the npm registry")
    folder = velto.cwd / "ts-agent"
    folder.mkdir()
    (folder / "package.json").write_text('{"name": "ts-agent", "type": "module"}')
    (folder / "main.ts").write_text(MAIN_TS)
    (folder / "node_modules").symlink_to(modules, target_is_directory=True)

    proc = velto.run("run", "ts-agent", "--", "--port", "9000", "two words")
    assert proc.returncode == 0, proc.stderr_text
    report = json.loads(proc.stdout_text.strip().splitlines()[-1])
    assert report == {"args": ["--port", "9000", "two words"], "cwd": str(folder)}

    proc = velto.run("run", "ts-agent", env={"AGENT_EXIT": "4"})
    assert proc.returncode == 1
    assert proc.stderr_text.endswith(error_line("run failed (exit code: 4)"))


def test_run_waits_for_the_agent_through_signals(velto, standins, tmp_path):
    python_project(velto.cwd)
    write_program(standins.bin / "uv", SIGNAL_AGENT)
    # The terminal sends Ctrl-C and Ctrl-\ to the whole group; SIGTERM and SIGHUP are sent to
    # velto alone and must be passed on.
    cases = [(signal.SIGINT, True), (signal.SIGQUIT, True),
             (signal.SIGTERM, False), (signal.SIGHUP, False)]
    for sig, to_group in cases:
        state = tmp_path / f"agent-{sig.name}"
        state.mkdir()
        proc = start_velto(velto, "run", "py-agent", env={"AGENT_STATE": str(state)})
        wait_for_file(state / "pid")
        agent = int((state / "pid").read_text())
        err = signal_and_finish(proc, sig, to_group)
        assert proc.returncode == 1, (sig.name, err)
        assert err == error_line(f"run failed (exit code: {128 + sig})"), sig.name
        assert (state / "signals").read_text() == sig.name + "\n"
        assert process_gone(agent), sig.name


def test_signal_before_the_agent_starts_cancels_the_run(velto, standins, tmp_path):
    python_project(velto.cwd)
    write_program(standins.bin / "uv", SIGNAL_AGENT)
    for sig, to_group in [(signal.SIGINT, True), (signal.SIGTERM, False)]:
        state = tmp_path / f"early-{sig.name}"
        state.mkdir()
        proc = start_velto(velto, "run", "py-agent",
                           env={"AGENT_STATE": str(state), "AGENT_HOLD_VERSION": "1"})
        wait_for_file(state / "version-pid")
        if to_group:
            err = signal_and_finish(proc, sig, to_group)
        else:
            # velto notes the signal when it is sent; only then may the version check end.
            os.kill(proc.pid, sig)
            (state / "release").write_text("")
            err = proc.communicate(timeout=120)[1].decode()
        assert proc.returncode == 1, (sig.name, err)
        assert err == error_line("Cancelled"), sig.name
        assert not (state / "pid").exists(), sig.name
