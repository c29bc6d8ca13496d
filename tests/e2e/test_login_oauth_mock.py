"""Sign-in, refresh and revocation against an independent authorization server: the npm
package oauth2-mock-server (checks PKCE itself), installed into a cache under the build tree.
Skipped when npm cannot install it."""

import http.client
import shutil
import time
import subprocess
from pathlib import Path
from urllib.parse import urlsplit

import pytest

from access_support import (
    authorize_params, finish, install_browser_stub, opened_url, raw_get, start,
)
from conftest import BOLD, RESET, VELTO_BIN

PACKAGE = "oauth2-mock-server@9.4.0"
SCRIPT = Path(__file__).resolve().parent / "oauth_mock_server.mjs"


@pytest.fixture(scope="module")
def mock_package():
    cache = Path(VELTO_BIN).resolve().parent / "npm-cache" / "oauth2-mock-server"
    marker = cache / "node_modules" / "oauth2-mock-server" / "package.json"
    if not marker.exists():
        if not shutil.which("npm") or not shutil.which("node"):
            pytest.skip("npm or node is not available")
        try:
            done = subprocess.run(
                ["npm", "install", "--prefix", str(cache), "--no-audit", "--no-fund",
                 "--loglevel=error", PACKAGE],
                capture_output=True, timeout=300,
            )
        except (OSError, subprocess.TimeoutExpired) as exc:
            pytest.skip(f"npm could not install {PACKAGE}: {exc}")
        if done.returncode != 0 or not marker.exists():
            pytest.skip(f"npm could not install {PACKAGE}")
    return cache


@pytest.fixture
def mock_server(mock_package):
    proc = subprocess.Popen(["node", str(SCRIPT), str(mock_package)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    line = proc.stdout.readline().decode().strip()
    if not line.isdigit():
        proc.kill()
        pytest.skip("oauth2-mock-server did not start: " + proc.stderr.read().decode()[-500:])
    yield f"http://127.0.0.1:{line}"
    proc.stdin.close()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()


def authorize(url):
    """What a browser does on the authorization page: follow it to the redirect."""
    split = urlsplit(url)
    conn = http.client.HTTPConnection(split.hostname, split.port, timeout=20)
    conn.request("GET", f"{split.path}?{split.query}")
    resp = conn.getresponse()
    resp.read()
    conn.close()
    assert resp.status == 302
    return resp.getheader("Location")


def test_sign_in_refresh_and_logout_against_a_real_authorization_server(velto, mock_server):
    velto.write_config({"base_url": mock_server})
    record = install_browser_stub(velto)
    proc = start(velto, "login")
    url = opened_url(record)
    _, params = authorize_params(url)
    location = urlsplit(authorize(url))
    assert f"{location.scheme}://{location.netloc}{location.path}" == params["redirect_uri"]
    status, _, _ = raw_get(location.port, f"{location.path}?{location.query}")
    assert status == 302
    code, out, err = finish(proc)
    assert code == 0, err
    assert f"{BOLD}Logged in successfully!{RESET}" in out
    config = velto.read_config()
    assert config["org_id"] == "mock-org"
    assert config["access_token"].count(".") == 2  # a signed JWT from the server

    # An expired access token is refreshed by the refresh-token grant before the request.
    velto.write_config(dict(config, expires_at=0))
    proc = velto.run("org", "list")
    assert "404 Not Found from " + mock_server + "/v1/orgs: no route" in proc.stderr_text
    refreshed = velto.read_config()
    assert refreshed["access_token"].count(".") == 2
    assert refreshed["expires_at"] > time.time()

    proc = velto.run("logout")
    assert proc.returncode == 0
    assert "refresh_token" not in velto.read_config()
