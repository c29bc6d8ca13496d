"""Sign-in: the browser callback on the loopback listener, the pasted login code, the code
exchange and what ends up in config.json."""

import socket
import time
from urllib.parse import urlsplit

import pexpect
import pytest

from access_support import (
    authorize_params, file_mode, finish, install_browser_stub, opened_url, raw_get, s256, start,
    token_answer,
)
from conftest import BOLD, CYAN, DIM, RED, RESET, RESET_FG, YELLOW, error_line

TIP = f"\n{DIM}Tip:{RESET} run {CYAN}velto create{RESET_FG} to scaffold a new project.\n"


@pytest.fixture
def signin(velto, fake_api):
    """A signed-out user whose base_url is the fake, with a browser stand-in on PATH."""
    velto.write_config({"base_url": fake_api.url + "/"})
    record = install_browser_stub(velto)
    return velto, fake_api, record


def begin_browser_login(velto, record):
    proc = start(velto, "login")
    url = opened_url(record)
    _, params = authorize_params(url)
    port = urlsplit(params["redirect_uri"]).port
    return proc, url, params, port


def test_browser_callback_signs_in(signin):
    velto, api, record = signin
    api.route("POST", "/oauth/token", json=token_answer(org_id="org-7"))
    proc, url, params, port = begin_browser_login(velto, record)

    assert url.startswith(api.url + "/oauth/authorize?response_type=code&client_id=velto-cli"
                          "&redirect_uri=http%3A%2F%2F127.0.0.1%3A")
    assert list(params) == ["response_type", "client_id", "redirect_uri", "code_challenge",
                            "code_challenge_method", "state"]
    assert params["redirect_uri"] == f"http://127.0.0.1:{port}/callback"
    assert params["code_challenge_method"] == "S256"
    assert len(params["state"]) == 86 and len(params["code_challenge"]) == 43

    status, headers, body = raw_get(port, f"/callback?code=the-code&state={params['state']}")
    assert status == 302
    assert headers["Location"] == api.url + "/dashboard/"
    assert headers["Connection"] == "close"
    assert body == ""

    code, out, err = finish(proc)
    assert code == 0, err
    assert out == (
        "Opening browser to log in...\n"
        f"If the browser doesn't open, visit:\n\n  {url}\n\n"
        "Waiting for browser sign-in. If it doesn't complete, paste the login code from your "
        f"browser.\n{YELLOW}Login code:{RESET_FG} \n{BOLD}Logged in successfully!{RESET}\n" + TIP
    )
    assert err == ""

    (exchange,) = api.calls("POST", "/oauth/token")
    form = exchange.form()
    assert [k for k, _ in form] == ["grant_type", "code", "redirect_uri", "code_verifier",
                                    "client_id"]
    form = dict(form)
    assert form["grant_type"] == "authorization_code"
    assert form["code"] == "the-code"
    assert form["redirect_uri"] == params["redirect_uri"]
    assert form["client_id"] == "velto-cli"
    assert s256(form["code_verifier"]) == params["code_challenge"]
    assert "authorization" not in exchange.headers and "x-velto-org-id" not in exchange.headers

    now = int(time.time())
    config = velto.read_config()
    assert list(config) == ["access_token", "refresh_token", "base_url", "org_id", "expires_at",
                            "refresh_expires_at"]
    assert config["access_token"] == "new-access" and config["refresh_token"] == "new-refresh"
    assert config["org_id"] == "org-7" and config["base_url"] == api.url + "/"
    assert abs(config["expires_at"] - (now + 3600)) <= 5
    assert abs(config["refresh_expires_at"] - (now + 86400)) <= 5
    assert file_mode(velto.config_path) == 0o600


def test_wrong_requests_to_the_listener_answer_400_and_a_pasted_code_still_works(signin):
    velto, api, record = signin
    api.route("POST", "/oauth/token", json=token_answer())
    proc, url, params, port = begin_browser_login(velto, record)

    status, headers, body = raw_get(port, "/favicon.ico")
    assert status == 400
    assert headers["Content-Type"] == "text/html; charset=utf-8"
    assert body == "<h1>Login failed</h1><p>Unexpected request path.</p>"
    # The listener took its one connection; only the login code can finish now.
    proc.stdin.write(f"pasted.{params['state']}\n".encode())
    proc.stdin.flush()
    code, out, err = finish(proc)
    assert code == 0, err
    assert err == f"{RED}Browser sign-in failed:{RESET_FG} Unexpected request path.\n"
    assert dict(api.calls("POST", "/oauth/token")[0].form())["code"] == "pasted"


@pytest.mark.parametrize("method,target,page", [
    ("POST", "/callback?code=c&state=s", "Unsupported method: POST"),
    ("GET", "/callback?error=%3Cscript%3E&state=s", "&lt;script&gt;: Unknown error"),
])
def test_listener_failure_pages(signin, method, target, page):
    velto, api, record = signin
    proc, url, params, port = begin_browser_login(velto, record)
    status, _, body = raw_get(port, target, method=method)
    assert status == 400
    assert body == f"<h1>Login failed</h1><p>{page}</p>"
    proc.stdin.close()  # the pasted code runs out: three failures end the sign-in
    code, out, err = finish(proc)
    assert code == 1
    assert err.endswith(error_line("Login failed: Too many failed attempts."))
    assert api.calls("POST", "/oauth/token") == []


def test_state_mismatch_leaves_config_alone(signin):
    velto, api, record = signin
    before = velto.config_path.read_bytes()
    proc, url, params, port = begin_browser_login(velto, record)
    status, _, _ = raw_get(port, "/callback?code=c&state=forged")
    assert status == 302
    code, out, err = finish(proc)
    assert code == 1
    assert err == error_line("Login failed: State mismatch - possible CSRF attack.")
    assert out.endswith(f"{YELLOW}Login code:{RESET_FG} \n")
    assert api.calls("POST", "/oauth/token") == []
    assert velto.config_path.read_bytes() == before


@pytest.mark.parametrize("answer,message", [
    ({"status": 400, "json": {"error": "invalid_grant"}},
     "Login failed: Token exchange failed: 400 Bad Request: invalid_grant"),
    ({"status": 400, "json": {"error": "invalid_grant", "error_description": "Code expired"}},
     "Login failed: Token exchange failed: 400 Bad Request: invalid_grant: Code expired"),
    ({"status": 503, "body": "down"}, "Login failed: Token exchange failed: 503 Service Unavailable"),
    ({"json": token_answer(refresh_token=None)}, "Login failed: No refresh token in response."),
    ({"json": token_answer(expires_in=None)},
     "Login failed: Invalid token response: missing field `expires_in`"),
    ({"json": token_answer(expires_in=9223372036854775807)},
     "Login failed: Invalid token response: expires_in is out of range"),
    ({"json": token_answer(expires_in=1.5)},
     "Login failed: Invalid token response: invalid type: floating point `1.5`, expected i64"),
    # Served as written: a JSON writer would keep only the last of two equal keys.
    ({"body": '{"access_token": "a", "refresh_token": "r", "expires_in": 3600, '
              '"refresh_expires_in": 86400, "access_token": "b"}'},
     "Login failed: Invalid token response: duplicate field `access_token`"),
    ({"status": 400, "body": '{"error": "invalid_grant", "error": "other"}'},
     "Login failed: Token exchange failed: 400 Bad Request"),
    ({"status": 400, "body": "{}", "headers": {"Content-Length": "50", "Connection": "close"}},
     "Login failed: Failed to read response: transfer closed with 48 bytes remaining to read"),
])
def test_refused_or_broken_exchange(signin, answer, message):
    velto, api, _ = signin
    api.route("POST", "/oauth/token", **answer)
    before = velto.config_path.read_bytes()
    proc = start(velto, "login", "--no-launch-browser")
    out = b""
    while b"state=" not in out:
        out += proc.stdout.read1(4096)
    state = out.decode().split("state=")[1].split()[0]
    proc.stdin.write(f"abc.{state}\n".encode())
    proc.stdin.flush()
    code, rest, err = finish(proc)
    assert code == 1
    assert err == error_line(message)
    assert velto.config_path.read_bytes() == before


def test_pasted_code_on_a_terminal_keeps_the_stored_org(velto, fake_api):
    velto.write_config({"base_url": fake_api.url, "org_id": "kept", "expires_at": 5})
    fake_api.route("POST", "/oauth/token", json=token_answer())
    child = velto.spawn("login", "--no-launch-browser")
    child.expect("Visit the following URL to log in:\r\n\r\n  ")
    child.expect(r"(\S+)\r\n\r\n")
    url = child.match.group(1)
    assert url.startswith(fake_api.url + "/oauth/authorize?")
    assert "redirect_uri=http%3A%2F%2F127.0.0.1%2Fcallback&" in url
    state = url.split("state=")[1]
    child.expect_exact("Enter the login code from your browser.\r\n")
    child.expect_exact(f"{YELLOW}Login code:{RESET_FG} ")
    child.send("nonsense\r")
    child.expect_exact(f"{RED}Invalid login code.{RESET_FG}")
    child.expect_exact(f"{YELLOW}Login code:{RESET_FG} ")
    # A bracketed paste of the whole callback address also counts.
    child.send(f"\x1b[200~http://127.0.0.1/callback?code=xyz&state={state}\x1b[201~\r")
    child.expect_exact(f"{BOLD}Logged in successfully!{RESET}")
    child.expect_exact("scaffold a new project.")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0
    config = velto.read_config()
    assert config["org_id"] == "kept"
    assert config["access_token"] == "new-access"
    assert dict(fake_api.calls("POST", "/oauth/token")[0].form())["redirect_uri"] == \
        "http://127.0.0.1/callback"


def test_empty_input_ends_even_browser_mode(signin):
    velto, api, record = signin
    proc = velto.run("login")  # standard input from /dev/null
    assert proc.returncode == 1
    assert proc.stderr_text == (
        f"{RED}Invalid login code.{RESET_FG}\n" * 2
        + error_line("Login failed: Too many failed attempts.")
    )
    assert proc.stdout_text.endswith(f"{YELLOW}Login code:{RESET_FG} " * 3 + "\n")
    # The browser is started without waiting for it, so it may still be on its way.
    assert opened_url(record).startswith(api.url + "/oauth/authorize?")


def test_browser_that_cannot_start_is_ignored(velto, fake_api):
    velto.write_config({"base_url": fake_api.url})
    velto.env["PATH"] = str(velto.root / "empty-path")
    proc = velto.run("login", input="")
    assert proc.returncode == 1
    assert proc.stdout_text.startswith("Opening browser to log in...\n")
    assert proc.stderr_text.endswith(error_line("Login failed: Too many failed attempts."))


def outward_ipv4():
    """This machine's own non-loopback address (a UDP connect sends no packet), if any."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.connect(("10.255.255.255", 1))
        addr = probe.getsockname()[0]
    except OSError:
        return None
    finally:
        probe.close()
    return None if addr.startswith("127.") else addr


def test_the_listener_is_loopback_only(signin):
    velto, api, record = signin
    addr = outward_ipv4()
    if addr is None:
        pytest.skip("no non-loopback address on this machine")
    proc, url, params, port = begin_browser_login(velto, record)
    with pytest.raises(OSError):
        socket.create_connection((addr, port), timeout=2).close()
    proc.stdin.close()
    finish(proc)


def test_oversized_request_line_gets_no_answer(signin):
    velto, api, record = signin
    api.route("POST", "/oauth/token", json=token_answer())
    proc, url, params, port = begin_browser_login(velto, record)
    with socket.create_connection(("127.0.0.1", port), timeout=20) as conn:
        conn.sendall(b"GET /callback?code=" + b"a" * 9000)
        received = b""
        while True:
            try:
                chunk = conn.recv(4096)
            except ConnectionResetError:
                break
            if not chunk:
                break
            received += chunk
    assert received == b""
    proc.stdin.write(f"pasted.{params['state']}\n".encode())
    proc.stdin.flush()
    code, out, err = finish(proc)
    assert code == 0, err
    assert err == (f"{RED}Browser sign-in failed:{RESET_FG} "
                   "Failed to read request: request line longer than 8 KiB\n")


def test_silent_browser_connection_does_not_hold_up_a_pasted_code(signin):
    velto, api, record = signin
    api.route("POST", "/oauth/token", json=token_answer())
    proc, url, params, port = begin_browser_login(velto, record)
    with socket.create_connection(("127.0.0.1", port), timeout=20):
        proc.stdin.write(f"pasted.{params['state']}\n".encode())
        proc.stdin.flush()
        # Well inside the listener's 30-second read limit.
        code, out, err = finish(proc, timeout=20)
    assert code == 0, err
    assert err == ""


def test_taken_preferred_port_falls_back_to_a_free_one(signin):
    velto, api, record = signin
    holder = socket.socket()
    # A connection an earlier sign-in answered may still linger on the port; that alone does
    # not hold it.
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        while True:
            try:
                holder.bind(("127.0.0.1", 8089))
                holder.listen(1)
                held = True
            except OSError:
                held = False  # another sign-in holds it, which serves as well while it lasts
            proc, url, params, port = begin_browser_login(velto, record)
            if held or port != 8089:
                break
            # That other sign-in let go before the program chose: again, with the port held.
            proc.stdin.close()
            finish(proc)
            record.unlink()
        assert port != 8089
        assert f"redirect_uri=http%3A%2F%2F127.0.0.1%3A{port}%2Fcallback&" in url
        proc.stdin.close()
        code, _, err = finish(proc)
        assert code == 1
    finally:
        holder.close()
