"""create --direction outbound: the campaign wizard, with flags and on a terminal."""

import datetime
import json
from zoneinfo import ZoneInfo

import pytest

from conftest import KEY_BACKSPACE, KEY_DOWN, KEY_ENTER, KEY_LEFT, error_line
from calling_support import (CODE, campaign_created, expect_lines, finish, json_body,
                             outbound_org, owned_numbers, reask)

WINDOWS = '[{"day":"tuesday","start":"10:00","end":"12:00","note":"x"},["sunday","9","5"]]'


def today_in(zone):
    return datetime.datetime.now(ZoneInfo(zone)).date().isoformat()


def signed_in_outbound(velto, fake_api, created=True):
    """`created`: whether the run gets as far as making the campaign."""
    velto.login()
    outbound_org(fake_api)
    campaign_created(fake_api, expect_unused=not created)


def created_campaigns(fake_api):
    return fake_api.calls("POST", "/v2/campaigns")


def test_every_setting_from_flags(velto, fake_api):
    signed_in_outbound(velto, fake_api)
    proc = velto.run(
        "create", "my-agent", "--direction", "outbound", "--no-prompt", "--skip-deps",
        "--campaign-name", "Spring \"renewals\"", "--timezone", "Europe/Paris",
        "--origin-number", "+15550001111", "--origin-number", "+15550002222",
        "--max-concurrency", "3", "--max-attempts", "2", "--retry-delay-s", "600",
        "--start-date", "someday", "--calling-windows", WINDOWS, "--description", "Renewals")
    assert proc.returncode == 0, proc.stderr_text
    assert "\n" + "\x1b[2m  Creating campaign project...\x1b[0m\n" in proc.stdout_text
    (req,) = created_campaigns(fake_api)
    assert req.headers["content-type"] == "application/json"
    assert req.headers["x-velto-org-id"] == "org-1"
    assert req.body == (
        b'{"name":"Spring \\"renewals\\"","origin_phone_numbers":["+15550001111","+15550002222"],'
        b'"start_date":"someday","calling_windows":['
        b'{"day":"tuesday","start_time":"10:00","end_time":"12:00"},'
        b'{"day":"sunday","start_time":"9","end_time":"5"}],'
        b'"max_attempts":2,"retry_delay_s":600,"max_concurrency":3,"timezone":"Europe/Paris",'
        b'"description":"Renewals"}')
    project = velto.cwd / "my-agent"
    assert CODE in (project / "main.py").read_text()
    assert 'phone_number = "+15550001111"' in (project / "velto.toml").read_text()


@pytest.mark.parametrize("tz,zone", [
    ("Asia/Tokyo", "Asia/Tokyo"),
    (":America/New_York", "America/New_York"),
    (":/usr/share/zoneinfo/Asia/Kolkata", "Asia/Kolkata"),
    ("UTC", "America/Los_Angeles"),
    ("", "America/Los_Angeles"),
    ("Africa/Cairo", "America/Los_Angeles"),
])
def test_defaults_without_a_terminal(velto, fake_api, tz, zone):
    signed_in_outbound(velto, fake_api)
    proc = velto.run("create", "Outreach Bot", "--direction", "outbound", "--skip-deps",
                     "--calling-windows", '[{"day":"monday","start":"09:00","end":"17:00"}]',
                     "--origin-number", "+15550001111", env={"TZ": tz})
    assert proc.returncode == 0, proc.stderr_text
    body = json_body(created_campaigns(fake_api)[0])
    assert body == {
        "name": "outreach-bot",
        "origin_phone_numbers": ["+15550001111"],
        "start_date": today_in(zone),
        "calling_windows": [{"day": "monday", "start_time": "09:00", "end_time": "17:00"}],
        "max_attempts": 1,
        "retry_delay_s": 3600,
        "max_concurrency": 1,
        "timezone": zone,
    }
    assert list(body)[-1] == "timezone"  # no description key at all


def test_single_attempt_keeps_a_given_retry_delay(velto, fake_api):
    signed_in_outbound(velto, fake_api)
    proc = velto.run("create", "a", "--direction", "outbound", "--skip-deps",
                     "--calling-windows", WINDOWS, "--origin-number", "+1",
                     "--retry-delay-s", "42")
    assert proc.returncode == 0, proc.stderr_text
    body = json_body(created_campaigns(fake_api)[0])
    assert (body["max_attempts"], body["retry_delay_s"]) == (1, 42)


UNKNOWN_DAY = ("invalid --calling-windows JSON: unknown variant `funday`, expected one of "
               "`monday`, `tuesday`, `wednesday`, `thursday`, `friday`, `saturday`, `sunday`")
NO_ORIGIN = ("at least one origin phone number is required to create a campaign; pass "
             "--origin-number (an E.164 number, `any`, or `buy`)")


@pytest.mark.parametrize("extra,error,created_line", [
    ([], "--calling-windows required in non-interactive mode", False),
    (["--calling-windows", " [ ] "], "--calling-windows required in non-interactive mode", False),
    (["--calling-windows", '[{"day":"funday","start":"1","end":"2"}]'], UNKNOWN_DAY, False),
    (["--calling-windows", '[{"day":"monday","start":"1"}]'],
     "invalid --calling-windows JSON: missing field `end`", False),
    (["--calling-windows", WINDOWS], NO_ORIGIN, True),
])
def test_wizard_errors_send_nothing(velto, fake_api, extra, error, created_line):
    signed_in_outbound(velto, fake_api, created=False)
    args = ["create", "proj", "--direction", "outbound", "--no-prompt", "--skip-deps", *extra]
    if error != NO_ORIGIN:
        args += ["--origin-number", "+15550001111"]
    proc = velto.run(*args)
    assert proc.returncode == 1
    assert proc.stderr_text == error_line(error)
    assert ("Creating campaign project..." in proc.stdout_text) == created_line
    assert created_campaigns(fake_api) == []
    assert not (velto.cwd / "proj").exists()


def test_calling_windows_that_do_not_parse(velto, fake_api):
    signed_in_outbound(velto, fake_api, created=False)
    for text in ("not json", "[] trailing", '[{"day":"monday"'):
        proc = velto.run("create", "proj", "--direction", "outbound", "--skip-deps",
                         "--origin-number", "+1", "--calling-windows", text)
        assert proc.returncode == 1
        assert proc.stderr_text.startswith(
            error_line("invalid --calling-windows JSON: parse error").rstrip("\n")), text
    assert created_campaigns(fake_api) == []


def test_unknown_timezone_is_refused_by_the_parser(velto, fake_api):
    velto.login()
    proc = velto.run("create", "proj", "--direction", "outbound", "--timezone", "Mars/Base")
    assert proc.returncode == 2
    assert "Unknown Timezone: Mars/Base" in proc.stderr_text
    assert fake_api.requests == []


def test_campaign_answer_without_code(velto, fake_api):
    velto.login()
    outbound_org(fake_api)
    fake_api.route("POST", "/v2/campaigns", json={"campaign_code": 12})
    proc = velto.run("create", "proj", "--direction", "outbound", "--skip-deps",
                     "--origin-number", "+1", "--calling-windows", WINDOWS)
    assert proc.returncode == 1
    assert proc.stderr_text == error_line("create_campaign response missing campaign_code")
    assert not (velto.cwd / "proj").exists()


PYTHON = ["--base-image", "python-sandbox:3.14"]  # no language question


# Every campaign setting a flag can give, so that only the questions left out are asked.
SETTINGS = {"--campaign-name": "c", "--timezone": "Asia/Tokyo", "--calling-windows": WINDOWS,
            "--max-concurrency": "1", "--max-attempts": "1", "--start-date": "2026-01-05",
            "--description": "d"}


def spawn_asking(velto, asked=None, *more):
    """`create` of an outbound project on a terminal, with every setting but `asked` given."""
    flags = [x for name, value in SETTINGS.items() if name != asked for x in (name, value)]
    return velto.spawn("create", "proj", "--direction", "outbound", "--skip-deps", *PYTHON,
                       *flags, *more)


def clear_and_type(child, text, prefilled=11):
    child.send(KEY_BACKSPACE * prefilled)
    child.send(text + KEY_ENTER)


def test_interactive_wizard(velto, fake_api):
    signed_in_outbound(velto, fake_api)
    child = velto.spawn("create", "proj", "--direction", "outbound", "--skip-deps", *PYTHON,
                        "--origin-number", "+15550001111", env={"TZ": "UTC"})
    expect_lines(child, "Campaign name [proj]")
    child.send("Spring" + KEY_ENTER)
    expect_lines(child, "Timezone")
    child.send(KEY_DOWN + KEY_DOWN + KEY_ENTER)  # America/Chicago, two below the preselection
    expect_lines(child, "Calling windows \u2014 edit or clear to skip (HH:MM-HH:MM):")
    expect_lines(child, "  Monday")
    child.send(KEY_ENTER)                         # keeps 09:00-17:00
    expect_lines(child, "  Tuesday")
    clear_and_type(child, " 9 - 5 ")
    expect_lines(child, "  Wednesday")
    clear_and_type(child, "10:00 12:00")
    expect_lines(child, reask("Expected format HH:MM-HH:MM (e.g. 09:00-20:00), got: 10:00 12:00"))
    expect_lines(child, "  Wednesday")
    clear_and_type(child, "")                     # skipped
    for day in ("Thursday", "Friday"):
        expect_lines(child, f"  {day}")
        clear_and_type(child, "")
    expect_lines(child, "  Saturday")
    child.send("08:00-09:00" + KEY_ENTER)
    expect_lines(child, "  Sunday")
    child.send(KEY_ENTER)
    expect_lines(child, "Maximum concurrency [1]")
    child.send("abc" + KEY_ENTER)
    expect_lines(child, reask("Must be a positive integer."), "Maximum concurrency [1]")
    child.send("0" + KEY_ENTER)
    expect_lines(child, reask("Must be a positive integer."), "Maximum concurrency [1]")
    child.send("+2" + KEY_ENTER)
    expect_lines(child, "Maximum attempts [1]")
    child.send("3" + KEY_ENTER)
    expect_lines(child, "Retry delay (seconds) [3600]")
    child.send(KEY_ENTER)
    # Today stands pre-filled in the input line; cleared, the question comes again.
    start_question = f"Start date (YYYY-MM-DD): {today_in('America/Chicago')}"
    expect_lines(child, start_question)
    clear_and_type(child, "", prefilled=10)
    expect_lines(child, start_question)
    child.send(KEY_ENTER)
    expect_lines(child, "Campaign description (optional, used as outreach context)")
    child.send("  Renewal calls  " + KEY_ENTER)
    expect_lines(child, "Creating campaign project...")
    assert finish(child, timeout=60) == 0
    body = json_body(created_campaigns(fake_api)[0])
    assert body == {
        "name": "Spring",
        "origin_phone_numbers": ["+15550001111"],
        "start_date": today_in("America/Chicago"),
        "calling_windows": [
            {"day": "monday", "start_time": "09:00", "end_time": "17:00"},
            {"day": "tuesday", "start_time": "9", "end_time": "5"},
            {"day": "saturday", "start_time": "08:00", "end_time": "09:00"},
        ],
        "max_attempts": 3,
        "retry_delay_s": 3600,
        "max_concurrency": 2,
        "timezone": "America/Chicago",
        "description": "Renewal calls",
    }


def test_campaign_name_is_edited_by_whole_characters(velto, fake_api):
    # Left twice from the end puts the cursor after the microphone with its variation selector
    # (U+FE0F), and Backspace takes both.
    signed_in_outbound(velto, fake_api)
    child = spawn_asking(velto, "--campaign-name", "--origin-number", "+15550001111")
    expect_lines(child, "Campaign name [proj]: ")
    child.send("ab\U0001F399\uFE0Fcd")
    expect_lines(child, "ab\U0001F399\uFE0Fcd")
    child.send(KEY_LEFT + KEY_LEFT + KEY_BACKSPACE)
    # Drawn again without the microphone, the cursor moved back to stand before "cd".
    expect_lines(child, "Campaign name [proj]: abcd\r\x1b[")
    child.send(KEY_ENTER)
    expect_lines(child, "Creating campaign project...")
    assert finish(child, timeout=60) == 0
    assert json_body(created_campaigns(fake_api)[0])["name"] == "abcd"


def test_interactive_wizard_needs_one_window(velto, fake_api):
    signed_in_outbound(velto, fake_api, created=False)
    child = velto.spawn("create", "proj", "--direction", "outbound", "--skip-deps", *PYTHON,
                        "--origin-number", "+1", "--campaign-name", "c",
                        "--timezone", "Asia/Tokyo")
    for day in ("Monday", "Tuesday", "Wednesday", "Thursday", "Friday"):
        expect_lines(child, f"  {day}")
        clear_and_type(child, "")
    for day in ("Saturday", "Sunday"):
        expect_lines(child, f"  {day}")
        child.send(KEY_ENTER)
    expect_lines(child, "At least one calling window is required.")
    assert finish(child) == 1
    assert created_campaigns(fake_api) == []


def test_default_settings_shortcut(velto, fake_api):
    signed_in_outbound(velto, fake_api)
    owned_numbers(fake_api, ["+15550001111", "+15550002222"])
    child = velto.spawn("create", "proj", "--direction", "outbound", "--skip-deps", *PYTHON,
                        env={"TZ": "Asia/Tokyo"})
    expect_lines(child, "Use default settings for outbound campaign? You can change these later.")
    child.send(KEY_ENTER)
    today = today_in("Asia/Tokyo")
    expect_lines(child, "Timezone:\x1b[0m  Asia/Tokyo",
                 "Calling windows:\x1b[0m  Mon-Fri 9:00 AM - 8:00 PM",
                 "Max concurrency:\x1b[0m  1", "Max attempts:\x1b[0m  1",
                 f"Start date:\x1b[0m  {today}")
    expect_lines(child, "Origin phone numbers")
    child.send(KEY_DOWN + " " + KEY_ENTER)  # the second owned number
    expect_lines(child, "Creating campaign project...")
    assert finish(child, timeout=60) == 0
    body = json_body(created_campaigns(fake_api)[0])
    weekdays = ["monday", "tuesday", "wednesday", "thursday", "friday"]
    assert body == {
        "name": "proj",
        "origin_phone_numbers": ["+15550002222"],
        "start_date": today,
        "calling_windows": [{"day": d, "start_time": "09:00", "end_time": "20:00"}
                            for d in weekdays],
        "max_attempts": 1,
        "retry_delay_s": 3600,
        "max_concurrency": 1,
        "timezone": "Asia/Tokyo",
    }
    assert 'phone_number = "+15550002222"' in (velto.cwd / "proj" / "velto.toml").read_text()


def test_origin_numbers_chosen_on_a_terminal(velto, fake_api):
    signed_in_outbound(velto, fake_api)
    owned_numbers(fake_api, ["+15550001111", "+15550002222", "+15550003333"])
    child = spawn_asking(velto)
    expect_lines(child, "Origin phone numbers")
    child.send(KEY_DOWN + " " + KEY_DOWN + " " + KEY_ENTER)
    expect_lines(child, "Creating campaign project...")
    assert finish(child, timeout=60) == 0
    body = json_body(created_campaigns(fake_api)[0])
    assert body["origin_phone_numbers"] == ["+15550002222", "+15550003333"]
    assert 'phone_number = "+15550002222"' in (velto.cwd / "proj" / "velto.toml").read_text()
