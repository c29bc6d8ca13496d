"""Logout: the local session goes first, the revocation is best effort."""

import pytest

from access_support import closed_port_url, file_mode
from conftest import BOLD, RESET
from special_files import drain, fifo_with_reader, node, null_device

LOGGED_OUT = f"{BOLD}Logged out.{RESET}\n"


def test_logout_clears_tokens_and_revokes_once(velto, fake_api):
    fake_api.route("POST", "/oauth/revoke", status=200, body="")
    stored = velto.login()
    proc = velto.run("logout")
    assert (proc.returncode, proc.stdout_text, proc.stderr_text) == (0, LOGGED_OUT, "")
    assert velto.read_config() == {
        "base_url": fake_api.url, "refresh_expires_at": stored["refresh_expires_at"]}
    (revoke,) = fake_api.requests
    assert revoke.form() == [("token", "test-refresh-token")]
    assert revoke.headers["content-type"] == "application/x-www-form-urlencoded"
    assert "authorization" not in revoke.headers and "x-velto-org-id" not in revoke.headers

    # A second logout has nothing to revoke.
    proc = velto.run("logout")
    assert proc.stdout_text == LOGGED_OUT
    assert len(fake_api.requests) == 1


def test_logout_without_config_writes_empty_record(velto, fake_api):
    proc = velto.run("logout")
    assert (proc.returncode, proc.stdout_text) == (0, LOGGED_OUT)
    assert velto.config_path.read_text() == "{}"
    assert file_mode(velto.config_path) == 0o600
    assert file_mode(velto.config_dir) == 0o700
    assert fake_api.requests == []


def test_refused_or_unreachable_revocation_still_logs_out(velto, fake_api):
    fake_api.route("POST", "/oauth/revoke", status=500, body="boom")
    velto.login()
    proc = velto.run("logout")
    assert (proc.returncode, proc.stdout_text, proc.stderr_text) == (0, LOGGED_OUT, "")

    velto.login(base_url=closed_port_url())
    proc = velto.run("logout")
    assert (proc.returncode, proc.stdout_text, proc.stderr_text) == (0, LOGGED_OUT, "")
    assert "refresh_token" not in velto.read_config()


def test_failed_save_stops_before_revocation(velto, fake_api):
    velto.login()
    velto.config_path.unlink()
    velto.config_path.mkdir()  # a folder where the file should be: the save fails
    proc = velto.run("logout")
    assert proc.returncode == 1
    assert "Failed to clear local credentials: Failed to write " in proc.stderr_text
    assert proc.stdout_text == ""
    assert fake_api.requests == []


def test_a_redirected_revoke_never_carries_the_token_to_another_origin(velto, fake_api,
                                                                      other_api):
    velto.login()
    other_api.route("POST", "/oauth/revoke", status=200, body="", expect_unused=True)
    fake_api.route("POST", "/oauth/revoke", status=308, body="",
                   headers={"Location": f"{other_api.url}/oauth/revoke"})
    proc = velto.run("logout")
    assert proc.returncode == 0, proc.stderr_text
    assert [r.path for r in fake_api.requests] == ["/oauth/revoke"]
    assert other_api.requests == []


@pytest.mark.parametrize("kind", ["fifo", "device"])
def test_a_session_file_linked_to_a_fifo_or_device_is_written_into(velto, fake_api, kind):
    """`ln -s /dev/null config.json` discards the session: the node stays what it was (its
    mode too) and nothing appears beside it."""
    velto.config_dir.mkdir(parents=True)
    target = velto.root / kind
    reader = fifo_with_reader(target) if kind == "fifo" else None
    if kind == "device":
        null_device(target, 0o640)
    before = node(target)
    velto.config_path.symlink_to(target)
    proc = velto.run("logout")
    assert (proc.returncode, proc.stdout_text, proc.stderr_text) == (0, LOGGED_OUT, "")
    # A FIFO or a device reads as no session, so there is nothing to revoke.
    assert fake_api.requests == []
    assert node(target) == before
    assert velto.config_path.is_symlink()
    assert sorted(p.name for p in velto.config_dir.iterdir()) == ["config.json"]
    if reader is not None:
        assert drain(reader) == b"{}"


def test_files_made_by_hand_beside_the_session_stay(velto, fake_api):
    fake_api.route("POST", "/oauth/revoke", status=200, body="")
    velto.login()
    hand_made = [".config.json.tmp-20240101", ".config.json.bak", ".config.json.tmp-a1b2c3d4"]
    for name in hand_made:
        (velto.config_dir / name).write_text('{"refresh_token": "kept by hand"}')
    assert velto.run("logout").returncode == 0
    assert sorted(p.name for p in velto.config_dir.iterdir()) == sorted(hand_made
                                                                        + ["config.json"])
