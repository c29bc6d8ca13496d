"""Generated help: where it goes, what it lists, and what it leaves out."""

import re

import pytest

from cli_support import headings, section, velto  # noqa: F401 (fixture)


def test_no_arguments_prints_root_help_on_stderr(velto):
    proc = velto.run()
    assert proc.returncode == 2
    assert proc.stdout_text == ""
    assert proc.stderr_text.startswith("Velto CLI\n\nUsage: velto [OPTIONS] <COMMAND>\n")
    assert "Error:" not in proc.stderr_text


@pytest.mark.parametrize("args", [["--help"], ["-h"], ["help"]])
def test_root_help_on_stdout(velto, args):
    proc = velto.run(*args)
    assert proc.returncode == 0
    assert proc.stderr_text == ""
    out = proc.stdout_text
    assert out.startswith("Velto CLI\n\nUsage: velto [OPTIONS] <COMMAND>\n")
    names = [line.split()[0] for line in section(out, "Commands")]
    assert names == ["login", "logout", "create", "run", "deploy", "numbers", "conversations",
                     "org", "campaigns", "webrtc", "widget", "say", "update", "self-upgrade",
                     "export-cli-schema", "help"]
    options = section(out, "Options")
    assert re.fullmatch(r"  -v, --version +Print version \[aliases: -V\]", options[0])
    assert re.fullmatch(r"  -h, --help +Print help", options[1])
    assert re.search(r"\n  help +Print this message or the help of the given subcommand\(s\)\n", out)


@pytest.mark.parametrize("group,usage", [
    ("deploy", "velto deploy <COMMAND>"),
    ("numbers", "velto numbers <COMMAND>"),
    ("conversations", "velto conversations <COMMAND>"),
    ("campaigns", "velto campaigns <COMMAND>"),
    ("webrtc", "velto webrtc <COMMAND>"),
    ("edge", "velto edge <COMMAND>"),
])
def test_group_without_subcommand_prints_its_help_on_stderr(velto, group, usage):
    proc = velto.run(group)
    assert proc.returncode == 2
    assert proc.stdout_text == ""
    assert f"\nUsage: {usage}\n" in proc.stderr_text
    assert "Error:" not in proc.stderr_text
    # The same help asked for on purpose goes to standard output.
    asked = velto.run(group, "--help")
    assert asked.returncode == 0
    assert asked.stdout_text == proc.stderr_text


def test_deploy_help_lists_visible_subcommands_with_alias(velto):
    out = velto.run("deploy", "--help").stdout_text
    rows = section(out, "Commands")
    assert [r.split()[0] for r in rows] == ["up", "scale", "down", "purge", "list", "status",
                                           "logs", "build-logs", "changed", "help"]
    assert re.fullmatch(r"  list +List all deployments \[aliases: ls\]", rows[4])


@pytest.mark.parametrize("args,usage", [
    (["help", "deploy", "up"], "velto deploy up [OPTIONS] [DIR]"),
    (["deploy", "help", "up"], "velto deploy up [OPTIONS] [DIR]"),
    (["help", "conversations", "recording"], "velto conversations recording [OPTIONS] <CALL_ID>"),
    (["campaigns", "add-contacts", "-h"], "velto campaigns add-contacts [OPTIONS] <CODE> <FILE>"),
    (["run", "-h"], "velto run [TARGET] [-- <ARGS>...]"),
    (["say", "--help"], "velto say [OPTIONS] <INPUT>"),
    (["org", "-h"], "velto org [COMMAND]"),
    (["logout", "-h"], "velto logout"),
    (["sample-project", "--help"], "velto sample-project"),
    (["edge", "install", "--help"], "velto edge install [OPTIONS] [COMMAND]"),
    (["edge", "install", "models", "-h"], "velto edge install models [OPTIONS]"),
])
def test_help_of_subcommands(velto, args, usage):
    proc = velto.run(*args)
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stderr_text == ""
    assert f"Usage: {usage}\n" in proc.stdout_text


def test_create_help_headings_and_hidden_flags(velto):
    for flag in ("-h", "--help"):
        out = velto.run("create", flag).stdout_text
        assert headings(out) == ["Arguments", "Options",
                                 "Inbound options (with --direction inbound)",
                                 "Outbound options (with --direction outbound)"]
        options = out.split("\nOptions:\n")[1].split("\nInbound options")[0]
        for name in ("--no-prompt", "--direction", "--base-image", "--tier", "--replicas"):
            assert name in options
        assert "--phone <PHONE>" in out.split("Inbound options (with --direction inbound):")[1]
        assert "--edge" not in out and "--skip-deps" not in out
    short = velto.run("create", "-h").stdout_text
    assert short.startswith("Create a new Velto project\n\n")
    assert "[Required] Call direction [possible values: inbound, outbound]" in short
    assert "Print help (see more with '--help')" in short
    long = velto.run("create", "--help").stdout_text
    assert long.startswith("Create a new Velto project.\n\nAny unset flag is prompted interactively.")
    assert "Print help (see a summary with '-h')" in long


def test_tier_values_with_their_help_in_long_help(velto):
    long = velto.run("update", "--help").stdout_text
    assert ("Possible values:\n"
            "          - velto-lite: 1 CPU, 1Gi \u2014 Development / testing\n"
            "          - velto-core: 2 CPU, 2Gi \u2014 Standard production\n"
            "          - velto-max: 4 CPU, 4Gi \u2014 High-performance workloads\n") in long
    short = velto.run("update", "-h").stdout_text
    assert "Instance tier [possible values: velto-lite, velto-core, velto-max]" in short


def test_say_help_shows_parser_defaults(velto):
    out = velto.run("say", "-h").stdout_text
    assert re.search(r"-v, --voice <VOICE> +Voice to use \[default: mirel\] "
                     r"\[possible values: mirel, davo, kelu, wenna\]", out)
    assert re.search(r"-l, --language <LANGUAGE> +Language to speak in \[default: English\]", out)
    assert re.search(r"-s, --sampling-rate <SAMPLING_RATE> +Sampling rate in Hz \[default: 16000\] "
                     r"\[possible values: 8000, 16000\]", out)


def test_help_texts_as_written(velto):
    out = velto.run("campaigns", "add-contacts", "--help").stdout_text
    assert re.search(r"Confirm the contacts comply with the Terms of Service \(https?://[^)]+/terms\)\. "
                     r"Required in non-interactive mode", out)
    # The descriptions of the formats start at column 20.
    assert ("Formats (dispatched by extension):\n"
            + "  .csv".ljust(19) + "header row with `phone_number`; other columns become string entries in `data`\n"
            + "  .json".ljust(19) + "array: [{\"phone_number\": \"+1...\", \"name\": \"...\"}]\n"
            + "  .jsonl/.ndjson".ljust(19) + "one JSON object per line\n") in out
    logs = velto.run("deploy", "logs", "-h").stdout_text
    assert re.search(r"-n, --tail <TAIL> +Number of lines to show \(max 1000\) \[default: 200\]", logs)
    assert "Project directory or project ID (`kx-\u2026`) [default: .]" in logs
    run = velto.run("run", "--help").stdout_text
    assert "--edge" not in run
    assert run.startswith("Run the agent locally\n\nThe runtime comes from velto.toml's base_image")


def test_deploy_update_is_hidden_but_runs_its_help(velto):
    assert "update" not in [r.split()[0] for r in section(velto.run("deploy", "-h").stdout_text, "Commands")]
    proc = velto.run("deploy", "update", "--help")
    assert proc.returncode == 0
    assert "Usage: velto deploy update [TARGET]\n" in proc.stdout_text
