"""Header fields beyond the summary, the date as a time, and a missing
Subject or From told from one that reads "None": against Python's email
package over every fixture mailbox, and the command's JSON rows, the
records of xmbox.open, to_pandas and the Dask frame agreeing."""
from __future__ import annotations

import datetime
import email
import email.policy
import email.utils
import json
import subprocess

import pytest

import xmbox
from conftest import COMMAND, FIXTURES, ROOT

HEADERS = ROOT / "tests" / "reader" / "data" / "headers.mbox"
FIELDS = ["message-id", "in-reply-to", "references", "to", "cc", "list-id", "x-mailer",
          "date-utc"]

needs_headers = pytest.mark.skipif(not xmbox.HAVE_HEADERS,
                                   reason="a build without header fields")


def separator_date(mailbox: bytes, start: int) -> str:
    """The date of the separator line that ends at start."""
    line = mailbox[:start].rstrip(b"\r\n")
    line = line[max(line.rfind(b"\n"), line.rfind(b"\r")) + 1:].decode("latin-1")
    parts = line.split(" ", 2)
    rest = parts[2].strip() if len(parts) > 2 else ""
    if rest.startswith("at "):
        rest = rest[3:].split(" ", 1)[-1].strip()
    return rest


def parsed(text: str | None) -> datetime.datetime | None:
    if not text:
        return None
    try:
        when = email.utils.parsedate_to_datetime(text)
    except (TypeError, ValueError, IndexError, OverflowError):
        return None
    # A date without a zone (or -0000) is taken as UTC.
    return when if when.tzinfo is not None else when.replace(tzinfo=datetime.timezone.utc)


def python_view(raw: bytes, mailbox: bytes, start: int) -> dict:
    """What Python's email package reads of a message's header fields (the
    last of each, as the reader takes it)."""
    msg = email.message_from_bytes(raw, policy=email.policy.default)

    def last(name):
        values = msg.get_all(name)
        return values[-1] if values else None

    view = {}
    mid = last("message-id")
    view["message_id"] = None if mid is None else str(mid).strip().strip("<>")
    for name in ("in-reply-to", "references"):
        v = last(name)
        view[name.replace("-", "_")] = (None if v is None
                                        else [x.strip("<>") for x in str(v).split()])
    for name in ("to", "cc"):
        v = last(name)
        view[name] = None if v is None else [(a.display_name, a.addr_spec) for a in v.addresses]
    for name in ("list-id", "x-mailer"):
        v = last(name)
        view[name.replace("-", "_")] = None if v is None else str(v)
    date = last("date")
    when = parsed(str(date)) if date is not None else None
    if when is None:
        when = parsed(separator_date(mailbox, start))
    view["date_utc"] = when
    return view


def record_view(m) -> dict:
    view = {name.replace("-", "_"): getattr(m, name.replace("-", "_"))
            for name in FIELDS if name != "date-utc"}
    for name in ("to", "cc"):
        if view[name] is not None:
            view[name] = [tuple(a) for a in view[name]]
    view["date_utc"] = m.date_utc
    return view


@needs_headers
@pytest.mark.parametrize("path", [*FIXTURES, HEADERS], ids=lambda p: p.name)
def test_fields_are_what_pythons_email_package_reads(path):
    mailbox = path.read_bytes()
    with xmbox.open(path, fields=FIELDS) as box:
        for m in box:
            expected = python_view(box.message_bytes(m.number), mailbox, m.start)
            assert record_view(m) == expected, "message %d" % m.number


def command_json(path, fields: list[str]) -> list[dict]:
    if COMMAND is None:
        pytest.skip("the xmbox command is not built")
    out = subprocess.run([COMMAND, "-q", "list", "--format", "json", "--fields",
                          ",".join(["n", "subject", "from", "date"] + fields), str(path)],
                         check=True, capture_output=True).stdout
    return [json.loads(line) for line in out.decode("utf-8").splitlines()]


def as_json(value):
    """A record's value as the command's JSON gives it."""
    if type(value).__name__ == "NaTType":
        return None
    if isinstance(value, datetime.datetime):
        return value.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    if isinstance(value, list):
        return [{"name": v.name, "address": v.address} if isinstance(v, xmbox.Address) else v
                for v in value]
    return value


@needs_headers
@pytest.mark.parametrize("path", [HEADERS, next(p for p in FIXTURES if p.name == "sample.mbox")],
                         ids=lambda p: p.name)
def test_json_rows_records_and_frames_agree(path):
    rows = command_json(path, FIELDS)
    with xmbox.open(path, fields=FIELDS) as box:
        records = list(box)
    frame = xmbox.to_pandas(path, fields=FIELDS)
    assert str(frame["date_utc"].dtype) == "datetime64[ns, UTC]"
    assert len(rows) == len(records) == len(frame)
    for row, m, (_, r) in zip(rows, records, frame.iterrows()):
        assert row["n"] == m.number == r["number"]
        assert row["subject"] == m.subject == r["subject"]
        assert row["from"] == m.sender == r["sender"]
        assert row["date"] == m.date == r["date"]
        for name in [f.replace("-", "_") for f in FIELDS] + ["date_offset"]:
            assert row[name] == as_json(getattr(m, name)) == as_json(r[name]), name


@needs_headers
@pytest.mark.parametrize("threads", [1 << 30, 1], ids=["blocks", "whole"])
def test_the_dask_frame_is_to_pandas(cluster, monkeypatch, threads):
    import xmbox.dask

    # Read in blocks of their own, or the file read whole and cut.
    monkeypatch.setattr(xmbox.dask, "_cluster_threads", lambda c: threads)
    expected = xmbox.to_pandas(HEADERS, fields=FIELDS)
    for blocksize in (150, 600, None):
        frame = xmbox.dask.read_mbox(HEADERS, blocksize=blocksize, fields=FIELDS)
        assert str(frame["date_utc"].dtype) == "datetime64[ns, UTC]"
        got = frame.compute()
        assert list(got.columns) == list(expected.columns)
        assert [tuple(r) for r in got.itertuples(index=False)] == \
            [tuple(r) for r in expected.itertuples(index=False)]
        assert got["references"].iloc[1] == ["root@harbor.example", "first@harbor.example",
                                             "middle@harbor.example"]


@pytest.fixture(scope="module")
def cluster():
    distributed = pytest.importorskip("distributed")
    pytest.importorskip("dask.dataframe")
    import xmbox.dask

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as c, distributed.Client(c) as client:
        yield c, client
        xmbox.dask.shutdown()


def test_missing_is_none_and_empty_is_empty():
    frame = xmbox.to_pandas(HEADERS)
    assert list(frame["subject"].isna()) == [False, True, False, False, False, False, False,
                                             False]
    assert list(frame["sender"].isna()) == [True] + [False] * 7
    with xmbox.open(HEADERS) as box:
        subjects = [m.subject for m in box]
    assert subjects[1] is None
    assert subjects[2] == ""
    assert subjects[3] == "None"


@needs_headers
def test_records_hold_the_fields_asked_for():
    with xmbox.open(HEADERS, fields=["Message-ID", "TO", "date-utc", "subject"]) as box:
        first, second = list(box)[:2]
    assert isinstance(first, tuple)
    assert first[:6] == (1, 6, 425, "Café and thé folded", None, "Thu, 7 Mar 2024 12:30:45 +0100")
    assert first.message_id == "first@harbor.example"
    assert isinstance(first.to[0], xmbox.Address)
    assert first.to[0] == ("Björn", "bjorn@fjord.example")
    assert first.to[0].name == "Björn"
    assert first.date_utc == datetime.datetime(2024, 3, 7, 11, 30, 45,
                                               tzinfo=datetime.timezone.utc)
    assert first.date_offset == "+0100"
    assert second.to is None
    assert second.date_offset == "-0500"
    # Names the summary has are its own: no second subject.
    assert not hasattr(first, "subject_")
    assert len(first) == 6 + 4


def test_field_arguments_are_checked():
    with pytest.raises(xmbox.UsageError):
        xmbox.open(HEADERS, fields="message-id")
    with pytest.raises(xmbox.UsageError):
        xmbox.open(HEADERS, fields=[3])
    if xmbox.HAVE_HEADERS:
        with pytest.raises(xmbox.UsageError):
            xmbox.open(HEADERS, fields=["Subject:"])
    else:
        with pytest.raises(xmbox.UnsupportedError):
            xmbox.open(HEADERS, fields=["message-id"])
