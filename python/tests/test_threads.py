"""One Mailbox shared by threads: every call is safe, each iteration gives
the rows of the sequential reading, a close ends the others' calls with
ClosedError. Each case runs a few rounds in an interpreter of its own
(run_python), so that a crash or a heap corruption fails its test."""
from __future__ import annotations

import textwrap

import pytest

from conftest import many_messages, run_python

ROUNDS = 5

PRELUDE = """
import sys, threading, xmbox
sys.setswitchinterval(1e-5)  # threads take turns often
PATH = %r
with xmbox.open(PATH, jobs=1) as box:
    EXPECTED = [tuple(m) for m in box]
SOURCE = PATH if %r == "path" else open(PATH, "rb").read()


def run(*targets):
    failures = []

    def guarded(target):
        try:
            target()
        except BaseException as e:
            failures.append(repr(e))

    threads = [threading.Thread(target=guarded, args=(t,)) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures, failures
"""


@pytest.fixture(scope="module")
def shared(tmp_path_factory):
    # Larger than a few chunks of the parallel reading, which the default
    # jobs use.
    path = tmp_path_factory.mktemp("threads") / "shared.mbox"
    path.write_bytes(many_messages(16000))
    return path


def run_rounds(shared, source: str, body: str) -> str:
    code = (PRELUDE % (str(shared), source) + "\nfor round in range(%d):\n" % ROUNDS
            + textwrap.indent(textwrap.dedent(body), "    ") + "\nprint('done')\n")
    return run_python(code)


@pytest.mark.parametrize("source", ["path", "memory"])
def test_threads_iterating_one_mailbox_each_get_every_row(shared, source):
    out = run_rounds(shared, source, """
        box = xmbox.open(SOURCE)
        got = {}
        def iterate(k):
            return lambda: got.__setitem__(k, [tuple(m) for m in box])
        run(*[iterate(k) for k in range(3)])
        assert all(rows == EXPECTED for rows in got.values()), [len(r) for r in got.values()]
        box.close()
    """)
    assert out == "done\n"


@pytest.mark.parametrize("options", ["", "jobs=1, window_bytes=65536"],
                         ids=["default", "in-order-in-windows"])
def test_counting_while_another_thread_iterates(shared, options):
    out = run_rounds(shared, "path", """
        box = xmbox.open(SOURCE, %s)
        got, counts = [], []
        def iterate():
            got.extend(tuple(m) for m in box)
        def count():
            for _ in range(10):
                counts.append((box.count(), len(box)))
                box.message_bytes(len(EXPECTED) // 2)
        run(iterate, count, count)
        assert got == EXPECTED, (len(got), len(EXPECTED))
        assert counts == [(len(EXPECTED), len(EXPECTED))] * 20, counts[:3]
        box.close()
    """ % options)
    assert out == "done\n"


@pytest.mark.parametrize("source", ["path", "memory"])
def test_close_during_another_threads_iteration(shared, source):
    out = run_rounds(shared, source, """
        box = xmbox.open(SOURCE)
        started = threading.Event()
        got, ends = [], []
        def iterate():
            try:
                for m in box:
                    got.append(tuple(m))
                    started.set()
                ends.append("whole")
            except xmbox.ClosedError:
                ends.append("closed")
            finally:
                started.set()
        def close():
            started.wait()
            box.close()
            box.close()  # closed is closed, twice too
        def use():
            started.wait()
            for _ in range(50):
                try:
                    box.message_bytes(3), len(box), box.name
                except xmbox.ClosedError:
                    ends.append("closed")
                    break
        run(iterate, close, use)
        assert got == EXPECTED[:len(got)] and got, len(got)
        assert ends[0] in ("whole", "closed") and set(ends) <= {"whole", "closed"}
        assert box.closed
    """)
    assert out == "done\n"


def test_many_threads_doing_everything(shared, tmp_path):
    out = run_rounds(shared, "path", """
        import os
        box = xmbox.open(SOURCE)
        out = %r
        def iterate():
            it = iter(box)
            for k, m in enumerate(it):
                assert tuple(m) == EXPECTED[k]
                if k == 3000:
                    break
            assert [tuple(m) for m in it] == EXPECTED[3001:]
        def copy():
            for n in (1, 77, len(EXPECTED)):
                box.extract(n, os.path.join(out, "%%d.%%d.eml" %% (round, n)), force=True)
                assert box.message_bytes(n) == open(
                    os.path.join(out, "%%d.%%d.eml" %% (round, n)), "rb").read()
        def ranges():
            for m in EXPECTED[::5000]:
                assert box.range_bytes(m[1], m[2]) == box.message_bytes(m[0])
        run(iterate, iterate, copy, ranges, lambda: box.count())
        box.close()
    """ % str(tmp_path))
    assert out == "done\n"


def test_a_call_from_inside_a_call_of_the_same_thread_is_refused(shared):
    # A collection that runs a callback while the iteration makes its
    # records: the callback's call would wait for its own thread.
    out = run_python("""
        import gc, sys, xmbox
        box = xmbox.open(%r, jobs=1)
        refused, answered = [], []
        sys.unraisablehook = lambda u: refused.append(str(u.exc_value))
        def during_collection(phase, info):
            if phase == "start":
                answered.append(box.count())
        gc.callbacks.append(during_collection)
        gc.set_threshold(1)
        rows = sum(1 for _ in box)
        gc.callbacks.clear()
        print(rows, set(refused), set(answered))
    """ % str(shared), timeout=60)
    assert out == "16000 {'the mailbox is already in a call of this thread (a signal handler " \
        "or a finaliser called it)'} {16000}\n"


@pytest.mark.parametrize("source", ["path", "memory"])
def test_threads_sharing_one_iteration_take_every_row_once(shared, source):
    # Records are made a batch at a time: a thread that finds the batch
    # taken waits for the next, and no row is given twice or lost.
    out = run_rounds(shared, source, """
        box = xmbox.open(SOURCE)
        it = iter(box)
        got = [[] for _ in range(3)]
        def take(k):
            return lambda: got[k].extend(tuple(m) for m in it)
        run(*[take(k) for k in range(3)])
        assert all(rows == sorted(rows) for rows in got)
        assert sorted(sum(got, [])) == EXPECTED, [len(rows) for rows in got]
        box.close()
    """)
    assert out == "done\n"
