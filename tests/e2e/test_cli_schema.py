"""export-cli-schema: one JSON document of the whole tree on standard output."""

import json
from pathlib import Path

from cli_support import velto  # noqa: F401 (fixture)


def walk(node):
    yield node
    for sub in node.get("subcommands", []):
        yield from walk(sub)


def test_schema_document(velto):
    proc = velto.run("export-cli-schema")
    assert proc.returncode == 0
    assert proc.stderr_text == ""
    text = proc.stdout_text
    assert text.endswith("}\n") and not text.endswith("}\n\n")
    doc = json.loads(text)
    # Two-space indentation, one member per line, ": " between key and value, UTF-8 kept.
    assert text == json.dumps(doc, indent=2, ensure_ascii=False) + "\n"

    paths = [n["path"] for n in walk(doc)]
    assert paths[:3] == ["velto", "velto login", "velto logout"]
    assert "velto deploy up" in paths and "velto conversations recording" in paths
    for hidden in ("velto sample-project", "velto edge", "velto deploy update", "velto help"):
        assert hidden not in paths
    for node in walk(doc):
        assert list(node)[:2] == ["path", "about"]
        for key in ("aliases", "args", "subcommands"):
            assert node.get(key, [None]) != []
        for arg in node.get("args", []):
            assert arg["name"] != "--help"
            assert list(arg)[0] == "name" and list(arg)[-1] == "help"

    by_path = {n["path"]: n for n in walk(doc)}
    recording = by_path["velto conversations recording"]["args"]
    assert recording[1] == {"name": "--output", "short": "o", "long": "output", "kind": "option",
                            "repeatable": False, "value": "path", "required": "no",
                            "default": "<call_id>.wav", "help": "Output file path"}
    token = by_path["velto webrtc create-client-token"]["args"][1]
    assert (token["value"], token.get("default"), token["help"]) == (
        "SECONDS", "3600", "Seconds until the token expires if unused")
    create = {a["name"]: a for a in by_path["velto create"]["args"]}
    assert create["name"]["default"] == "current directory"
    assert create["--direction"]["required"] == "non_interactive"
    assert create["--origin-number"]["repeatable"] is True
    assert create["--max-attempts"]["heading"] == "Outbound options (with --direction outbound)"
    assert create["--tier"]["choices"][0] == {"name": "velto-lite",
                                              "help": "1 CPU, 1Gi \u2014 Development / testing"}
    run_args = by_path["velto run"]["args"]
    assert [a["kind"] for a in run_args] == ["positional", "passthrough"]
    assert by_path["velto numbers list"]["aliases"] == ["ls"]
    assert "long_about" in by_path["velto org use"]
    assert "long_about" not in by_path["velto org list"]


def test_schema_matches_the_recorded_document(velto):
    # The recorded document is what clients of the schema read: any change to the tree that
    # alters it must be deliberate, with the fixture updated alongside.
    recorded = Path(__file__).with_name("fixtures") / "export_cli_schema.json"
    proc = velto.run("export-cli-schema")
    assert proc.returncode == 0
    assert proc.stdout == recorded.read_bytes()
