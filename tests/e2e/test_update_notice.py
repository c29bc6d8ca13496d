"""The start-up update check: it stays silent when the release store cannot be reached."""

import pexpect


def test_unreachable_release_store_is_silent_on_a_terminal(velto):
    # CI=1 is not a CI marker, so the check runs: it asks the (unreachable) release store.
    child = velto.spawn("--version", env={"CI": "1"})
    child.expect(pexpect.EOF)
    out = child.before
    child.close()
    assert child.exitstatus == 0
    assert out == "velto 0.54.0\r\n"
