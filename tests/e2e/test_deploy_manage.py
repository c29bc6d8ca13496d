"""The deploy subcommands other than up: list, status, scale, down, purge, logs, build-logs,
changed and the retired update."""

import re

import pexpect
import pytest

from conftest import CYAN, DIM, GREEN, RED, RESET, RESET_FG, YELLOW, error_line
from deploy_support import BASE, OTHER_ID, PROJECT_ID, DeployService, bundle_hash, write_project


def dim(text):
    return f"{DIM}{text}{RESET}"


def line(label, value):
    return f"  {dim(label)} {value}\n"


@pytest.fixture
def service(fake_api):
    return DeployService(fake_api)


def test_list_and_status_without_target_print_the_deployments(velto, fake_api):
    velto.login()
    fake_api.route("GET", f"{BASE}/deployments", json=[
        {"project_id": PROJECT_ID, "project_name": "alpha", "state": "started",
         "runtime": {"state": "running", "ready_replicas": 1, "replicas": 2}},
        {"project_id": OTHER_ID, "state": "deleted",
         "runtime": {"state": "running", "ready_replicas": 1, "replicas": 1}},
    ])
    for args in (("deploy", "list"), ("deploy", "ls"), ("deploy", "status")):
        proc = velto.run(*args)
        assert proc.returncode == 0, proc.stderr_text
        rows = [r.split() for r in proc.stdout_text.splitlines()]
        assert rows == [["NAME", "STATUS", "REPLICAS", "PROJECT", "ID"],
                        ["alpha", "running", "1/2", PROJECT_ID],
                        [OTHER_ID, "stopped", "\u2014", OTHER_ID]]
        # Cell colours follow the terminal; standard output is a pipe here.
        assert "\x1b" not in proc.stdout_text

    for answer in ([], {"deployments": []}):
        fake_api.route("GET", f"{BASE}/deployments", json=answer)
        proc = velto.run("deploy", "list")
        assert proc.stdout_text == dim("No deployments found") + "\n"


def test_list_rows_stay_whole_and_in_line(velto, fake_api):
    velto.login()
    long_name = "agent-" * 50
    fake_api.route("GET", f"{BASE}/deployments", json=[
        {"project_id": PROJECT_ID, "project_name": long_name, "state": "started",
         "runtime": {"state": "running", "ready_replicas": 1, "replicas": 1}},
        {"project_id": OTHER_ID, "project_name": "al\tpha\n\u202egnp", "state": "started",
         "runtime": {"state": "crash\r\nloop\u2066", "ready_replicas": 0, "replicas": 1}},
        {"project_id": "kx-\t", "state": "ready\n"},
    ])
    proc = velto.run("deploy", "list")
    assert proc.returncode == 0, proc.stderr_text
    lines = proc.stdout_text.splitlines()
    assert [r.split() for r in lines] == [
        ["NAME", "STATUS", "REPLICAS", "PROJECT", "ID"],
        [long_name, "running", "1/1", PROJECT_ID],
        ["al\ufffdpha\ufffd\ufffdgnp", "crash\ufffd\ufffdloop\ufffd", "0/1", OTHER_ID],
        ["kx-\ufffd", "ready\ufffd", "\u2014", "kx-\ufffd"]]
    # The long name moves only its own row; the others line up under the header.
    assert lines[0].index("STATUS") == 1 + 200 + 2
    assert lines[2].index("crash") == lines[3].index("ready") == lines[0].index("STATUS")
    assert lines[1].index("running") == 1 + len(long_name) + 2


THUMB = "\U0001F44D\U0001F3FD"      # thumbs up with a skin tone: one cluster, two columns
FLAG = "\U0001F1E9\U0001F1EA"       # regional indicators D and E: one flag, two columns
MIC = "\U0001F399\uFE0F"            # microphone in emoji style: two columns
TECHNOLOGIST = "\U0001F469\u200D\U0001F4BB"  # a ZWJ sequence: two columns


def running(name, project_id=PROJECT_ID):
    return {"project_id": project_id, "project_name": name, "state": "started",
            "runtime": {"state": "running", "ready_replicas": 1, "replicas": 1}}


def test_list_pads_emoji_sequences_as_two_columns(velto, fake_api):
    velto.login()
    names = {THUMB: 2, MIC + " studio": 9, TECHNOLOGIST: 2, FLAG: 2, "e\u0301": 1}
    fake_api.route("GET", f"{BASE}/deployments", json=[running(n) for n in names])
    proc = velto.run("deploy", "list")
    assert proc.returncode == 0, proc.stderr_text
    lines = proc.stdout_text.splitlines()
    # NAME is as wide as its widest cell, "\U0001F399\uFE0F studio" (9 columns).
    assert lines[0].startswith(" NAME" + " " * 5 + "  STATUS")
    for line, (name, columns) in zip(lines[1:], names.items()):
        assert line.startswith(" " + name + " " * (9 - columns) + "  running"), line


def test_list_on_a_narrow_terminal_wraps_between_clusters(velto, fake_api):
    velto.login()
    name = "team " + THUMB * 5 + " " + FLAG * 5
    fake_api.route("GET", f"{BASE}/deployments", json=[running(name, "kx-1")])
    child = velto.spawn("deploy", "list", dimensions=(24, 40))
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0
    # Cell colours are on (a terminal); what is left is the text of each row.
    rows = [re.sub("\x1b\\[[0-9;]*m", "", r).strip() for r in child.before.split("\r\n")]
    # NAME gets 9 of the 40 columns: four thumbs, then the fifth whole; the flags the same.
    assert [r for r in rows if THUMB in r or FLAG in r] == [THUMB * 4, THUMB, FLAG * 4, FLAG]


def test_status_of_a_project(velto, fake_api, service):
    velto.login()
    write_project(velto.cwd / "app", phone_number="+15551234567")
    cases = [
        ({"status": {"state": "running", "ready_replicas": 2, "replicas": 2}},
         line("Status:", f"{GREEN}Running{RESET_FG}") + line("Replicas:", "2/2")),
        ({"status": {"state": "pending", "reason": "ContainerCreating"}},
         line("Status:", f"{YELLOW}Pending{RESET_FG}") + line("Reason:", "Preparing container")),
        ({"status": {"state": "error"}},
         line("Status:", f"{RED}Error{RESET_FG}") + line("Reason:", "unknown error")),
        ({"status": "garbled"},
         line("Status:", f"{YELLOW}Pending{RESET_FG}") + line("Reason:", "Launching your agent")),
        # Served as written: a status whose state is given twice cannot be read either.
        ('{"status": {"state": "running", "state": "error"}}',
         line("Status:", f"{YELLOW}Pending{RESET_FG}") + line("Reason:", "Launching your agent")),
    ]
    for answer, expected in cases:
        if isinstance(answer, str):
            fake_api.route("GET", f"{BASE}/project/{PROJECT_ID}/status", body=answer)
        else:
            service.status(answer)
        proc = velto.run("deploy", "status", "app")
        assert proc.returncode == 0, proc.stderr_text
        assert proc.stdout_text == line("Name:", "my-agent") + expected + line("Number:", "+15551234567")

    service.status({"status": {"state": "running"}}, project_id=OTHER_ID)
    proc = velto.run("deploy", "status", OTHER_ID)
    assert proc.stdout_text == line("Name:", OTHER_ID) + line("Status:", f"{GREEN}Running{RESET_FG}")

    service.status({"error": "project is being deleted"})
    proc = velto.run("deploy", "status", "app")
    assert proc.returncode == 1
    assert proc.stderr_text == error_line("project is being deleted")

    # The service's texts stay on their one line and cannot drive the terminal.
    service.status({"error": "being\ndeleted\x1b[2J\u202e"})
    proc = velto.run("deploy", "status", "app")
    assert proc.stderr_text == error_line("being\ufffddeleted\ufffd[2J\ufffd")
    service.status({"status": {"state": "error", "reason": "OOM\r\nKilled\t\u2068"}})
    proc = velto.run("deploy", "status", "app")
    assert proc.stdout_text == (line("Name:", "my-agent") + line("Status:", f"{RED}Error{RESET_FG}") +
                                line("Reason:", "OOM\ufffd\ufffdKilled\ufffd\ufffd") +
                                line("Number:", "+15551234567"))


TARGET_ERRORS = [
    (["deploy", "down", "--yes"], "No deployment specified and no velto.toml config found in current directory"),
    (["deploy", "logs", "nowhere"], "'nowhere' is not a valid path or project id"),
    (["deploy", "purge", "kx-1234"], "'kx-1234' is not a valid path or project id"),
    (["deploy", "status", "noid"], "'noid' is not a valid path or project id"),
    (["deploy", "down", "--id", "kx-1234", "--yes"], "invalid project id: kx-1234 (expected form: kx-...)"),
    (["deploy", "scale", "0"], f"To stop a deployment, run {CYAN}velto deploy down{RESET_FG} instead."),
    (["deploy", "scale", "21"], "replicas must be between 1 and 20, got 21"),
    (["deploy", "logs", "-n", "1001", PROJECT_ID], "--tail cannot exceed 1000"),
    (["deploy", "update", "."], f"`velto deploy update` has moved. Run `{CYAN}velto update{RESET_FG}` instead."),
    (["deploy", "changed", "noid"], "No velto.toml config found. Run this command from a velto project directory."),
    (["deploy", "build-logs", "noid"], "Missing project_id in velto.toml"),
    (["deploy", "changed", "nothing"], "No such directory: 'nothing'"),
]


@pytest.mark.parametrize("args,message", TARGET_ERRORS, ids=[" ".join(a) for a, _ in TARGET_ERRORS])
def test_bad_targets_and_bounds_fail_before_any_request(velto, fake_api, args, message):
    velto.login()
    # A project folder without a project id counts as no project.
    write_project(velto.cwd / "noid", project_id=None)
    (velto.cwd / "noid" / "velto.toml").unlink() if "changed" in args else None
    proc = velto.run(*args)
    assert proc.returncode == 1
    assert proc.stderr_text == error_line(message)
    assert fake_api.requests == []


def test_scale_saves_the_count_only_after_the_service_accepted_it(velto, fake_api):
    velto.login()
    project = write_project(velto.cwd)
    fake_api.route("POST", f"{BASE}/project/{PROJECT_ID}/scale", status=409, body="busy")
    before = (project / "velto.toml").read_text()
    proc = velto.run("deploy", "scale", "3")
    assert proc.returncode == 1
    assert "409 Conflict from" in proc.stderr_text
    assert f"  Scaling 'my-agent' to 3... {RED}failed{RESET_FG}\n" in proc.stdout_text
    assert (project / "velto.toml").read_text() == before

    fake_api.route("POST", f"{BASE}/project/{PROJECT_ID}/scale", json={"ok": True})
    proc = velto.run("deploy", "scale", "3", ".")
    assert proc.returncode == 0, proc.stderr_text
    assert fake_api.calls("POST", f"{BASE}/project/{PROJECT_ID}/scale")[-1].body == b'{"replicas":3}'
    assert proc.stdout_text.endswith(line("Name:", "my-agent") + line("Replicas:", "3"))
    assert "replicas = 3\n" in (project / "velto.toml").read_text()


def test_down_by_folder_by_id_and_a_missing_deployment(velto, fake_api):
    velto.login()
    write_project(velto.cwd / "app")
    fake_api.route("DELETE", f"{BASE}/project/{PROJECT_ID}", json={})
    proc = velto.run("deploy", "down", "app", "--yes")
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stdout_text == (line("Name:", "my-agent") + line("Status:", f"{RED}Stopped{RESET_FG}")
                                + f"Run {CYAN}velto deploy up{RESET_FG} to restart\n")

    proc = velto.run("deploy", "down", "--id", OTHER_ID, "--yes")
    assert proc.returncode == 0
    assert proc.stdout_text.startswith(f"{YELLOW}Warning:{RESET_FG} Deployment not found on server\n"
                                       + line("Name:", OTHER_ID))

    fake_api.route("DELETE", f"{BASE}/project/{PROJECT_ID}", status=500, body="oops")
    proc = velto.run("deploy", "down", PROJECT_ID, "--yes")
    assert proc.returncode == 1
    assert "500 Internal Server Error from" in proc.stderr_text

    child = velto.spawn("deploy", "down", "app")
    child.expect_exact("Stop deployment 'my-agent'? [y/N]: ")
    child.sendline("")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0
    assert "Cancelled. Deployment 'my-agent' is still running." in child.before
    assert len(fake_api.calls("DELETE")) == 3


def test_purge_needs_a_terminal_and_the_typed_word(velto, fake_api):
    velto.login()
    write_project(velto.cwd / "app")
    fake_api.route("POST", f"{BASE}/project/{PROJECT_ID}/purge", json={"purged": True})
    proc = velto.run("deploy", "purge", "app")
    assert proc.returncode == 1
    assert proc.stderr_text == error_line(
        f"`velto deploy purge` permanently deletes 'my-agent' ({PROJECT_ID}) and cannot be undone, "
        "so it has no non-interactive mode. Run it from a terminal.")

    # White space is trimmed the Unicode way: a no-break or ideographic space counts.
    for answer, purged in (("DELETE!", False), ("  Delete  ", True), ("\u00a0DELETE\u3000", True)):
        child = velto.spawn("deploy", "purge", "app")
        child.expect_exact("to confirm: ")
        child.sendline(answer)
        child.expect(pexpect.EOF)
        child.close()
        assert child.exitstatus == 0
        if purged:
            assert f"Purging 'my-agent' ({PROJECT_ID})..." in child.before
            assert f"Status:{RESET} {RED}Purged{RESET_FG}" in child.before
        else:
            assert f"Cancelled. 'my-agent' ({PROJECT_ID}) was not purged." in child.before
    calls = fake_api.calls("POST", f"{BASE}/project/{PROJECT_ID}/purge")
    assert len(calls) == 2 and calls[0].body == b"" and calls[0].headers["content-length"] == "0"


def test_logs_of_a_deployment(velto, fake_api):
    velto.login()
    path = f"{BASE}/project/{PROJECT_ID}/logs"
    fake_api.route("GET", path, json={"entries": [
        {"timestamp": "2026-01-01T00:00:00Z", "text": "started"}, {"text": "no time"}]})
    proc = velto.run("deploy", "logs", PROJECT_ID, "-n", "1000")
    assert proc.returncode == 0
    assert proc.stdout_text == "[2026-01-01T00:00:00Z] started\n[] no time\n"
    assert fake_api.calls("GET", path)[0].query == [("tail", "1000")]

    fake_api.route("GET", path, json={"entries": []})
    proc = velto.run("deploy", "logs", PROJECT_ID)
    assert proc.stdout_text == "No logs available\n"
    assert fake_api.calls("GET", path)[-1].query == [("tail", "200")]


def test_build_logs_by_id_and_by_project(velto, fake_api):
    velto.login()
    write_project(velto.cwd)
    fake_api.route("GET", f"{BASE}/build/b-7/logs", json={"logs_url": "https://logs.example/b-7"})
    expected = (dim("Open this link to view build logs (expires after a few minutes):") + "\n\n  "
                + f"{CYAN}https://logs.example/b-7{RESET_FG}\n")
    proc = velto.run("deploy", "build-logs", "--id", "b-7")
    assert proc.stdout_text == expected

    fake_api.route("GET", f"{BASE}/project/{PROJECT_ID}", json={"bundle_hash": "h", "cloud_build_id": "b-7"})
    proc = velto.run("deploy", "build-logs")
    assert proc.returncode == 0 and proc.stdout_text == expected

    # An id cannot reach another endpoint: it travels as one path segment.
    fake_api.route("GET", f"{BASE}/build/x%2F..%2Flogs/logs", json={})
    proc = velto.run("deploy", "build-logs", "--id", "x/../logs")
    assert proc.stderr_text == error_line("No logs URL returned by server")
    # Nor can a dot segment, which the HTTP client would otherwise resolve.
    for build_id, segment in ((".", "%2E"), ("..", "%2E%2E")):
        fake_api.route("GET", f"{BASE}/build/{segment}/logs", json={})
        proc = velto.run("deploy", "build-logs", "--id", build_id)
        assert proc.stderr_text == error_line("No logs URL returned by server")
        assert fake_api.requests[-1].path == f"{BASE}/build/{segment}/logs"

    fake_api.route("GET", f"{BASE}/project/{PROJECT_ID}", status=404, body="not found")
    proc = velto.run("deploy", "build-logs")
    assert proc.stderr_text == error_line("No build found for this project. Run `velto deploy up` first.")


def test_changed_compares_the_bundle_hash(velto, fake_api):
    velto.login()
    project = write_project(velto.cwd, files={"main.py": "x", "lib/a.py": "a"})
    path = f"{BASE}/project/{PROJECT_ID}"
    cases = [
        ({"status": 404, "body": "nope"}, dim("Project has not been deployed yet")),
        ({"json": {"bundle_hash": bundle_hash(project), "cloud_build_id": "b"}},
         f"{GREEN}No changes since last deploy{RESET_FG}"),
        ({"json": {"bundle_hash": "0" * 64, "cloud_build_id": "b"}},
         f"{YELLOW}Code has changed since last deploy{RESET_FG}"),
    ]
    for route, expected in cases:
        fake_api.route("GET", path, **route)
        proc = velto.run("deploy", "changed")
        assert proc.returncode == 0, proc.stderr_text
        assert proc.stdout_text == expected + "\n"

    # The project file is not part of the hash.
    fake_api.route("GET", path, json={"bundle_hash": bundle_hash(project), "cloud_build_id": "b"})
    (project / "velto.toml").write_text((project / "velto.toml").read_text() + "replicas = 5\n")
    assert velto.run("deploy", "changed").stdout_text == f"{GREEN}No changes since last deploy{RESET_FG}\n"

    for route, message in (({"status": 500, "body": "down"}, None),
                           ({"json": {"bundle_hash": "h"}},
                            "Invalid project response: missing field `cloud_build_id`"),
                           ({"body": '{"bundle_hash": "h", "cloud_build_id": "b", '
                                     '"bundle_hash": "h"}'},
                            "Invalid project response: duplicate field `bundle_hash`")):
        fake_api.route("GET", path, **route)
        proc = velto.run("deploy", "changed")
        assert proc.returncode == 1
        if message:
            assert proc.stderr_text == error_line(message)
        else:
            assert "500 Internal Server Error from" in proc.stderr_text


def test_an_answer_cut_short_is_a_body_failure_for_the_direct_calls(velto, fake_api):
    velto.login()
    write_project(velto.cwd / "app")
    cut = {"status": 200, "body": "{", "headers": {"Content-Length": "40", "Connection": "close"}}
    body_failure = "Failed to read response body: transfer closed with 39 bytes remaining to read"
    cases = [
        ("GET", f"{BASE}/project/{PROJECT_ID}", ("deploy", "changed", "app")),
        ("DELETE", f"{BASE}/project/{PROJECT_ID}", ("deploy", "down", "app", "--yes")),
    ]
    for method, path, args in cases:
        fake_api.route(method, path, **cut)
        proc = velto.run(*args)
        assert proc.returncode == 1, args
        assert proc.stderr_text == error_line(body_failure), args

