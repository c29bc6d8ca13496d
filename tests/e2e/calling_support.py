"""Shared helpers for the end-to-end tests of the calling resources: campaigns, contacts,
conversations, WebRTC codes and the outbound create wizard."""

import json
import os
from pathlib import Path

from conftest import BOLD, CYAN, DIM, GREEN, RED, RESET, RESET_FG, YELLOW, ESC

MAGENTA = f"{ESC}[35m"
EM = "\u2014"

CODE = "vcpx-7f3a"
ORG = "org-1"


def dim(text):
    return f"{DIM}{text}{RESET}"


def bold(text):
    return f"{BOLD}{text}{RESET}"


def colour(code, text):
    return f"{code}{text}{RESET_FG}"


def underline_blue(text):
    return f"{ESC}[4m{ESC}[34m{text}{RESET_FG}{RESET}"


def reask(message):
    """The complaint printed on standard error before a question is asked again."""
    return f"  {RED}Error:{RESET_FG} {message}"


def api_calls(fake_api, prefix):
    """Requests whose path starts with the prefix, in order."""
    return [r for r in fake_api.requests if r.path.startswith(prefix)]


def authorised(request, org=ORG):
    return (request.headers.get("authorization") == "Bearer test-access-token"
            and request.headers.get("x-velto-org-id") == org)


def files_in(folder):
    """Every entry of a folder (hidden ones included), sorted by name."""
    return sorted(os.listdir(folder))


def outbound_org(fake_api, enabled=True, org=ORG):
    """The organisation list of a signed-in user whose organisation may call out."""
    fake_api.route("GET", "/v1/orgs", json=[
        {"org_id": org, "org_name": "Acme", "role": "owner", "outbound_enabled": enabled}])


def campaign_created(fake_api, code=CODE, expect_unused=False):
    fake_api.route("POST", "/v2/campaigns", json={"campaign_code": code},
                   expect_unused=expect_unused)


def owned_numbers(fake_api, numbers):
    fake_api.route("GET", "/v1/phone-numbers",
                   json=[{"phone_number": n} for n in numbers])


def write(folder: Path, name: str, content, mode="w"):
    path = folder / name
    if isinstance(content, bytes):
        path.write_bytes(content)
    else:
        path.write_text(content, encoding="utf-8", newline="")
    return path


def expect_lines(child, *patterns, timeout=10):
    """Waits for each literal text in turn on a pexpect child."""
    for p in patterns:
        child.expect_exact(p, timeout=timeout)


def finish(child, timeout=20):
    """Waits for the end of a pexpect child and returns its exit status."""
    import pexpect

    child.expect(pexpect.EOF, timeout=timeout)
    child.close()
    return child.exitstatus


def json_body(request):
    return json.loads(request.body.decode("utf-8"))
