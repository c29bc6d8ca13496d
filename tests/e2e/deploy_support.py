"""Helpers for the deploy tests: project folders and the fake deployment service."""

import hashlib
import io
import zipfile
from pathlib import Path

PROJECT_ID = "kx-3f2b8c1e-7d4a-4b6e-9c2f-1a5e8d7b6c4a"
OTHER_ID = "kx-9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"
BASE = "/shipvane/v1"

SKIPPED_BY_HASH = {"velto.toml", "node_modules", "__pycache__", "Thumbs.db", "desktop.ini"}


def toml_value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, list):
        return "[" + ", ".join(toml_value(v) for v in value) + "]"
    return '"' + str(value).replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_project(folder: Path, files=None, **fields):
    """A Python project: main.py (unless `files` says otherwise) and a velto.toml of `fields`.

    A field given as None is left out; `fields` defaults to a complete record."""
    folder.mkdir(parents=True, exist_ok=True)
    record = {
        "project_id": PROJECT_ID,
        "org_id": "org-1",
        "name": "my-agent",
        "call_direction": "inbound",
        "base_image": "python-sandbox:3.14",
        "enable_healthcheck": True,
    }
    record.update(fields)
    lines = [f"{k} = {toml_value(v)}" for k, v in record.items() if v is not None]
    (folder / "velto.toml").write_text("\n".join(lines) + "\n")
    for name, content in (files if files is not None else {"main.py": "print('hi')\n"}).items():
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content if isinstance(content, bytes) else content.encode())
    return folder


def bundle_hash(folder: Path):
    """The bundle hash computed independently: names and contents, sorted by name bytes."""
    digest = hashlib.sha256()

    def walk(d: Path, rel: str):
        for entry in sorted(d.iterdir(), key=lambda p: p.name.encode("utf-8", "surrogateescape")):
            name = entry.name
            if name in SKIPPED_BY_HASH or name.startswith("."):
                continue
            if entry.is_symlink():
                continue
            full = f"{rel}/{name}" if rel else name
            digest.update(full.encode())
            if entry.is_dir():
                walk(entry, full)
            else:
                digest.update(entry.read_bytes())

    walk(folder, "")
    return digest.hexdigest()


class DeployService:
    """The deployment service's routes on the fake API."""

    def __init__(self, api, project_id=PROJECT_ID):
        self.api = api
        self.project_id = project_id

    @property
    def upload_url(self):
        return f"{self.api.url}/upload/bundle.zip?signature=abc"

    def prepare(self, **answer):
        self.api.route("POST", f"{BASE}/deploy/prepare", json=answer)

    def cache_miss(self, active=False, upload_status=200, uploaded=True):
        """A prepare answer that asks for the bundle; `uploaded` says whether it is sent."""
        self.prepare(cache_hit=False, upload_url=self.upload_url, has_active_deployment=active)
        self.api.route("PUT", "/upload/bundle.zip", status=upload_status, json={},
                       expect_unused=not uploaded)

    def build(self, *statuses, build_id="build-1"):
        self.api.route("POST", f"{BASE}/build", json={"cloud_build_id": build_id})
        self.api.route("GET", f"{BASE}/build/{build_id}",
                       responses=[{"json_body": {"status": s}} for s in statuses])

    def deployment(self, method="POST", answer=None):
        self.api.route(method, f"{BASE}/deployment", json=answer if answer is not None else {"ok": True})

    def status(self, *states, project_id=None):
        """Launch reports in turn: a state text, or a (state, reason) pair, or a whole answer."""
        responses = []
        for s in states:
            if isinstance(s, dict):
                responses.append({"json_body": s})
            elif isinstance(s, tuple):
                responses.append({"json_body": {"status": {"state": s[0], "reason": s[1]}}})
            else:
                responses.append({"json_body": {"status": {"state": s}}})
        self.api.route("GET", f"{BASE}/project/{project_id or self.project_id}/status",
                       responses=responses)

    def uploaded_zip(self):
        puts = self.api.calls("PUT", "/upload/bundle.zip")
        assert len(puts) == 1
        return zipfile.ZipFile(io.BytesIO(puts[0].body))

    def calls(self, method, path):
        return self.api.calls(method, f"{BASE}{path}")
