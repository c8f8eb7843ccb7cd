"""Misuse never crashes the interpreter: an iterator outliving its
mailbox, memory changed under a reading, numbers and options past what the
library takes. Code that once crashed runs in an interpreter of its own
(run_python), so that a crash fails its test."""
from __future__ import annotations

import textwrap

import pytest

import xmbox
from conftest import FIXTURES, many_messages, run_python

SAMPLE = next(p for p in FIXTURES if p.name == "sample.mbox")
PRELUDE = "import mmap, xmbox\nSAMPLE = %r\n" % str(SAMPLE)


def run_isolated(code: str) -> str:
    return run_python(PRELUDE + textwrap.dedent(code))


@pytest.mark.parametrize("source", ["SAMPLE", "open(SAMPLE, 'rb').read()"],
                         ids=["path", "memory"])
def test_an_iterator_after_close_raises_closed(source):
    out = run_isolated("""
        box = xmbox.open(%s)
        it = iter(box)
        first = next(it)
        box.close()
        for again in range(2):
            try:
                next(it)
                print("no error")
            except xmbox.ClosedError as e:
                print("closed:", e)
        try:
            list(iter(box))
        except xmbox.ClosedError:
            print("closed")
        print(first.number)
    """ % source)
    assert out.splitlines() == ["closed: the mailbox is closed"] * 2 + ["closed", "1"]


def test_an_iteration_is_made_by_iter_alone():
    with xmbox.open(SAMPLE) as box:
        kind = type(iter(box))
        for make in (kind, lambda: kind.__new__(kind)):
            with pytest.raises(TypeError):
                make()
        assert len(list(iter(box))) == 37


def test_a_table_after_close_raises_closed():
    box = xmbox.open(SAMPLE)
    cursor = box._live().cursor()
    assert len(cursor.table(3)[0]) == 3
    box.close()
    for limit in (0, 3, 2**40):
        with pytest.raises(xmbox.ClosedError):
            cursor.table(limit)


@pytest.fixture(scope="module")
def several_batches(tmp_path_factory):
    """A mailbox of more messages than one batch of the iteration."""
    path = tmp_path_factory.mktemp("misuse") / "several.mbox"
    path.write_bytes(many_messages(1000))
    return path


def test_a_bytearray_under_a_reading_cannot_be_resized(several_batches):
    out = run_isolated("""
        data = bytearray(open(%r, "rb").read())
        box = xmbox.open(data)
        it = iter(box)
        next(it)
        for change in (data.clear, lambda: data.extend(b"Z" * 100), data.pop):
            try:
                change()
                print("changed")
            except BufferError:
                print("held")
        print(len(list(it)), box.message_bytes(1000)[:8])
        box.close()
        data.clear()  # let go of with the reader
        other = bytearray(b"From a@b Mon Jan  1 10:00:00 2024\\n\\n")
        box = xmbox.open(other)
        del box  # and with the mailbox, closed or not
        other.clear()
        print(len(data), len(other))
    """ % str(several_batches))
    assert out.splitlines() == ["held", "held", "held", "999 b'From: Se'", "0 0"]


def test_a_memoryview_of_an_mmap_under_a_reading_is_held(several_batches):
    out = run_isolated("""
        with open(%r, "rb") as f:
            mapped = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
        view = memoryview(mapped)
        box = xmbox.open(view)
        it = iter(box)
        next(it)
        for let_go in (view.release, mapped.close):
            try:
                let_go()
                print("let go")
            except BufferError:
                print("held")
        print(len(list(it)), box.message_bytes(1000)[:8])
        box.close()
        view.release()
        mapped.close()
        print(mapped.closed)
    """ % str(several_batches))
    assert out.splitlines() == ["held", "held", "999 b'From: Se'", "True"]


def test_a_buffer_that_is_not_contiguous_bytes_is_refused():
    data = SAMPLE.read_bytes()
    with pytest.raises(xmbox.UsageError):
        xmbox.open(memoryview(data)[::2])
    # Any contiguous buffer is read as its bytes.
    import array
    words = array.array("B", data)
    with xmbox.open(memoryview(words)) as box:
        assert box.count() == 37


@pytest.mark.parametrize("call, text", [
    (lambda box: box.message_bytes(2**64),
     "message 18446744073709551616 is out of range (it has 37 messages)"),
    (lambda box: box.message_bytes(2**64 - 1),
     "message 18446744073709551615 is out of range (it has 37 messages)"),
    (lambda box: box.message_bytes(-1), "message -1 is out of range (messages are numbered from 1)"),
    (lambda box: box.message_bytes(0), "message 0 is out of range (messages are numbered from 1)"),
    (lambda box: box.extract(2**70, "/nonexistent/out.eml"),
     "message 1180591620717411303424 is out of range (it has 37 messages)"),
    (lambda box: box.range_bytes(2**64, 2**64 + 5),
     "range 18446744073709551616 to 18446744073709551621 is out of range (it has %d bytes)"
     % SAMPLE.stat().st_size),
], ids=["2**64", "2**64-1", "negative", "zero", "extract", "range"])
def test_numbers_past_the_library_are_out_of_range_and_name_the_mailbox(call, text):
    with xmbox.open(SAMPLE) as box, pytest.raises(xmbox.RangeError) as info:
        call(box)
    assert str(info.value) == "%s: %s" % (SAMPLE, text)
    assert isinstance(info.value, IndexError) and info.value.exit_code == 6


def test_a_range_may_end_past_the_library():
    with xmbox.open(SAMPLE) as box:
        assert box.range_bytes(56, 2**64) == box.range_bytes(56, box.size)
        assert box.range_bytes(56, 2**80).startswith(b"From: Ada")


@pytest.mark.parametrize("option, value", [
    ("jobs", 2**32 - 1), ("jobs", 2**32), ("jobs", 2**64), ("jobs", 1025), ("jobs", -1),
    ("buffer_kib", 2**32), ("buffer_kib", 4194304), ("window_bytes", 2**32),
    ("window_bytes", 2**64), ("buffer_kib", -5),
])
def test_options_past_their_bounds_say_so(option, value):
    with pytest.raises(xmbox.UsageError) as info:
        xmbox.open(SAMPLE, **{option: value})
    message = str(info.value)
    assert message.startswith("%s must be " % option) and str(value) in message
    assert "memory" not in message


@pytest.mark.parametrize("option, value", [("jobs", 1024), ("buffer_kib", 4194303),
                                           ("window_bytes", 2**32 - 1), ("jobs", 0)])
def test_options_at_their_bounds_read(option, value):
    with xmbox.open(SAMPLE, **{option: value}) as box:
        assert box.count() == 37
