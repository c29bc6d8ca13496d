"""Stand-in tools and a Node.js cache for the tests of create, run and sample-project.

Stand-in programs are small Python scripts put first on PATH. Each records every call (its
arguments and working folder) as one JSON line in <bin>/<name>.log and answers from a
behaviour file <bin>/<name>.behaviour.json: {"<first argument>": {"exit": N, "stderr": "...",
"stdout": "...", "signal": N}}.
"""

import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

E2E_DIR = Path(__file__).resolve().parent
NODE_CACHE = E2E_DIR / ".node-cache"

STANDIN = r'''#!/usr/bin/python3
import json, os, signal, sys
here = os.path.dirname(os.path.abspath(__file__))
name = os.path.basename(sys.argv[0])
with open(os.path.join(here, name + ".log"), "a") as log:
    log.write(json.dumps({"args": sys.argv[1:], "cwd": os.getcwd()}) + "\n")
try:
    with open(os.path.join(here, name + ".behaviour.json")) as f:
        behaviour = json.load(f)
except OSError:
    behaviour = {}
first = sys.argv[1] if len(sys.argv) > 1 else ""
step = behaviour.get(first, {})
sys.stdout.write(step.get("stdout", ""))
sys.stderr.write(step.get("stderr", ""))
sys.stdout.flush(); sys.stderr.flush()
if "signal" in step:
    os.kill(os.getpid(), step["signal"])
sys.exit(step.get("exit", 0))
'''


class StandIns:
    def __init__(self, bin_dir: Path):
        self.bin = bin_dir
        bin_dir.mkdir(parents=True, exist_ok=True)

    def add(self, name, behaviour=None, folder=None):
        folder = Path(folder or self.bin)
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / name
        path.write_text(STANDIN)
        path.chmod(0o755)
        if behaviour is not None:
            (folder / f"{name}.behaviour.json").write_text(json.dumps(behaviour))
        return path

    def calls(self, name, folder=None):
        log = Path(folder or self.bin) / f"{name}.log"
        if not log.exists():
            return []
        return [json.loads(line) for line in log.read_text().splitlines()]


def system_path_without(*names):
    """PATH folders of this machine that hold none of the given programs."""
    dirs = []
    for d in os.environ.get("PATH", "/usr/bin:/bin").split(os.pathsep):
        if d and not any((Path(d) / n).exists() for n in names):
            dirs.append(d)
    return os.pathsep.join(dirs)


@pytest.fixture
def standins(velto):
    """Stand-ins first on PATH; the real uv and npm (if any) are hidden."""
    tools = StandIns(velto.root / "standin-bin")
    velto.env["PATH"] = os.pathsep.join([str(tools.bin), system_path_without("uv", "npm")])
    return tools


def tsx_node_modules():
    """A node_modules folder holding tsx, installed once from the npm registry and reused.

    Returns None when npm cannot install it (no npm, no registry)."""
    modules = NODE_CACHE / "node_modules"
    if (modules / "tsx" / "package.json").exists():
        return modules
    if shutil.which("npm") is None or shutil.which("node") is None:
        return None
    NODE_CACHE.mkdir(parents=True, exist_ok=True)
    (NODE_CACHE / "package.json").write_text('{"name": "velto-e2e-node-cache", "private": true}\n')
    try:
        subprocess.run(
            ["npm", "install", "--no-audit", "--no-fund", "--silent", "tsx"],
            cwd=NODE_CACHE, check=True, capture_output=True, timeout=300,
        )
    except (subprocess.SubprocessError, OSError):
        return None
    return modules if (modules / "tsx" / "package.json").exists() else None
