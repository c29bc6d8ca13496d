"""Organisations: listing with the active one marked, switching by id or by choice."""

import pexpect
import pytest

from conftest import BOLD, DIM, GREEN, KEY_DOWN, KEY_ENTER, RESET, RESET_FG, YELLOW, error_line

ORGS = [
    {"org_id": "org-1", "org_name": "Acme", "role": "owner", "outbound_enabled": True},
    {"org_id": "org-2", "org_name": "Beta", "role": "member"},
    {"org_id": "org-3", "org_name": "Gamma"},  # no role
    "not an object",
]


def line(marker, name, org_id, role):
    return f"{marker} {BOLD}{name}{RESET}  {DIM}{org_id}{RESET}  {DIM}({role}){RESET}\n"


def test_list_marks_the_active_org(velto, fake_api):
    fake_api.route("GET", "/v1/orgs", json=ORGS)
    velto.login(org_id="org-2")
    proc = velto.run("org", "list")
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stdout_text == (
        line(" ", "Acme", "org-1", "owner")
        + line(f"{GREEN}*{RESET_FG}", "Beta", "org-2", "member")
        + line(" ", "Gamma", "org-3", "")
        + line(" ", "", "", "")
    )
    # `velto org` alone lists too; an active id that is not in the list marks nothing.
    velto.login(org_id="ORG-2")
    proc = velto.run("org")
    assert proc.returncode == 0
    assert GREEN not in proc.stdout_text


def test_control_sequences_in_service_texts_are_shown_inert(velto, fake_api):
    fffd = "\ufffd"
    hostile = [{"org_id": "org-1\x1b[2J", "org_name": "Acme\x1b]52;c;ZXZpbA==\x07",
                "role": "owner\u009b31m"},
               # Line breaks, tabs and bidirectional controls would break or reorder the line.
               {"org_id": "org-2\t", "org_name": "Be\nta\u202e", "role": "mem\r\nber\u2067"}]
    fake_api.route("GET", "/v1/orgs", json=hostile)
    velto.login(org_id="org-9")
    proc = velto.run("org", "list")
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stdout_text == (line(" ", f"Acme{fffd}]52;c;ZXZpbA=={fffd}", f"org-1{fffd}[2J",
                                     f"owner{fffd}31m") +
                                line(" ", f"Be{fffd}ta{fffd}", f"org-2{fffd}", f"mem{fffd * 2}ber{fffd}"))
    # Our own styles are the only escape sequences left.
    assert proc.stdout_text.count("\x1b") == 12
    assert "\x07" not in proc.stdout_text and "\u009b" not in proc.stdout_text


def test_empty_list_and_wrong_answers(velto, fake_api):
    velto.login()
    fake_api.route("GET", "/v1/orgs", json=[])
    proc = velto.run("org", "list")
    assert (proc.returncode, proc.stdout_text) == (0, "No organizations found.\n")
    for args in (("org", "use"), ("org", "use", "org-1")):
        proc = velto.run(*args)
        assert proc.returncode == 1
        assert proc.stderr_text == error_line("You don't belong to any organizations.")

    fake_api.route("GET", "/v1/orgs", json={"orgs": ORGS})
    for args in (("org", "list"), ("org", "use", "org-1")):
        proc = velto.run(*args)
        assert proc.stderr_text == error_line("Unexpected response from server")


def test_use_by_id(velto, fake_api):
    fake_api.route("GET", "/v1/orgs", json=ORGS)
    stored = velto.login(org_id="org-1")
    before = velto.config_path.read_bytes()
    for wrong in ("ORG-2", "org-2 ", "missing"):
        proc = velto.run("org", "use", wrong)
        assert proc.returncode == 1
        assert proc.stderr_text == error_line(f"You are not a member of org {wrong}.")
        assert velto.config_path.read_bytes() == before

    proc = velto.run("org", "use", "org-2")
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stdout_text == f"{GREEN}Now using:{RESET_FG} {BOLD}Beta{RESET}\n"
    assert velto.read_config() == dict(stored, org_id="org-2")
    # The next request carries the new organisation.
    assert velto.run("org", "list").returncode == 0
    assert fake_api.requests[-1].headers["x-velto-org-id"] == "org-2"


def test_use_without_org_stored_fails_before_any_request(velto, fake_api):
    velto.login(org_id=None)
    proc = velto.run("org", "use", "org-1")
    assert proc.stderr_text == error_line(
        f"No organization found. Please re-login with: {YELLOW}velto login{RESET_FG}")
    assert fake_api.requests == []


def test_use_by_choice_on_a_terminal(velto, fake_api):
    fake_api.route("GET", "/v1/orgs", json=ORGS[:3])
    velto.login(org_id="org-2")
    child = velto.spawn("org", "use")
    child.expect_exact("Select an organization")
    child.expect_exact(f"Beta  (member) {GREEN}[current]{RESET_FG}")
    # The active one is preselected: one step down is Gamma.
    child.send(KEY_DOWN)
    child.send(KEY_ENTER)
    child.expect_exact(f"{GREEN}Now using:{RESET_FG} {BOLD}Gamma{RESET}")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0
    assert velto.read_config()["org_id"] == "org-3"


def test_use_without_terminal_and_id_fails_unchanged(velto, fake_api):
    fake_api.route("GET", "/v1/orgs", json=ORGS)
    velto.login(org_id="org-1")
    before = velto.config_path.read_bytes()
    proc = velto.run("org", "use")
    assert proc.returncode == 1
    assert proc.stderr_text.startswith(error_line("Selection failed: ")[:-1])
    assert velto.config_path.read_bytes() == before
