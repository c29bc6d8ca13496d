"""webrtc create-code, webrtc create-client-token and widget against the fake platform."""

import pytest

from conftest import CYAN, error_line
from calling_support import authorised, colour, dim

WIDGET_JS = "https://api.velto.invalid/static/build/webrtc-widgets/velto-widget-audio-orb.js"


@pytest.mark.parametrize("args,query", [
    ([], []),
    (["--require-token", "--expires-in", "600"], [("expires_in", "600"), ("require_token", "true")]),
    (["--expires-in", "0"], [("expires_in", "0")]),
])
def test_create_code(velto, fake_api, args, query):
    velto.login()
    fake_api.route("POST", "/v1/webrtc/codes", json={"webrtc_code": "wc-123"})
    proc = velto.run("webrtc", "create-code", *args)
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stdout_text == "wc-123\n"
    (req,) = fake_api.requests
    assert (req.method, req.path, req.query, req.body) == ("POST", "/v1/webrtc/codes", query, b"")
    assert req.headers["content-length"] == "0"
    assert authorised(req)


@pytest.mark.parametrize("command", [["webrtc", "create-code"], ["widget"]])
@pytest.mark.parametrize("answer", [{"code": "x"}, {"webrtc_code": 5}, ["wc"]])
def test_missing_code(velto, fake_api, command, answer):
    velto.login()
    fake_api.route("POST", "/v1/webrtc/codes", json=answer)
    proc = velto.run(*command)
    assert proc.returncode == 1
    assert proc.stdout_text == ""
    assert proc.stderr_text == error_line("Missing webrtc_code in response")


@pytest.mark.parametrize("command,path,answer", [
    (["webrtc", "create-code"], "/v1/webrtc/codes", {"webrtc_code": "wc\n123\t\u2066"}),
    (["webrtc", "create-client-token", "wc"], "/v1/webrtc/client-tokens", {"token": "wc\n123\t\u2066"}),
])
def test_a_code_is_printed_on_one_line(velto, fake_api, command, path, answer):
    velto.login()
    fake_api.route("POST", path, json=answer)
    proc = velto.run(*command)
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stdout_text == "wc\ufffd123\ufffd\ufffd\n"


@pytest.mark.parametrize("args,query", [
    (["wc 1&x"], [("webrtc_code", "wc 1&x")]),
    (["wc-1", "--expires-in", "3600"], [("webrtc_code", "wc-1"), ("expires_in", "3600")]),
])
def test_client_token(velto, fake_api, args, query):
    velto.login()
    fake_api.route("POST", "/v1/webrtc/client-tokens", json={"token": "tok-9"})
    proc = velto.run("webrtc", "create-client-token", *args)
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stdout_text == "tok-9\n"
    (req,) = fake_api.requests
    assert req.query == query
    assert req.headers["content-length"] == "0"
    assert req.body == b""


def test_client_token_missing(velto, fake_api):
    velto.login()
    fake_api.route("POST", "/v1/webrtc/client-tokens", json={"token": None})
    proc = velto.run("webrtc", "create-client-token", "wc-1")
    assert proc.returncode == 1
    assert proc.stderr_text == error_line("Missing token in response")


def test_widget_snippet(velto, fake_api):
    velto.login()
    fake_api.route("POST", "/v1/webrtc/codes", json={"webrtc_code": "wc-123"})
    proc = velto.run("widget", "--expires-in", "60")
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stdout_text == (
        "\n"
        f"  {dim('WebRTC code:')} {colour(CYAN, 'wc-123')}\n"
        "\n"
        f"  {dim('Paste this snippet into your HTML:')}\n"
        "\n"
        "    <script\n"
        f'        src="{WIDGET_JS}"\n'
        '        data-webrtc-code="wc-123"\n'
        "    ></script>\n"
        "\n")
    (req,) = fake_api.requests
    assert req.query == [("expires_in", "60")]


def test_widget_escapes_the_code_in_html(velto, fake_api):
    velto.login()
    fake_api.route("POST", "/v1/webrtc/codes",
                   json={"webrtc_code": "x\"></script><script>alert('&')</script>"})
    proc = velto.run("widget")
    assert proc.returncode == 0, proc.stderr_text
    assert ('        data-webrtc-code="x&quot;&gt;&lt;/script&gt;&lt;script&gt;'
            'alert(&#39;&amp;&#39;)&lt;/script&gt;"\n') in proc.stdout_text
    snippet = proc.stdout_text.split("Paste this snippet into your HTML:")[1]
    assert snippet.count("<") == 2 and snippet.count("></script>") == 1
    assert fake_api.requests[0].query == []
