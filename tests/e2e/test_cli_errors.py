"""Argument errors, version and exit statuses of the built binary."""

import pytest

from cli_support import assert_argument_error, velto  # noqa: F401 (fixture)


@pytest.mark.parametrize("flag", ["-v", "--version", "-V"])
def test_version(velto, flag):
    proc = velto.run(flag)
    assert (proc.returncode, proc.stdout_text, proc.stderr_text) == (0, "velto 0.54.0\n", "")


@pytest.mark.parametrize("args,first_line", [
    (["bogus"], "unrecognized subcommand 'bogus'"),
    (["login", "--version"], "unexpected argument '--version' found"),
    (["deploy", "up", "-V"], "unexpected argument '-V' found"),
    (["run", "--port"], "unexpected argument '--port' found"),
    (["say"], "the following required argument was not provided:\n  <INPUT>"),
    (["campaigns", "add-contacts", "vcpx-1"], "the following required argument was not provided:\n  <FILE>"),
    (["deploy", "scale"], "the following required argument was not provided:\n  <REPLICAS>"),
    (["conversations", "list", "--limit", "-1"], "invalid value '-1' for '--limit <LIMIT>'"),
    (["conversations", "list", "--limit", "x"], "invalid value 'x' for '--limit <LIMIT>'"),
    (["conversations", "list", "--limit", " 5"], "invalid value ' 5' for '--limit <LIMIT>'"),
    (["webrtc", "create-code", "--expires-in", "-5"], "invalid value '-5' for '--expires-in <SECONDS>'"),
    (["create", "--max-attempts", "0"], "invalid value '0' for '--max-attempts <MAX_ATTEMPTS>'"),
    (["create", "--max-attempts", "4294967296"], "invalid value '4294967296' for '--max-attempts <MAX_ATTEMPTS>'"),
    (["create", "--replicas", "-1"], "invalid value '-1' for '--replicas <REPLICAS>'"),
    (["create", "--edge", "--tier", "velto-lite"], "the argument '--edge' cannot be used with '--tier <TIER>'"),
    (["create", "--tier", "velto-lite", "--edge"], "the argument '--tier <TIER>' cannot be used with '--edge'"),
    (["create", "--edge", "--direction", "inbound"], "the argument '--edge' cannot be used with '--direction <DIRECTION>'"),
    (["update", "--tier", "VELTO-CORE"], "invalid value 'VELTO-CORE' for '--tier <TIER>'"),
    (["say", "hi", "-v", "Davo"], "invalid value 'Davo' for '--voice <VOICE>'"),
    (["say", "hi", "--sampling-rate", "16k"], "invalid value '16k' for '--sampling-rate <SAMPLING_RATE>'"),
    (["deploy", "up", "--yes=1"], "unexpected value '1' for '--yes' found; no more were expected"),
    (["deploy", "logs", "--tail"], "a value is required for '--tail <TAIL>' but none was supplied"),
])
def test_argument_errors(velto, args, first_line):
    assert_argument_error(velto.run(*args), first_line)


def test_unknown_command_suggests_the_close_one(velto):
    proc = velto.run("deplyo")
    assert_argument_error(proc, "unrecognized subcommand 'deplyo'")
    assert proc.stderr_text == (
        "error: unrecognized subcommand 'deplyo'\n"
        "\n"
        "  tip: a similar subcommand exists: 'deploy'\n"
        "\n"
        "Usage: velto [OPTIONS] <COMMAND>\n"
        "\n"
        "For more information, try '--help'.\n")


def test_unknown_option_suggests_the_close_one(velto):
    proc = velto.run("create", "--no-promt")
    assert proc.stderr_text == (
        "error: unexpected argument '--no-promt' found\n"
        "\n"
        "  tip: a similar argument exists: '--no-prompt'\n"
        "\n"
        "Usage: velto create [OPTIONS] [NAME]\n"
        "\n"
        "For more information, try '--help'.\n")


def test_enum_error_lists_names_without_aliases(velto):
    proc = velto.run("create", "--direction", "sideways")
    assert proc.stderr_text == (
        "error: invalid value 'sideways' for '--direction <DIRECTION>'\n"
        "  [possible values: inbound, outbound]\n"
        "\n"
        "For more information, try '--help'.\n")


def test_timezone_error_gives_the_reason(velto):
    for zone in ("Europe/paris", "UTC", "Europe/Paris "):
        proc = velto.run("create", "--timezone", zone)
        assert_argument_error(proc, f"invalid value '{zone}' for '--timezone <TIMEZONE>': Unknown Timezone: {zone}\n")


def test_text_that_is_not_utf8_is_an_argument_error(velto):
    proc = velto.run("say", b"\xff\xfe".decode("utf-8", "surrogateescape"))
    assert_argument_error(proc, "invalid UTF-8 was detected in one or more arguments")

