"""velto numbers list / buy against the fake platform."""

from conftest import DIM, GREEN, RESET, RESET_FG, error_line


def test_numbers_list(velto, fake_api):
    velto.login(org_id="org-7")
    cases = [
        ([{"phone_number": "+15551234567"}, {"phone_number": "+442071234567"}, {"id": 3},
          {"phone_number": None}, "text", {"phone_number": "+1555123456"}],
         f"  {GREEN}+1 (555) 123-4567{RESET_FG}\n  {GREEN}+442071234567{RESET_FG}\n"
         f"  {GREEN}+1555123456{RESET_FG}\n"),
        ([], "  No phone numbers owned.\n"),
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

    # Nothing available, and a refused purchase: the file stays as it is.
    for available, post_status in (([], 200), ([{"id": 1}], 200),
                                   ([{"phone_number": "+15550001111"}], 409)):
        fake_api.route("GET", "/v1/phone-numbers/available", json=available)
        fake_api.route("POST", "/v1/phone-numbers", status=post_status, json={"error": "taken"})
        proc = velto.run("numbers", "buy", "proj")
        assert proc.returncode == 1
        if post_status == 200:
            assert proc.stderr_text == error_line("No phone numbers available")
        assert (project / "velto.toml").read_text() == text
