"""What the package's tests share: the fixture mailboxes, the xmbox
command's rows of them, and generated mailboxes."""
from __future__ import annotations

import json
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURES = sorted([*ROOT.glob("tests/data/*.mbox"), *ROOT.glob("tests/cli/data/*.mbox"),
                   *ROOT.glob("examples/*.mbox")])


def _tool(env: str, name: str) -> str | None:
    build = os.environ.get("XMBOX_BUILD_DIR")
    explicit = os.environ.get(env)
    if explicit:
        return explicit
    if build and os.path.exists(os.path.join(build, "bin", name)):
        return os.path.join(build, "bin", name)
    return shutil.which(name)


COMMAND = _tool("XMBOX_COMMAND", "xmbox")
GENERATOR = _tool("XMBOX_GEN_MAILBOX", "gen_mailbox")


def command_rows(path: os.PathLike[str] | str) -> list[tuple]:
    """The command's JSON rows: (n, start, end, subject, from, date)."""
    if COMMAND is None:
        pytest.skip("the xmbox command is not built")
    out = subprocess.run([COMMAND, "-q", "list", "--format", "json", str(path)],
                         check=True, capture_output=True).stdout
    rows = []
    for line in out.decode("utf-8").splitlines():
        r = json.loads(line)
        rows.append((r["n"], r["start"], r["end"], r["subject"], r["from"], r["date"]))
    return rows


def tricky_mailbox(count: int) -> bytes:
    """Messages that make block reading hard: Content-Length bodies full of
    valid separator lines (longer than small blocks), encoded words whose
    set stays in force for raw 8-bit text in later messages, quoted and
    unquoted body "From " lines, a separator that fails validation."""
    out = []
    for i in range(count):
        out.append(b"From sender%d@example.org Mon Jan  1 10:%02d:00 2024\n" % (i, i % 60))
        kind = i % 5
        if kind == 0:
            out.append(b"Subject: =?KOI8-R?B?8NLJ18XU?= %d\n" % i)  # KOI8-R stays in force
        elif kind == 1:
            out.append(b"Subject: raw \xe9\xf4 bytes %d\n" % i)     # shown under the set in force
        elif kind == 2:
            out.append(b"Subject: =?ISO-8859-1?Q?caf=E9?= %d\n" % i)
        else:
            out.append(b"Subject: plain %d\n" % i)
        out.append(b"From: Jos\xe9 <j%d@example.org>\n" % i)
        out.append(b"Date: Mon, 1 Jan 2024 10:%02d:00 +0000\n" % (i % 60))
        if kind == 3:
            body = b"".join(b"From inner%d@example.org Mon Jan  1 09:00:00 2024\n"
                            b"Subject: not a message %d\n\nquoted body\n\n" % (j, j)
                            for j in range(12))
            out.append(b"Content-Length: %d\n\n" % len(body))
            out.append(body)
            out.append(b"\n")
        elif kind == 4:
            out.append(b"\nA body\n>From a quoted line\n\nFrom here on, plain text\n\n")
        else:
            out.append(b"\nBody of message %d\n\n" % i)
    return b"".join(out)


@pytest.fixture(scope="session")
def generated(tmp_path_factory) -> list[pathlib.Path]:
    """A few mailboxes: the tricky and nested ones and, when the benchmark
    generator is built, generated ones of both line ends."""
    d = tmp_path_factory.mktemp("generated")
    paths = []
    p = d / "tricky.mbox"
    p.write_bytes(tricky_mailbox(60))
    paths.append(p)
    p = d / "nested.mbox"
    p.write_bytes(nested_lengths_mailbox(6))
    paths.append(p)
    if GENERATOR is not None:
        for seed, size, crlf in ((1, "300K", False), (2, "200K", True), (3, "120K", False)):
            q = d / ("gen%d.mbox" % seed)
            subprocess.run([GENERATOR, "--size", size, "--seed", str(seed), "-o", str(q)]
                           + (["--crlf"] if crlf else []), check=True)
            paths.append(q)
    return paths


def nested_lengths_mailbox(count: int) -> bytes:
    """Messages whose Content-Length body holds envelope lines of its own
    with Content-Lengths that jump over the real next separator line: a
    reading that starts inside such a body can miss a real message
    altogether, so that a block's reading meets the mailbox's only blocks
    later."""
    def separator(who: bytes) -> bytes:
        return b"From %s@example.org Mon Jan  1 10:00:00 2024\n" % who

    parts: list[bytes] = []
    for i in range(count):
        tail_real = separator(b"after%d" % i) + b"Subject: after %d\n\nbody\n\n" % i
        tail_next = separator(b"next%d" % i) + b"Subject: next %d\n\nbody\n\n" % i
        # fake2 jumps over tail_real onto tail_next; fake1 over fake2 onto tail_real.
        fake2_head = separator(b"fake2x%d" % i) + b"Content-Length: %d\n\n"
        fake2_body = b"filler\n\n"
        fake2 = fake2_head % (len(fake2_body) + len(tail_real)) + fake2_body
        fake1_head = separator(b"fake1x%d" % i) + b"Content-Length: %d\n\n"
        fake1_body = b"x" * 40 + b"\n\n"
        fake1 = fake1_head % (len(fake1_body) + len(fake2)) + fake1_body
        body = fake1 + fake2
        outer = (separator(b"outer%d" % i) + b"Subject: =?KOI8-R?B?8NLJ18XU?= %d\n" % i
                 + b"Content-Length: %d\n\n" % len(body) + body)
        parts.append(outer + tail_real + tail_next)
    return b"".join(parts)


def run_python(code: str, timeout: float = 120) -> str:
    """Runs code in an interpreter of its own and answers what it printed:
    a crash (a signal, an abort) fails the test that asked, not the test
    run."""
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=timeout)
    assert done.returncode == 0, "exit %d\n%s%s" % (done.returncode, done.stdout, done.stderr)
    return done.stdout


def many_messages(count: int) -> bytes:
    """count small messages, every tenth subject in KOI8-R encoded words
    (the set stays in force for the next message's raw 8-bit subject)."""
    parts = []
    for i in range(count):
        subject = b"=?KOI8-R?B?8NLJ18XU?= %d" % i if i % 10 == 0 else b"\xe9t\xe9 %d" % i
        parts.append(b"From s%d@example.org Mon Jan  1 10:00:00 2024\n"
                     b"From: Sender %d <s%d@example.org>\nSubject: %s\n"
                     b"Date: Mon, 1 Jan 2024 10:00:00 +0000\n\nBody of %d.\n\n"
                     % (i, i, i, subject, i))
    return b"".join(parts)
