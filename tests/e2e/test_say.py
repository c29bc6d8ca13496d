"""Speech synthesis: the text checks, the request body and the printed address."""

import pytest

from conftest import CYAN, DIM, RESET, RESET_FG, YELLOW, error_line


def test_defaults_body_and_output(velto, fake_api):
    velto.login()
    fake_api.route("POST", "/audio/speech", json={"url": "https://cdn/a.wav", "extra": 1})
    proc = velto.run("say", "Hello there")
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stdout_text == f"\n  {DIM}Audio:{RESET} {CYAN}https://cdn/a.wav{RESET_FG}\n\n"
    (req,) = fake_api.requests
    assert req.body == (b'{"input":"Hello there","voice":"mirel","language":"English",'
                        b'"sampling_rate":16000,"response_format":"url"}')
    assert req.headers["content-type"] == "application/json"
    assert req.headers["authorization"] == "Bearer test-access-token"
    assert req.headers["x-velto-org-id"] == "org-1"


def test_options_and_character_limit(velto, fake_api):
    velto.login()
    fake_api.route("POST", "/audio/speech", json={"url": "u"})
    accepted = ["é" * 5000, " " + "a" * 4998 + " "]
    for text in accepted:
        proc = velto.run("say", text, "--voice", "wenna", "-l", "Deutsch", "-s", "8000")
        assert proc.returncode == 0, proc.stderr_text
        body = fake_api.requests[-1].json()
        assert body == {"input": text, "voice": "wenna", "language": "Deutsch",
                        "sampling_rate": 8000, "response_format": "url"}

    count = len(fake_api.requests)
    for text, message in [
        ("é" * 5001, "Text exceeds 5000 chars (got 5001)"),
        (" \n\t\n", "Text must not be empty"),
        ("\u3000\u00a0", "Text must not be empty"),
    ]:
        proc = velto.run("say", text)
        assert proc.returncode == 1
        assert proc.stderr_text == error_line(message)
        assert proc.stdout_text == ""
    assert len(fake_api.requests) == count


@pytest.mark.parametrize("answer,shown", [
    ({"url": 5}, '{"url":5}'),
    ({"url": None}, '{"url":null}'),
    ({"other": "x"}, '{"other":"x"}'),
    (["u"], '["u"]'),
])
def test_answer_without_url(velto, fake_api, answer, shown):
    velto.login()
    fake_api.route("POST", "/audio/speech", json=answer)
    proc = velto.run("say", "hi")
    assert proc.returncode == 1
    assert proc.stderr_text == error_line(f"Response missing 'url': {shown}")
    assert proc.stdout_text == ""


def test_without_session_nothing_is_sent(velto, fake_api):
    proc = velto.run("say", "hi")
    assert proc.stderr_text == error_line(
        f"Not authenticated. Run {YELLOW}velto login{RESET_FG} to authenticate.")
    assert fake_api.requests == []


def test_hostile_nesting_is_an_error_not_a_crash(velto, fake_api):
    velto.login()
    depth = 200000
    fake_api.route("POST", "/audio/speech", body="[" * depth + "]" * depth)
    proc = velto.run("say", "hi")
    assert proc.returncode == 1
    assert proc.stderr_text == error_line(
        f"Invalid JSON from {fake_api.url}/audio/speech: nesting deeper than 128 levels\n"
        "Body: " + "[" * 500)
    assert proc.stdout_text == ""
