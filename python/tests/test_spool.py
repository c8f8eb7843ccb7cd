"""What xmbox.open copies into a temporary file first (a pipe, a stream, a
compressed mailbox): bounded by max_spool, stopped by Ctrl-C; and a file
object read from its position, as the library reads a descriptor."""
from __future__ import annotations

import gzip
import io
import os
import threading
import _thread

import pytest

import xmbox
from conftest import FIXTURES, command_rows

SAMPLE = next(p for p in FIXTURES if p.name == "sample.mbox")


class Unseekable(io.RawIOBase):
    """A stream without a descriptor: the package copies it itself."""

    def __init__(self, data: bytes):
        self._f = io.BytesIO(data)

    def readable(self):
        return True

    def readinto(self, b):
        data = self._f.read(len(b))
        b[:len(data)] = data
        return len(data)


def test_max_spool_bounds_every_spool(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    data = SAMPLE.read_bytes()
    packed = gzip.compress(data)
    for opened in (lambda: xmbox.open(packed, max_spool=1000),            # the library's spool
                   lambda: xmbox.open(io.BufferedReader(Unseekable(data)),  # the package's
                                      max_spool=1000)):
        with pytest.raises(xmbox.InputError) as raised:
            opened()
        assert "a spool may take" in str(raised.value)
        assert raised.value.exit_code == 3
    with xmbox.open(packed, max_spool=len(data)) as box:
        assert len(box) == 37
    with pytest.raises(xmbox.UsageError):
        xmbox.open(packed, max_spool=-1)


def test_a_file_is_read_from_its_position():
    expected = command_rows(SAMPLE)
    second = expected[0][2]  # where message 2's separator line begins
    with open(SAMPLE, "rb") as f:
        while f.tell() < second:
            f.readline()  # a buffered file: its descriptor stands further on
        assert f.tell() == second
        with xmbox.open(f) as box:
            rows = [tuple(m) for m in box]
        assert f.tell() == second
    assert [r[0] for r in rows] == list(range(1, len(expected)))
    assert [(r[1] + second, r[2] + second) for r in rows] == [(e[1], e[2]) for e in expected[1:]]
    assert [r[3:] for r in rows] == [e[3:] for e in expected[1:]]


def test_ctrl_c_stops_the_spooling_of_a_pipe(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    chunk = SAMPLE.read_bytes() * 100  # about 1 MiB
    chunks = 256
    written = [0]
    read_end, write_end = os.pipe()

    def feed():
        try:
            for i in range(chunks):
                if i == 4:
                    _thread.interrupt_main()  # as Ctrl-C would
                os.write(write_end, chunk)
                written[0] += 1
        except OSError:
            pass  # the reading end is closed
        finally:
            os.close(write_end)

    feeder = threading.Thread(target=feed)
    with io.FileIO(read_end, "rb") as pipe:
        feeder.start()
        with pytest.raises(KeyboardInterrupt):
            xmbox.open(pipe)
    feeder.join()
    assert written[0] < chunks // 2, "the spooling went on after the interrupt"
