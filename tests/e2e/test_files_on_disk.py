"""Files the commands save and read: links kept, modes as a plain write, leftovers, odd files."""

import json
import os

import pytest

from access_support import file_mode, token_answer
from conftest import RESET_FG, YELLOW, error_line, file_size_limit
from deploy_support import write_project
from interrupt_support import (AFTER_LINK, AT_FSYNC, CATCHABLE, ENDING, NAMED_TEMP_FILES, end_by,
                               preloaded, start_stopped, temp_names)
from scaffold_support import standins  # noqa: F401
from special_files import OpenWatch, assert_never_opened, bind_mount_prefix, null_device


def umask_077():
    os.umask(0o077)


def test_update_through_a_link_changes_the_shared_file(velto):
    shared = write_project(velto.cwd / "shared")
    before = (shared / "velto.toml").read_text()
    app = velto.cwd / "app"
    app.mkdir()
    (app / "velto.toml").symlink_to("../shared/velto.toml")
    os.chmod(shared / "velto.toml", 0o640)

    proc = velto.run("update", "app", "--no-prompt", "--tier", "velto-core")
    assert proc.returncode == 0, proc.stderr_text
    assert (app / "velto.toml").is_symlink()
    text = (shared / "velto.toml").read_text()
    assert 'tier = "velto-core"' in text and text != before
    assert file_mode(shared / "velto.toml") == 0o640
    assert sorted(p.name for p in app.iterdir()) == ["velto.toml"]
    assert sorted(p.name for p in shared.iterdir()) == ["main.py", "velto.toml"]


def test_files_follow_the_umask_and_keep_an_existing_mode(velto, fake_api):
    velto.login()
    wav = b"RIFF" + bytes(range(256))
    fake_api.route("GET", "/v1/conversations/c/recording", body=wav)
    new = velto.cwd / "new.wav"
    kept = velto.cwd / "kept.wav"
    kept.write_bytes(b"old")
    os.chmod(kept, 0o600)
    for out in (new, kept):
        proc = velto.run("conversations", "recording", "c", "-o", out, preexec_fn=umask_077)
        assert proc.returncode == 0, proc.stderr_text
        assert out.read_bytes() == wav
    assert file_mode(new) == 0o600
    assert file_mode(kept) == 0o600
    # Without the narrow umask an existing owner-only recording stays owner-only too.
    assert velto.run("conversations", "recording", "c", "-o", kept).returncode == 0
    assert file_mode(kept) == 0o600

    project = write_project(velto.cwd / "app")
    os.chmod(project / "velto.toml", 0o664)
    assert velto.run("update", "app", "--no-prompt", preexec_fn=umask_077).returncode == 0
    assert file_mode(project / "velto.toml") == 0o664

    # The session file stays owner-only whatever the umask or its earlier mode.
    os.chmod(velto.config_path, 0o644)
    fake_api.route("GET", "/v1/orgs", json=[{"org_id": "org-1", "org_name": "Acme"},
                                            {"org_id": "org-2", "org_name": "Beta"}])
    assert velto.run("org", "use", "org-2", preexec_fn=lambda: os.umask(0)).returncode == 0
    assert file_mode(velto.config_path) == 0o600


def test_a_fifo_or_a_device_as_session_file_reads_as_signed_out(velto):
    """Nothing writes into the FIFO: a command that opened it for a plain read would wait for
    ever, so the run ending at all is the test."""
    velto.config_dir.mkdir(parents=True)
    signed_out = velto.run("numbers", "list")
    assert signed_out.returncode == 1
    os.mkfifo(velto.config_path)
    proc = velto.run("numbers", "list")
    assert (proc.returncode, proc.stderr_text) == (1, signed_out.stderr_text)
    os.unlink(velto.config_path)
    os.symlink("/dev/zero", velto.config_path)
    proc = velto.run("numbers", "list")
    assert (proc.returncode, proc.stderr_text) == (1, signed_out.stderr_text)


def test_a_session_followed_by_a_nul_byte_reads_as_signed_out(velto, fake_api):
    velto.config_dir.mkdir(parents=True)
    signed_out = velto.run("numbers", "list")
    assert signed_out.returncode == 1
    velto.login()
    session = velto.config_path.read_bytes()
    velto.config_path.write_bytes(session + b"\0" + session)
    proc = velto.run("numbers", "list")
    assert (proc.returncode, proc.stderr_text) == (1, signed_out.stderr_text)
    assert fake_api.requests == []


DEEP_PARTS = 50_000  # about 100 KB of name


@pytest.mark.parametrize("text, column", [
    (".".join(["x"] * DEEP_PARTS) + " = 1\n", 256),
    ("[" + ".".join(["x"] * DEEP_PARTS) + "]\n", 255),
], ids=["dotted key", "table header"])
def test_a_project_file_nested_too_deep_is_refused_by_its_readers(velto, fake_api, standins,
                                                                  text, column):
    velto.login()
    app = write_project(velto.cwd / "app")
    (app / "velto.toml").write_text(text)
    (app / "pyproject.toml").write_text('[project]\nname = "app"\n')
    refused = error_line(f"Invalid app/velto.toml: TOML parse error at line 1, column {column}: "
                         "nesting deeper than 128 levels")
    for args in (["update", "app", "--no-prompt"], ["deploy", "up", "app", "--yes"],
                 ["deploy", "scale", "3", "app"], ["numbers", "buy", "app"]):
        proc = velto.run(*args)
        assert (proc.returncode, proc.stderr_text) == (1, refused), args
    assert fake_api.requests == []
    assert (app / "velto.toml").read_text() == text

    # Finding the language passes over a broken project file: the manifest says Python.
    standins.add("uv")
    proc = velto.run("run", "app")
    assert proc.returncode == 0, proc.stderr_text
    assert standins.calls("uv")[-1] == {"args": ["run", "main.py"], "cwd": str(app)}


def test_a_fifo_as_project_file_is_refused(velto):
    app = velto.cwd / "app"
    app.mkdir()
    os.mkfifo(app / "velto.toml")
    proc = velto.run("update", "app", "--no-prompt")
    assert proc.returncode == 1
    assert proc.stderr_text == error_line("Failed to read app/velto.toml: not a regular file")


def session_file(velto, fake_api):
    return velto.config_path


def project_file(name):
    def make(velto, fake_api):
        velto.login()
        (velto.cwd / "app").mkdir()
        return velto.cwd / "app" / name
    return make


def file_to_pack(velto, fake_api):
    velto.login()
    return write_project(velto.cwd / "app") / "pipe"


# Each reader of a whole file: what makes the folder and gives the name it reads, the command,
# and its error (None: as the run of a signed-out user without the file).
WHOLE_FILE_READERS = [
    pytest.param(session_file, ("numbers", "list"), None, id="session file"),
    pytest.param(project_file("velto.toml"), ("update", "app", "--no-prompt"),
                 "Failed to read app/velto.toml: not a regular file", id="project file"),
    pytest.param(project_file(".velto"), ("update", "app", "--no-prompt"),
                 "Failed to read app/.velto: not a regular file", id="older project file"),
    pytest.param(file_to_pack, ("deploy", "up", "app", "--yes"),
                 "Failed to read app/pipe: not a regular file", id="file to pack"),
]


@pytest.mark.parametrize("kind", ["fifo", "device"])
@pytest.mark.parametrize("make, args, error", WHOLE_FILE_READERS)
def test_whole_file_readers_never_open_a_fifo_or_a_device(velto, fake_api, kind, make, args,
                                                          error):
    """Opening a FIFO's read end wakes a writer waiting on it, and a device may act on an open
    (a watchdog starts counting): a FIFO or a device under a name velto reads whole is only
    looked at, then refused."""
    velto.config_dir.mkdir(parents=True)
    expected = velto.run(*args).stderr_text if error is None else error_line(error)
    special = make(velto, fake_api)
    if kind == "fifo":
        os.mkfifo(special)
    else:
        null_device(special)
    with OpenWatch(special) as watch:
        proc = velto.run(*args)
        assert (proc.returncode, proc.stderr_text) == (1, expected)
        assert_never_opened(watch, special)


def test_a_save_clears_what_killed_runs_left(velto, fake_api):
    stored = velto.login()
    fake_api.route("GET", "/v1/orgs", json=[{"org_id": "org-2", "org_name": "Beta"}])
    leftovers = [".config.json.velto-tmp-k1lled00k1lled00", ".config.json.velto-tmp-k1lled01k1lled01"]
    for name in leftovers:
        (velto.config_dir / name).write_text('{"refresh_token": "secret"}')
    kept = [".uv.velto-tmp-k1lled00k1lled00",  # another file's
            ".config.json.tmp-k1lled00"]  # a name someone could type
    for name in kept:
        (velto.config_dir / name).write_text("not a leftover")
    proc = velto.run("org", "use", "org-2")
    assert proc.returncode == 0, proc.stderr_text
    assert velto.read_config() == dict(stored, org_id="org-2")
    assert sorted(p.name for p in velto.config_dir.iterdir()) == sorted(kept + ["config.json"])


ORGS = [{"org_id": "org-1", "org_name": "Acme"}, {"org_id": "org-2", "org_name": "Beta"}]


# A session save that a signal ends, stopped where its new content is written and about to be
# committed, leaves the folder and the session as they were. The signal still ends the program.
@pytest.mark.parametrize("sig", ENDING, ids=lambda s: s.name)
def test_a_session_save_ended_by_a_signal_leaves_the_folder_as_it_was(velto, fake_api, sig):
    velto.login()
    session = velto.config_path.read_bytes()
    before = sorted(os.listdir(velto.config_dir))
    fake_api.route("GET", "/v1/orgs", json=ORGS)
    proc = start_stopped(velto, AT_FSYNC, "org", "use", "org-2")
    assert sorted(os.listdir(velto.config_dir)) == before
    end_by(proc, sig)
    assert sorted(os.listdir(velto.config_dir)) == before
    assert velto.config_path.read_bytes() == session


# Where the file system cannot make a nameless file, the save's temporary file has its name,
# and the catchable signals remove it before they end the program.
@pytest.mark.parametrize("sig", CATCHABLE, ids=lambda s: s.name)
def test_a_named_session_save_goes_with_the_signal(velto, fake_api, sig):
    velto.login()
    session = velto.config_path.read_bytes()
    before = sorted(os.listdir(velto.config_dir))
    fake_api.route("GET", "/v1/orgs", json=ORGS)
    proc = start_stopped(velto, AT_FSYNC, "org", "use", "org-2", env=NAMED_TEMP_FILES)
    during = sorted(os.listdir(velto.config_dir))
    assert len(temp_names(during, "config.json")) == 1 and len(during) == len(before) + 1, during
    end_by(proc, sig)
    assert sorted(os.listdir(velto.config_dir)) == before
    assert velto.config_path.read_bytes() == session


# A save of an existing file ended by a catchable signal right after the link that names its
# new contents: the temporary name is on the list the signal clears, so the folder and the
# session are as they were. The signal still ends the program.
@pytest.mark.parametrize("sig", CATCHABLE, ids=lambda s: s.name)
def test_a_session_save_ended_right_after_its_link_leaves_the_folder_as_it_was(velto, fake_api,
                                                                                sig):
    velto.login()
    session = velto.config_path.read_bytes()
    before = sorted(os.listdir(velto.config_dir))
    fake_api.route("GET", "/v1/orgs", json=ORGS)
    proc = start_stopped(velto, AFTER_LINK, "org", "use", "org-2")
    during = sorted(os.listdir(velto.config_dir))
    assert len(temp_names(during, "config.json")) == 1 and len(during) == len(before) + 1, during
    end_by(proc, sig)
    assert sorted(os.listdir(velto.config_dir)) == before
    assert velto.config_path.read_bytes() == session


WAV = b"RIFF" + bytes(range(256))


def new_session_file(velto, fake_api):
    # Signed out without a session file: logout saves an empty record as a new file.
    velto.config_dir.mkdir(parents=True)
    return ("logout",), velto.config_path, b"{}"


def new_recording(velto, fake_api):
    velto.login()
    fake_api.route("GET", "/v1/conversations/c/recording", body=WAV)
    return ("conversations", "recording", "c", "-o", "new.wav"), velto.cwd / "new.wav", WAV


# A file saved where none was gets its complete contents under its own name at once: from the
# moment the link is made no other name is there, so no signal, SIGKILL included, can leave one.
@pytest.mark.parametrize("sig", ENDING, ids=lambda s: s.name)
@pytest.mark.parametrize("save", [pytest.param(new_session_file, id="session file"),
                                  pytest.param(new_recording, id="recording")])
def test_a_new_file_is_linked_under_its_own_name_at_once(velto, fake_api, save, sig):
    args, target, contents = save(velto, fake_api)
    expected = sorted(os.listdir(target.parent) + [target.name])
    proc = start_stopped(velto, AFTER_LINK, *args)
    assert sorted(os.listdir(target.parent)) == expected
    assert target.read_bytes() == contents
    end_by(proc, sig)
    assert sorted(os.listdir(target.parent)) == expected
    assert target.read_bytes() == contents


# The saves that must not be lost where a file is mounted over their target (a container's
# single-file volume), which no rename can replace: how each is set up, the command, the file
# it saves, what the saved text must hold, the mode the file then has, and the error while the
# rename fails for any other reason.
def refreshed_session(velto, fake_api):
    velto.login(expires_in=-100)
    fake_api.route("POST", "/oauth/token", json=token_answer())
    fake_api.route("GET", "/v1/orgs", json=ORGS)
    return dict(args=("org", "list"), target=velto.config_path,
                saved=lambda text: json.loads(text)["refresh_token"] == "new-refresh",
                mode=0o600,
                busy=f"Session expired and refresh failed. Run {YELLOW}velto login{RESET_FG} "
                     "to authenticate.")


def updated_project(velto, fake_api):
    project = write_project(velto.cwd / "app")
    return dict(args=("update", "app", "--no-prompt", "--tier", "velto-core"),
                target=project / "velto.toml",
                saved=lambda text: 'tier = "velto-core"' in text, mode=0o644,
                busy="Failed to write app/velto.toml: Device or resource busy (os error 16)")


MOUNTED_SAVES = [pytest.param(refreshed_session, id="session refresh"),
                 pytest.param(updated_project, id="project file")]


@pytest.mark.parametrize("read_only_folder", [False, True],
                         ids=["writable folder", "read-only folder"])
@pytest.mark.parametrize("setup", MOUNTED_SAVES)
def test_a_file_bind_mounted_over_the_saved_one_gets_the_new_contents(velto, fake_api, setup,
                                                                      read_only_folder):
    save = setup(velto, fake_api)
    target = save["target"]
    volume = velto.root / "volume"
    volume.write_bytes(target.read_bytes())
    os.chmod(volume, 0o644)
    under = target.read_bytes()
    before = sorted(os.listdir(target.parent))
    proc = velto.run(*save["args"],
                     prefix=bind_mount_prefix(volume, target, read_only_folder=read_only_folder))
    assert proc.returncode == 0, proc.stderr_text
    assert save["saved"](volume.read_text()), volume.read_text()
    assert file_mode(volume) == save["mode"]
    # The file the volume covered, and its folder, are as they were.
    assert target.read_bytes() == under
    assert sorted(os.listdir(target.parent)) == before


@pytest.mark.parametrize("setup", MOUNTED_SAVES)
def test_only_a_mount_point_that_no_rename_replaces_is_written_in_place(velto, fake_api, setup):
    """Without a real mount: the preloaded library fails the rename onto the target with EBUSY,
    and with FS_FAULTS_MOUNTED also reports the target as the root of a mount."""
    save = setup(velto, fake_api)
    target = save["target"]
    os.chmod(target, 0o644)
    old = target.read_bytes()
    inode = os.stat(target).st_ino
    before = sorted(os.listdir(target.parent))

    busy = velto.run(*save["args"], env=preloaded(velto, FS_FAULTS_BUSY=target.name))
    assert (busy.returncode, busy.stderr_text) == (1, error_line(save["busy"]))
    assert target.read_bytes() == old
    assert sorted(os.listdir(target.parent)) == before

    mounted = velto.run(*save["args"], env=preloaded(velto, FS_FAULTS_MOUNTED=target.name))
    assert mounted.returncode == 0, mounted.stderr_text
    assert save["saved"](target.read_text())
    assert os.stat(target).st_ino == inode
    assert file_mode(target) == save["mode"]
    assert sorted(os.listdir(target.parent)) == before


def test_numbers_buy_names_the_bought_number_when_the_save_fails(velto, fake_api):
    velto.login()
    project = velto.cwd / "proj"
    project.mkdir()
    (project / "velto.toml").write_text('name = "proj"\n')
    before = (project / "velto.toml").read_text()
    fake_api.route("GET", "/v1/phone-numbers/available", json=[{"phone_number": "+15557654321"}])
    fake_api.route("POST", "/v1/phone-numbers", json={"phone_number": "+15557654321"})
    proc = velto.run("numbers", "buy", "proj", preexec_fn=file_size_limit(16))
    assert proc.returncode == 1
    assert proc.stderr_text == error_line(
        "Bought +15557654321 but could not store it in the project file: "
        "Failed to write proj/velto.toml: File too large (os error 27)")
    assert len(fake_api.calls("POST", "/v1/phone-numbers")) == 1
    assert (project / "velto.toml").read_text() == before
    assert sorted(p.name for p in project.iterdir()) == ["velto.toml"]
