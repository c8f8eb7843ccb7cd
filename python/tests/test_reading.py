"""xmbox.open: the rows, the bytes, split, the errors, to_pandas, and a
reading whose memory stays flat."""
from __future__ import annotations

import io
import os
import subprocess
import threading

import pytest

import xmbox
from conftest import COMMAND, FIXTURES, GENERATOR, command_rows, many_messages, run_python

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


def test_the_default_reads_with_an_instance_a_core(tmp_path):
    # The library's parallel reading runs a thread an instance; a mailbox
    # of a few chunks is read so. The threads are counted in an interpreter
    # of its own, where no other test's are.
    path = tmp_path / "chunks.mbox"
    path.write_bytes(many_messages(16000))
    out = run_python("""
        import os, xmbox
        def threads():
            return len(os.listdir("/proc/self/task"))
        for jobs in (None, 0, 1, 3):
            before = threads()
            with xmbox.open(%r, jobs=jobs) as box:
                it = iter(box)
                next(it)
                print(threads() - before, len(list(it)) + 1)
    """ % str(path))
    # The cores as the library counts them: online, or those this process
    # may run on.
    cores = {min(n, 64) for n in (os.cpu_count() or 1, len(os.sched_getaffinity(0)))}
    lines = out.split("\n")
    assert lines[2:] == ["0 16000", "3 16000", ""]
    assert lines[0] == lines[1] and lines[0] in ["%d 16000" % (n if n > 1 else 0) for n in cores]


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


@pytest.mark.parametrize("jobs", [1, None], ids=["in-order", "default"])
def test_iteration_streams_in_flat_memory(large, jobs):
    import tracemalloc

    size = os.path.getsize(large)
    tracemalloc.start()
    try:
        base_rss = _rss_bytes()
        peak_rss = base_rss
        count = 0
        with xmbox.open(large, jobs=jobs) as box:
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
    if jobs == 1:
        # The parallel reading holds a few chunks an instance, whose bound
        # the library's tests show; read in order, nothing grows.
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


class BytesPath:
    """An os.PathLike whose path is bytes."""

    def __init__(self, path):
        self._path = os.fsencode(path)

    def __fspath__(self):
        return self._path


@pytest.mark.parametrize("given", [
    lambda: str(SAMPLE), lambda: SAMPLE, lambda: BytesPath(SAMPLE),
    lambda: SAMPLE.read_bytes(), lambda: bytearray(SAMPLE.read_bytes()),
    lambda: memoryview(SAMPLE.read_bytes()),
], ids=["str", "path", "bytes-pathlike", "bytes", "bytearray", "memoryview"])
def test_paths_are_str_or_pathlike_and_bytes_are_content(given):
    with xmbox.open(given()) as box:
        assert box.count() == 37
        assert box.name == (str(SAMPLE) if box.name != "memory" else "memory")


def test_the_bytes_of_a_path_are_not_read_as_one():
    with pytest.raises(xmbox.InputError) as info:
        xmbox.open(os.fsencode(SAMPLE))
    message = str(info.value)
    assert message.startswith("memory: is not a mailbox")
    assert message.endswith("(bytes are a mailbox's content: give a path as a str or an "
                            "os.PathLike)")
    for word in ("bytes", "os.PathLike", "TypeError"):
        assert word in xmbox.open.__doc__


@pytest.mark.parametrize("given", [12.5, None, 7, [str(SAMPLE)], object()],
                         ids=["float", "none", "int", "list", "object"])
def test_anything_else_is_a_type_error(given):
    with pytest.raises(TypeError) as info:
        xmbox.open(given)
    assert isinstance(info.value, xmbox.UsageError)
    assert str(info.value).endswith(", not %s" % type(given).__name__)
    assert "str or os.PathLike" in str(info.value)


def test_a_text_file_is_a_type_error(tmp_path):
    with open(SAMPLE, encoding="utf-8") as text, pytest.raises(xmbox.UsageTypeError) as info:
        xmbox.open(text)
    assert "binary mode ('rb')" in str(info.value)


@pytest.mark.parametrize("call", [
    lambda box, out: box.split(out),
    lambda box, out: box.extract(2, out / "000001.eml"),
], ids=["split", "extract"])
def test_an_existing_output_names_the_argument_that_replaces_it(tmp_path, call):
    out = tmp_path / "out"
    with xmbox.open(SAMPLE) as box:
        box.split(out)
        with pytest.raises(xmbox.OutputError) as info:
            call(box, out)
    assert str(info.value) == "%s: already exists (force=True replaces it)" % (
        out / "000001.eml")


CLOSED_CALLS = {
    "len": len, "count": lambda b: b.count(), "iter": iter, "list": list,
    "message_bytes": lambda b: b.message_bytes(1), "range_bytes": lambda b: b.range_bytes(0, 9),
    "extract": lambda b: b.extract(1, "/nonexistent/m.eml"),
    "split": lambda b: b.split("/nonexistent/out"), "name": lambda b: b.name,
    "size": lambda b: b.size, "with": lambda b: b.__enter__(),
}


@pytest.mark.parametrize("call", CLOSED_CALLS.values(), ids=CLOSED_CALLS.keys())
def test_after_close_every_call_is_closed(call):
    box = xmbox.open(SAMPLE)
    iter(box)
    box.close()
    with pytest.raises(xmbox.ClosedError):
        call(box)
    box.close()  # again: nothing
    assert box.closed and repr(box) == "<xmbox.Mailbox closed>"


MBOX_CLOSED_CALLS = {
    "len": len, "keys": lambda b: b.keys(), "iterkeys": lambda b: list(b.iterkeys()),
    "in": lambda b: 0 in b, "in-str": lambda b: "0" in b, "getitem": lambda b: b[0],
    "getitem-str": lambda b: b["x"], "get": lambda b: b.get(0),
    "get_bytes": lambda b: b.get_bytes(0), "get_message": lambda b: b.get_message(0),
    "get_string": lambda b: b.get_string(0), "get_file": lambda b: b.get_file(0),
    "iter": list, "items": lambda b: b.items(), "values": lambda b: b.values(),
    "lock": lambda b: b.lock(), "unlock": lambda b: b.unlock(), "flush": lambda b: b.flush(),
    "add": lambda b: b.add(b"From x\n\nbody\n"), "with": lambda b: b.__enter__(),
}


@pytest.mark.parametrize("call", MBOX_CLOSED_CALLS.values(), ids=MBOX_CLOSED_CALLS.keys())
def test_after_close_every_mbox_method_is_closed(call):
    box = xmbox.mbox(SAMPLE)
    assert len(box) == 37 and box.keys()[-1] == 36  # answers it once knew
    box.close()
    with pytest.raises(xmbox.ClosedError):
        call(box)
    box.close()


def test_a_message_is_a_named_record():
    with xmbox.open(SAMPLE) as box:
        m = next(iter(box))
    assert m._fields == ("number", "start", "end", "subject", "sender", "date")
    d = m._asdict()
    assert list(d) == list(m._fields) and tuple(d.values()) == tuple(m)
    assert d["subject"] == "Welcome to the Harbor Street makers list"


def test_a_message_prints_pickles_and_compares_as_a_tuple():
    import pickle

    with xmbox.open(SAMPLE) as box:
        records = list(box)
    first = records[0]
    assert repr(first) == (
        "xmbox.Message(number=1, start=56, end=417, subject='Welcome to the Harbor Street "
        "makers list', sender='Ada Lindqvist <ada@harbor-street.example>', "
        "date='Mon, 4 Mar 2024 09:12:03 +0100')")
    again = pickle.loads(pickle.dumps(records))
    assert again == records and all(type(m) is xmbox.Message for m in again)
    assert first == (1, 56, 417, first.subject, first.sender, first.date)
    assert [m.number for m in records] == list(range(1, 38))


def test_to_pandas_columns_keep_their_types_across_tables(monkeypatch):
    pandas = pytest.importorskip("pandas")
    other = next(p for p in FIXTURES if p.name == "encoded.mbox")
    whole = xmbox.to_pandas([SAMPLE, other])
    # Tables of 5 rows: each mailbox's rows come in several, joined.
    monkeypatch.setattr(xmbox, "_TABLE_ROWS", 5)
    frame = xmbox.to_pandas([SAMPLE, other])
    pandas.testing.assert_frame_equal(frame, whole)
    assert {c: str(t) for c, t in frame.dtypes.items()} == {
        "mailbox": "object", "number": "int64", "start": "int64", "end": "int64",
        "subject": "object", "sender": "object", "date": "object"}
    assert list(frame.index) == list(range(len(frame)))
    with xmbox.open(SAMPLE) as box:
        assert [tuple(r) for r in frame.itertuples(index=False)][:37] == \
            [(str(SAMPLE),) + tuple(m) for m in box]
    empty = xmbox.to_pandas([])
    assert len(empty) == 0 and list(empty.dtypes) == list(frame.dtypes)


def test_a_cursors_table_goes_on_where_its_columns_stopped():
    with xmbox.open(SAMPLE) as box:
        expected = [tuple(m) for m in box]
        cursor = box._live().cursor()
        got = [tuple(r) for r in zip(*cursor.columns(3)[:6])]
        while True:
            table = cursor.table(4)
            if not len(table[0]):
                break
            got.extend(tuple(x.item() if hasattr(x, "item") else x for x in r)
                       for r in zip(*table[:6]))
    assert got == expected


def test_help_and_dir_show_mbox():
    # In an interpreter of its own: before anything has used xmbox.mbox.
    out = run_python("""
        import pydoc, sys, xmbox
        print("xmbox._mbox" in sys.modules, "mbox" in dir(xmbox))
        text = pydoc.render_doc(xmbox, renderer=pydoc.plaintext)
        print("class mbox(mailbox.Mailbox)" in text)
    """)
    assert out == "False True\nTrue\n"
