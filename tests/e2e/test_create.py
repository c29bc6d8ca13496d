"""velto create and velto sample-project, end to end: every file written, the summary, the
phone step, dependency installation and the refusals."""

import ast
import json
import os
import re
import shutil
import tomllib
from pathlib import Path

import pexpect
import pytest

from conftest import BOLD, CYAN, DIM, GREEN, KEY_DOWN, KEY_ENTER, RESET, RESET_FG, YELLOW, error_line
from scaffold_support import standins  # noqa: F401  (fixture)
from shells import HOSTILE_NAMES, pasted_words, shell_ids

ESC = "\x1b"
WHITE = f"{ESC}[37m"
BRIGHT_CYAN = f"{ESC}[96m"
RULE = f"{DIM}{'-' * 72}{RESET}"
DOCS = "https://docs.velto.invalid"  # the build's documentation origin

PYPROJECT = (
    '[project]\nname = "{name}"\nversion = "0.1.0"\nrequires-python = ">=3.11"\n'
    'dependencies = ["velto-sdk", "typing_extensions"]'
)
PACKAGE_JSON = (
    '{{\n  "name": "{name}",\n  "version": "0.1.0",\n  "private": true,\n  "type": "module",\n'
    '  "scripts": {{\n    "start": "node --import tsx main.ts"\n  }},\n  "dependencies": {{\n'
    '    "@velto-ai/velto-sdk": "*",\n    "tsx": "*"\n  }}\n}}'
)
README = "# {name}\n\nA Velto {kind} agent.\n\n## Development\n\nEdit `{entry}` to define your agent logic."


def cmd(text):
    return f"    {DIM}${RESET} {CYAN}{text}{RESET_FG}"


def summary(shown, run, phone=None, npm_required=False):
    lines = ["", RULE, f"{BOLD}{GREEN}SUCCESS: Project initialized{RESET_FG}{RESET}", RULE,
             f"{WHITE}Your project is initialized in the {RESET_FG}{BOLD}{BRIGHT_CYAN}{shown}"
             f"{RESET_FG}{RESET}{WHITE} folder.{RESET_FG}"]
    if phone:
        lines += ["", f"  {DIM}Phone number:{RESET} {CYAN}{phone}{RESET_FG}"]
    lines += ["", f"  {DIM}Project folder:{RESET} {CYAN}{shown}{RESET_FG}"]
    if npm_required:
        lines += ["", f"  {YELLOW}Required: install dependencies before running:{RESET_FG}",
                  cmd(f"npm install --prefix {run}")]
    lines += ["", f"  {DIM}Run your agent with:{RESET}", cmd(f"velto run {run}"), "",
              f"  {DIM}[Optional] Host your project on Velto's servers:{RESET}",
              cmd(f"velto deploy up {run}"), "", f"  {DIM}Docs:{RESET}",
              f"    {CYAN}{DOCS}/docs/agent{RESET_FG}"]
    return "\n".join(lines) + "\n"


DOCS_WARNING = re.compile(
    r"  \x1b\[33mWarning:\x1b\[39m failed to download velto-docs\.md: [^\n]+\n"
    r"  \x1b\[33mNote:\x1b\[39m skipping; see " + re.escape(DOCS) + r"/docs/coding-agent-starter\.md\n"
)
INSTALL_DONE = f"  {DIM}Installing dependencies...{RESET} {GREEN}done{RESET_FG}\n"


def split_docs_warning(text):
    """The output with the docs warning (whose transport error varies) cut out."""
    m = DOCS_WARNING.search(text)
    assert m, text
    return text[: m.start()] + text[m.end():]


def read_toml(folder):
    return tomllib.loads((folder / "velto.toml").read_text())


def phone_argument(main_py):
    """The literal argument of the active agent.listen_phone call, or None."""
    tree = ast.parse(main_py)
    for node in ast.walk(tree):
        if isinstance(node, ast.Call) and getattr(node.func, "attr", "") == "listen_phone":
            return node.args[0].value
    return None


def test_inbound_python_without_prompts_writes_every_file(velto, standins):
    standins.add("uv")
    velto.login(org_id="org-42")
    proc = velto.run("create", "my-agent", "--no-prompt", "--direction", "inbound",
                     "--phone", "  +15551234567 ")
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stderr_text == ""
    folder = velto.cwd / "my-agent"
    assert sorted(p.name for p in folder.iterdir()) == [
        "README.md", "main.py", "pyproject.toml", "velto.toml"]

    main_py = (folder / "main.py").read_text()
    assert main_py.startswith('"""Example inbound Velto voice agent, scaffolded by `velto create`.\n')
    assert not main_py.endswith("\n")
    assert phone_argument(main_py) == "+15551234567"
    assert "\n    # agent.call_local()\n" in main_py
    assert (folder / "pyproject.toml").read_text() == PYPROJECT.format(name="my-agent")
    assert (folder / "README.md").read_text() == README.format(
        name="my-agent", kind="inbound", entry="main.py")

    config = read_toml(folder)
    assert re.fullmatch(r"kx-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}",
                        config.pop("project_id"))
    assert config == {"org_id": "org-42", "name": "my-agent", "call_direction": "inbound",
                      "base_image": "python-sandbox:3.14", "phone_number": "+15551234567",
                      "tier": "velto-lite", "replicas": 1, "enable_healthcheck": True}
    keys = [line.split("=")[0].strip() for line in (folder / "velto.toml").read_text().splitlines()]
    assert keys == ["project_id", "org_id", "name", "call_direction", "base_image",
                    "phone_number", "tier", "replicas", "enable_healthcheck"]

    assert standins.calls("uv") == [{"args": ["--version"], "cwd": str(velto.cwd)},
                                    {"args": ["sync"], "cwd": str(folder)}]
    out = split_docs_warning(proc.stdout_text)
    assert out == (f"{DIM}Setting up project: my-agent{RESET}\n" + INSTALL_DONE +
                   summary("my-agent", "./my-agent", phone="+1 (555) 123-4567"))


def test_typescript_without_prompts_never_runs_npm(velto, standins):
    standins.add("uv")
    standins.add("npm")
    proc = velto.run("create", "ts-agent", "--no-prompt", "--direction", "in",
                     "--base-image", "node-sandbox:24", "--tier", "velto-max", "--replicas", "3")
    assert proc.returncode == 0, proc.stderr_text
    folder = velto.cwd / "ts-agent"
    assert sorted(p.name for p in folder.iterdir()) == [
        "README.md", "main.ts", "package.json", "velto.toml"]
    main_ts = (folder / "main.ts").read_text()
    assert main_ts.startswith("/**\n * Example inbound Velto voice agent")
    assert "\nawait agent.callLocal();\n" in main_ts
    assert '\n// await agent.listenPhone("+15555555555");\n' in main_ts
    assert (folder / "package.json").read_text() == PACKAGE_JSON.format(name="ts-agent")
    assert (folder / "README.md").read_text() == README.format(
        name="ts-agent", kind="inbound", entry="main.ts")
    config = read_toml(folder)
    assert "org_id" not in config and "phone_number" not in config
    assert (config["tier"], config["replicas"], config["base_image"]) == (
        "velto-max", 3, "node-sandbox:24")
    assert standins.calls("npm") == [] and standins.calls("uv") == []
    out = split_docs_warning(proc.stdout_text)
    assert out == (f"{DIM}Setting up project: ts-agent{RESET}\n" +
                   summary("ts-agent", "./ts-agent", npm_required=True))


def test_phone_values_any_and_buy(velto, standins, fake_api):
    standins.add("uv")
    velto.login()
    fake_api.route("GET", "/v1/phone-numbers",
                   json=[{"phone_number": "+15550001111", "id": 1}, {"phone_number": "+15550002222"}])
    proc = velto.run("create", "any-agent", "--no-prompt", "--direction", "inbound",
                     "--phone", " ANY ", "--skip-deps")
    assert proc.returncode == 0, proc.stderr_text
    folder = velto.cwd / "any-agent"
    assert read_toml(folder)["phone_number"] == "+15550001111"
    assert phone_argument((folder / "main.py").read_text()) == "+15550001111"
    assert f"  {DIM}Skipping `uv sync` (--skip-deps).{RESET}\n" in proc.stdout_text
    assert standins.calls("uv") == []

    fake_api.route("GET", "/v1/phone-numbers/available", json=[{"phone_number": "+15559876543"}])
    fake_api.route("POST", "/v1/phone-numbers", json={"ok": True})
    proc = velto.run("create", "buy-agent", "--no-prompt", "--direction", "inbound",
                     "--phone", "Buy", "--skip-deps")
    assert proc.returncode == 0, proc.stderr_text
    assert (f"  {DIM}Finding an available number...{RESET} {GREEN}+1 (555) 987-6543{RESET_FG}\n"
            in proc.stdout_text)
    posts = fake_api.calls("POST", "/v1/phone-numbers")
    assert [p.json() for p in posts] == [{"phone_number": "+15559876543"}]
    assert posts[0].headers["authorization"] == "Bearer test-access-token"
    assert read_toml(velto.cwd / "buy-agent")["phone_number"] == "+15559876543"


@pytest.mark.parametrize("value", [
    '+1"); import os; os.system("touch pwned"); ("',
    "+1\\\"\n__import__('os').system('touch pwned')  #",
])
def test_hostile_phone_value_stays_a_string(velto, standins, value):
    proc = velto.run("create", "agent", "--no-prompt", "--direction", "inbound",
                     "--phone", value, "--skip-deps")
    assert proc.returncode == 0, proc.stderr_text
    folder = velto.cwd / "agent"
    assert phone_argument((folder / "main.py").read_text()) == value
    assert read_toml(folder)["phone_number"] == value


def test_refusals_leave_nothing_behind(velto, standins, fake_api):
    (velto.cwd / "taken").mkdir()
    (velto.cwd / "taken" / ".hidden").write_text("x")
    (velto.cwd / "a-file").write_text("x")
    fake_api.route("GET", "/v1/phone-numbers", json=[{"id": 1}, {"phone_number": "+15550001111"}])
    cases = [
        (["taken", "--direction", "inbound"], "directory 'taken' already exists and is not empty"),
        (["a-file", "--direction", "inbound"], "directory 'a-file' already exists and is not empty"),
        (["123abc", "--direction", "inbound"], "project name must start with a letter"),
        (["!!!", "--direction", "inbound"],
         "project name must contain at least one alphanumeric character"),
        (["new-one"], "--direction required in non-interactive mode"),
        (["new-one", "--direction", "inbound", "--timezone", "Europe/Paris", "--description", "d"],
         "the following flags don't apply to --direction inbound: --timezone, --description"),
        (["new-one", "--direction", "outbound", "--phone", "+15550001111"],
         "the following flags don't apply to --direction outbound: --phone (use --origin-number "
         "for outbound)"),
        (["new-one", "--direction", "outbound"],
         f"outbound campaigns require authentication. Run {YELLOW}velto login{RESET_FG} first."),
        (["new-one", "--direction", "inbound", "--phone", "5551234567"],
         "phone value must be E.164 (start with +), `any`, or `buy`; got: 5551234567"),
        (["new-one", "--direction", "inbound", "--phone", "  "],
         "phone value must be E.164 (start with +), `any`, or `buy`; got:   "),
        (["new-one", "--direction", "inbound", "--phone", "any"],
         "phone value `any` requires login (run `velto login`)"),
    ]
    before = sorted(p.name for p in velto.cwd.iterdir())
    for args, message in cases:
        proc = velto.run("create", *args, "--no-prompt")
        assert proc.returncode == 1, args
        assert proc.stderr_text == error_line(message), args
        assert sorted(p.name for p in velto.cwd.iterdir()) == before, args
    assert fake_api.requests == []
    assert standins.calls("uv") == []

    # Signed in: `any` takes the first element only, which has no number.
    velto.login()
    proc = velto.run("create", "new-one", "--no-prompt", "--direction", "inbound", "--phone", "any")
    assert proc.stderr_text == error_line(
        "phone value `any`: no numbers in your account; pass an E.164 literal or use `buy`")
    assert not (velto.cwd / "new-one").exists()

    # Without a name and a terminal the path is "."; a non-empty current folder is refused first.
    proc = velto.run("create", "--no-prompt")
    assert proc.stderr_text == error_line("directory '.' already exists and is not empty")
    empty = velto.cwd / "empty"
    empty.mkdir()
    proc = velto.run("create", cwd=empty)
    assert proc.stderr_text == error_line("--direction required in non-interactive mode")


def tree(root):
    """Every file under `root` with its bytes, and every folder."""
    return {str(p.relative_to(root)): (p.read_bytes() if p.is_file() else None)
            for p in sorted(root.rglob("*"))}


@pytest.mark.parametrize("path", ["nothere/..", "nothere/../", "./nothere/..", "a/b/../..",
                                  "nothere/../."])
@pytest.mark.parametrize("edge", [False, True])
def test_dot_dot_after_a_missing_folder_is_the_folder_it_names(velto, standins, path, edge):
    # A project already fills the current folder; `missing/..` is that same folder.
    proc = velto.run("create", "proj", "--no-prompt", "--direction", "inbound", "--skip-deps")
    assert proc.returncode == 0, proc.stderr_text
    project = velto.cwd / "proj"
    before = tree(project)
    assert "velto.toml" in before

    args = ["--edge"] if edge else ["--direction", "inbound", "--skip-deps"]
    proc = velto.run("create", path, "--no-prompt", *args, cwd=project)
    assert proc.returncode == 1
    assert proc.stderr_text == error_line(f"directory '{path}' already exists and is not empty")
    assert proc.stdout_text == ""
    assert tree(project) == before


@pytest.mark.parametrize("edge", [False, True])
def test_dot_dot_into_an_empty_folder_writes_only_there(velto, standins, edge):
    (velto.cwd / "sub").mkdir()
    args = ["--edge"] if edge else ["--direction", "inbound", "--skip-deps"]
    proc = velto.run("create", "sub/nothere/..", "--no-prompt", *args)
    assert proc.returncode == 0, proc.stderr_text
    assert sorted(p.name for p in velto.cwd.iterdir()) == ["sub"]
    names = sorted(p.name for p in (velto.cwd / "sub").iterdir())
    assert "main.py" in names and "nothere" not in names


@pytest.mark.parametrize("path", ["dangling", "dangling/inner"])
@pytest.mark.parametrize("edge", [False, True])
def test_dangling_link_as_the_project_folder(velto, standins, path, edge):
    (velto.cwd / "dangling").symlink_to(velto.cwd / "gone")
    args = ["--edge"] if edge else ["--direction", "inbound", "--skip-deps"]
    proc = velto.run("create", path, "--no-prompt", *args)
    assert proc.returncode == 1
    assert proc.stderr_text == error_line("failed to create directory: File exists (os error 17)")
    assert sorted(p.name for p in velto.cwd.iterdir()) == ["dangling"]


def test_failed_installs_are_warnings_and_keep_the_files(velto, standins):
    standins.add("uv", {"sync": {"exit": 2, "stderr": "  resolution failed\n"}})
    proc = velto.run("create", "py", "--no-prompt", "--direction", "inbound")
    assert proc.returncode == 0, proc.stderr_text
    assert (f"  {DIM}Installing dependencies...{RESET}\n  {YELLOW}Warning:{RESET_FG} uv sync failed: "
            "uv sync failed (exit code: 2): resolution failed\n") in proc.stdout_text
    assert sorted(p.name for p in (velto.cwd / "py").iterdir()) == [
        "README.md", "main.py", "pyproject.toml", "velto.toml"]

    standins.add("uv", {"sync": {"exit": 1, "stdout": "only stdout\n"}})
    proc = velto.run("create", "py2", "--no-prompt", "--direction", "inbound")
    assert "uv sync failed (exit code: 1): only stdout\n" in proc.stdout_text


def test_names_paths_and_the_home_folder(velto, standins):
    proc = velto.run("create", "My Agent", "--no-prompt", "--direction", "inbound", "--skip-deps")
    assert proc.returncode == 0, proc.stderr_text
    folder = velto.cwd / "My Agent"
    assert read_toml(folder)["name"] == "my-agent"
    assert (folder / "pyproject.toml").read_text() == PYPROJECT.format(name="my-agent")
    assert cmd("velto run './My Agent'") in proc.stdout_text

    proc = velto.run("create", "~/agents/home-agent", "--no-prompt", "--direction", "inbound",
                     "--skip-deps")
    assert proc.returncode == 0, proc.stderr_text
    assert (velto.home / "agents" / "home-agent" / "velto.toml").exists()
    shown = str(velto.home / "agents" / "home-agent")
    assert cmd(f"velto run {shown}") in proc.stdout_text

    proc = velto.run("create", "~x", "--no-prompt", "--direction", "inbound", "--skip-deps")
    assert proc.returncode == 0, proc.stderr_text
    assert read_toml(velto.cwd / "~x")["name"] == "x"

    # An absolute path inside the current folder is shown relative to it; an empty folder is fine.
    inside = velto.cwd / "inside"
    inside.mkdir()
    proc = velto.run("create", str(inside), "--no-prompt", "--direction", "inbound", "--skip-deps")
    assert proc.returncode == 0, proc.stderr_text
    assert f"  {DIM}Project folder:{RESET} {CYAN}inside{RESET_FG}\n" in proc.stdout_text
    assert cmd("velto deploy up ./inside") in proc.stdout_text


HINT = re.compile(r"    \x1b\[2m\$\x1b\[0m \x1b\[36m(.*)\x1b\[39m")


def hints_in(text):
    """The commands a summary suggests, as shown (each a whole line of its own)."""
    return [m.group(1) for m in map(HINT.fullmatch, text.split("\n")) if m]


@pytest.mark.parametrize("shell", shell_ids())
@pytest.mark.parametrize("name", HOSTILE_NAMES.values(), ids=HOSTILE_NAMES.keys())
def test_a_suggested_command_pasted_into_a_shell_names_the_new_folder(velto, standins, name,
                                                                      shell):
    """Each hint is one line that the terminal gate leaves as it is, and once pasted, hands its
    program the folder's own name."""
    folder = "./" + name
    runs = [(["--no-prompt", "--direction", "inbound", "--base-image", "node-sandbox:24"],
             {"npm": ["install", "--prefix", folder], "velto run": ["run", folder],
              "velto deploy up": ["deploy", "up", folder]}),
            (["--edge", "--no-prompt"], {"velto run --edge": ["run", "--edge", folder]})]
    for args, wanted in runs:
        proc = velto.run("create", name, *args)
        assert proc.returncode == 0, proc.stderr_text
        assert (velto.cwd / name).is_dir()
        hints = hints_in(proc.stdout_text)
        assert len(hints) == len(wanted), proc.stdout_text
        for hint, (start, words) in zip(hints, wanted.items()):
            # Nothing in it for the gate to replace, nothing that acts on the terminal.
            assert hint.startswith(start + " ") and hint.isprintable() and hint.isascii(), hint
            assert pasted_words(shell, hint) == words, hint
        shutil.rmtree(velto.cwd / name)


def test_on_device_project(velto, standins):
    standins.add("uv")
    proc = velto.run("create", "--edge", "edge-agent", "--no-prompt")
    assert proc.returncode == 0, proc.stderr_text
    folder = velto.cwd / "edge-agent"
    assert sorted(p.name for p in folder.iterdir()) == ["README.md", "main.py", "pyproject.toml"]
    main_py = (folder / "main.py").read_text()
    assert main_py.endswith("    agent.listen_for_wake()\n")
    ast.parse(main_py)
    assert "@agent.on_wakeword\n@agent.on_press_enter\ndef on_wake(call) -> None:" in main_py
    assert (folder / "pyproject.toml").read_text() == (
        '[project]\nname = "edge-agent"\nversion = "0.1.0"\nrequires-python = ">=3.11"\n'
        'dependencies = ["velto-sdk[wakeword]", "typing_extensions"]\n')
    assert (folder / "README.md").read_text() == (
        "# edge-agent\n\nA Velto on-device (Velto Edge) agent.\n\n## Development\n\n"
        "Edit `main.py` to define your agent logic, then run it with `velto run --edge`.\n")
    assert standins.calls("uv") == []
    text = proc.stdout_text
    m = re.search(r"  \x1b\[33mWarning:\x1b\[39m failed to get velto-docs\.md: [^\n]+\n"
                  r"  \x1b\[33mNote:\x1b\[39m skipping; see " + re.escape(DOCS) +
                  r"/docs/coding-agent-starter-edge\.md\n", text)
    assert m, text
    text = text[: m.start()] + text[m.end():]
    assert text == "\n".join([
        f"{DIM}Setting up edge project: edge-agent{RESET}", "", RULE,
        f"{BOLD}{GREEN}SUCCESS: Edge project initialized{RESET_FG}{RESET}", RULE, "",
        f"  {DIM}Project folder:{RESET} {CYAN}edge-agent{RESET_FG}", "",
        f"  {DIM}Run your agent on this machine with (the first run installs dependencies):{RESET}",
        cmd("velto run --edge ./edge-agent"), "", f"  {DIM}Docs:{RESET}",
        f"    {CYAN}{DOCS}/edge{RESET_FG}"]) + "\n"


# -- with a terminal ------------------------------------------------------------------------


def finish(child):
    child.expect(pexpect.EOF)
    child.close()
    return child.exitstatus


def test_interactive_inbound_python(velto, standins):
    standins.add("uv")
    child = velto.spawn("create")
    child.expect_exact("Project name")
    child.expect_exact("[work]")
    child.send("talk-bot" + KEY_ENTER)
    child.expect_exact("Call direction for this project")
    child.expect_exact("outbound (log in and complete outbound permissions to enable)")
    child.send(KEY_ENTER)
    child.expect_exact("Language")
    child.send(KEY_ENTER)
    child.expect_exact("Python version")
    child.send(KEY_DOWN + KEY_ENTER)  # python-sandbox:3.13
    child.expect_exact("you can add a number later with")
    child.expect_exact("Phone number for the agent")
    child.expect_exact("Buy a new number")
    child.expect_exact("(No number)")
    child.send(KEY_DOWN + KEY_ENTER)
    assert finish(child) == 0
    folder = velto.cwd / "talk-bot"
    config = read_toml(folder)
    assert config["base_image"] == "python-sandbox:3.13"
    assert "phone_number" not in config
    assert "\n    agent.call_local()\n" in (folder / "main.py").read_text()
    assert standins.calls("uv")[-1] == {"args": ["sync"], "cwd": str(folder)}


@pytest.mark.parametrize("npm_sync, answer, ran, required", [
    ({}, "", True, False),
    ({"install": {"exit": 1, "stderr": "E404 not found\n"}}, "y", True, True),
    ({}, "n", False, True),
    ({"--version": {"exit": 1}}, None, False, True),  # npm that does not work is not offered
    (None, None, False, True),  # no npm at all
])
def test_interactive_typescript_npm_install(velto, standins, npm_sync, answer, ran, required):
    if npm_sync is not None:
        standins.add("npm", npm_sync)
    child = velto.spawn("create", "ts-bot", "--direction", "inbound", "--base-image",
                        "node-sandbox:26")
    child.expect_exact("Phone number for the agent")
    child.send(KEY_DOWN + KEY_ENTER)  # (No number)
    if answer is not None:
        child.expect_exact("answer \"no\" and install dependencies yourself.")
        child.expect_exact("Install dependencies now with npm?")
        child.send(answer + KEY_ENTER)
    child.expect(pexpect.EOF)
    out = child.before
    child.close()
    assert child.exitstatus == 0, out
    if answer is None:
        assert "Install dependencies now with npm?" not in out
    folder = velto.cwd / "ts-bot"
    installs = [c for c in standins.calls("npm") if c["args"] == ["install"]]
    assert installs == ([{"args": ["install"], "cwd": str(folder)}] if ran else [])
    assert ("Required: install dependencies before running:" in out) == required
    if npm_sync and "install" in npm_sync:
        assert "npm install failed: npm install failed (exit code: 1): E404 not found" in out
    assert (folder / "package.json").exists() and (folder / "velto.toml").exists()


# -- sample-project -------------------------------------------------------------------------


def test_sample_project_creates_and_runs(velto, standins, fake_api):
    standins.add("uv")
    velto.login()
    fake_api.route("GET", "/v1/phone-numbers", json=[{"phone_number": "+15550001111"}])
    proc = velto.run("sample-project")
    assert proc.returncode == 0, proc.stderr_text
    folder = velto.cwd / "velto-sample-project"
    config = read_toml(folder)
    assert (config["tier"], config["replicas"], config["phone_number"]) == (
        "velto-lite", 1, "+15550001111")
    assert phone_argument((folder / "main.py").read_text()) == "+15550001111"
    assert proc.stdout_text.startswith(f"\n{DIM}Creating sample project: velto-sample-project{RESET}\n")
    assert proc.stdout_text.endswith(
        f"\n{BOLD}{GREEN}Starting sample project.{RESET_FG}{RESET}\n"
        f"  {DIM}Tip:{RESET} Call the phone number shown in the logs below to try it out.\n"
        f"  {DIM}Tip:{RESET} Press {CYAN}Ctrl-C{RESET_FG} to stop.\n\n")
    runs = [c for c in standins.calls("uv") if c["args"][:1] != ["--version"]]
    assert runs == [{"args": ["sync"], "cwd": str(folder)},
                    {"args": ["run", "main.py"], "cwd": str(folder)}]

    before = (folder / "main.py").read_text()
    proc = velto.run("sample-project")
    assert proc.returncode == 1
    assert proc.stderr_text == error_line(
        "directory 'velto-sample-project' already exists and is not empty")
    assert (folder / "main.py").read_text() == before


# -- outbound access ------------------------------------------------------------------------


def test_outbound_needs_the_permission_of_the_organisation(velto, standins, fake_api):
    velto.login(org_id="org-1")
    fake_api.route("GET", "/v1/orgs", json=[
        {"org_id": "org-2", "org_name": "Other", "outbound_enabled": True},
        {"org_id": "org-1", "org_name": "Mine", "outbound_enabled": False},
    ])
    proc = velto.run("create", "out", "--no-prompt", "--direction", "outbound")
    assert proc.returncode == 1
    assert proc.stderr_text == error_line(
        "Outbound calling isn't enabled for your organization yet. Complete the outbound "
        f"permissions form at {CYAN}{fake_api.url}/dashboard/compliance{RESET_FG}")
    assert not (velto.cwd / "out").exists()
    assert fake_api.calls("GET", "/v1/orgs")[0].headers["x-velto-org-id"] == "org-1"


@pytest.mark.parametrize("orgs, label", [
    (None, "outbound (log in and complete outbound permissions to enable)"),
    ([{"org_id": "org-1", "outbound_enabled": False}],
     "outbound (complete the outbound permissions form to enable)"),
])
def test_interactive_direction_without_outbound(velto, standins, fake_api, orgs, label):
    standins.add("uv")
    if orgs is not None:
        velto.login(org_id="org-1")
        fake_api.route("GET", "/v1/orgs", json=orgs)
        fake_api.route("GET", "/v1/phone-numbers", json=[{"phone_number": "+15550001111"}])
    child = velto.spawn("create", "dir-bot", "--base-image", "python-sandbox:3.12")
    child.expect_exact("Call direction for this project")
    child.expect_exact(label)
    child.send(KEY_DOWN + KEY_ENTER)  # the outbound entry cannot be chosen: stays on inbound
    child.expect_exact("Phone number for the agent")
    if orgs is not None:
        child.expect_exact("+1 (555) 000-1111")
        child.send(KEY_ENTER)  # the owned number
    else:
        child.send(KEY_DOWN + KEY_DOWN + KEY_ENTER)  # (No number)
    assert finish(child) == 0
    config = read_toml(velto.cwd / "dir-bot")
    assert config["call_direction"] == "inbound"
    assert config.get("phone_number") == ("+15550001111" if orgs is not None else None)


def test_interactive_outbound_asks_for_default_campaign_settings(velto, standins, fake_api):
    velto.login(org_id="org-1")
    fake_api.route("GET", "/v1/orgs", json=[{"org_id": "org-1", "outbound_enabled": True}])
    child = velto.spawn("create", "out-bot", "--base-image", "python-sandbox:3.14")
    child.expect_exact("Call direction for this project")
    child.send(KEY_DOWN + KEY_ENTER)
    child.expect_exact("Use default settings for outbound campaign? You can change these later.")
    child.close(force=True)
    assert not (velto.cwd / "out-bot").exists()


@pytest.mark.parametrize("available, stored", [
    ([{"phone_number": "+15553334444"}], "+15553334444"),
    ([], None),
])
def test_interactive_buy_from_the_list(velto, standins, fake_api, available, stored):
    standins.add("uv")
    velto.login()
    fake_api.route("GET", "/v1/phone-numbers", json=[])
    fake_api.route("GET", "/v1/phone-numbers/available", json=available)
    # Nothing is bought when nothing is available.
    fake_api.route("POST", "/v1/phone-numbers", json={}, expect_unused=stored is None)
    child = velto.spawn("create", "buy-bot", "--direction", "inbound", "--base-image",
                        "python-sandbox:3.14")
    child.expect_exact("Phone number for the agent")
    child.send(KEY_ENTER)  # "Buy a new number" is first when nothing is owned
    if stored:
        child.expect_exact("Finding an available number...")
        child.expect_exact("+1 (555) 333-4444")
    else:
        child.expect_exact("could not provision phone number: No phone numbers available")
    assert finish(child) == 0
    config = read_toml(velto.cwd / "buy-bot")
    assert config.get("phone_number") == stored
    main_py = (velto.cwd / "buy-bot" / "main.py").read_text()
    assert phone_argument(main_py) == stored
    bought = [r.json() for r in fake_api.calls("POST", "/v1/phone-numbers")]
    assert bought == ([{"phone_number": stored}] if stored else [])


def test_outbound_project_attaches_to_the_created_campaign(velto, standins, fake_api):
    velto.login(org_id="org-1")
    fake_api.route("GET", "/v1/orgs", json=[{"org_id": "org-1", "outbound_enabled": True}])
    fake_api.route("GET", "/v1/phone-numbers", json=[{"phone_number": "+15550002222"}])
    code = 'camp-1"); process.exit(9); ("'
    fake_api.route("POST", "/v2/campaigns", json={"campaign_code": code})
    windows = '[{"day":"monday","start":"09:00","end":"17:00"}]'
    args = ["--no-prompt", "--direction", "outbound", "--origin-number", "+15550001111",
            "--origin-number", "any", "--calling-windows", windows, "--timezone", "Europe/Paris"]

    proc = velto.run("create", "out-ts", *args, "--base-image", "node-sandbox:26")
    assert proc.returncode == 0, proc.stderr_text
    folder = velto.cwd / "out-ts"
    config = read_toml(folder)
    assert (config["call_direction"], config["phone_number"]) == ("outbound", "+15550001111")
    assert (folder / "README.md").read_text() == README.format(
        name="out-ts", kind="outbound campaign", entry="main.ts")
    main_ts = (folder / "main.ts").read_text()
    assert main_ts.startswith("/**\n * Example outbound Velto voice agent")
    line = [l for l in main_ts.splitlines() if l.startswith("await agent.attachCampaign(")]
    assert len(line) == 1
    literal = line[0][len("await agent.attachCampaign("):-len(");")]
    assert json.loads(literal) == code
    body = fake_api.calls("POST", "/v2/campaigns")[0].json()
    assert body["origin_phone_numbers"] == ["+15550001111", "+15550002222"]

    proc = velto.run("create", "out-py", *args)
    assert proc.returncode == 0, proc.stderr_text
    main_py = (velto.cwd / "out-py" / "main.py").read_text()
    calls = [n for n in ast.walk(ast.parse(main_py))
             if isinstance(n, ast.Call) and getattr(n.func, "attr", "") == "attach_campaign"]
    assert [c.args[0].value for c in calls] == [code]

    # A refused campaign leaves no folder behind.
    fake_api.route("POST", "/v2/campaigns", status=500, body="boom")
    proc = velto.run("create", "out-fail", *args)
    assert proc.returncode == 1
    assert not (velto.cwd / "out-fail").exists()
