"""xmbox.mbox: a read-only stand-in for the standard library's mailbox.mbox,
with the messages that the xmbox module finds."""
from __future__ import annotations

import email
import email.message
import io
import mailbox
import os
from array import array
from typing import Any, Callable, Iterator, NoReturn

from . import _errors


class NoSuchMailboxError(_errors.MailboxNotFoundError, mailbox.NoSuchMailboxError):
    """xmbox.mbox: the mailbox does not exist (mailbox's own error too)."""


NoSuchMailboxError.__module__ = "xmbox"


class mbox(mailbox.Mailbox):
    """A Unix mailbox read by the xmbox module, with mailbox.mbox's reading
    methods: ``keys()``, ``len()``, ``in``, ``box[key]``, ``get_message``
    (a ``mailbox.mboxMessage`` whose ``get_from()`` is its separator line
    after ``From ``), ``get_bytes``, ``get_string``, ``get_file``,
    iteration, ``items()``, ``values()``. Keys are 0, 1, 2... as
    mailbox.mbox gives them to a mailbox it has just opened: key k is
    message k + 1 of xmbox.open.

    It reads only: add, remove, discard, __setitem__, __delitem__, update,
    pop, popitem and clear raise ReadOnlyError, which is an
    io.UnsupportedOperation, what mailbox.mbox raises when it writes to a
    mailbox that is a read-only file. lock, unlock and flush do nothing
    (nothing is written), close closes: after it every method but close
    raises ClosedError, len() and keys() too.

    Where it differs from mailbox.mbox, on purpose:

    - Messages are where the module finds them. A ``From `` line starts a
      message only when it passes the module's separator validation (after
      an empty line it must look like a separator: a sender, then a date),
      and a correct Content-Length header is honoured, so body lines that
      begin with ``From `` (unquoted quotations, forwarded envelopes) do
      not split a message. mailbox.mbox starts a message at every line
      that begins with ``From ``, and so finds more messages in such
      mailboxes.
    - get_bytes, get_string, get_file and get_message give the message as
      the module extracts it: one ``>`` is taken off lines of ``>``s
      followed by ``From `` (the quoting that writers add); mailbox.mbox
      gives them as stored. The module's message also keeps the empty
      line that ends it before the next separator line, which
      mailbox.mbox leaves out, and line ends are kept as they are
      (mailbox.mbox turns the platform's line end into LF, a no-op on
      POSIX).
    - A missing mailbox is never created: it raises MailboxNotFoundError
      (also a mailbox.NoSuchMailboxError and a FileNotFoundError).
    """

    def __init__(self, path: str | os.PathLike[str], factory: Callable[[Any], Any] | None = None,
                 create: bool = False, *, jobs: int | None = None,
                 buffer_kib: int | None = None) -> None:
        from . import open as xmbox_open

        mailbox.Mailbox.__init__(self, path, factory, False)
        try:
            self._box = xmbox_open(path, jobs=jobs, buffer_kib=buffer_kib)
        except _errors.MailboxNotFoundError as e:
            raise NoSuchMailboxError(str(e), exit_code=e.exit_code) from None
        self._count: int | None = None
        self._starts: array | None = None  # separator lines' offsets, by key
        self._bodies: array | None = None  # offsets of the first headers

    # -- the table of messages, made once from the module's reading
    def _table(self) -> tuple[array, array]:
        # Only get_message and from_ need it: where each separator line is.
        if self._starts is None:
            cursor = self._box._live().cursor()
            separators, bodies = array("Q"), array("Q")
            previous_end = 0
            while True:
                _, start, end, _, _, _, _, _ = cursor.columns(65536)
                if not start:
                    break
                for s, e in zip(start, end):
                    separators.append(previous_end)
                    bodies.append(s)
                    previous_end = e
            self._starts, self._bodies = separators, bodies
        return self._starts, self._bodies  # type: ignore[return-value]

    def _number(self, key: Any) -> int:
        self._box._live()
        if isinstance(key, bool) or not isinstance(key, int):
            raise _errors.NoSuchMessageError("No message with key: %r" % (key,))
        if key < 0 or key >= len(self):
            raise _errors.NoSuchMessageError("No message with key: %r" % (key,))
        return key + 1

    # -- mailbox's reading methods
    def iterkeys(self) -> Iterator[int]:
        return iter(range(len(self)))

    def keys(self) -> list[int]:
        return list(range(len(self)))

    def __contains__(self, key: object) -> bool:
        self._box._live()
        return isinstance(key, int) and not isinstance(key, bool) and 0 <= key < len(self)

    def __len__(self) -> int:
        # The module's index alone: no rendering.
        self._box._live()
        if self._count is None:
            self._count = self._box.count()
        return self._count

    def get_bytes(self, key: int, from_: bool = False) -> bytes:
        """The message's bytes as the module extracts it; with ``from_``,
        after its separator line."""
        number = self._number(key)
        data = self._box.message_bytes(number)
        if from_:
            data = self._separator(key) + data
        return data

    def get_message(self, key: int) -> mailbox.mboxMessage:
        """An ``email.message.Message`` of the message, as mailbox.mbox makes
        it: a ``mailbox.mboxMessage`` with its separator line's sender and
        date as ``get_from()``."""
        data = self.get_bytes(key)
        message = mailbox.mboxMessage(data)
        # As mailbox.mbox: the line end taken out, the rest after "From ".
        line = self._separator(key).replace(os.linesep.encode(), b"")
        message.set_from(line[5:].decode("ascii", "replace"))
        return message

    def get_string(self, key: int, from_: bool = False) -> str:
        """The message as a str, as mailbox.mbox gives it (through
        ``email``'s parser, so ``email.message_from_bytes(...).as_string()``)."""
        return email.message_from_bytes(self.get_bytes(key, from_)).as_string(unixfrom=from_)

    def get_file(self, key: int, from_: bool = False) -> io.BytesIO:
        """A binary file of the message's bytes."""
        return io.BytesIO(self.get_bytes(key, from_))

    def _separator(self, key: int) -> bytes:
        separators, bodies = self._table()
        return self._box.range_bytes(separators[key], bodies[key])

    # -- reading only
    def _read_only(self, *args: object, **kwargs: object) -> NoReturn:
        self._box._live()
        raise _errors.ReadOnlyError("xmbox.mbox reads only: %s cannot change it" % self._path)

    add = remove = discard = __setitem__ = __delitem__ = update = _read_only
    pop = popitem = clear = _read_only

    def lock(self) -> None:
        """Does nothing: xmbox.mbox writes nothing."""
        self._box._live()

    def unlock(self) -> None:
        """Does nothing: xmbox.mbox writes nothing."""
        self._box._live()

    def flush(self) -> None:
        """Does nothing: there are no changes to write."""
        self._box._live()

    def close(self) -> None:
        self._box.close()

    def __enter__(self) -> "mbox":
        self._box._live()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
