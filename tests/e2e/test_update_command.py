"""velto update: options applied directly, questions in a terminal, the creation offer."""

import re
import tomllib

import pexpect
import pytest

from conftest import GREEN, KEY_DOWN, KEY_ENTER, RESET_FG, error_line
from deploy_support import PROJECT_ID, write_project

CONFIRMED = f"{GREEN}Config updated.{RESET_FG}\n"


def test_options_without_prompts(velto):
    project = write_project(velto.cwd / "app", project_id=None, tier="velto-max", replicas=4,
                            command=["python", "main.py"])
    proc = velto.run("update", "app", "--no-prompt")
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stdout_text == CONFIRMED
    text = (project / "velto.toml").read_text()
    # Only a missing project id is added; the rest is kept.
    assert re.match(r'project_id = "kx-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\n', text)
    assert text.split("\n", 1)[1] == (
        'org_id = "org-1"\nname = "my-agent"\ncall_direction = "inbound"\n'
        'base_image = "python-sandbox:3.14"\ntier = "velto-max"\nreplicas = 4\n'
        'command = [ "python", "main.py" ]\nenable_healthcheck = true\n')

    proc = velto.run("update", "app", "--no-prompt", "--name", "  My Agent ", "--tier", "velto-core",
                     "--base-image", "custom/thing:9")
    assert proc.returncode == 0, proc.stderr_text
    text = (project / "velto.toml").read_text()
    assert 'name = "my-agent"' in text and 'tier = "velto-core"' in text
    assert 'base_image = "custom/thing:9"' in text

    before = (project / "velto.toml").read_text()
    proc = velto.run("update", "app", "--no-prompt", "--name", "9lives")
    assert proc.stderr_text == error_line("project name must start with a letter")
    assert (project / "velto.toml").read_text() == before


def test_older_file_is_migrated(velto):
    (velto.cwd / ".velto").write_text(f'{{"project_id": "{PROJECT_ID}", "campaign_type": "outbound"}}')
    proc = velto.run("update", "--no-prompt")
    assert proc.returncode == 0, proc.stderr_text
    assert not (velto.cwd / ".velto").exists()
    assert (velto.cwd / "velto.toml").read_text() == (
        f'project_id = "{PROJECT_ID}"\ncall_direction = "outbound"\nenable_healthcheck = false\n')


def test_missing_or_broken_file_without_a_terminal(velto):
    proc = velto.run("update")
    assert proc.stderr_text == error_line("No velto.toml config found in ..")
    assert list(velto.cwd.iterdir()) == []
    (velto.cwd / "velto.toml").write_text("tier = \"max\"\n")
    proc = velto.run("update", "--no-prompt")
    assert proc.stderr_text == error_line("Invalid ./velto.toml: Unknown tier: max")
    proc = velto.run("update", "nowhere")
    assert proc.stderr_text == error_line("No such directory: 'nowhere'")


@pytest.mark.parametrize("text", [
    'name = "cafééé" x\n',
    "base_image = 'C:\\images\\python' x\n",
    '[[servers]] # é\nname = "ü" "\n',
    '[tools]x\n',
], ids=["accented string", "literal string with backslashes", "array of tables", "header"])
def test_errors_are_placed_where_an_outside_reader_places_them(velto, text):
    (velto.cwd / "velto.toml").write_text(text)
    with pytest.raises(tomllib.TOMLDecodeError) as outside:
        tomllib.loads(text)
    place = re.search(r"\(at line (\d+), column (\d+)\)", str(outside.value)).groups()
    proc = velto.run("update", "--no-prompt")
    assert proc.returncode == 1
    assert re.match(r"\x1b\[31mError:\x1b\[39m Invalid \./velto\.toml: TOML parse error at line "
                    r"(\d+), column (\d+): ", proc.stderr_text).groups() == place


def test_a_key_given_twice_is_named_as_the_file_spells_it(velto):
    (velto.cwd / "velto.toml").write_text('name = "a"\ntier = "velto-lite"\n"n\\u0061me" = "b"\n')
    proc = velto.run("update", "--no-prompt")
    assert proc.stderr_text == error_line(
        "Invalid ./velto.toml: TOML parse error at line 3, column 1: Error while parsing key-value "
        "pair: cannot redefine existing string '\"n\\u0061me\"'")


def test_questions_in_a_terminal(velto):
    project = write_project(velto.cwd / "app", tier="velto-max", base_image="python-sandbox:3.12")
    child = velto.spawn("update", "app")
    child.expect_exact("Project name [my-agent]: ")
    child.sendline("")
    child.expect_exact("Current: python-sandbox:3.12")
    child.expect_exact("Language")
    child.send(KEY_ENTER)
    child.expect_exact("Python version")
    child.send(KEY_DOWN + KEY_ENTER)
    child.expect_exact("Current: velto-max")
    child.expect_exact("velto-lite (1 CPU, 1Gi) \u2014 Development / testing")
    child.send(KEY_ENTER)
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0
    text = (project / "velto.toml").read_text()
    assert 'name = "my-agent"' in text
    assert 'base_image = "python-sandbox:3.11"' in text
    assert 'tier = "velto-lite"' in text


def test_creation_offer_names_the_place(velto):
    other = velto.cwd / "agent-dir"
    other.mkdir()
    cases = [
        ((), velto.cwd, f'the current directory "{velto.cwd.name}"'),
        (("agent-dir",), velto.cwd, 'the "agent-dir" directory'),
        ((), velto.home, "your home directory"),
    ]
    for args, cwd, phrase in cases:
        child = velto.spawn("update", *args, cwd=cwd)
        child.expect_exact(f"Create a Velto config file in {phrase}? [Y/n]: ")
        child.sendline("n")
        child.expect(pexpect.EOF)
        child.close()
        assert child.exitstatus == 1
        assert "Cancelled" in child.before
    assert not (velto.cwd / "velto.toml").exists() and not (other / "velto.toml").exists()

    child = velto.spawn("update", "agent-dir", "--name", "fresh", "--tier", "velto-lite",
                        "--base-image", "node-sandbox:22")
    child.expect_exact("[Y/n]: ")
    child.sendline("")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0
    text = (other / "velto.toml").read_text()
    assert 'name = "fresh"' in text and text.endswith("enable_healthcheck = true\n")
