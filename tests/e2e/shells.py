"""The commands the program suggests, pasted into real shells: what arguments they become."""

import os
import shutil
import subprocess
import tempfile

import pytest

SHELLS = {"bash": ["bash", "--norc", "--noprofile", "-c"], "zsh": ["zsh", "-f", "-c"]}

# Folder names that a hint must quote whole, one of each kind: what the terminal gate replaces
# (controls, C1, DEL, bidirectional controls, the line and paragraph separators) and what the
# shell itself would read (a quote, a space, $, *).
HOSTILE_NAMES = {
    "LF and quotes": "x'\n\"y",
    "CR": "cr\rname",
    "TAB": "tab\tname",
    "ESC": "esc\x1b[31mred",
    "BEL": "bel\x07name",
    "DEL": "del\x7fname",
    "C1": "nel\u0085name",
    "RLO": "rlo\u202eevil",
    "LS and PS": "ls\u2028ps\u2029end",
    "quote": "it's",
    "space and shell words": "my agent $(id) *",
}


def shell_ids():
    return list(SHELLS)


def available_shells():
    """The shells installed here; skips the test when there is none."""
    found = [shell for shell in SHELLS if shutil.which(shell)]
    if not found:
        pytest.skip("neither bash nor zsh is installed")
    return found


def require(shell):
    if shutil.which(shell) is None:
        pytest.skip(f"{shell} is not installed")


def pasted_words(shell, command):
    """The arguments `command` (a program's name and its words, as shown) hands its program when
    pasted into `shell`: each one's bytes."""
    require(shell)
    script = 'f() { printf "%s\\0" "$@"; }\nf ' + command.split(" ", 1)[1]
    env = dict(os.environ, LC_ALL="C.UTF-8")
    # A hint quoted wrongly runs what the name holds: let that happen in an empty folder.
    with tempfile.TemporaryDirectory() as scratch:
        out = subprocess.run(SHELLS[shell] + [script.encode("utf-8", "surrogateescape")],
                             capture_output=True, env=env, cwd=scratch, timeout=60,
                             check=True).stdout
    return [os.fsdecode(word) for word in out.split(b"\0")[:-1]]
