"""Logout: the local session goes first, the revocation is best effort."""

from access_support import closed_port_url, file_mode
from conftest import BOLD, RESET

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
