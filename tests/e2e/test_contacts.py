"""campaigns add-contacts: the file formats, consent, the upload and its rejection report."""

import json
import os

import pytest

from conftest import GREEN, RED, error_line
from special_files import OpenWatch, assert_never_opened, null_device
from calling_support import (CODE, EM, authorised, dim, expect_lines, finish, json_body,
                             underline_blue, write)

UPLOAD = f"/v2/campaigns/{CODE}/contacts"
TERMS = "https://api.velto.invalid/terms"

TWO = [{"phone_number": "+15550001111", "data": {"city": "Paris, FR", "name": "Ann"}},
       {"phone_number": "+15550002222"}]

# name, content, the contacts sent
FORMATS = [
    ("plain.csv", "phone_number,name,city\n+15550001111,Ann,\"Paris, FR\"\n+15550002222,,\n", TWO),
    ("bom-crlf.CSV", "\ufeffName,Phone_Number\r\n\"Bo \"\"B\"\"\",\" +1 \"\r\n\"two\r\nlines\",+2\r\n",
     [{"phone_number": "+1", "data": {"Name": "Bo \"B\""}},
      {"phone_number": "+2", "data": {"Name": "two\r\nlines"}}]),
    ("list.json",
     '[{"name":"Ann","phone_number":"+15550001111","city":"Paris, FR"},{"phone_number":"+15550002222"}]',
     TWO),
    ("lines.jsonl",
     '\n{"phone_number":"+15550001111","name":"Ann","city":"Paris, FR"}\r\n\n  {"phone_number":"+15550002222"}',
     TWO),
    ("lines.NDJSON",
     '{"phone_number":"+1","outreach_modalities":"sms","n":{"b":1,"a":[null]}}\n'
     '{"phone_number":"+2","outreach_modalities":["sms","sms"]}\n'
     '{"phone_number":"+3","outreach_modalities":{"sms":null}}\n'
     '{"phone_number":"+4","outreach_modalities":null}\n',
     [{"phone_number": "+1", "data": {"n": {"a": [None], "b": 1}}, "outreach_modalities": ["sms"]},
      {"phone_number": "+2", "outreach_modalities": ["sms", "sms"]},
      {"phone_number": "+3", "outreach_modalities": ["sms"]},
      {"phone_number": "+4"}]),
]


@pytest.mark.parametrize("name,content,sent", FORMATS, ids=[f[0] for f in FORMATS])
def test_formats_upload_the_same_contacts(velto, fake_api, name, content, sent):
    velto.login()
    fake_api.route("POST", UPLOAD, json={"created": len(sent)})
    path = write(velto.cwd, name, content)
    proc = velto.run("campaigns", "add-contacts", CODE, path.name, "--accept-tos")
    assert proc.returncode == 0, proc.stderr_text
    assert proc.stdout_text == (f"  Parsed {len(sent)} contact(s) from {path.name}\n"
                                f"  {GREEN}Uploaded\x1b[39m {len(sent)} contact(s)\n")
    (req,) = fake_api.calls("POST", UPLOAD)
    assert req.query == [("accepted_terms_of_service", "true"), ("allow_duplicates", "false")]
    assert req.headers["content-type"] == "application/json"
    assert authorised(req)
    assert json_body(req) == {"contacts": sent}


def test_body_is_compact_with_data_keys_in_byte_order(velto, fake_api):
    velto.login()
    fake_api.route("POST", UPLOAD, json={"created": 1})
    write(velto.cwd, "c.json", '[{"zeta":"1","Alpha":2,"phone_number":"+1","beta":[1, 2]}]')
    proc = velto.run("campaigns", "add-contacts", CODE, "c.json", "--accept-tos",
                     "--allow-duplicates")
    assert proc.returncode == 0, proc.stderr_text
    (req,) = fake_api.calls("POST", UPLOAD)
    assert req.body == (b'{"contacts":[{"phone_number":"+1",'
                        b'"data":{"Alpha":2,"beta":[1,2],"zeta":"1"}}]}')
    assert req.query[1] == ("allow_duplicates", "true")


# Numbers as the file writes them: beyond 64 bits, beyond a double's digits, and in forms a
# number written out afresh would not keep.
NUMBERS = ["123456789012345678901234567890", "-9223372036854775809", "18446744073709551616",
           "18446744073709551615", "-9223372036854775808", "0.1", "1.50", "1E+2", "2.5e-7",
           "-0", "-0.0", "0", "-5"]


@pytest.mark.parametrize("name", ["numbers.json", "numbers.jsonl"])
def test_numbers_reach_the_service_as_written(velto, fake_api, name):
    velto.login()
    fake_api.route("POST", UPLOAD, json={"created": 1})
    listed = ",".join(NUMBERS)
    members = ",".join(f'"n{i:02}":{n}' for i, n in enumerate(NUMBERS))
    contact = (f'{{"phone_number":"+1","list":[{listed}],'
               f'"nested":{{"b":{{{members}}},"a":{NUMBERS[0]}}},{members}}}')
    write(velto.cwd, name, f"[{contact}]" if name.endswith(".json") else contact + "\n")
    proc = velto.run("campaigns", "add-contacts", CODE, name, "--accept-tos")
    assert proc.returncode == 0, proc.stderr_text
    (req,) = fake_api.calls("POST", UPLOAD)
    # Each number as Python's reader met it in the body: its text.
    (sent,) = json.loads(req.body, parse_int=str, parse_float=str)["contacts"]
    by_name = {f"n{i:02}": n for i, n in enumerate(NUMBERS)}
    assert sent["data"] == {"list": NUMBERS, "nested": {"a": NUMBERS[0], "b": by_name}, **by_name}
    assert list(sent["data"]) == sorted(sent["data"])
    assert list(sent["data"]["nested"]) == ["a", "b"]


# name, content (None: no file), error
BAD_FILES = [
    ("no-phone.csv", "name,phone\nAnn,+1\n", "CSV must have a 'phone_number' column"),
    ("lead-blank.csv", "name, phone_number\nAnn,+1\n", "CSV must have a 'phone_number' column"),
    ("empty.csv", "", "CSV must have a 'phone_number' column"),
    ("header-only.csv", "phone_number,name\n", "No contacts found in header-only.csv"),
    ("empty-phone.csv", "phone_number,name\n+1,A\n  ,B\n", "Row 3 has empty phone_number"),
    ("extra-field.csv", "phone_number,name\n+1,A\n+2,B,C\n",
     "Failed to read CSV row 3: found record with 3 fields, but the header has 2 fields"),
    ("object.json", '{"phone_number":"+1"}', "Expected a JSON array of contact objects"),
    ("empty.json", "[]", "No contacts found in empty.json"),
    ("second.json", '[{"phone_number":"+1"},{"Phone_Number":"+2"}]',
     "Entry 1: phone_number is required"),
    ("upper.jsonl", '{"phone_number":"+1","outreach_modalities":"SMS"}',
     'Line 1: invalid outreach_modalities: invalid type: string "SMS", expected a sequence'),
    ("blank.jsonl", "\n\n", "No contacts found in blank.jsonl"),
    ("notes.txt", "phone_number\n+1\n",
     f"Unsupported file extension '.txt' {EM} expected .csv, .json, .jsonl, or .ndjson"),
    ("contacts", None, "File has no extension; expected .csv, .json, .jsonl, or .ndjson"),
]


@pytest.mark.parametrize("name,content,error", BAD_FILES, ids=[f[0] for f in BAD_FILES])
def test_bad_files_send_nothing(velto, fake_api, name, content, error):
    velto.login()
    if content is not None:
        write(velto.cwd, name, content)
    proc = velto.run("campaigns", "add-contacts", CODE, name, "--accept-tos")
    assert proc.returncode == 1
    assert proc.stdout_text == ""
    assert proc.stderr_text == error_line(error)
    assert fake_api.requests == []


def test_unreadable_files(velto, fake_api):
    velto.login()
    write(velto.cwd, "latin1.csv", b"phone_number,name\n+1,Jos\xe9\n")
    write(velto.cwd, "broken.jsonl", '\n{"phone_number": }\n')
    cases = [
        ("missing.csv", "Failed to read missing.csv: "),
        ("latin1.csv", "Failed to read latin1.csv: "),
        ("broken.jsonl", "Line 2: invalid JSON: "),
    ]
    for name, prefix in cases:
        proc = velto.run("campaigns", "add-contacts", CODE, name, "--accept-tos")
        assert proc.returncode == 1, name
        assert proc.stderr_text.startswith(error_line(prefix).rstrip("\n")), proc.stderr_text
    assert fake_api.requests == []


@pytest.mark.parametrize("kind", ["fifo", "link to a fifo", "device", "link to a device"])
def test_a_fifo_or_a_device_is_refused_without_being_opened(velto, fake_api, kind):
    """Nothing writes into the FIFO, and opening its read end would wake a writer; a device may
    act on an open. Both are only looked at."""
    velto.login()
    special = velto.cwd / "special.csv"
    if "fifo" in kind:
        os.mkfifo(special)
    else:
        null_device(special)
    name = special.name
    if kind.startswith("link"):
        name = "linked.csv"
        os.symlink(special.name, velto.cwd / name)
    with OpenWatch(special) as watch:
        proc = velto.run("campaigns", "add-contacts", CODE, name, "--accept-tos")
        assert (proc.returncode, proc.stdout_text) == (1, "")
        assert proc.stderr_text == error_line(f"Failed to read {name}: not a regular file")
        assert_never_opened(watch, special)
    assert fake_api.requests == []


DEEP = 100_000


def nested(depth):
    return "[" * depth + "]" * depth


# A field nested far deeper than any contact needs is refused before the value is copied or
# written out (both recurse once per level); a little under the limit still uploads.
@pytest.mark.parametrize("name,content,error", [
    ("deep.json", f'[{{"phone_number":"+1","x":{nested(DEEP)}}}]',
     "Invalid JSON: nesting deeper than 128 levels"),
    ("deep.jsonl", f'{{"phone_number":"+1"}}\n{{"phone_number":"+2","x":{nested(DEEP)}}}\n',
     "Line 2: invalid JSON: nesting deeper than 128 levels"),
    ("deep-object.ndjson", '{"phone_number":"+1","x":' + '{"a":' * DEEP + "1" + "}" * DEEP + "}",
     "Line 1: invalid JSON: nesting deeper than 128 levels"),
])
def test_deeply_nested_contacts_are_refused_not_a_crash(velto, fake_api, name, content, error):
    velto.login()
    write(velto.cwd, name, content)
    proc = velto.run("campaigns", "add-contacts", CODE, name, "--accept-tos")
    assert proc.returncode == 1, proc.stderr_text[-300:]
    assert proc.stderr_text == error_line(error)
    assert fake_api.requests == []


def test_nesting_up_to_the_limit_uploads(velto, fake_api):
    velto.login()
    fake_api.route("POST", UPLOAD, json={"created": 1})
    # The array holding the contact and the contact itself are two of the 128 levels.
    write(velto.cwd, "c.json", f'[{{"phone_number":"+1","x":{nested(126)}}}]')
    proc = velto.run("campaigns", "add-contacts", CODE, "c.json", "--accept-tos")
    assert proc.returncode == 0, proc.stderr_text
    (req,) = fake_api.calls("POST", UPLOAD)
    assert req.body == ('{"contacts":[{"phone_number":"+1","data":{"x":' + nested(126) +
                        "}}]}").encode()


def test_consent_is_required_without_a_terminal(velto, fake_api):
    velto.login()
    write(velto.cwd, "c.csv", "phone_number\n+1\n")
    proc = velto.run("campaigns", "add-contacts", CODE, "c.csv", input="y\n")
    assert proc.returncode == 1
    assert proc.stdout_text == "  Parsed 1 contact(s) from c.csv\n"
    assert proc.stderr_text == error_line(
        f"--accept-tos is required in non-interactive mode (see {TERMS})")
    assert fake_api.requests == []


@pytest.mark.parametrize("answer,uploaded", [("y", True), ("", False), ("n", False)])
def test_consent_on_a_terminal(velto, fake_api, answer, uploaded):
    velto.login()
    fake_api.route("POST", UPLOAD, json={"created": 1}, expect_unused=not uploaded)
    write(velto.cwd, "c.csv", "phone_number\n+1\n")
    child = velto.spawn("campaigns", "add-contacts", CODE, "c.csv")
    expect_lines(child, "  Parsed 1 contact(s) from c.csv",
                 f"  By uploading these contacts you agree to the Terms of Service "
                 f"({underline_blue(TERMS)}).",
                 "Proceed? [y/N]")
    child.sendline(answer)
    expect_lines(child, "Uploaded" if uploaded else "Cancelled. No contacts were uploaded.")
    assert finish(child) == 0
    assert len(fake_api.calls("POST", UPLOAD)) == (1 if uploaded else 0)


def test_rejected_upload_lists_entries(velto, fake_api):
    velto.login()
    entries = [{"phone_number": f"+1{i}", "reason": f"bad {i}"} for i in range(9)]
    # Each entry stays on its line.
    entries += [{"phone_number": "+19\n", "reason": "bad\t9\r\n\u2066"}]
    entries += [{"reason": "no phone"}, "junk"]
    fake_api.route("POST", UPLOAD, status=400, json={"rejected_entries": entries})
    write(velto.cwd, "c.csv", "phone_number\n+1\n")
    proc = velto.run("campaigns", "add-contacts", CODE, "c.csv", "--accept-tos")
    assert proc.returncode == 1
    assert proc.stderr_text == error_line("upload rejected: 12 invalid contact(s)")
    lines = proc.stdout_text.split("\n")
    assert lines[1] == (f"  {RED}Upload rejected\x1b[39m {EM} 12 invalid contact(s), "
                        "nothing was uploaded:")
    assert lines[2:11] == [f"    +1{i} {EM} {dim(f'bad {i}')}" for i in range(9)]
    assert lines[11] == f"    +19\ufffd {EM} " + dim("bad\ufffd9\ufffd\ufffd\ufffd")
    assert lines[12:] == ["    ... and 2 more", ""]


@pytest.mark.parametrize("status,body,error", [
    (400, '{"detail":"bad"}', "400 Bad Request from {url}: {body}"),
    (200, "", "200 OK from {url}: "),
    (500, "oops", "500 Internal Server Error from {url}: oops"),
    (401, "{}", "Unauthorized. Run \x1b[34mvelto login\x1b[39m to re-authenticate."),
    # The body is shown as text, whatever bytes it holds.
    (502, b"bad \xff gateway", "502 Bad Gateway from {url}: bad \ufffd gateway"),
    # Nor can it drive the terminal: its control characters are replaced.
    (503, "busy \x1b[2Jnow", "503 Service Unavailable from {url}: busy \ufffd[2Jnow"),
    # It keeps its lines, a CR LF shown as a line end; bidirectional controls are replaced.
    (503, "busy\r\n\u202enow\tok", "503 Service Unavailable from {url}: busy\n\ufffdnow\tok"),
    # An answer nested too deep is no answer, even with a success status.
    (201, nested(DEEP), "201 Created from {url}: {body}"),
])
def test_upload_answer_errors(velto, fake_api, status, body, error):
    velto.login()
    fake_api.route("POST", UPLOAD, status=status, body=body)
    write(velto.cwd, "c.csv", "phone_number\n+1\n")
    proc = velto.run("campaigns", "add-contacts", CODE, "c.csv", "--accept-tos")
    assert proc.returncode == 1
    url = f"{fake_api.url}{UPLOAD}?accepted_terms_of_service=true&allow_duplicates=false"
    assert proc.stderr == error_line(error.format(url=url, body=body)).encode()


def test_created_count_defaults_to_zero(velto, fake_api):
    velto.login()
    fake_api.route("POST", UPLOAD, json={"created": -3})
    write(velto.cwd, "c.csv", "phone_number\n+1\n")
    proc = velto.run("campaigns", "add-contacts", CODE, "c.csv", "--accept-tos")
    assert proc.returncode == 0
    assert proc.stdout_text.endswith(f"  {GREEN}Uploaded\x1b[39m 0 contact(s)\n")
