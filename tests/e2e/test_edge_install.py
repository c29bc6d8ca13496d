"""`velto edge install` and `velto edge install models` against the fake download service."""

import hashlib
import os
import re
import unicodedata

import pexpect

import pytest

from access_support import closed_port_url
from conftest import CYAN, GREEN, RESET_FG, YELLOW, error_line, file_size_limit
from edge_support import fake_uv, other_host  # noqa: F401  (fixtures)

SERVER = b"#!/bin/sh\necho edge server\n"
AUDIO = b"#!/bin/sh\necho audio\n"
MODEL_A = b"model a " * 1000
MODEL_B = b"model b " * 500

WHEELS = ("ormo_tts-1.0-py3-none-any.whl", "helper-2.0-py3-none-any.whl")
# What `edge install` fetches when the description leaves out the wheels, then with them.
BASE_FILES = ("velto-edge", "velto-audio", "MIT.txt", "NOTICES.txt")
INSTALL_FILES = BASE_FILES + WHEELS
MODELS = ("a.onnx", "b.onnx")


def sha(data):
    return hashlib.sha256(data).hexdigest()


class Service:
    """The download description and the files it points at, all served by the fake API.

    A test serves only the files it expects to be fetched: a file fetched without a route
    fails the download, and a route left unused fails the test."""

    def __init__(self, api):
        self.api = api
        self.files = {
            "velto-edge": SERVER,
            "velto-audio": AUDIO,
            "ormo_tts-1.0-py3-none-any.whl": b"wheel tts",
            "helper-2.0-py3-none-any.whl": b"wheel helper",
            "MIT.txt": b"licence text",
            "NOTICES.txt": b"notices",
            "a.onnx": MODEL_A,
            "b.onnx": MODEL_B,
        }
        self.info = {
            "bin_url": self.url("velto-edge"),
            "bin_sha256": sha(SERVER),
            "audio_url": self.url("velto-audio"),
            "models": [
                {"name": "a.onnx", "url": self.url("a.onnx"), "sha256": sha(MODEL_A)},
                {"name": "kws/b.onnx", "url": self.url("b.onnx")},
            ],
            "wheels": [
                {"name": "ormo_tts-1.0-py3-none-any.whl", "url": self.url("ormo_tts-1.0-py3-none-any.whl")},
                {"name": "helper-2.0-py3-none-any.whl", "url": self.url("helper-2.0-py3-none-any.whl")},
            ],
            "licenses": [{"name": "MIT.txt", "url": self.url("MIT.txt")}],
            "notices_url": self.url("NOTICES.txt"),
        }

    def url(self, name):
        return f"{self.api.url}/files/{name}"

    def serve(self, *names, expect_unused=False):
        for name in names:
            self.api.route("GET", f"/files/{name}", body=self.files[name],
                           expect_unused=expect_unused)

    def publish(self, **changes):
        info = dict(self.info)
        info.update(changes)
        info = {k: v for k, v in info.items() if v is not None}
        self.api.route("GET", "/edge/download", json=info)

    def file_requests(self):
        return [r.path for r in self.api.requests if r.path.startswith("/files/")]


@pytest.fixture
def service(fake_api):
    return Service(fake_api)


@pytest.fixture
def edge(velto, fake_uv):
    velto.login()
    velto.edge_home = velto.xdg / ".velto"
    velto.bin_dir = velto.edge_home / "bin"
    velto.models_dir = velto.edge_home / "models"
    velto.uv = fake_uv
    return velto


def run(velto, *args, env=None, preexec_fn=None):
    full = velto.uv.env(velto.env)
    full.update(env or {})
    return velto.run(*args, env=full, preexec_fn=preexec_fn)


def test_install_fetches_every_file_and_sets_up_python(edge, service, fake_api):
    service.publish()
    service.serve(*INSTALL_FILES)
    # Without a terminal the models are left for later.
    service.serve(*MODELS, expect_unused=True)
    proc = run(edge, "edge", "install")
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stdout_text == ""

    (req,) = fake_api.calls("GET", "/edge/download")
    assert req.query == [("platform", "linux-x86_64")]
    assert "authorization" not in req.headers and "x-velto-org-id" not in req.headers

    bin_dir = edge.bin_dir
    assert (bin_dir / "velto-edge").read_bytes() == SERVER
    assert (bin_dir / "velto-audio").read_bytes() == AUDIO
    assert os.access(bin_dir / "velto-edge", os.X_OK) and os.access(bin_dir / "velto-audio", os.X_OK)
    assert (bin_dir / "wheels" / "helper-2.0-py3-none-any.whl").read_bytes() == b"wheel helper"
    assert (bin_dir / "LICENSES" / "MIT.txt").read_bytes() == b"licence text"
    assert (bin_dir / "NOTICES.txt").read_bytes() == b"notices"
    assert not list(bin_dir.rglob("*.part"))

    venv = edge.edge_home / "venv"
    python = str(venv / "bin" / "python3")
    calls = [c for c in edge.uv.calls() if c[:1] != ["--version"]]
    assert calls[0] == ["venv", "--python", "3.13", str(venv)]
    installs = {c[-1].rsplit("/", 1)[-1]: c[:-1] for c in calls[1:]}
    assert installs == {
        "ormo_tts-1.0-py3-none-any.whl": ["pip", "install", "--python", python],
        "helper-2.0-py3-none-any.whl": ["pip", "install", "--python", python, "--no-deps"],
    }

    assert not edge.models_dir.exists()
    err = proc.stderr_text
    assert err.startswith(f"{GREEN}==>{RESET_FG} Fetching download info for linux-x86_64…\n")
    assert f"{GREEN}==>{RESET_FG} Setting up Python venv (python 3.13)…\n" in err
    assert f"  {CYAN}↓{RESET_FG} installing helper-2.0-py3-none-any.whl…\n" in err
    assert f"{GREEN}-->{RESET_FG} binary installed to {bin_dir / 'velto-edge'}\n" in err
    assert (f"\n{YELLOW}==>{RESET_FG} 2 model file(s) not yet downloaded.\n"
            f"{YELLOW}-->{RESET_FG} Run `velto edge install models` to download later.\n") in err
    assert err.endswith(f"{YELLOW}\nAdd {bin_dir} to your PATH:\n  export PATH=\"{bin_dir}:$PATH\""
                        f"{RESET_FG}\n")


def test_second_install_keeps_a_good_environment_and_present_models(edge, service):
    service.publish()
    service.serve(*INSTALL_FILES)
    service.serve(*MODELS, expect_unused=True)
    edge.models_dir.mkdir(parents=True)
    (edge.models_dir / "a.onnx").write_bytes(MODEL_A)
    (edge.models_dir / "kws").mkdir()
    (edge.models_dir / "kws" / "b.onnx").write_bytes(MODEL_B)
    first = run(edge, "edge", "install")
    assert first.returncode == 0, first.stderr_text
    second = run(edge, "edge", "install", env={"PATH": f"{edge.uv.bin_dir}:{edge.bin_dir}:/usr/bin:/bin"})
    assert second.returncode == 0, second.stderr_text
    venv_calls = [c for c in edge.uv.calls() if c[:1] == ["venv"]]
    assert len(venv_calls) == 1
    assert f"{GREEN}-->{RESET_FG} All model files present.\n" in second.stderr_text
    assert "to your PATH" not in second.stderr_text


def test_old_environment_is_recreated(edge, service):
    service.publish(wheels=None)
    service.serve(*BASE_FILES)
    python = edge.edge_home / "venv" / "bin" / "python3"
    python.parent.mkdir(parents=True)
    python.write_text("#!/bin/sh\necho 3.11\n")
    python.chmod(0o755)
    (edge.edge_home / "venv" / "stale").write_text("x")
    proc = run(edge, "edge", "install")
    assert proc.returncode == 0, proc.stderr_text
    assert f"{GREEN}==>{RESET_FG} Recreating Python venv (needs python 3.13+)…\n" in proc.stderr_text
    assert not (edge.edge_home / "venv" / "stale").exists()
    assert [c for c in edge.uv.calls() if c[:1] != ["--version"]] == [
        ["venv", "--python", "3.13", str(edge.edge_home / "venv")]]


@pytest.mark.parametrize("spec, used", [
    ("3.12", None), ("2.7", None),
    ("/opt/python3.14/bin/python3", "/opt/python3.14/bin/python3"),
    # Not valid UTF-8: as if unset.
    ("/opt/py\udcff/python3", "3.13"),
])
def test_python_choice_from_the_environment(edge, service, spec, used):
    service.publish(wheels=None)
    # The programs come first; a refused Python stops the install before the rest.
    service.serve(*(BASE_FILES if used else ("velto-edge", "velto-audio")))
    proc = run(edge, "edge", "install", env={"VELTO_PYTHON": spec})
    if used:
        assert proc.returncode == 0, proc.stderr_text
        assert ["venv", "--python", used, str(edge.edge_home / "venv")] in edge.uv.calls()
    else:
        assert proc.returncode == 1
        assert proc.stderr_text.endswith(error_line(
            f"VELTO_PYTHON={spec} is too old; Velto Edge needs Python 3.13 or newer."))
        assert [c for c in edge.uv.calls() if c[:1] == ["venv"]] == []


def test_models_command_downloads_every_model_into_the_given_folder(edge, service, tmp_path):
    service.publish()
    target = tmp_path / "my-models"
    target.mkdir()
    (target / "a.onnx").write_bytes(b"stale")
    service.serve(*MODELS)
    proc = run(edge, "edge", "install", "models", "--models-dir", str(target))
    assert proc.returncode == 0, proc.stderr_text
    assert (target / "a.onnx").read_bytes() == MODEL_A
    assert (target / "kws" / "b.onnx").read_bytes() == MODEL_B
    assert service.file_requests() == ["/files/a.onnx", "/files/b.onnx"]
    assert proc.stderr_text == (f"{GREEN}==>{RESET_FG} Fetching model URLs…\n"
                                f"{GREEN}-->{RESET_FG} models downloaded to {target}\n")
    assert not edge.bin_dir.exists()


def test_models_question_answered_with_enter_downloads_them(edge, service):
    service.publish(wheels=None)
    service.serve(*BASE_FILES, *MODELS)
    child = edge.spawn("edge", "install", env=edge.uv.env(edge.env))
    child.expect("Download now\\?")
    child.send("\r")
    child.expect("models downloaded to ")
    child.expect(r"\$PATH")
    child.wait()
    child.close()
    assert child.exitstatus == 0
    assert (edge.models_dir / "a.onnx").read_bytes() == MODEL_A
    assert (edge.models_dir / "kws" / "b.onnx").read_bytes() == MODEL_B


def test_progress_bars_start_in_one_column_whatever_the_label_holds(edge, service):
    # Six wide characters take twelve columns: padded by characters, the bar started six
    # columns further right than the others.
    wide = "\u4e16\u754c" * 3 + "-1.0-py3-none-any.whl"
    service.files["wide.whl"] = b"wheel wide"
    service.publish(wheels=[{"name": wide, "url": service.url("wide.whl")},
                            {"name": WHEELS[1], "url": service.url(WHEELS[1])}])
    service.serve(*BASE_FILES, "wide.whl", WHEELS[1])
    service.serve(*MODELS, expect_unused=True)
    child = edge.spawn("edge", "install", env=edge.uv.env(edge.env))
    child.expect("Download now\\?")
    drawn = child.before  # the downloads come before the question
    child.send("n\r")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0
    assert (edge.bin_dir / "wheels" / wide).read_bytes() == b"wheel wide"
    # Each drawing of a bar is a piece of its own (rewritten from a carriage return).
    bars = [re.sub("\x1b\\[[0-9;]*[A-Za-z]", "", p) for p in re.split("[\r\n]", drawn)]
    bars = [p for p in bars if "[" in p and "/" in p]
    labels = {p.split()[0] for p in bars}
    assert {"velto-edge", "wheels/" + wide, "wheels/" + WHEELS[1]} <= labels

    def column(text):  # East Asian wide and full-width characters take two columns
        return sum(2 if unicodedata.east_asian_width(ch) in "WF" else 1 for ch in text)

    assert {column(p[:p.index("[")]) for p in bars} == {2 + 40 + 1}


def _truncate(service):
    service.api.route("GET", "/files/velto-edge", body=SERVER[:5],
                      headers={"Content-Length": str(len(SERVER)), "Connection": "close"})
    service.publish()


FAILURES = {
    "wrong digest": (
        lambda s: (s.serve("velto-edge"), s.publish(bin_sha256="0" * 64)),
        f"checksum mismatch for velto-edge: expected {'0' * 64}, got {sha(SERVER)}"),
    "server error": (
        lambda s: (s.api.route("GET", "/files/velto-edge", status=500, body="boom"), s.publish()),
        "download failed (500 Internal Server Error) for velto-edge"),
    "unsafe wheel name": (
        lambda s: s.publish(wheels=[{"name": "../../.profile", "url": s.url("MIT.txt")}]),
        "refusing unsafe file name from the service: ../../.profile"),
    # uv names a wheel in its own messages, which reach the terminal as they come: a name the
    # terminal gate would change is refused like one that leaves its folder.
    "wheel name with an escape": (
        lambda s: s.publish(wheels=[{"name": "w\x1b]52;c;eA==\x07\x1b[2J.whl",
                                     "url": s.url("MIT.txt")}]),
        "refusing unsafe file name from the service: w\ufffd]52;c;eA==\ufffd\ufffd[2J.whl"),
    "wheel name with a line break": (
        lambda s: s.publish(wheels=[{"name": "w\n\u2028x.whl", "url": s.url("MIT.txt")}]),
        "refusing unsafe file name from the service: w\ufffd\ufffdx.whl"),
    "model name with a bidirectional control": (
        lambda s: s.publish(models=[{"name": "kws/\u202eexnn.onnx", "url": s.url("a.onnx")}]),
        "refusing unsafe file name from the service: kws/\ufffdexnn.onnx"),
    "absolute model name": (
        lambda s: s.publish(models=[{"name": "/etc/cron.d/x", "url": s.url("a.onnx")}]),
        "refusing unsafe file name from the service: /etc/cron.d/x"),
    "insecure address": (
        lambda s: s.publish(audio_url="http://cdn.velto.invalid/velto-audio"),
        "refusing to download velto-audio over an insecure connection"),
    "description refused": (
        lambda s: s.api.route("GET", "/edge/download", status=404,
                              json={"detail": {"message": "no build for this platform"}}),
        "404 Not Found: no build for this platform"),
    "description refused with bytes that are not UTF-8": (
        lambda s: s.api.route("GET", "/edge/download", status=503, body=b"down \xff for now"),
        "503 Service Unavailable: down \ufffd for now"),
    "description nested too deep": (
        lambda s: s.api.route("GET", "/edge/download",
                              body='{"bin_url":' + "[" * 100_000 + "]" * 100_000 + "}"),
        "invalid response: nesting deeper than 128 levels"),
    "description without models": (
        lambda s: s.publish(models=None),
        "invalid response: missing field `models`"),
}


@pytest.mark.parametrize("case", sorted(FAILURES))
def test_a_bad_file_or_description_installs_nothing_in_its_place(edge, service, case):
    arrange, message = FAILURES[case]
    arrange(service)
    proc = run(edge, "edge", "install")
    assert proc.returncode == 1
    assert proc.stderr_text.endswith(error_line(message)), proc.stderr_text
    assert not (edge.bin_dir / "velto-edge").exists()
    assert not (edge.bin_dir / "velto-edge.part").exists()
    if case != "wrong digest" and case != "server error":
        assert service.file_requests() == []


def test_a_refused_connection_leaves_no_partial_file(edge, service):
    service.publish(bin_url=f"{closed_port_url()}/velto-edge")
    proc = run(edge, "edge", "install")
    assert proc.returncode == 1
    assert "\x1b[31mError:\x1b[39m failed to download velto-edge: " in proc.stderr_text
    assert edge.bin_dir.is_dir() and list(edge.bin_dir.iterdir()) == []


@pytest.mark.parametrize("bin_url", ["", "http://cdn.velto.invalid/velto-edge"])
def test_models_command_checks_only_the_model_addresses(edge, service, tmp_path, bin_url):
    service.publish(bin_url=bin_url, audio_url="http://cdn.velto.invalid/velto-audio",
                    notices_url="http://cdn.velto.invalid/NOTICES.txt")
    service.serve(*MODELS)
    proc = run(edge, "edge", "install", "models", "--models-dir", str(tmp_path / "m"))
    assert proc.returncode == 0, proc.stderr_text
    assert (tmp_path / "m" / "a.onnx").read_bytes() == MODEL_A
    assert service.file_requests() == ["/files/a.onnx", "/files/b.onnx"]


def test_models_command_still_refuses_an_insecure_model_address(edge, service, tmp_path):
    service.publish(models=[{"name": "a.onnx", "url": "http://cdn.velto.invalid/a.onnx"}])
    proc = run(edge, "edge", "install", "models", "--models-dir", str(tmp_path / "m"))
    assert proc.returncode == 1
    assert proc.stderr_text.endswith(
        error_line("refusing to download a.onnx over an insecure connection"))
    assert service.file_requests() == []


def test_truncated_download_never_reaches_its_destination(edge, service):
    _truncate(service)
    proc = run(edge, "edge", "install")
    assert proc.returncode == 1
    # The answer came and its body broke off: a failed read, not a failed request.
    assert proc.stderr_text.endswith(error_line(
        f"failed to read velto-edge: transfer closed with {len(SERVER) - 5} bytes remaining to "
        "read")), proc.stderr_text
    assert not (edge.bin_dir / "velto-edge").exists()


def _partial_is_a_folder(edge, service):
    service.serve("velto-edge")
    service.publish()
    (edge.bin_dir / "velto-edge.part").mkdir(parents=True)
    (edge.bin_dir / "velto-edge.part" / "kept").write_text("x")
    return None, (f"failed to create {edge.bin_dir / 'velto-edge.part'}: "
                  "Is a directory (os error 21)")


def _disk_full(edge, service):
    # Larger than the limit below: the write fails part way.
    service.files["velto-edge"] = b"x" * (256 << 10)
    service.serve("velto-edge")
    service.publish(bin_sha256=None)
    return file_size_limit(64 << 10), "failed to write velto-edge: File too large (os error 27)"


@pytest.mark.parametrize("arrange", [_partial_is_a_folder, _disk_full])
def test_a_partial_file_that_cannot_be_made_or_written_is_named(edge, service, arrange):
    limit, message = arrange(edge, service)
    proc = run(edge, "edge", "install", preexec_fn=limit)
    assert proc.returncode == 1
    assert proc.stderr_text.endswith(error_line(message)), proc.stderr_text
    assert not (edge.bin_dir / "velto-edge").exists()


# Links planted in the runtime folders: the one at the partial name is removed before the
# download, the one at the final name is replaced by the finished file; what they point at,
# outside the runtime folders, is never written.
LINKS = [
    ("install", "bin/velto-edge.part", "bin/velto-edge", SERVER),
    ("install", "bin/velto-edge", "bin/velto-edge", SERVER),
    ("models", "models/a.part", "models/a.onnx", MODEL_A),
    ("models", "models/a.onnx", "models/a.onnx", MODEL_A),
]


@pytest.mark.parametrize("dangling", [False, True], ids=["to-a-file", "dangling"])
@pytest.mark.parametrize("command, link, installed, content", LINKS,
                         ids=[link for _, link, _, _ in LINKS])
def test_links_in_the_runtime_folders_are_replaced_never_followed(
        edge, service, tmp_path, command, link, installed, content, dangling):
    if command == "install":
        service.publish(wheels=None)
        service.serve(*BASE_FILES)
        service.serve(*MODELS, expect_unused=True)
        args = ("edge", "install")
    else:
        service.publish()
        service.serve(*MODELS)
        args = ("edge", "install", "models")
    outside = tmp_path / "outside" / "own-file"
    outside.parent.mkdir()
    if not dangling:
        outside.write_bytes(b"the user's own file")
    planted = edge.edge_home / link
    planted.parent.mkdir(parents=True)
    planted.symlink_to(outside)

    proc = run(edge, *args)
    assert proc.returncode == 0, proc.stderr_text
    if dangling:
        assert not outside.exists()
    else:
        assert outside.read_bytes() == b"the user's own file"
    final = edge.edge_home / installed
    assert not final.is_symlink() and final.read_bytes() == content
    assert not planted.is_symlink()


def test_optional_lists_may_be_absent_and_the_folder_chosen(edge, service):
    service.publish(wheels=None, licenses=None, audio_url=None, notices_url=None)
    service.serve("velto-edge")
    proc = run(edge, "edge", "install", "--bin-dir", str(edge.root / "custom-bin"))
    assert proc.returncode == 0, proc.stderr_text
    assert (edge.root / "custom-bin" / "velto-edge").read_bytes() == SERVER
    assert sorted(p.name for p in (edge.root / "custom-bin").iterdir()) == ["velto-edge"]
    assert service.file_requests() == ["/files/velto-edge"]


def test_a_download_redirected_to_plain_http_is_not_kept(edge, service, other_host):
    wheel = "helper-2.0-py3-none-any.whl"
    # The files before the redirected one; none after it is fetched.
    service.serve("velto-edge", "velto-audio", "ormo_tts-1.0-py3-none-any.whl")
    service.api.route("GET", f"/files/{wheel}", status=302,
                      headers={"Location": other_host.serve("/helper.whl", b"someone else's wheel")})
    service.publish()
    proc = run(edge, "edge", "install")
    assert proc.returncode == 1
    assert proc.stderr_text.endswith(error_line(
        f"refusing to download wheels/{wheel} over an insecure connection")), proc.stderr_text
    wheels = edge.bin_dir / "wheels"
    assert sorted(p.name for p in wheels.iterdir()) == ["ormo_tts-1.0-py3-none-any.whl"]
    assert [c for c in edge.uv.calls() if c[:1] == ["pip"]] == []


@pytest.mark.parametrize("folder_suffix, path_tail, hinted", [
    ("", "", False),
    # A PATH that is not valid UTF-8 counts as empty.
    ("", ":/opt/\udcff/bin", True),
])
def test_path_hint_needs_the_folder_itself_on_a_readable_path(edge, service, folder_suffix,
                                                              path_tail, hinted):
    service.publish(wheels=None, licenses=None, audio_url=None, notices_url=None, models=[])
    service.serve("velto-edge")
    path = f"{edge.uv.bin_dir}:{edge.bin_dir}{folder_suffix}:/usr/bin:/bin{path_tail}"
    proc = run(edge, "edge", "install", env={"PATH": path})
    assert proc.returncode == 0, proc.stderr_text
    assert ("to your PATH" in proc.stderr_text) == hinted
