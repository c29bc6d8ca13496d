"""deploy up against the fake deployment service: prepare, upload, build, start, launch."""

import json
import os
import stat
import struct
import subprocess
import zipfile
from pathlib import Path

import pexpect
import pytest

from conftest import BOLD, CYAN, DIM, GREEN, RED, RESET, RESET_FG, YELLOW, KEY_DOWN, KEY_ENTER, error_line
from deploy_support import BASE, PROJECT_ID, DeployService, bundle_hash, write_project
from shells import available_shells, pasted_words
from special_files import OpenWatch, assert_never_opened, bound_socket

DONE = f"{DIM}{GREEN}done{RESET_FG}{RESET}"


@pytest.fixture
def service(fake_api):
    return DeployService(fake_api)


def test_fresh_build_uploads_the_bundle_and_launches(velto, fake_api, service):
    velto.login()
    project = write_project(velto.cwd / "agent", files={
        "main.py": "print('hi')\n",
        "src/agent.py": "x = 1\n",
        ".env": "# settings\nAPI_KEY=sk-live-very-secret\nexport MODE=\"prod\"\n",
        ".git/HEAD": "ref",
        "node_modules/m.js": "m",
        "Thumbs.db": "t",
    }, phone_number="+15551234567", tier="velto-core", replicas=2)
    service.cache_miss()
    service.build("WORKING", "SUCCESS")
    service.deployment("POST")
    service.status("running")

    proc = velto.run("deploy", "up", "agent")
    out = proc.stdout_text
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stderr_text == ""

    prepare = service.calls("POST", "/deploy/prepare")[0]
    assert prepare.body.decode() == json.dumps({
        "project_id": PROJECT_ID, "call_direction": "inbound",
        "bundle_hash": bundle_hash(project), "base_image": "python-sandbox:3.14",
        "force_rebuild": False}, separators=(",", ":"))
    assert prepare.headers["authorization"] == "Bearer test-access-token"
    assert prepare.headers["x-velto-org-id"] == "org-1"
    assert prepare.headers["content-type"] == "application/json"

    put = fake_api.calls("PUT", "/upload/bundle.zip")[0]
    assert put.query_dict() == {"signature": "abc"}
    assert put.headers["content-type"] == "application/zip"
    assert "authorization" not in put.headers and "x-velto-org-id" not in put.headers
    # The body is sent from the archive's file with its length, and is a sound archive.
    assert int(put.headers["content-length"]) == len(put.body)
    archive = service.uploaded_zip()
    assert archive.testzip() is None
    assert sorted(archive.namelist()) == ["Thumbs.db", "main.py", "src/agent.py"]
    assert all(i.compress_type == zipfile.ZIP_DEFLATED for i in archive.infolist())
    # As a Unix writer stores them: unzip then keeps UTF-8 names and unpacks rw-r--r--.
    assert all(i.create_system == 3 and i.external_attr == 0o100644 << 16 and i.flag_bits & 0x800
               for i in archive.infolist())
    assert archive.read("src/agent.py") == b"x = 1\n"

    assert service.calls("POST", "/build")[0].json() == {
        "project_id": PROJECT_ID, "base_image": "python-sandbox:3.14",
        "bundle_hash": bundle_hash(project)}
    assert len(service.calls("GET", "/build/build-1")) == 2
    start = service.calls("POST", "/deployment")[0]
    assert list(start.json()) == ["project_id", "project_name", "velto_agent_number", "resource_cpu",
                                  "resource_memory", "spot", "replicas", "call_direction", "env",
                                  "enable_healthcheck"]
    assert start.json()["env"] == {"API_KEY": "sk-live-very-secret", "MODE": "prod"}
    assert start.json()["resource_cpu"] == "2" and start.json()["replicas"] == 2

    assert "sk-live-very-secret" not in out
    assert f"  Checking deploy state... \r\x1b[2K  {DIM}Checking deploy state...{RESET} {DONE}\n" in out
    assert f"Deploying '{BOLD}my-agent{RESET}'...\n" in out
    assert f"  Packaging project... \r\x1b[2K  {DIM}Packaging project...{RESET} {DONE}\n" in out
    assert f"{DIM}Uploading bundle...{RESET} {DONE}\n" in out
    assert f"\r\x1b[2K  {DIM}Building image...{RESET} {DONE}\n" in out
    assert f"  {DIM}View logs: velto deploy build-logs --id build-1{RESET}\n" in out
    assert f"{DIM}Starting deployment...{RESET} {DONE}\n" in out
    assert f"\r\x1b[2K  {DIM}{GREEN}Running{RESET_FG}{RESET}\n" in out
    assert out.endswith(
        f"\n\x1b[1m{GREEN}Deployment complete!{RESET_FG}{RESET}\n\n"
        f"  {DIM}Name:{RESET} my-agent\n"
        f"  {DIM}Number:{RESET} +15551234567\n"
        f"  {DIM}Tier:{RESET} velto-core\n\n"
        f"Call {CYAN}+1 (555) 123-4567{RESET_FG} to test your agent.\n\n"
        f"  \x1b[1m{YELLOW}Important:{RESET_FG}{RESET} {YELLOW}run{RESET_FG} "
        f"{CYAN}`velto deploy down agent`{RESET_FG} "
        f"{YELLOW}when you're done to stop this deployment.{RESET_FG}\n")


def test_the_down_hint_names_the_folder_when_pasted(velto, fake_api, service):
    """The closing hint is one line the terminal gate leaves as it is, and pasted, stops the
    deployment of the folder that was deployed."""
    velto.login()
    name = "my agent's\n\"x\"\t\x1b[2J\u202e\u2028$(id)"
    write_project(velto.cwd / name)
    service.prepare(cache_hit=True, build_status="SUCCESS", cloud_build_id="build-0")
    service.deployment("POST")
    service.status("running")
    proc = velto.run("deploy", "up", name)
    assert proc.returncode == 0, proc.stderr_text
    last = proc.stdout_text.split("\n")[-2]
    hint = last.split(f"{CYAN}`", 1)[1].split(f"`{RESET_FG}", 1)[0]
    assert hint.startswith("velto deploy down ") and hint.isprintable(), last
    for shell in available_shells():
        assert pasted_words(shell, hint) == ["deploy", "down", name], (shell, last)


def test_failed_build_stops_before_the_deployment(velto, fake_api, service):
    velto.login()
    write_project(velto.cwd)
    service.cache_miss()
    service.build("FAILURE")
    proc = velto.run("deploy", "up")
    assert proc.returncode == 1
    assert proc.stderr_text == error_line("Build FAILURE")
    assert f"\r\x1b[2K  Building image... {RED}failed{RESET_FG}\n" in proc.stdout_text
    assert proc.stdout_text.endswith(f"  {DIM}View logs: velto deploy build-logs --id build-1{RESET}\n")
    assert service.calls("POST", "/deployment") == []


def test_reused_build_updates_the_active_deployment(velto, fake_api, service):
    velto.login(org_id="org-7")
    project = write_project(velto.cwd, org_id=None, call_direction="outbound", enable_healthcheck=None)
    service.prepare(cache_hit=True, build_status="SUCCESS", cloud_build_id="b-9",
                    has_active_deployment=True)
    service.deployment("PATCH")
    # Without the health check one running report is not enough (three in a row are needed;
    # the unit tests count them); a completed report then ends the wait.
    service.status("running", "completed")

    proc = velto.run("deploy", "up", "--yes", "--rebuild")
    assert proc.returncode == 0, proc.stderr_text
    out = proc.stdout_text
    assert f"  {DIM}No changes detected, reusing existing build{RESET}\n" in out
    assert "Packaging project" not in out and "Building image" not in out
    assert "Running, verifying stability..." in out
    assert f"{DIM}Updating deployment...{RESET} {DONE}" in out
    assert service.calls("POST", "/deploy/prepare")[0].json()["force_rebuild"] is True
    assert fake_api.calls("PUT") == [] and service.calls("GET", "/build/b-9") == []
    body = service.calls("PATCH", "/deployment")[0].json()
    assert body["call_direction"] == "outbound" and body["enable_healthcheck"] is False
    assert "env" not in body
    assert f"  {DIM}No number configured. To add one, run `velto numbers buy`.{RESET}\n" in out
    assert f"{CYAN}If you've uploaded contacts, the first call might take a few minutes.{RESET_FG}\n\n" in out
    assert f"{CYAN}`velto deploy down`{RESET_FG}" in out
    # The active organisation was written into the project file.
    assert 'org_id = "org-7"' in (project / "velto.toml").read_text()


FAILURES = [
    pytest.param(
        dict(toml=None),
        lambda v: "No velto.toml config found in '{}'.\nScaffold a project with `velto create`, "
                  "or add config to an existing one with `velto update`.".format(v.cwd),
        id="no project file"),
    pytest.param(
        dict(fields={"name": None}),
        lambda v: "velto.toml in '.' is missing `name`.\nSet it in velto.toml, or run `velto update` in a terminal.",
        id="missing name"),
    pytest.param(
        dict(toml="name = \n"),
        lambda v: None, id="broken project file"),
    pytest.param(
        dict(prepare={"cache_hit": False}),
        lambda v: "Server returned cache_miss without upload_url", id="no upload url"),
    pytest.param(
        dict(prepare={"upload_url": "x"}),
        lambda v: "Invalid prepare response: missing field `cache_hit`", id="no cache_hit"),
    # Served as written: a JSON writer would keep only the last of the two.
    pytest.param(
        dict(prepare_body='{"cache_hit": true, "cache_hit": false}'),
        lambda v: "Invalid prepare response: duplicate field `cache_hit`", id="cache_hit twice"),
    pytest.param(
        dict(prepare_body='{"cache_hit": false, "upload_url": "http://127.0.0.1:9/a", '
                          '"upload_url": "http://127.0.0.1:9/b"}'),
        lambda v: "Invalid prepare response: duplicate field `upload_url`", id="upload_url twice"),
    pytest.param(
        dict(prepare={"cache_hit": False, "upload_url": "file:///etc/passwd"}),
        lambda v: "Upload failed: the upload URL is not an http or https address", id="upload scheme"),
    pytest.param(
        dict(prepare="miss", upload_status=403),
        lambda v: "Upload failed with status: 403 Forbidden", id="upload refused"),
    pytest.param(
        dict(prepare={"cache_hit": True, "build_status": "SUCCESS"}, env="A=1\nTOKEN sk_live_secret\n"),
        lambda v: "Failed to parse .env: line 2: expected '=' after the variable name", id="bad .env"),
    pytest.param(
        dict(prepare={"cache_hit": True, "build_status": "SUCCESS"}, start={"error": "quota exceeded"}),
        lambda v: "Failed to start: quota exceeded", id="start refused"),
    pytest.param(
        dict(prepare={"cache_hit": True, "build_status": "SUCCESS"},
             start={"error": "quota\x1b[2J\nexceeded\u202e"}),
        lambda v: "Failed to start: quota\ufffd[2J\ufffdexceeded\ufffd", id="start refused, hostile text"),
    pytest.param(
        dict(prepare={"cache_hit": True}, start=None, start_status=500),
        lambda v: None, id="start 500"),
    pytest.param(
        dict(prepare="miss", uploaded=False, files={"agent.py": "x"}),
        lambda v: "No main.py file found in .. Please specify a velto project", id="no entry file"),
    pytest.param(
        dict(fifo="pipe"),
        lambda v: "Failed to read ./pipe: not a regular file", id="fifo in the project"),
    pytest.param(
        dict(fields={"org_id": "org-2"}, orgs=True),
        lambda v: "This project belongs to org org-2 but your active CLI org is org-1. "
                  "Switch with `velto org use org-2`.", id="org mismatch"),
    # The command names the project file's organisation as one shell word.
    pytest.param(
        dict(fields={"org_id": "org 2;$(id)"}, orgs=True),
        lambda v: "This project belongs to org org 2;$(id) but your active CLI org is org-1. "
                  "Switch with `velto org use 'org 2;$(id)'`.",
        id="org mismatch, an id to quote"),
]


@pytest.mark.parametrize("setup,expected", FAILURES)
def test_failures_give_their_error_and_keep_the_project_file(velto, fake_api, service, setup, expected):
    velto.login()
    if setup.get("toml", "") is None:
        (velto.cwd / "main.py").write_text("x")
    else:
        write_project(velto.cwd, files=setup.get("files"), **setup.get("fields", {}))
        if setup.get("toml"):
            (velto.cwd / "velto.toml").write_text(setup["toml"])
    if setup.get("fifo"):
        os.mkfifo(velto.cwd / setup["fifo"])
    if setup.get("env"):
        (velto.cwd / ".env").write_text(setup["env"])
    prepare = setup.get("prepare")
    if prepare == "miss":
        service.cache_miss(upload_status=setup.get("upload_status", 200),
                           uploaded=setup.get("uploaded", True))
    elif prepare is not None:
        service.prepare(**prepare)
    if setup.get("prepare_body"):
        fake_api.route("POST", f"{BASE}/deploy/prepare", body=setup["prepare_body"],
                       headers={"Content-Type": "application/json"})
    if "start" in setup or "start_status" in setup:
        fake_api.route("POST", f"{BASE}/deployment", status=setup.get("start_status", 200),
                       json=setup.get("start"), body="boom")
    if setup.get("orgs"):
        fake_api.route("GET", "/v1/orgs", json=[{"org_id": "org-1", "org_name": "Mine"},
                                                {"org_id": "org-2", "org_name": "Theirs"}])
    before = sorted(p.name for p in velto.cwd.iterdir())
    before_toml = (velto.cwd / "velto.toml").read_bytes() if (velto.cwd / "velto.toml").exists() else None

    proc = velto.run("deploy", "up")
    assert proc.returncode == 1
    message = expected(velto)
    if message is not None:
        assert proc.stderr_text == error_line(message)
    else:
        assert proc.stderr_text.startswith(error_line("")[:-1])
    assert "sk_live_secret" not in proc.stdout_text + proc.stderr_text
    assert sorted(p.name for p in velto.cwd.iterdir()) == before
    if setup.get("toml"):
        assert (velto.cwd / "velto.toml").read_bytes() == before_toml
    assert service.calls("GET", f"/project/{PROJECT_ID}/status") == []
    if setup.get("toml", "") is None:
        assert proc.stdout_text == ""


def test_launch_error_is_reported_with_its_reason(velto, fake_api, service):
    velto.login()
    write_project(velto.cwd)
    service.prepare(cache_hit=True, build_status="SUCCESS")
    service.deployment("POST")
    service.status(("error", "CrashLoopBackOff"))
    proc = velto.run("deploy", "up")
    assert proc.returncode == 1
    assert proc.stderr_text == error_line(
        "Deployment failed: CrashLoopBackOff. Run `velto deploy logs` for details")
    assert f"\r\x1b[2K  {RED}Error{RESET_FG}\n" in proc.stdout_text
    assert "Deployment complete!" not in proc.stdout_text


def test_declined_update_of_an_active_deployment_is_a_success(velto, fake_api, service):
    velto.login()
    write_project(velto.cwd)
    service.prepare(cache_hit=True, build_status="SUCCESS", has_active_deployment=True)
    child = velto.spawn("deploy", "up")
    child.expect_exact("'my-agent' is already deployed. Update it? [Y/n]: ")
    child.sendline("n")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0
    assert "Cancelled\r\n" in child.before
    assert service.calls("POST", "/deployment") == []


def test_interactive_initialisation_writes_a_complete_project_file(velto, fake_api, service):
    velto.login()
    (velto.cwd / "main.ts").write_text("console.log(1)\n")
    fake_api.route("POST", f"{BASE}/deploy/prepare", status=503, body="maintenance")
    child = velto.spawn("deploy", "up")
    child.expect_exact("Initialize a velto project here? [Y/n]: ")
    assert f"{YELLOW}Warning:{RESET_FG} No velto.toml config found in {CYAN}'{velto.cwd}'{RESET_FG}" in child.before
    child.send(KEY_ENTER)
    child.expect_exact("Project name []: ")
    child.sendline("  My Agent ")
    child.expect_exact("Call direction")
    child.send(KEY_DOWN + KEY_ENTER)
    child.expect_exact("Language")
    child.send(KEY_DOWN + KEY_ENTER)
    child.expect_exact("TypeScript version")
    child.send(KEY_DOWN + KEY_ENTER)
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 1
    assert "503 Service Unavailable" in child.before
    text = (velto.cwd / "velto.toml").read_text().splitlines()
    assert text[0].startswith('project_id = "kx-')
    assert text[1:] == ['org_id = "org-1"', 'name = "my-agent"', 'call_direction = "outbound"',
                        'base_image = "node-sandbox:24"', "enable_healthcheck = true"]
    prepare = service.calls("POST", "/deploy/prepare")[0].json()
    assert prepare["base_image"] == "node-sandbox:24" and prepare["call_direction"] == "outbound"


def test_org_mismatch_switches_the_active_org_after_asking(velto, fake_api, service):
    velto.login(org_id="org-1")
    write_project(velto.cwd, org_id="org-2")
    fake_api.route("GET", "/v1/orgs", json=[{"org_id": "org-1", "org_name": "Mine"},
                                            {"org_id": "org-2", "org_name": "Theirs"}])
    fake_api.route("POST", f"{BASE}/deploy/prepare", status=503, body="maintenance")
    child = velto.spawn("deploy", "up")
    child.expect_exact("Switch to project's org? [Y/n]: ")
    shown = child.before
    assert f"\x1b[1m{YELLOW}WARNING: Org mismatch{RESET_FG}{RESET}" in shown
    assert f"{CYAN}Theirs{RESET_FG} {DIM}(org-2){RESET}" in shown
    assert f"{RED}Mine{RESET_FG} {DIM}(org-1){RESET}" in shown
    child.sendline("y")
    child.expect(pexpect.EOF)
    child.close()
    assert f"  {DIM}Switched to org:{RESET} {CYAN}Theirs{RESET_FG}" in child.before
    assert velto.read_config()["org_id"] == "org-2"
    # The switched organisation is the one the next request carries.
    assert service.calls("POST", "/deploy/prepare")[0].headers["x-velto-org-id"] == "org-2"

    velto.login(org_id="org-1")
    child = velto.spawn("deploy", "up")
    child.expect_exact("Switch to project's org? [Y/n]: ")
    child.sendline("n")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 1
    assert ("Cancelled. To deploy this project, switch your active CLI org with "
            f"{CYAN}velto org use org-2{RESET_FG}") in child.before
    assert velto.read_config()["org_id"] == "org-1"


@pytest.mark.parametrize("make_env,expected_env", [
    pytest.param(lambda d: None, None, id="no .env"),
    pytest.param(lambda d: (d / ".env" / "bin").mkdir(parents=True), None, id="virtualenv folder"),
    pytest.param(lambda d: ((d / "settings").mkdir(), (d / ".env").symlink_to("settings")), None,
                 id="link to a folder"),
    pytest.param(lambda d: ((d / "prod.env").write_text("MODE=prod\n"), (d / ".env").symlink_to("prod.env")),
                 {"MODE": "prod"}, id="link to a file"),
])
def test_only_a_file_named_env_is_the_environment(velto, fake_api, service, make_env, expected_env):
    velto.login()
    project = write_project(velto.cwd)
    make_env(project)
    service.prepare(cache_hit=True, build_status="SUCCESS")
    service.deployment("POST")
    service.status("running")
    proc = velto.run("deploy", "up")
    assert proc.returncode == 0, proc.stderr_text
    body = service.calls("POST", "/deployment")[0].json()
    assert body.get("env") == expected_env


WRITE_ONLY = Path("/proc/sys/vm/drop_caches")


def unreadable(path):
    """A file this run cannot read: one without permissions, or, for the superuser, who reads
    any such file, a link to a write-only kernel setting (its mode binds root too)."""
    path.write_text("MODE=prod\n")
    os.chmod(path, 0)
    if not os.access(path, os.R_OK):
        return
    path.unlink()
    if not WRITE_ONLY.exists() or os.access(WRITE_ONLY, os.R_OK):
        pytest.skip("no file here that this run cannot read")
    path.symlink_to(WRITE_ONLY)


# Only a missing .env means no variables: whatever else has the name and is no folder must be a
# file that reads, or the agent would be deployed without its settings. A FIFO is looked at,
# never opened (nothing writes into this one: an open would wait for ever).
@pytest.mark.parametrize("make_env,reason", [
    pytest.param(lambda p: os.mkfifo(p), "not a regular file", id="fifo"),
    pytest.param(bound_socket, "not a regular file", id="socket"),
    pytest.param(lambda p: p.symlink_to("moved.env"), "No such file or directory (os error 2)",
                 id="dangling link"),
    pytest.param(lambda p: p.symlink_to(".env"), "Too many levels of symbolic links (os error 40)",
                 id="link loop"),
    pytest.param(unreadable, "Permission denied (os error 13)", id="unreadable file"),
])
def test_an_env_that_cannot_be_read_stops_the_deployment(velto, fake_api, service, make_env, reason):
    velto.login()
    env = write_project(velto.cwd) / ".env"
    held = make_env(env)
    service.prepare(cache_hit=True, build_status="SUCCESS")
    watch = OpenWatch(env) if stat.S_ISFIFO(os.lstat(env).st_mode) else None
    proc = velto.run("deploy", "up")
    assert (proc.returncode, proc.stderr_text) == (1, error_line(f"Failed to read .env: {reason}"))
    assert service.calls("POST", "/deployment") == []
    if watch:
        assert_never_opened(watch, env)
        watch.close()
    if held is not None:
        held.close()


def launched(service):
    service.cache_miss()
    service.build("SUCCESS")
    service.deployment("POST")
    service.status("running")


def test_more_files_than_the_classic_end_record_counts_are_one_archive(velto, fake_api, service):
    velto.login()
    write_project(velto.cwd)
    expected = {"main.py": b"print('hi')\n"}
    for d in range(70):
        (velto.cwd / f"d{d}").mkdir()
        for f in range(1000):
            name = f"d{d}/f{f}"
            (velto.cwd / name).write_text(name)
            expected[name] = name.encode()
    launched(service)
    proc = velto.run("deploy", "up", timeout=300)
    assert proc.returncode == 0, proc.stderr_text

    body = fake_api.calls("PUT", "/upload/bundle.zip")[0].body
    # The classic end record counts 65535 and the ZIP64 one the real number.
    eocd = len(body) - 22
    assert struct.unpack_from("<IHHHH", body, eocd) == (0x06054B50, 0, 0, 0xFFFF, 0xFFFF)
    assert struct.unpack_from("<I", body, eocd - 20)[0] == 0x07064B50
    record = eocd - 20 - 56
    assert struct.unpack_from("<I", body, record)[0] == 0x06064B50
    assert struct.unpack_from("<QQ", body, record + 24) == (len(expected), len(expected))

    archive = service.uploaded_zip()
    assert archive.testzip() is None
    names = archive.namelist()
    assert sorted(names) == sorted(expected)
    assert all(archive.read(n) == expected[n] for n in names)
    path = velto.cwd.parent / "uploaded.zip"
    path.write_bytes(body)
    assert subprocess.run(["unzip", "-tqq", str(path)], capture_output=True).returncode == 0
    # bsdtar writes every entry's content in archive order.
    unpacked = subprocess.run(["bsdtar", "-xOf", str(path)], capture_output=True)
    assert unpacked.returncode == 0, unpacked.stderr
    assert unpacked.stdout == b"".join(expected[n] for n in names)


def test_an_unusable_tmpdir_gives_way_to_tmp(velto, fake_api, service):
    velto.login()
    write_project(velto.cwd)
    launched(service)
    proc = velto.run("deploy", "up", env={"TMPDIR": str(velto.cwd / "missing")})
    assert proc.returncode == 0, proc.stderr_text
    assert service.uploaded_zip().namelist() == ["main.py"]
