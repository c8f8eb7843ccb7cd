"""Mailbox.select and count with filters, on tests/cli/data/select.mbox
(its answers worked out by hand in tests/reader/select/filter_test.cpp),
a Maildir split resumed from Python, and the command's mbox output as the
standard library's mailbox.mbox reads it."""
from __future__ import annotations

import datetime
import mailbox
import subprocess

import pytest

import xmbox
from conftest import COMMAND, FIXTURES, ROOT

SELECT = ROOT / "tests" / "cli" / "data" / "select.mbox"

needs_filters = pytest.mark.skipif(not xmbox.HAVE_HEADERS,
                                   reason="this build has no header fields")

CASES = [
    ("a set", dict(messages="2-4,$"), [2, 3, 4, 7]),
    ("one message by int", dict(messages=5), [5]),
    ("an open end", dict(messages="6-"), [6, 7]),
    ("a month", dict(since="2024-03", until="2024-03"), [1, 2, 3, 4, 6]),
    ("since a date object", dict(since=datetime.date(2024, 3, 5)), [3, 4, 6, 7]),
    ("since a datetime with its zone",
     dict(since=datetime.datetime(2024, 3, 31, tzinfo=datetime.timezone(
         datetime.timedelta(hours=9)))), [6, 7]),
    ("undated", dict(undated=True), [5]),
    ("a field", dict(match={"subject": r"\[PATCH"}), [1, 2, 5]),
    ("a field named twice", dict(match=[("subject", "laser"), ("subject", "nozzle")]), [5]),
    ("letter case ignored", dict(match={"list-id": "MAKERS"}, ignore_case=True), [1, 2, 6]),
    ("a decoded word", dict(match={"subject": "Zaję"}), [3]),
    ("the body", dict(body="Signed-off-by"), [1, 5]),
    ("inverted", dict(match={"subject": r"\[PATCH"}, invert=True), [3, 4, 6, 7]),
    ("all of them", dict(messages="1-5", since="2024-03-04", until="2024-03-04",
                         match={"subject": "PATCH"}, body="Signed-off-by"), [1]),
    ("nothing asked: all", dict(), [1, 2, 3, 4, 5, 6, 7]),
]


@needs_filters
@pytest.mark.parametrize("jobs", [1, 4])
@pytest.mark.parametrize("label,filters,chosen", CASES, ids=[c[0] for c in CASES])
def test_select_gives_the_records_chosen(label, filters, chosen, jobs):
    with xmbox.open(SELECT, jobs=jobs) as box:
        every = {m.number: m for m in box}
        records = box.select(**filters)
        assert [m.number for m in records] == chosen
        assert records == [every[n] for n in chosen]
        assert all(isinstance(m, xmbox.Message) for m in records)
        assert box.count(**filters) == len(chosen)


@needs_filters
def test_select_leaves_iterations_where_they_were():
    with xmbox.open(SELECT) as box:
        it = iter(box)
        assert next(it).number == 1
        assert [m.number for m in box.select(messages="$")] == [7]
        assert [m.number for m in it] == [2, 3, 4, 5, 6, 7]
        assert [m.number for m in box] == [1, 2, 3, 4, 5, 6, 7]


FAILURES = [
    (dict(messages="9"), xmbox.RangeError, "message 9 is out of range (it has 7 messages)"),
    (dict(messages="2-1"), xmbox.UsageError, "2-1"),
    (dict(messages=""), xmbox.UsageError, "messages is empty"),
    (dict(messages=True), xmbox.UsageTypeError, "not bool"),
    (dict(since="March"), xmbox.UsageError, "March"),
    (dict(since=3), xmbox.UsageTypeError, "since is a str, a date or a datetime, not int"),
    (dict(match={"subject": "("}), xmbox.UsageError, "("),
    (dict(match="subject"), xmbox.UsageTypeError, "match is a dict"),
    (dict(match={"subject": 3}), xmbox.UsageTypeError, "match is a dict"),
    (dict(body=b"x"), xmbox.UsageTypeError, "body is a str, not bytes"),
    (dict(body="a\0b"), xmbox.UsageError, "body holds a NUL character"),
    (dict(since="2024\0"), xmbox.UsageError, "since holds a NUL character"),
    (dict(match={"subject": "a\0"}), xmbox.UsageError, "a match's pattern holds a NUL"),
]


@needs_filters
@pytest.mark.parametrize("filters,error,text", FAILURES, ids=[str(f[0]) for f in FAILURES])
def test_select_refuses_what_is_wrong_by_name(filters, error, text):
    with xmbox.open(SELECT) as box:
        with pytest.raises(error) as caught:
            box.select(**filters)
        assert text in str(caught.value)
        # The mailbox reads on as before.
        assert [m.number for m in box] == [1, 2, 3, 4, 5, 6, 7]


def test_maildir_split_resumes_with_skip_existing(tmp_path):
    with xmbox.open(SELECT) as box:
        box.split(tmp_path / "box", maildir=True)
        names = sorted(p.name for p in (tmp_path / "box" / "new").iterdir())
        assert len(names) == 7
        # Gone from the Maildir: written again, and only that one.
        (tmp_path / "box" / "new" / names[2]).unlink()
        with pytest.raises(xmbox.OutputError, match="already exists"):
            box.split(tmp_path / "box", maildir=True)
        box.split(tmp_path / "box", maildir=True, skip_existing=True)
        assert sorted(p.name for p in (tmp_path / "box" / "new").iterdir()) == names
        box.split(tmp_path / "box", maildir=True, force=True)
        assert sorted(p.name for p in (tmp_path / "box" / "new").iterdir()) == names


@pytest.mark.parametrize("path", FIXTURES, ids=lambda p: p.name)
def test_the_commands_mbox_is_read_by_mailbox_mbox(path, tmp_path):
    if COMMAND is None:
        pytest.skip("the xmbox command is not built")
    if path.name == "lone_cr.mbox":
        pytest.skip("mailbox.mbox splits lines at LF only: lone CR lines are one line to it")
    out = tmp_path / "out.mbox"
    subprocess.run([COMMAND, "-q", "extract", "--mbox", str(path), "1-", "-o", str(out)],
                   check=True, capture_output=True)
    with xmbox.open(path) as box:
        expected = box.count()
    read = mailbox.mbox(str(out), create=False)
    try:
        assert len(read) == expected
    finally:
        read.close()
