"""Self-upgrade against the fake release store, replacing a copy of a program."""

import hashlib
import json
import os
import subprocess

import pytest

from conftest import GREEN, RESET_FG, error_line
from edge_support import other_host  # noqa: F401  (fixture)
from special_files import drain, fifo_with_reader, node, null_device

DRIVER = os.environ.get("VELTO_UPGRADE_DRIVER")
pytestmark = pytest.mark.skipif(not DRIVER, reason="the self-upgrade driver is not built")

NEW_PROGRAM = b"\x7fELF new program " + bytes(range(256)) * 64
OLD_PROGRAM = b"\x7fELF old program"
BINARY = "velto-linux-x86_64"
STEPS = ("latest", "manifest", "binary")


class Store:
    def __init__(self, api, tmp_path):
        self.api = api
        self.base = f"{api.url}/cli"
        self.folder = tmp_path / "install"
        self.folder.mkdir()
        self.exe = self.folder / "velto"
        self.exe.write_bytes(OLD_PROGRAM)
        self.exe.chmod(0o750)

    def publish(self, latest="0.55.0", version="0.55.0", program=NEW_PROGRAM, digest=None,
                url=None, fetched="binary", answers=None):
        """The release: latest version, manifest and program. The upgrade is expected to fetch
        the steps up to `fetched` (None: not one) and none after it; `answers` replaces the
        usual answer of a step (route arguments by step name)."""
        binary_url = f"{self.base}/{version}/{BINARY}"
        usual = {
            "latest": ("/cli/latest", dict(body=latest + "\n")),
            "manifest": (f"/cli/{version}/manifest.json", dict(json={"artifacts": [
                {"url": f"{self.base}/{version}/velto-macos-aarch64", "sha256": "0" * 64},
                {"url": url or binary_url,
                 "sha256": digest or hashlib.sha256(program).hexdigest()},
            ]})),
            "binary": (f"/cli/{version}/{BINARY}", dict(body=program)),
        }
        reached = STEPS.index(fetched) if fetched else -1
        for index, step in enumerate(STEPS):
            path, answer = usual[step]
            self.api.route("GET", path, expect_unused=index > reached,
                           **(answers or {}).get(step, answer))
        return binary_url

    def run(self, distribution="manual", current="0.54.0"):
        proc = subprocess.run([DRIVER, self.base, str(self.exe), distribution, current],
                              capture_output=True, timeout=60)
        proc.stderr_text = proc.stderr.decode("utf-8", "replace")
        return proc

    def leftovers(self):
        return sorted(p.name for p in self.folder.iterdir() if p.name != "velto")


@pytest.fixture
def store(fake_api, tmp_path):
    return Store(fake_api, tmp_path)


def test_newer_release_replaces_the_program_keeping_its_mode(store, fake_api):
    store.publish()
    proc = store.run()
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stderr_text == (
        "Upgrading velto 0.54.0 -> 0.55.0...\n" f"{GREEN}Successfully upgraded velto.{RESET_FG}\n")
    assert store.exe.read_bytes() == NEW_PROGRAM
    assert store.exe.stat().st_mode & 0o7777 == 0o750
    assert store.leftovers() == []
    assert [r.path for r in fake_api.requests] == [
        "/cli/latest", "/cli/0.55.0/manifest.json", f"/cli/0.55.0/{BINARY}"]


def test_latest_version_is_trimmed_like_the_notice_and_leftovers_cleared(store, fake_api):
    # White space the update notice accepts around the version, Unicode spaces included.
    store.publish(latest="\u00a0\u2003 0.55.0\u3000\r")
    # A partial copy of a killed earlier run, beside the program.
    (store.folder / ".velto.velto-tmp-k1lled00k1lled00").write_bytes(NEW_PROGRAM[:10])
    proc = store.run()
    assert proc.returncode == 0, proc.stderr_text
    assert store.exe.read_bytes() == NEW_PROGRAM
    assert store.leftovers() == []


@pytest.mark.parametrize("latest", ["0.54.0", "0.53.9", "0.54.0-rc.1"])
def test_same_or_older_release_changes_nothing(store, fake_api, latest):
    store.publish(latest=latest, fetched="latest")
    proc = store.run()
    assert proc.returncode == 0
    assert proc.stderr_text == "Already up to date (0.54.0).\n"
    assert store.exe.read_bytes() == OLD_PROGRAM
    assert [r.path for r in fake_api.requests] == ["/cli/latest"]


def test_homebrew_is_left_to_brew_and_unknown_refused(store, fake_api):
    store.publish(fetched=None)
    brew = store.run("homebrew")
    assert (brew.returncode, brew.stderr_text) == (0, "Run `brew upgrade velto` to upgrade.\n")
    unknown = store.run("unknown")
    assert unknown.returncode == 1
    assert unknown.stderr_text == error_line("Cannot upgrade: unknown install distribution.")
    assert fake_api.requests == []
    assert store.exe.read_bytes() == OLD_PROGRAM


def _wrong_case_host(store):
    return store.publish(url=f"{store.base}/0.55.0/{BINARY}".replace("127.0.0.1", "LOCALHOST"),
                         fetched="manifest")


FAILURES = {
    "latest missing": (
        lambda s: s.api.route("GET", "/cli/latest", status=404, body="not here"),
        lambda s: "Failed to fetch latest version: HTTP status 404 Not Found for url "
                  f"({s.base}/latest)"),
    "latest not a version": (
        lambda s: s.publish(latest="v0.55.0", fetched="latest"),
        lambda s: "Could not parse remote version 'v0.55.0': not a semantic version "
                  "(expected MAJOR.MINOR.PATCH)"),
    # A long answer is cut in the error, on a character boundary.
    "latest far too long": (
        lambda s: s.publish(latest="a" + "\u00e9" * (5 << 20), fetched="latest"),
        lambda s: "Could not parse remote version 'a" + "\u00e9" * 249 + "': not a semantic "
                  "version (expected MAJOR.MINOR.PATCH)"),
    "manifest server error": (
        lambda s: s.publish(fetched="manifest", answers={"manifest": dict(status=500)}),
        lambda s: "Failed to fetch manifest: HTTP status 500 Internal Server Error for url "
                  f"({s.base}/0.55.0/manifest.json)"),
    # An answer whose body breaks off: the manifest came but cannot be read.
    "manifest cut short": (
        lambda s: s.publish(fetched="manifest", answers={"manifest": dict(
            body='{"artifacts": [', headers={"Content-Length": "55", "Connection": "close"})}),
        lambda s: "Failed to parse manifest: error reading response body: transfer closed with "
                  "40 bytes remaining to read"),
    # A status from 400 to 599 fails the fetch before the body is read, broken off or not.
    "latest missing, cut short": (
        lambda s: s.api.route("GET", "/cli/latest", status=404, body="not",
                              headers={"Content-Length": "50", "Connection": "close"}),
        lambda s: "Failed to fetch latest version: HTTP status 404 Not Found for url "
                  f"({s.base}/latest)"),
    "manifest server error, cut short": (
        lambda s: s.publish(fetched="manifest", answers={"manifest": dict(
            status=500, body="oops", headers={"Content-Length": "50", "Connection": "close"})}),
        lambda s: "Failed to fetch manifest: HTTP status 500 Internal Server Error for url "
                  f"({s.base}/0.55.0/manifest.json)"),
    "binary server error, cut short": (
        lambda s: s.publish(answers={"binary": dict(
            status=503, body="busy", headers={"Content-Length": "50", "Connection": "close"})}),
        lambda s: "Failed to download new binary: HTTP status 503 Service Unavailable for url "
                  f"({s.base}/0.55.0/{BINARY})"),
    # Served as written (a JSON writer keeps only the last of two equal keys).
    "manifest with artifacts twice": (
        lambda s: s.publish(fetched="manifest", answers={"manifest": dict(
            body='{"artifacts": [], "artifacts": []}')}),
        lambda s: "Failed to parse manifest: error decoding response body: duplicate field "
                  "`artifacts`"),
    # The last of the two urls would match this platform's program.
    "entry with its url twice": (
        lambda s: s.publish(fetched="manifest", answers={"manifest": dict(body=(
            '{"artifacts": [{"url": "%s/0.55.0/velto-macos-aarch64", "url": "%s/0.55.0/%s", '
            '"sha256": "%s"}]}' % (s.base, s.base, BINARY, hashlib.sha256(NEW_PROGRAM).hexdigest())
        ))}),
        lambda s: "Failed to parse manifest: error decoding response body: duplicate field `url`"),
    "manifest not json": (
        lambda s: s.publish(fetched="manifest", answers={"manifest": dict(body="<html>")}),
        lambda s: "Failed to parse manifest: error decoding response body: invalid JSON"),
    "manifest without artifacts": (
        lambda s: s.publish(fetched="manifest", answers={"manifest": dict(json={})}),
        lambda s: "Failed to parse manifest: error decoding response body: missing field "
                  "`artifacts`"),
    "entry with a trailing slash": (
        lambda s: s.publish(url=f"{s.base}/0.55.0/{BINARY}/", fetched="manifest"),
        lambda s: f"No manifest entry for {s.base}/0.55.0/{BINARY}"),
    "entry with another host case": (
        _wrong_case_host,
        lambda s: f"No manifest entry for {s.base}/0.55.0/{BINARY}"),
    "wrong digest": (
        lambda s: s.publish(digest="ab" * 32),
        lambda s: f"Hash mismatch: expected {'ab' * 32}, got "
                  f"{hashlib.sha256(NEW_PROGRAM).hexdigest()}"),
    "digest in upper case": (
        lambda s: s.publish(digest=hashlib.sha256(NEW_PROGRAM).hexdigest().upper()),
        lambda s: f"Hash mismatch: expected {hashlib.sha256(NEW_PROGRAM).hexdigest().upper()}, "
                  f"got {hashlib.sha256(NEW_PROGRAM).hexdigest()}"),
    "binary server error": (
        lambda s: s.publish(answers={"binary": dict(status=503)}),
        lambda s: "Failed to download new binary: HTTP status 503 Service Unavailable for url "
                  f"({s.base}/0.55.0/{BINARY})"),
}


@pytest.mark.parametrize("case", sorted(FAILURES))
def test_every_failure_leaves_the_program_untouched(store, case):
    arrange, message = FAILURES[case]
    arrange(store)
    proc = store.run()
    assert proc.returncode == 1
    assert proc.stderr_text.endswith(error_line(message(store))), proc.stderr_text
    assert store.exe.read_bytes() == OLD_PROGRAM
    assert store.exe.stat().st_mode & 0o7777 == 0o750
    assert store.leftovers() == []


def test_truncated_download_is_refused(store):
    store.publish(answers={"binary": dict(
        body=NEW_PROGRAM[:100],
        headers={"Content-Length": str(len(NEW_PROGRAM)), "Connection": "close"})})
    proc = store.run()
    assert proc.returncode == 1
    assert "Error:\x1b[39m Failed to download new binary: " in proc.stderr_text
    assert store.exe.read_bytes() == OLD_PROGRAM
    assert store.leftovers() == []


@pytest.mark.skipif(os.geteuid() == 0, reason="root writes into read-only folders")
def test_unwritable_folder_fails_before_anything_is_replaced(store):
    store.publish()
    store.folder.chmod(0o555)
    try:
        proc = store.run()
    finally:
        store.folder.chmod(0o755)
    assert proc.returncode == 1
    assert "Error:\x1b[39m Failed to create temp file: Permission denied" in proc.stderr_text
    assert store.exe.read_bytes() == OLD_PROGRAM


def test_failed_replacement_removes_the_new_file(store):
    store.publish()
    store.exe.unlink()
    store.exe.mkdir()
    (store.exe / "keep").write_text("x")
    proc = store.run()
    assert proc.returncode == 1
    assert "Error:\x1b[39m Failed to replace binary: " in proc.stderr_text
    assert (store.exe / "keep").read_text() == "x"
    assert store.leftovers() == []


@pytest.mark.parametrize("kind", ["fifo", "device"])
def test_a_program_path_that_is_not_a_regular_file_is_refused(store, kind):
    store.publish()
    store.exe.unlink()
    if kind == "fifo":
        reader = fifo_with_reader(store.exe)
    else:
        null_device(store.exe, 0o750)
    before = node(store.exe)
    proc = store.run()
    assert proc.returncode == 1
    assert proc.stderr_text.endswith(error_line("Failed to replace binary: not a regular file"))
    assert node(store.exe) == before
    assert store.leftovers() == []
    if kind == "fifo":
        assert drain(reader) == b""


@pytest.mark.parametrize("install_file, status, stderr", [
    ('{"distribution": "homebrew"}', 0, "Run `brew upgrade velto` to upgrade.\n"),
    ('{"distribution": "Homebrew"}', 1, error_line("Cannot upgrade: unknown install distribution.")),
])
def test_installed_program_reads_its_distribution(velto, tmp_path, install_file, status, stderr):
    folder = tmp_path / "opt"
    folder.mkdir()
    program = folder / "velto"
    try:
        os.link(velto.bin, program)
    except OSError:
        import shutil
        shutil.copy2(velto.bin, program)
    (folder / "velto.install.json").write_text(install_file)
    velto.bin = str(program)
    proc = velto.run("self-upgrade")
    assert (proc.returncode, proc.stderr_text) == (status, stderr)


@pytest.mark.parametrize("step, message", [
    ("latest", "Failed to fetch latest version"),
    ("manifest", "Failed to fetch manifest"),
])
def test_a_redirect_to_plain_http_is_refused(store, other_host, step, message):
    # Whoever answers on the plain leg could name any program and its digest.
    evil = b"\x7fELF someone else's program"
    served = {
        "latest": b"0.55.0\n",
        "manifest": json.dumps({"artifacts": [{"url": f"{store.base}/0.55.0/{BINARY}",
                                               "sha256": hashlib.sha256(evil).hexdigest()}]}).encode(),
    }
    target = other_host.serve(f"/{step}", served[step])
    store.publish(fetched=step, answers={
        step: dict(status=302, headers={"Location": target}),
        "binary": dict(status=302, headers={"Location": other_host.serve("/program", evil)}),
    })
    proc = store.run()
    assert proc.returncode == 1
    assert proc.stderr_text.endswith(
        error_line(f"{message}: refusing insecure redirect to {target}")), proc.stderr_text
    assert store.exe.read_bytes() == OLD_PROGRAM
    assert store.leftovers() == []
