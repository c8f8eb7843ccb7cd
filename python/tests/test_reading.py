"""xmbox.open: the rows, the bytes, split, the errors, to_pandas, and a
reading whose memory stays flat."""
from __future__ import annotations

import io
import os
import subprocess
import threading

import pytest

import xmbox
from conftest import COMMAND, FIXTURES, GENERATOR, command_rows

SAMPLE = next(p for p in FIXTURES if p.name == "sample.mbox")


class Unseekable(io.RawIOBase):
    """A stream without a descriptor: read to its end into a copy."""

    def __init__(self, f):
        self._f = f

    def readable(self):
        return True

    def readinto(self, b):
        data = self._f.read(min(len(b), 7))
        b[:len(data)] = data
        return len(data)


def rows(box) -> list[tuple]:
    return [tuple(m) for m in box]


@pytest.mark.parametrize("path", FIXTURES, ids=lambda p: p.name)
def test_rows_are_the_commands_json_rows(path):
    expected = command_rows(path)
    with xmbox.open(path) as box:
        assert rows(box) == expected
        assert len(box) == len(expected)
        assert rows(box) == expected  # a second iteration starts again
    with xmbox.open(path.read_bytes()) as box:
        assert rows(box) == expected
    with open(path, "rb") as f, xmbox.open(f) as box:
        assert rows(box) == expected
    with xmbox.open(io.BytesIO(path.read_bytes())) as box:
        assert rows(box) == expected
    with open(path, "rb") as f, xmbox.open(io.BufferedReader(Unseekable(f))) as box:
        assert rows(box) == expected
    with xmbox.open(path, buffer_kib=1, window_bytes=4096, jobs=4) as box:
        if all(end - start < 1500 for _, start, end, *_ in expected):
            assert rows(box) == expected


def test_message_fields_and_help():
    with xmbox.open(SAMPLE) as box:
        m = next(iter(box))
    assert isinstance(m, xmbox.Message)
    assert (m.number, m.start, m.end) == (1, 56, 417)
    assert m.subject == "Welcome to the Harbor Street makers list"
    assert m.sender == "Ada Lindqvist <ada@harbor-street.example>"
    assert m.date == "Mon, 4 Mar 2024 09:12:03 +0100"
    assert "message_bytes" in xmbox.Mailbox.__dict__ and xmbox.open.__doc__


@pytest.mark.parametrize("path", FIXTURES, ids=lambda p: p.name)
def test_message_bytes_are_what_show_prints(path):
    if COMMAND is None:
        pytest.skip("the xmbox command is not built")
    with xmbox.open(path) as box:
        for m in box:
            shown = subprocess.run([COMMAND, "-q", "show", str(path), str(m.number)],
                                   check=True, capture_output=True).stdout
            assert box.message_bytes(m.number) == shown, m.number


@pytest.mark.parametrize("maildir", [False, True])
def test_split_writes_every_message(tmp_path, maildir):
    with xmbox.open(SAMPLE) as box:
        box.split(tmp_path / "out", maildir=maildir)
        expected = sorted(box.message_bytes(n) for n in range(1, 38))
        folder = tmp_path / "out" / "new" if maildir else tmp_path / "out"
        written = sorted(p.read_bytes() for p in folder.iterdir())
        assert written == expected
        if not maildir:
            assert sorted(p.name for p in folder.iterdir())[0] == "000001.eml"
            with pytest.raises(xmbox.OutputError):
                box.split(tmp_path / "out")
            box.split(tmp_path / "out", force=True)


def _closed_box():
    box = xmbox.open(SAMPLE)
    box.close()
    return box


@pytest.mark.parametrize("call, error, builtin", [
    (lambda: xmbox.open("/no/such/mailbox"), xmbox.MailboxNotFoundError, FileNotFoundError),
    (lambda: xmbox.open(os.path.dirname(SAMPLE)), xmbox.MailboxIsADirectoryError,
     IsADirectoryError),
    (lambda: xmbox.open(SAMPLE).message_bytes(38), xmbox.RangeError, IndexError),
    (lambda: xmbox.open(SAMPLE).message_bytes(0), xmbox.RangeError, IndexError),
    (lambda: xmbox.open(SAMPLE).range_bytes(300, 200), xmbox.RangeError, IndexError),
    (lambda: xmbox.open(SAMPLE).message_bytes("1"), xmbox.UsageError, ValueError),
    (lambda: xmbox.open(SAMPLE, buffer_kib=-1), xmbox.UsageError, ValueError),
    (lambda: xmbox.open(12.5), xmbox.UsageError, ValueError),
    (lambda: xmbox.open(io.StringIO("From x")), xmbox.UsageError, ValueError),
    (lambda: xmbox.open(SAMPLE, module_path="/no/such/module.so"), xmbox.ModuleLoadError,
     OSError),
    (lambda: list(_closed_box()), xmbox.ClosedError, ValueError),
    (lambda: _closed_box().message_bytes(1), xmbox.ClosedError, ValueError),
    (lambda: len(_closed_box()), xmbox.ClosedError, ValueError),
], ids=["missing", "directory", "past-the-end", "zero", "range", "not-a-number", "bad-option",
        "not-a-file", "text-file", "no-module", "closed-iteration", "closed-bytes",
        "closed-len"])
def test_errors(call, error, builtin):
    with pytest.raises(error) as info:
        call()
    assert isinstance(info.value, xmbox.Error) and isinstance(info.value, builtin)
    assert str(info.value)


def test_an_error_names_the_thing_and_keeps_the_exit_code():
    with xmbox.open(SAMPLE) as box, pytest.raises(xmbox.RangeError) as info:
        box.message_bytes(40)
    assert str(info.value).endswith("message 40 is out of range (it has 37 messages)")
    assert info.value.exit_code == 6


def test_extract_names_the_file_once_complete(tmp_path):
    target = tmp_path / "m.eml"
    with xmbox.open(SAMPLE) as box:
        box.extract(14, target)
        assert target.read_bytes() == box.message_bytes(14)
        with pytest.raises(xmbox.OutputError):
            box.extract(3, target)
        box.extract(3, target, force=True)
        assert target.read_bytes() == box.message_bytes(3)


def test_to_pandas_one_row_per_message_with_the_mailbox():
    pandas = pytest.importorskip("pandas")
    other = next(p for p in FIXTURES if p.name == "encoded.mbox")
    frame = xmbox.to_pandas([SAMPLE, other])
    assert isinstance(frame, pandas.DataFrame)
    assert list(frame.columns) == ["mailbox", "number", "start", "end", "subject", "sender",
                                   "date"]
    expected = [(str(p),) + r for p in (SAMPLE, other) for r in command_rows(p)]
    assert [tuple(r) for r in frame.itertuples(index=False)] == expected


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    if GENERATOR is None:
        pytest.skip("the benchmark generator is not built")
    path = tmp_path_factory.mktemp("large") / "large.mbox"
    subprocess.run([GENERATOR, "--size", "48M", "--seed", "7", "-o", str(path)], check=True)
    return path


def _rss_bytes() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_iteration_streams_in_flat_memory(large):
    import tracemalloc

    size = os.path.getsize(large)
    tracemalloc.start()
    try:
        base_rss = _rss_bytes()
        peak_rss = base_rss
        count = 0
        with xmbox.open(large) as box:
            for m in box:
                count += 1
                if count % 4096 == 0:
                    peak_rss = max(peak_rss, _rss_bytes())
        _, peak_traced = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert count > 10000
    # Holding the mailbox, or its rows, would take tens of MiB.
    assert peak_traced < 4 << 20
    assert peak_rss - base_rss < size // 4


def test_the_gil_is_released_while_the_module_reads(large):
    with xmbox.open(large) as box:
        ticks = 0
        worker = threading.Thread(target=box.count)
        worker.start()
        while worker.is_alive():
            ticks += 1
        worker.join()
    # Held through the reading, the GIL would let this loop turn a few
    # times at most.
    assert ticks > 1000
