"""xmbox.mbox against mailbox.mbox: the same messages where both must
agree, the documented differences where they must not."""
from __future__ import annotations

import email
import io
import mailbox

import pytest

import xmbox
from conftest import FIXTURES

# Separators that pass validation, no Content-Length, no quoted "From ":
# both readers must find the same messages.
AGREEING = (
    b"From ada@example.org Mon Jan  1 10:00:00 2024\n"
    b"From: Ada <ada@example.org>\nSubject: one\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\n"
    b"First body.\nSecond line.\n\n"
    b"From bob@example.org Mon Jan  1 11:00:00 2024\n"
    b"From: Bob <bob@example.org>\nSubject: =?UTF-8?Q?caf=C3=A9?=\n\nSecond body.\n\n"
    b"From carol@example.org Tue Jan  2 09:30:00 2024\n"
    b"Subject: three\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n"
    b"caf\xc3\xa9 body\n\n"
)


@pytest.fixture(params=["agreeing", "plain"])
def agreeing(request, tmp_path):
    if request.param == "plain":
        return next(p for p in FIXTURES if p.name == "plain.mbox")
    path = tmp_path / "agreeing.mbox"
    path.write_bytes(AGREEING)
    return path


def comparable(ours: bytes, theirs: bytes) -> bool:
    # mailbox.mbox leaves out the empty line that ends a message before the
    # next separator line (or the end); the module's message keeps it.
    return ours == theirs or ours == theirs + b"\n"


def test_where_both_must_agree(agreeing):
    theirs = mailbox.mbox(agreeing, create=False)
    ours = xmbox.mbox(agreeing)
    assert len(ours) == len(theirs) and ours.keys() == theirs.keys()
    for key in theirs.keys():
        assert key in ours
        assert comparable(ours.get_bytes(key), theirs.get_bytes(key))
        assert comparable(ours.get_bytes(key, from_=True), theirs.get_bytes(key, True))
        a, b = ours.get_message(key), theirs.get_message(key)
        assert type(a) is type(b) is mailbox.mboxMessage
        assert a.get_from() == b.get_from()
        assert a.items() == b.items()
        assert a.get_payload().rstrip("\n") == b.get_payload().rstrip("\n")
        # As mailbox.mbox makes it, from the module's bytes; the same text as
        # mailbox.mbox's where email does not re-encode 8-bit text.
        assert ours.get_string(key) == email.message_from_bytes(
            ours.get_bytes(key)).as_string()
        if ours.get_bytes(key).isascii():
            assert ours.get_string(key).rstrip("\n") == theirs.get_string(key).rstrip("\n")
        assert ours.get_file(key).read() == ours.get_bytes(key)
    assert [k for k, _ in ours.items()] == [k for k, _ in theirs.items()]
    assert [m["subject"] for m in ours] == [m["subject"] for m in theirs]
    assert len(ours) not in ours and -1 not in ours and "0" not in ours


# Where they differ, the documented way: (mailbox bytes, the messages each
# finds, what the module's first message holds that mailbox.mbox's lacks).
DIFFERING = [
    pytest.param(
        b"From a@example.org Mon Jan  1 10:00:00 2024\nSubject: s\n\nText.\n\n"
        b"From here on we meet on Fridays\n",
        2, 1, b"\nFrom here on we meet on Fridays\n", id="separator-validation"),
    pytest.param(
        b"From a@example.org Mon Jan  1 10:00:00 2024\nSubject: s\nContent-Length: 54\n\n"
        b"From b@example.org Mon Jan  1 10:00:00 2024\nforwarded\n"
        b"\nFrom c@example.org Mon Jan  1 11:00:00 2024\nSubject: t\n\nx\n",
        3, 2, b"From b@example.org Mon Jan  1 10:00:00 2024\nforwarded\n", id="content-length"),
    pytest.param(
        b"From a@example.org Mon Jan  1 10:00:00 2024\nSubject: s\n\n>From the start\n"
        b">>From deeper\n",
        1, 1, b"\nFrom the start\n>From deeper\n", id="unquoting"),
]


@pytest.mark.parametrize("data, theirs_count, ours_count, ours_holds", DIFFERING)
def test_where_they_differ_the_documented_way(tmp_path, data, theirs_count, ours_count,
                                              ours_holds):
    path = tmp_path / "m.mbox"
    path.write_bytes(data)
    theirs = mailbox.mbox(path, create=False)
    ours = xmbox.mbox(path)
    assert (len(theirs), len(ours)) == (theirs_count, ours_count)
    assert ours_holds in ours.get_bytes(0)
    assert ours_holds not in theirs.get_bytes(0)


@pytest.mark.parametrize("call", [
    lambda box: box.add(b"From x\n\nbody\n"),
    lambda box: box.remove(0),
    lambda box: box.discard(0),
    lambda box: box.__setitem__(0, b""),
    lambda box: box.__delitem__(0),
    lambda box: box.update({0: b""}),
    lambda box: box.pop(0),
    lambda box: box.popitem(),
    lambda box: box.clear(),
], ids=["add", "remove", "discard", "setitem", "delitem", "update", "pop", "popitem", "clear"])
def test_writing_raises_read_only(agreeing, call):
    box = xmbox.mbox(agreeing)
    with pytest.raises(xmbox.ReadOnlyError) as info:
        call(box)
    assert isinstance(info.value, io.UnsupportedOperation)
    assert isinstance(info.value, xmbox.Error)
    box.lock(), box.flush(), box.unlock()  # nothing to do, and no error
    assert len(box) == len(mailbox.mbox(agreeing, create=False))


def test_missing_keys_and_mailboxes(tmp_path, agreeing):
    box = xmbox.mbox(agreeing)
    for key in (len(box), -1, "0", None):
        with pytest.raises(KeyError):
            box.get_bytes(key)
        with pytest.raises(KeyError):
            box[key]
    assert box.get(len(box)) is None
    with pytest.raises(mailbox.NoSuchMailboxError):
        xmbox.mbox(tmp_path / "missing.mbox")
    assert not (tmp_path / "missing.mbox").exists()
    box.close()
    with pytest.raises(xmbox.ClosedError):
        box.get_bytes(0)
