"""The fake API's own promise: a test that leaves a registered route unused, or calls one it
registered as unused, fails and names the route. Runs a small test file in a pytest of its own
and reads the outcome of each test from its JUnit report."""

import os
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

E2E_DIR = Path(__file__).resolve().parent

INNER_TESTS = r'''
import urllib.error
import urllib.request


def call(api, method, path):
    try:
        urllib.request.urlopen(urllib.request.Request(api.url + path, method=method)).read()
    except urllib.error.HTTPError:
        pass


def test_every_route_used(fake_api):
    fake_api.route("GET", "/a", json={})
    fake_api.route("POST", "/b", responses=[{"status": 500}, {"status": 200}])
    fake_api.route("PUT", "/c", handler=lambda request: {"status": 204})
    call(fake_api, "GET", "/a")
    call(fake_api, "POST", "/b")
    call(fake_api, "PUT", "/c")


def test_one_route_left_unused(fake_api):
    fake_api.route("GET", "/a", json={})
    fake_api.route("DELETE", "/v1/things/7", json={})
    call(fake_api, "GET", "/a")


def test_same_path_other_method_is_another_route(fake_api):
    fake_api.route("GET", "/a", json={})
    fake_api.route("POST", "/a", json={})
    call(fake_api, "GET", "/a")


def test_route_replaced_before_any_request(fake_api):
    fake_api.route("GET", "/a", status=500)
    fake_api.route("GET", "/a", json={})
    call(fake_api, "GET", "/a")


def test_expected_unused_route_left_alone(fake_api):
    fake_api.route("POST", "/oauth/token", json={}, expect_unused=True)


def test_expected_unused_route_called(fake_api):
    fake_api.route("POST", "/oauth/token", json={}, expect_unused=True)
    call(fake_api, "POST", "/oauth/token")
    call(fake_api, "POST", "/oauth/token")


def test_second_origin_is_checked_too(fake_api, other_api):
    fake_api.route("GET", "/a", json={})
    other_api.route("GET", "/elsewhere", json={})
    call(fake_api, "GET", "/a")


def test_failing_test_keeps_its_own_failure_alone(fake_api):
    fake_api.route("GET", "/unused", json={})
    assert 1 == 2, "the test's own failure"
'''


def run_inner(tmp_path):
    (tmp_path / "test_inner.py").write_text(INNER_TESTS)
    report = tmp_path / "report.xml"
    env = dict(os.environ, PYTHONPATH=str(E2E_DIR), PYTHONDONTWRITEBYTECODE="1")
    proc = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "conftest",
         f"--junitxml={report}", str(tmp_path / "test_inner.py")],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600)
    # Each test's outcome: its kind ("failure" in the test, "error" in a fixture's teardown)
    # and the route lines of the message.
    outcomes = {}
    for case in ET.parse(report).getroot().iter("testcase"):
        outcomes[case.get("name")] = [
            (child.tag, [line.strip() for line in (child.text or "").splitlines()
                         if line.startswith("  route ")])
            for child in case if child.tag in ("failure", "error")]
    return proc, outcomes


def test_unused_and_unexpectedly_used_routes_fail_the_test_by_name(tmp_path):
    proc, outcomes = run_inner(tmp_path)
    assert proc.returncode == 1, proc.stdout + proc.stderr
    assert outcomes == {
        "test_every_route_used": [],
        "test_one_route_left_unused": [("error", ["route DELETE /v1/things/7 was never called"])],
        "test_same_path_other_method_is_another_route": [
            ("error", ["route POST /a was never called"])],
        "test_route_replaced_before_any_request": [
            ("error", ["route GET /a was never called before a later route() replaced it"])],
        "test_expected_unused_route_left_alone": [],
        "test_expected_unused_route_called": [
            ("error", ["route POST /oauth/token must not be called, but got 2 request(s)"])],
        "test_second_origin_is_checked_too": [("error", ["route GET /elsewhere was never called"])],
        # Only the test's own failure: the unused route adds nothing to it.
        "test_failing_test_keeps_its_own_failure_alone": [("failure", [])],
    }, proc.stdout
    assert "The fake API's routes were not used as registered:\n  route DELETE /v1/things/7" \
        in proc.stdout
