"""Helpers for the tests of the command line: argument errors and help output."""

import pytest

from conftest import Velto


@pytest.fixture(scope="module")
def velto(tmp_path_factory):
    """The sandboxed binary without the fake API: parsing never reaches the network."""
    return Velto(tmp_path_factory.mktemp("cli"), None)


def assert_argument_error(proc, first_line):
    """An argument error: status 2, the parser's text on standard error only, no 'Error:' line."""
    assert proc.returncode == 2, proc.stderr_text
    assert proc.stdout_text == ""
    assert proc.stderr_text.startswith("error: " + first_line), proc.stderr_text
    assert "Error:" not in proc.stderr_text
    assert proc.stderr_text.endswith("\nFor more information, try '--help'.\n")


def section(help_text, heading):
    """The lines of one help section (after 'heading:' up to the next empty line)."""
    lines = help_text.split("\n")
    start = lines.index(heading + ":") + 1
    out = []
    for line in lines[start:]:
        if line == "":
            break
        out.append(line)
    return out


def headings(help_text):
    return [line[:-1] for line in help_text.split("\n") if line.endswith(":") and not line.startswith(" ")]
