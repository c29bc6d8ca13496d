"""campaigns list, show, pause, resume and delete against the fake platform."""

import pytest

from conftest import GREEN, YELLOW, error_line
from calling_support import CODE, authorised, bold, colour, dim, expect_lines, finish, json_body


def test_list_table(velto, fake_api):
    velto.login()
    fake_api.route("GET", "/v2/campaigns", json=[
        {"name": "Spring", "campaign_code": "vcpx-1", "enabled": True},
        {"name": "Autumn", "campaign_code": "vcpx-2", "enabled": False},
        {"enabled": "yes"},
        "not an object",
    ])
    proc = velto.run("campaigns", "list")
    assert proc.returncode == 0, proc.stderr_text
    rows = [line.split() for line in proc.stdout_text.rstrip("\n").split("\n")]
    assert rows == [["NAME", "STATUS", "CAMPAIGN-CODE"], ["Spring", "active", "vcpx-1"],
                    ["Autumn", "paused", "vcpx-2"], ["?", "paused", "-"], ["?", "paused", "-"]]
    assert proc.stdout_text.endswith("\n")
    assert authorised(fake_api.requests[0])


def test_list_keeps_a_huge_name_whole_and_shows_control_characters_inert(velto, fake_api):
    velto.login()
    campaigns = [{"name": "n" * 137_000, "campaign_code": "vcpx-0", "enabled": True},
                 {"name": "Clip\x1b]52;c;ZXZpbA==\x07", "campaign_code": "vcpx-\u009b2J"},
                 {"name": "Tab\there\nnext\r", "campaign_code": "vcpx-\t\n"},
                 {"name": "\u202egnp.exe", "campaign_code": "vcpx-\u2066x\u2069"}]
    campaigns += [{"name": f"c{i}", "campaign_code": f"vcpx-{i}"} for i in range(1000)]
    fake_api.route("GET", "/v2/campaigns", json=campaigns)
    proc = velto.run("campaigns", "list")
    assert proc.returncode == 0, proc.stderr_text
    lines = proc.stdout_text.rstrip("\n").split("\n")
    # One line per campaign: a line feed in a name does not split its row.
    assert len(lines) == 1005
    # The long name is written whole; the other rows are padded to 200 columns, not to it.
    assert lines[1].split() == ["n" * 137_000, "active", "vcpx-0"]
    assert len(proc.stdout) < 137_000 + 1005 * 300
    assert lines[2].split() == ["Clip\ufffd]52;c;ZXZpbA==\ufffd", "paused", "vcpx-\ufffd2J"]
    assert lines[3].split() == ["Tab\ufffdhere\ufffdnext\ufffd", "paused", "vcpx-\ufffd\ufffd"]
    assert lines[4].split() == ["\ufffdgnp.exe", "paused", "vcpx-\ufffdx\ufffd"]
    # Every row but the long one keeps the columns of the header.
    status_at = lines[0].index("STATUS")
    assert status_at == 1 + 200 + 2
    assert {line.index("paused") for line in lines[2:]} == {status_at}
    assert lines[1].index("active") == 1 + 137_000 + 2
    assert "\x1b" not in proc.stdout_text


@pytest.mark.parametrize("answer", [[], {"campaigns": []}, "text"])
def test_list_without_campaigns(velto, fake_api, answer):
    velto.login()
    fake_api.route("GET", "/v2/campaigns", json=answer)
    proc = velto.run("campaigns", "ls")
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stdout_text == dim("No campaigns found") + "\n"


def test_show_counts_in_key_order(velto, fake_api):
    velto.login()
    fake_api.route("GET", f"/v2/campaigns/{CODE}/status", body=(
        '{"status_counts": {"queued": 3, "completed": 12, "a_very_long_status_name_here": 1,'
        ' "failed": -2, "Busy": 1.5, "retry": "4"}, "campaign": "Spring"}'))
    proc = velto.run("campaigns", "show", CODE)
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stdout_text == (
        bold("Spring") + "\n"
        "  Busy                 0\n"
        "  a_very_long_status_name_here 1\n"
        "  completed            12\n"
        "  failed               0\n"
        "  queued               3\n"
        "  retry                0\n")


def test_show_keeps_each_status_on_its_own_line(velto, fake_api):
    velto.login()
    fake_api.route("GET", f"/v2/campaigns/{CODE}/status", json={
        "campaign": "Spring\nSale\t\u202e", "status_counts": {"in\tprogress": 2, "new\r\nline": 1}})
    proc = velto.run("campaigns", "show", CODE)
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stdout_text == (
        bold("Spring\ufffdSale\ufffd\ufffd") + "\n"
        "  in\ufffdprogress          2\n"
        "  new\ufffd\ufffdline            1\n")


@pytest.mark.parametrize("answer,stdout,error", [
    ({"campaign": "Spring", "status_counts": {}}, bold("Spring") + "\n  No contacts yet.\n", None),
    ({"status_counts": []}, bold("?") + "\n", "Unexpected response from server"),
    ({"campaign": "S"}, bold("S") + "\n", "Unexpected response from server"),
])
def test_show_answer_shapes(velto, fake_api, answer, stdout, error):
    velto.login()
    fake_api.route("GET", f"/v2/campaigns/{CODE}/status", json=answer)
    proc = velto.run("campaigns", "show", CODE)
    assert proc.stdout_text == stdout
    assert proc.returncode == (1 if error else 0)
    if error:
        assert proc.stderr_text == error_line(error)


@pytest.mark.parametrize("command,enabled,answer,word,style", [
    ("pause", False, False, "paused", YELLOW),
    ("resume", True, True, "active", GREEN),
    # The state word follows the server's answer; its colour follows the command.
    ("pause", False, True, "active", YELLOW),
])
def test_pause_and_resume_with_yes(velto, fake_api, command, enabled, answer, word, style):
    velto.login()
    fake_api.route("GET", f"/v2/campaigns/{CODE}", json={"name": "Spring"})
    fake_api.route("PATCH", f"/v2/campaigns/{CODE}", json={"enabled": answer})
    proc = velto.run("campaigns", command, CODE, "--yes")
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stdout_text == f"  Spring is now {colour(style, word)}\n"
    patch = fake_api.calls("PATCH", f"/v2/campaigns/{CODE}")[0]
    assert patch.body == (b'{"enabled":false}' if not enabled else b'{"enabled":true}')
    assert patch.headers["content-type"] == "application/json"
    assert authorised(patch)


def test_pause_failures(velto, fake_api):
    velto.login()
    fake_api.route("GET", f"/v2/campaigns/{CODE}", json={"name": "Spring"})
    fake_api.route("PATCH", f"/v2/campaigns/{CODE}", json={"status": "ok"})
    proc = velto.run("campaigns", "pause", CODE, "--yes")
    assert proc.returncode == 1
    assert proc.stderr_text == error_line("Missing 'enabled' field in response")
    assert len(fake_api.calls("PATCH")) == 1

    # Without a terminal the question is still asked, and fails; nothing is changed.
    proc = velto.run("campaigns", "resume", CODE)
    assert proc.returncode == 1
    assert proc.stderr_text.startswith(error_line("Confirmation failed: ").rstrip("\n"))
    assert len(fake_api.calls("PATCH")) == 1

    # Details that cannot be had stop the command before any change.
    fake_api.route("GET", "/v2/campaigns/vcpx-gone", status=404, body="gone")
    proc = velto.run("campaigns", "pause", "vcpx-gone", "--yes")
    assert proc.returncode == 1
    assert proc.stderr_text == error_line(
        f"404 Not Found from {fake_api.url}/v2/campaigns/vcpx-gone: gone")
    assert len(fake_api.calls("PATCH")) == 1


@pytest.mark.parametrize("command,answer,patched", [
    ("pause", "n", False), ("pause", "", False), ("resume", "y", True)])
def test_pause_and_resume_ask_first(velto, fake_api, command, answer, patched):
    velto.login()
    # Details without a name: the code stands in for it.
    fake_api.route("GET", f"/v2/campaigns/{CODE}", json={"id": 4})
    fake_api.route("PATCH", f"/v2/campaigns/{CODE}", json={"enabled": command == "resume"},
                   expect_unused=not patched)
    child = velto.spawn("campaigns", command, CODE)
    question = "Pause" if command == "pause" else "Resume"
    expect_lines(child, f"{question} campaign '{CODE}'? [y/N]")
    child.sendline(answer)
    if patched:
        expect_lines(child, f"  {CODE} is now ")
    else:
        past = "paused" if command == "pause" else "resumed"
        expect_lines(child, f"Cancelled. Campaign '{CODE}' was not {past}.")
    assert finish(child) == 0
    assert len(fake_api.calls("PATCH")) == (1 if patched else 0)


def test_delete_refuses_without_a_terminal(velto, fake_api):
    velto.login()
    for stdin in (None, "y\n"):
        proc = velto.run("campaigns", "delete", "vcpx-x y", input=stdin)
        assert proc.returncode == 1
        assert proc.stderr_text == error_line(
            "`velto campaigns delete` permanently deletes campaign 'vcpx-x y' and cannot be "
            "undone, so it has no non-interactive mode. Run it from a terminal.")
    assert fake_api.requests == []


@pytest.mark.parametrize("answer,deleted", [("y", True), ("no", False)])
def test_delete_on_a_terminal(velto, fake_api, answer, deleted):
    velto.login()
    fake_api.route("GET", f"/v2/campaigns/{CODE}", json={"name": "Spring"})
    fake_api.route("DELETE", f"/v2/campaigns/{CODE}", json={}, expect_unused=not deleted)
    child = velto.spawn("campaigns", "delete", CODE)
    expect_lines(child, "Delete campaign 'Spring'? [y/N]")
    child.sendline(answer)
    if deleted:
        expect_lines(child, f"  {GREEN}Deleted\x1b[39m Spring")
    else:
        expect_lines(child, "Cancelled. Campaign 'Spring' was not deleted.")
    assert finish(child) == 0
    assert len(fake_api.calls("DELETE")) == (1 if deleted else 0)
    if deleted:
        assert authorised(fake_api.calls("DELETE")[0])


@pytest.mark.parametrize("code,encoded", [
    ("vcpx-1/../../v1/orgs?x=1", "vcpx-1%2F..%2F..%2Fv1%2Forgs%3Fx%3D1"),
    # Dot segments would otherwise be folded into the path above by the HTTP client.
    ("..", "%2E%2E"),
    (".", "%2E"),
])
def test_campaign_codes_are_one_path_segment(velto, fake_api, code, encoded):
    velto.login()
    fake_api.route("GET", f"/v2/campaigns/{encoded}/status",
                   json={"campaign": "S", "status_counts": {}})
    fake_api.route("GET", f"/v2/campaigns/{encoded}", json={"name": "S"})
    fake_api.route("PATCH", f"/v2/campaigns/{encoded}", json={"enabled": True})
    assert velto.run("campaigns", "show", code).returncode == 0
    assert velto.run("campaigns", "resume", code, "--yes").returncode == 0
    fake_api.route("POST", f"/v2/campaigns/{encoded}/contacts", json={"created": 1})
    (velto.cwd / "c.csv").write_text("phone_number\n+1\n")
    assert velto.run("campaigns", "add-contacts", code, "c.csv", "--accept-tos").returncode == 0
    assert [(r.method, r.path) for r in fake_api.requests] == [
        ("GET", f"/v2/campaigns/{encoded}/status"),
        ("GET", f"/v2/campaigns/{encoded}"),
        ("PATCH", f"/v2/campaigns/{encoded}"),
        ("POST", f"/v2/campaigns/{encoded}/contacts"),
    ]
    assert [r.query for r in fake_api.requests[:3]] == [[], [], []]


def test_list_on_a_terminal_styles_the_status(velto, fake_api):
    velto.login()
    fake_api.route("GET", "/v2/campaigns", json=[
        {"name": "Spring", "campaign_code": "vcpx-1", "enabled": True},
        {"name": "Autumn", "campaign_code": "vcpx-2", "enabled": 1}])
    child = velto.spawn("campaigns", "list")
    assert finish(child) == 0
    out = child.before
    assert "\x1b[38;5;10m\x1b[1m active" in out
    assert "\x1b[38;5;11m\x1b[1m paused" in out
    assert "\x1b[38;5;8m CAMPAIGN-CODE" in out and "\x1b[38;5;8m vcpx-2" in out


@pytest.mark.parametrize("args", [
    ["show", ""], ["pause", "", "--yes"], ["resume", "", "--yes"], ["delete", ""],
    ["add-contacts", "", "c.csv", "--accept-tos"],
])
def test_an_empty_code_addresses_no_campaign(velto, fake_api, args):
    # "/v2/campaigns/" would be the collection of every campaign.
    velto.login()
    (velto.cwd / "c.csv").write_text("phone_number\n+1\n")
    child = velto.spawn("campaigns", *args)
    assert finish(child) == 1
    assert "campaign code must not be empty" in child.before
    assert fake_api.requests == []
