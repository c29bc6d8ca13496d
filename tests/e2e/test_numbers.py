"""velto numbers list / buy against the fake platform."""

import pytest

from calling_support import (campaign_created, expect_lines, finish, outbound_org,
                             owned_numbers)
from conftest import (CYAN, DIM, GREEN, KEY_DOWN, KEY_ENTER, RED, RESET, RESET_FG, YELLOW,
                      error_line)


def test_numbers_list(velto, fake_api):
    velto.login(org_id="org-7")
    cases = [
        ([{"phone_number": "+15551234567"}, {"phone_number": "+442071234567"}, {"id": 3},
          {"phone_number": None}, "text", {"phone_number": "+1555123456"}],
         f"  {GREEN}+1 (555) 123-4567{RESET_FG}\n  {GREEN}+442071234567{RESET_FG}\n"
         f"  {GREEN}+1555123456{RESET_FG}\n"),
        ([], "  No phone numbers owned.\n"),
        # One number per line, whatever the service sends.
        ([{"phone_number": "+1555123456\n7"}, {"phone_number": "\u202e+15551234567\t"}],
         f"  {GREEN}+1555123456\ufffd7{RESET_FG}\n  {GREEN}\ufffd+15551234567\ufffd{RESET_FG}\n"),
    ]
    for body, out in cases:
        fake_api.route("GET", "/v1/phone-numbers", json=body)
        for alias in ("list", "ls"):
            proc = velto.run("numbers", alias)
            assert proc.returncode == 0, proc.stderr_text
            assert proc.stdout_text == out
    req = fake_api.calls("GET", "/v1/phone-numbers")[0]
    assert req.headers["authorization"] == "Bearer test-access-token"
    assert req.headers["x-velto-org-id"] == "org-7"

    fake_api.route("GET", "/v1/phone-numbers", json={"numbers": []})
    proc = velto.run("numbers", "list")
    assert proc.returncode == 1
    assert proc.stderr_text == error_line("Unexpected response from server")


def test_numbers_buy_updates_the_project_file(velto, fake_api):
    velto.login()
    proc = velto.run("numbers", "buy")
    assert proc.returncode == 1
    assert proc.stderr_text == error_line("No velto.toml config found in .")
    assert fake_api.requests == []

    project = velto.cwd / "proj"
    project.mkdir()
    (project / "velto.toml").write_text('name = "proj"\nphone_number = "+15550000000"\n')
    fake_api.route("GET", "/v1/phone-numbers/available",
                   json=[{"phone_number": "+15557654321"}, {"phone_number": "+15550009999"}])
    fake_api.route("POST", "/v1/phone-numbers", json={"phone_number": "+15557654321"})
    proc = velto.run("numbers", "buy", "proj")
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stdout_text == (
        f"  {DIM}Finding an available number...{RESET} {GREEN}+1 (555) 765-4321{RESET_FG}\n"
        f"  {DIM}Run `velto deploy up` to redeploy with this number.{RESET}\n")
    assert [r.json() for r in fake_api.calls("POST", "/v1/phone-numbers")] == [
        {"phone_number": "+15557654321"}]
    text = (project / "velto.toml").read_text()
    assert "+15557654321" in text and "+15550000000" not in text

    # Nothing available (no purchase is tried), and a refused purchase: the file stays as it is.
    for available, post_status in (([], None), ([{"id": 1}], None),
                                   ([{"phone_number": "+15550001111"}], 409)):
        fake_api.route("GET", "/v1/phone-numbers/available", json=available)
        fake_api.route("POST", "/v1/phone-numbers", status=post_status or 200,
                       json={"error": "taken"}, expect_unused=post_status is None)
        proc = velto.run("numbers", "buy", "proj")
        assert proc.returncode == 1
        if post_status is None:
            assert proc.stderr_text == error_line("No phone numbers available")
        assert (project / "velto.toml").read_text() == text


# -- the origin-number list of an outbound project, on a terminal ----------------------------

OUTBOUND_FLAGS = ["--direction", "outbound", "--skip-deps", "--base-image", "python-sandbox:3.14",
                  "--campaign-name", "c", "--timezone", "Asia/Tokyo", "--calling-windows",
                  '[{"day":"monday","start":"09:00","end":"17:00"}]', "--max-concurrency", "1",
                  "--max-attempts", "1", "--start-date", "2026-01-05", "--description", "d"]
ORIGIN_LIST = "Origin phone numbers (space to select, enter to continue)"
NOTHING_TICKED = f"  {RED}Required:{RESET_FG} outbound campaigns require at least one phone number."


def outbound_child(velto, fake_api, numbers_route):
    """Every run of it ends before a campaign is made."""
    velto.login()
    outbound_org(fake_api)
    campaign_created(fake_api, expect_unused=True)
    numbers_route(fake_api)
    return velto.spawn("create", "proj", *OUTBOUND_FLAGS)


@pytest.mark.parametrize("cancel", [False, True])
def test_origin_list_asks_again_when_nothing_is_ticked(velto, fake_api, cancel):
    # Only going on tries to buy the ticked entry.
    fake_api.route("GET", "/v1/phone-numbers/available", json=[], expect_unused=cancel)
    child = outbound_child(velto, fake_api, lambda api: owned_numbers(api, ["+15550001111"]))
    expect_lines(child, ORIGIN_LIST)
    child.send(KEY_ENTER)
    expect_lines(child, NOTHING_TICKED, "Cancel campaign creation?")
    if cancel:
        child.send("y" + KEY_ENTER)
        expect_lines(child, error_line("Campaign creation cancelled.").rstrip("\n"))
        assert finish(child) == 1
        assert fake_api.calls("POST", "/v2/campaigns") == []
        assert not (velto.cwd / "proj").exists()
        return
    child.send("n" + KEY_ENTER)
    expect_lines(child, ORIGIN_LIST)
    # The purchase of the only ticked entry fails: a warning, and the campaign has no number.
    child.send(KEY_DOWN + " " + KEY_ENTER)
    expect_lines(child, f"  {DIM}Finding an available number...{RESET}  {YELLOW}Warning:"
                        f"{RESET_FG} could not buy number: No phone numbers available")
    expect_lines(child, "at least one origin phone number is required to create a campaign")
    assert finish(child) == 1
    assert fake_api.calls("POST", "/v2/campaigns") == []
    assert fake_api.calls("POST", "/v1/phone-numbers") == []


@pytest.mark.parametrize("go_on", [False, True])
def test_origin_list_without_the_owned_numbers(velto, fake_api, go_on):
    child = outbound_child(
        velto, fake_api,
        lambda api: api.route("GET", "/v1/phone-numbers", status=500, json={"error": "down"}))
    expect_lines(child, f"  {YELLOW}Warning:{RESET_FG} could not fetch your phone numbers: ",
                 f"  {RED}Required:{RESET_FG} outbound campaigns require a phone number to place "
                 "calls.",
                 f"  Log in with {CYAN}velto login{RESET_FG} then add one with "
                 f"{CYAN}velto numbers buy{RESET_FG}.",
                 "Continue without a phone number for now?")
    child.send(("y" if go_on else "n") + KEY_ENTER)
    expected = ("at least one origin phone number is required to create a campaign" if go_on
                else error_line("Phone number required for outbound campaigns.").rstrip("\n"))
    expect_lines(child, expected)
    assert finish(child) == 1
    assert fake_api.calls("POST", "/v2/campaigns") == []


def test_phone_value_buy_that_finds_no_number(velto, fake_api):
    velto.login()
    fake_api.route("GET", "/v1/phone-numbers/available", json=[])
    args = ["create", "agent", "--direction", "inbound", "--phone", "buy", "--skip-deps",
            "--base-image", "python-sandbox:3.14"]
    # Without a terminal the failure is the error, with its hint.
    proc = velto.run(*args, "--no-prompt")
    assert proc.returncode == 1
    assert proc.stderr_text == error_line(
        "could not provision phone number: No phone numbers available\nhint: pass an existing "
        "E.164 number instead of `buy`, or omit the flag to use $VELTO_AGENT_NUMBER at runtime.")
    assert proc.stdout_text.endswith(f"  {DIM}Finding an available number...{RESET}")
    # On a terminal it is a warning on the same line, then the value's own error.
    child = velto.spawn(*args)
    expect_lines(child, f"  {DIM}Finding an available number...{RESET}  {YELLOW}Warning:"
                        f"{RESET_FG} could not provision phone number: No phone numbers available",
                 "phone value `buy`: provisioning failed (see warnings above)")
    assert finish(child) == 1
    assert not (velto.cwd / "agent").exists()
    assert fake_api.calls("POST", "/v1/phone-numbers") == []
