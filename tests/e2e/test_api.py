"""The API session as every command meets it: stored token or refresh, the request headers,
and the one error report for failed answers. `velto org list` serves as the vehicle."""

import time

import pytest

from access_support import (
    ResettingServer, SilentServer, closed_port_url, file_mode, token_answer,
)
from conftest import BLUE, RESET_FG, YELLOW, error_line

ORGS = [{"org_id": "org-1", "org_name": "Acme", "role": "owner"}]
LOGIN_Y = f"{YELLOW}velto login{RESET_FG}"


def test_valid_token_is_used_with_the_session_headers(velto, fake_api):
    velto.login(expires_in=3600)
    fake_api.route("GET", "/v1/orgs", json=ORGS)
    proc = velto.run("org", "list")
    assert proc.returncode == 0, proc.stderr_text
    (req,) = fake_api.requests
    assert req.headers["authorization"] == "Bearer test-access-token"
    assert req.headers["x-velto-org-id"] == "org-1"
    assert req.headers["accept"] == "*/*"
    assert "user-agent" not in req.headers


@pytest.mark.parametrize("stored", [
    {"expires_in": 10},        # inside the 30-second margin
    {"expires_in": -100},      # long expired
    {"expires_at": None},      # no expiry stored at all
])
def test_expiring_token_is_refreshed_and_saved(velto, fake_api, stored):
    expires_in = stored.get("expires_in", 3600)
    extra = {"expires_at": None} if "expires_at" in stored else {}
    velto.login(expires_in=expires_in, **extra)
    fake_api.route("POST", "/oauth/token", json=token_answer(org_id="ignored-org"))
    fake_api.route("GET", "/v1/orgs", json=ORGS)
    proc = velto.run("org", "list")
    assert proc.returncode == 0, proc.stderr_text

    refresh, listing = fake_api.requests
    assert refresh.path == "/oauth/token"
    assert refresh.form() == [("grant_type", "refresh_token"),
                              ("refresh_token", "test-refresh-token"), ("client_id", "velto-cli")]
    assert "authorization" not in refresh.headers and "x-velto-org-id" not in refresh.headers
    assert refresh.headers["content-type"] == "application/x-www-form-urlencoded"
    assert listing.headers["authorization"] == "Bearer new-access"

    now = int(time.time())
    config = velto.read_config()
    assert config["access_token"] == "new-access"
    assert config["refresh_token"] == "new-refresh"
    assert config["org_id"] == "org-1"
    assert config["base_url"] == fake_api.url
    assert abs(config["expires_at"] - (now + 3600)) <= 5
    assert abs(config["refresh_expires_at"] - (now + 86400)) <= 5
    assert file_mode(velto.config_path) == 0o600


def test_refresh_without_new_refresh_token_keeps_the_old_one(velto, fake_api):
    velto.login(expires_in=0)
    fake_api.route("POST", "/oauth/token",
                   json=token_answer(refresh_token=None, refresh_expires_in=100))
    fake_api.route("GET", "/v1/orgs", json=ORGS)
    assert velto.run("org", "list").returncode == 0
    config = velto.read_config()
    assert config["refresh_token"] == "test-refresh-token"
    assert abs(config["refresh_expires_at"] - (int(time.time()) + 100)) <= 5


@pytest.mark.parametrize("answer", [
    {"status": 400, "json": {"error": "invalid_grant"}},
    {"status": 200, "body": "not json"},
    {"status": 200, "json": token_answer(expires_in=9223372036854775807)},
])
def test_failed_refresh_leaves_config_unchanged(velto, fake_api, answer):
    velto.login(expires_in=0)
    before = velto.config_path.read_bytes()
    fake_api.route("POST", "/oauth/token", **answer)
    proc = velto.run("org", "list")
    assert proc.returncode == 1
    assert proc.stderr_text == error_line(
        f"Session expired and refresh failed. Run {LOGIN_Y} to authenticate.")
    assert velto.config_path.read_bytes() == before
    assert [r.path for r in fake_api.requests] == ["/oauth/token"]


def test_session_errors_send_nothing(velto, fake_api):
    cases = [
        (None, f"Not authenticated. Run {LOGIN_Y} to authenticate."),
        ({"base_url": fake_api.url, "access_token": "a", "expires_at": 1},
         f"Session expired. Run {LOGIN_Y} to authenticate."),
        ({"base_url": fake_api.url, "access_token": "a", "expires_at": int(time.time()) + 3600},
         f"No organization found. Please re-login with: {LOGIN_Y}"),
    ]
    for config, message in cases:
        if config is not None:
            velto.write_config(config)
        proc = velto.run("org", "list")
        assert proc.returncode == 1
        assert proc.stderr_text == error_line(message)
        assert proc.stdout_text == ""
    assert fake_api.requests == []


def test_answer_errors(velto, fake_api):
    velto.login()
    url = fake_api.url + "/v1/orgs"
    long_text = "a" * 499 + "é" + "b" * 99
    cases = [
        ({"status": 401, "body": "secret details"},
         f"Unauthorized. Run {BLUE}velto login{RESET_FG} to re-authenticate."),
        ({"status": 403, "body": "x" * 700}, f"403 Forbidden from {url}: " + "x" * 700),
        # A body keeps its lines (CR LF shown as a line end) but no control can act.
        ({"status": 502, "body": "<h1>Bad\x1b]0;t\x07</h1>\r\n<p>\u202egateway\tdown</p>\r"},
         f"502 Bad Gateway from {url}: <h1>Bad\ufffd]0;t\ufffd</h1>\n<p>\ufffdgateway\tdown</p>\ufffd"),
        ({"status": 200, "body": ""},
         f"Invalid JSON from {url}: parse error at line 1, column 1: syntax error while parsing "
         "value - unexpected end of input; expected '[', '{', or a literal\nBody: "),
        ({"status": 200, "body": long_text}, None),
        ({"status": 200, "json": {"not": "a list"}}, "Unexpected response from server"),
    ]
    for answer, message in cases:
        fake_api.route("GET", "/v1/orgs", **answer)
        proc = velto.run("org", "list")
        assert proc.returncode == 1
        if message is None:
            assert proc.stderr_text.startswith(error_line(f"Invalid JSON from {url}: ")[:-1])
            assert proc.stderr_text.endswith("\nBody: " + "a" * 499 + "\n")
        else:
            assert proc.stderr_text == error_line(message)


def test_token_is_not_sent_to_another_origin_on_redirect(velto, fake_api, other_api):
    other_api.route("GET", "/elsewhere", json=ORGS)
    fake_api.route("GET", "/v1/orgs", status=302,
                   headers={"Location": other_api.url + "/elsewhere"})
    fake_api.route("GET", "/same", json=ORGS)
    velto.login()
    proc = velto.run("org", "list")
    assert proc.returncode == 0, proc.stderr_text
    (followed,) = other_api.requests
    assert "authorization" not in followed.headers
    assert "test-access-token" not in str(followed.headers)

    # A redirect that stays on the origin keeps the session.
    fake_api.route("GET", "/v1/orgs", status=307, headers={"Location": "/same"})
    assert velto.run("org", "list").returncode == 0
    assert fake_api.calls("GET", "/same")[0].headers["authorization"] == "Bearer test-access-token"


def test_redirect_loop_and_other_schemes_are_transport_errors(velto, fake_api):
    velto.login()
    fake_api.route("GET", "/v1/orgs", status=302, headers={"Location": "/v1/orgs"})
    proc = velto.run("org", "list")
    assert proc.returncode == 1
    assert proc.stderr_text.startswith(error_line("Request failed: ")[:-1])
    assert len(fake_api.calls("GET", "/v1/orgs")) == 11  # the first request and ten redirects

    fake_api.route("GET", "/v1/orgs", status=302, headers={"Location": "file:///etc/passwd"})
    proc = velto.run("org", "list")
    assert proc.returncode == 1
    assert proc.stderr_text.startswith(error_line("Request failed: ")[:-1])
    assert "root:" not in proc.stderr_text


def test_unreachable_and_silent_servers(velto, fake_api):
    velto.login()
    config = velto.read_config()
    velto.write_config(dict(config, base_url=closed_port_url()))
    proc = velto.run("org", "list")
    assert proc.returncode == 1
    assert proc.stderr_text.startswith(error_line("Request failed: ")[:-1])
    assert "test-access-token" not in proc.stderr_text + proc.stdout_text

    # The one test that waits for the 30-second limit.
    silent = SilentServer()
    try:
        velto.write_config(dict(config, base_url=silent.url))
        proc = velto.run("org", "list", timeout=90)
        assert proc.returncode == 1
        assert "Request failed: " in proc.stderr_text
        assert "timed out" in proc.stderr_text.lower()
    finally:
        silent.close()


def test_proxy_variables_are_honoured(velto, fake_api):
    # The proxy is asked for the host by name, so the name never has to resolve here.
    velto.login(base_url="http://api.velto.invalid")
    fake_api.route("GET", "/v1/orgs", json=ORGS)
    proc = velto.run("org", "list", env={"http_proxy": fake_api.url})
    assert proc.returncode == 0, proc.stderr_text
    (req,) = fake_api.requests
    assert req.headers["host"] == "api.velto.invalid"

    proc = velto.run("org", "list", env={"http_proxy": fake_api.url,
                                         "NO_PROXY": "api.velto.invalid"})
    assert proc.returncode == 1
    assert proc.stderr_text.startswith(error_line("Request failed: ")[:-1])
    assert len(fake_api.requests) == 1


def test_loopback_is_never_sent_through_a_proxy(velto, fake_api):
    velto.login()
    fake_api.route("GET", "/v1/orgs", json=ORGS)
    proc = velto.run("org", "list", env={"http_proxy": "http://127.0.0.1:1"})
    assert proc.returncode == 0, proc.stderr_text
    assert len(fake_api.calls("GET", "/v1/orgs")) == 1


def test_answer_cut_short_is_a_body_failure_not_a_transport_one(velto, fake_api):
    velto.login()
    resetting = ResettingServer()
    cut = {"Content-Length": "100", "Connection": "close"}
    cases = [
        ({"status": 200, "body": "[short", "headers": cut},
         "Failed to read response body: transfer closed with 94 bytes remaining to read"),
        # The same holds for an error status: the body is read before the status is judged.
        ({"status": 401, "body": "short", "headers": cut},
         "Failed to read response body: transfer closed with 95 bytes remaining to read"),
        # A redirect whose next hop cannot be reached, or resets the connection instead of
        # answering, never had an answer to read.
        ({"status": 302, "headers": {"Location": closed_port_url() + "/v1/orgs"}}, None),
        ({"status": 302, "headers": {"Location": resetting.url + "/v1/orgs"}}, None),
    ]
    try:
        for answer, message in cases:
            fake_api.route("GET", "/v1/orgs", **answer)
            proc = velto.run("org", "list")
            assert proc.returncode == 1
            if message is None:
                assert proc.stderr_text.startswith(error_line("Request failed: ")[:-1])
            else:
                assert proc.stderr_text == error_line(message)
    finally:
        resetting.close()


@pytest.mark.parametrize("status", [307, 308])
def test_a_redirected_refresh_never_carries_the_token_to_another_origin(velto, fake_api, other_api,
                                                                       status):
    velto.login(expires_in=0)
    before = velto.config_path.read_bytes()
    # Ready to hand out a session, as a real server would, should the token ever get there.
    other_api.route("POST", "/oauth/token", json=token_answer(), expect_unused=True)
    fake_api.route("POST", "/oauth/token", status=status, body="",
                   headers={"Location": f"{other_api.url}/oauth/token"})
    proc = velto.run("org", "list")
    assert proc.returncode == 1
    assert proc.stderr_text == error_line(
        f"Session expired and refresh failed. Run {LOGIN_Y} to authenticate.")
    assert other_api.requests == []
    assert velto.config_path.read_bytes() == before


def test_a_refresh_follows_a_redirect_within_its_origin(velto, fake_api):
    velto.login(expires_in=0)
    fake_api.route("POST", "/oauth/token", status=307, body="",
                   headers={"Location": "/oauth/token-v2"})
    fake_api.route("POST", "/oauth/token-v2", json=token_answer())
    fake_api.route("GET", "/v1/orgs", json=ORGS)
    proc = velto.run("org", "list")
    assert proc.returncode == 0, proc.stderr_text
    token, moved, _ = fake_api.requests
    assert moved.path == "/oauth/token-v2"
    assert moved.form() == token.form()
    assert velto.read_config()["access_token"] == "new-access"
