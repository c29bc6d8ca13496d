"""`velto run --edge`: the agent beside a stand-in on-device server."""

import json
import signal

import pexpect
import pytest

from conftest import BOLD, CYAN, RED, RESET, RESET_FG, error_line
from edge_support import (SIGNAL_AGENT, edge_port, fake_uv, process_gone,  # noqa: F401
                          stand_in_server, signal_and_finish, start_velto, stranger_on_edge_port,
                          wait_for_file)

CREATE_HINT = f"Create one with: {CYAN}velto create --edge my-agent{RESET_FG}"

AGENT = r'''import json, os, sys
with open("agent-env.json", "w") as f:
    json.dump({k: os.environ.get(k) for k in
               ("VELTO_BASE_URL", "VELTO_API_KEY", "VELTO_EDGE", "VELTO_WATCHDOG")}
              | {"args": sys.argv[1:]}, f)
mode = sys.argv[1] if len(sys.argv) > 1 else "ok"
if mode == "wakeword":
    import nanowakeword
if mode == "other-import":
    import no_such_module_here
if mode == "wait":
    print("agent waiting", flush=True)
    import time
    try:
        time.sleep(60)
    except KeyboardInterrupt:
        sys.exit(130)
sys.stderr.write("agent log line\n")
sys.exit(int(mode) if mode.isdigit() else 0)
'''


@pytest.fixture
def project(velto):
    folder = velto.cwd / "agent"
    folder.mkdir()
    (folder / "pyproject.toml").write_text(
        '[project]\nname = "agent"\nversion = "0.1.0"\ndependencies = ["velto-sdk>=1"]\n')
    (folder / "main.py").write_text(AGENT)
    return folder


def run_env(velto, fake_uv, stand_in_server, mode="serve"):
    env = fake_uv.env(velto.env)
    env.update(stand_in_server.env(mode))
    return env


def test_folders_that_are_no_python_agent(velto, tmp_path):
    empty = velto.cwd / "empty"
    empty.mkdir()
    proc = velto.run("run", "--edge", "empty")
    assert proc.returncode == 1
    assert proc.stderr_text == error_line(f"No Python agent found in empty. {CREATE_HINT}")

    js = velto.cwd / "js"
    js.mkdir()
    (js / "package.json").write_text('{"name": "js"}')
    proc = velto.run("run", "--edge", "js")
    assert proc.returncode == 1
    assert proc.stderr_text == error_line(
        f"--edge only supports Python agents, but js is a JS project. {CREATE_HINT}")


def test_missing_server_program(velto, project, fake_uv):
    env = fake_uv.env(velto.env)
    env["VELTO_BINARY"] = str(velto.root / "nowhere" / "velto-edge")
    proc = velto.run("run", "--edge", "agent", env=env)
    assert proc.returncode == 1
    assert proc.stderr_text == error_line(
        f"velto binary not found at {env['VELTO_BINARY']}. Run velto edge install to install.")
    assert not (project / "agent-env.json").exists()


def test_server_failing_at_startup_is_explained(velto, project, fake_uv, stand_in_server, edge_port):
    proc = velto.run("run", "--edge", "agent", env=run_env(velto, fake_uv, stand_in_server, "fail"))
    assert proc.returncode == 1
    assert proc.stderr_text == error_line(
        "velto-edge exited during startup (exit code 3)"
        "\n    Error: listen tcp 127.0.0.1:8080: address already in use"
        "\n  Another Velto Edge server may still be running (it uses ports 8080 and 7010). Stop it "
        "and try again."
        f"\n  To see its full output, run it directly: {stand_in_server.path}")
    assert stand_in_server.read("watchdog") == "1"
    assert not (project / "agent-env.json").exists()


def test_another_program_on_the_server_port_stops_the_run_before_anything_starts(
        velto, project, fake_uv, stand_in_server, stranger_on_edge_port):
    proc = velto.run("run", "--edge", "agent", env=run_env(velto, fake_uv, stand_in_server))
    assert proc.returncode == 1
    assert proc.stderr_text == error_line(
        "127.0.0.1:8080 is already in use by another program; velto-edge needs that port. "
        "Stop that program and try again.")
    # Neither the server nor the agent was started.
    assert stand_in_server.pid() is None
    assert not (project / "agent-env.json").exists()


@pytest.mark.parametrize("mode, status, stderr", [
    ("ok", 0, "agent log line\n"),
    ("3", 1, "agent log line\n" + error_line("run failed (exit code: 3)")),
])
def test_agent_runs_against_the_local_server_which_stops_with_it(
        velto, project, fake_uv, stand_in_server, edge_port, mode, status, stderr):
    proc = velto.run("run", "--edge", "agent", "--", mode,
                     env=run_env(velto, fake_uv, stand_in_server))
    assert (proc.returncode, proc.stderr_text) == (status, stderr)
    seen = json.loads((project / "agent-env.json").read_text())
    assert seen == {"VELTO_BASE_URL": "http://127.0.0.1:8080", "VELTO_API_KEY": "qrx-loop",
                    "VELTO_EDGE": "1", "VELTO_WATCHDOG": None, "args": [mode]}
    assert stand_in_server.read("left") == "watchdog closed"
    assert process_gone(stand_in_server.pid())


def test_missing_wakeword_module_ends_with_the_hint_only(
        velto, project, fake_uv, stand_in_server, edge_port):
    proc = velto.run("run", "--edge", "agent", "--", "wakeword",
                     env=run_env(velto, fake_uv, stand_in_server))
    assert proc.returncode == 1
    assert "Traceback" not in proc.stderr_text and "Error:" not in proc.stderr_text
    assert proc.stderr_text == (
        f"\n{BOLD}{RED}✗{RESET_FG}{RESET} {BOLD}\x1b[33mThis project needs on-device dependencies "
        f"that aren't installed.{RESET_FG}{RESET}\n"
        "  Run the command(s) below from your project directory, then try again.\n\n"
        "  Install the wakeword dependencies:\n"
        f"    {BOLD}{CYAN}uv add \"velto-sdk[wakeword]\"{RESET_FG}{RESET}\n\n")
    assert process_gone(stand_in_server.pid())


def test_other_tracebacks_pass_through_whole(velto, project, fake_uv, stand_in_server, edge_port):
    proc = velto.run("run", "--edge", "agent", "--", "other-import",
                     env=run_env(velto, fake_uv, stand_in_server))
    assert proc.returncode == 1
    assert proc.stderr_text.startswith("Traceback (most recent call last):\n")
    assert "ModuleNotFoundError: No module named 'no_such_module_here'\n" in proc.stderr_text
    assert proc.stderr_text.endswith(error_line("run failed (exit code: 1)"))


def test_wakeword_project_gets_the_extra_before_the_first_run(
        velto, project, fake_uv, stand_in_server, edge_port):
    (project / "main.py").write_text(AGENT + "\n# agent.on_wakeword(handler)\n")
    proc = velto.run("run", "--edge", "agent", env=run_env(velto, fake_uv, stand_in_server))
    assert proc.returncode == 0, proc.stderr_text
    assert ["add", "velto-sdk[wakeword]>=1"] in fake_uv.calls()
    assert proc.stderr_text.startswith(f"{BOLD}{CYAN}→{RESET_FG}{RESET} First run: installing")


def test_a_manifest_nested_too_deep_is_refused_before_the_server_starts(
        velto, project, fake_uv, stand_in_server):
    (project / "main.py").write_text(AGENT + "\n# agent.on_wakeword(handler)\n")
    (project / "pyproject.toml").write_text(
        "[project]\nname = \"agent\"\n" + ".".join(["x"] * 50_000) + " = 1\n")
    proc = velto.run("run", "--edge", "agent", env=run_env(velto, fake_uv, stand_in_server))
    assert proc.returncode == 1
    assert proc.stderr_text.endswith(error_line(
        "Failed to parse agent/pyproject.toml: TOML parse error at line 3, column 254: "
        "nesting deeper than 128 levels"))
    assert fake_uv.calls() == []
    assert not (stand_in_server.state / "started").exists()


def test_ctrl_c_ends_the_agent_with_success_and_stops_the_server(
        velto, project, fake_uv, stand_in_server, edge_port):
    child = velto.spawn("run", "--edge", "agent", "--", "wait",
                        env=run_env(velto, fake_uv, stand_in_server))
    child.expect("agent waiting")
    child.sendintr()
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0, child.before
    assert stand_in_server.read("left") == "watchdog closed"
    assert process_gone(stand_in_server.pid())


def test_termination_reaches_the_agent_and_the_server_is_stopped(
        velto, project, fake_uv, stand_in_server, edge_port, tmp_path):
    (project / "main.py").write_text(SIGNAL_AGENT)
    state = tmp_path / "agent-state"
    state.mkdir()
    env = run_env(velto, fake_uv, stand_in_server)
    env["AGENT_STATE"] = str(state)
    proc = start_velto(velto, "run", "--edge", "agent", env=env)
    wait_for_file(state / "pid")
    agent = int((state / "pid").read_text())
    err = signal_and_finish(proc, signal.SIGTERM, to_group=False)
    assert proc.returncode == 1, err
    assert err.endswith(error_line(f"run failed (exit code: {128 + signal.SIGTERM})"))
    assert (state / "signals").read_text() == "SIGTERM\n"
    assert process_gone(agent)
    assert stand_in_server.read("left") == "watchdog closed"
    assert process_gone(stand_in_server.pid())


def test_signal_while_the_server_starts_stops_it(velto, project, fake_uv, stand_in_server,
                                                edge_port):
    for sig, to_group in [(signal.SIGINT, True), (signal.SIGTERM, False)]:
        (stand_in_server.state / "left").unlink(missing_ok=True)
        (stand_in_server.state / "started").unlink(missing_ok=True)
        proc = start_velto(velto, "run", "--edge", "agent",
                           env=run_env(velto, fake_uv, stand_in_server, "mute"))
        wait_for_file(stand_in_server.state / "started")
        err = signal_and_finish(proc, sig, to_group)
        assert proc.returncode == 1, (sig.name, err)
        assert err == error_line("Cancelled"), sig.name
        assert stand_in_server.read("left") == "watchdog closed", sig.name
        assert process_gone(stand_in_server.pid()), sig.name
