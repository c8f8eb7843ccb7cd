"""xmbox: Unix mailboxes read by the xmbox module, from Python.

    import xmbox

    with xmbox.open("archive.mbox") as box:
        for m in box:                       # xmbox.Message records, in order
            print(m.number, m.date, m.sender, m.subject)
        raw = box.message_bytes(3)          # message 3 as the module extracts it
        box.split("archive.d", maildir=True)
        patches = box.select(since="2024-03", match={"subject": r"\\[PATCH"})

    box = xmbox.mbox("archive.mbox")        # a read-only mailbox.mbox
    frame = xmbox.to_pandas(["a.mbox", "b.mbox"])   # one row per message

Messages are numbered from 1, offsets are the file's bytes. Subject, sender
and date are the module's summary rendered to text, as the ``xmbox list``
command shows them: encoded words decoded, blanks at either end dropped.
Every failure raises an :class:`xmbox.Error`. The GIL is released while the
module reads, and iteration streams: memory stays flat whatever the
mailbox's size. A mailbox may be shared by threads: its calls take turns.
``xmbox.dask.read_mbox`` reads many mailboxes, and large ones in blocks, on
a Dask cluster.
"""
from __future__ import annotations

import io
import os
import shutil
import tempfile

from . import _xmbox
from ._errors import (CancelledError, ClosedError, Error, InputError, MailboxIsADirectoryError,
                      MailboxNotFoundError, ModuleFaultError, ModuleLoadError, NoSuchMessageError,
                      OutputError, RangeError, ReadOnlyError, UnsupportedError, UsageError,
                      UsageTypeError)

# typing and mailbox take longer to import than a small mailbox to read:
# the annotations are never evaluated, and xmbox.mbox comes on first use.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import IO, Iterable, Iterator, Sequence, Union

    import pandas

    from ._mbox import mbox

    PathOrFile = Union[str, os.PathLike[str], bytes, bytearray, memoryview, IO[bytes]]

__all__ = [
    "open", "Mailbox", "Message", "mbox", "to_pandas", "Error", "UsageError", "InputError",
    "MailboxNotFoundError", "MailboxIsADirectoryError", "ModuleLoadError", "OutputError",
    "RangeError", "NoSuchMessageError", "ModuleFaultError", "CancelledError", "ClosedError",
    "ReadOnlyError", "UsageTypeError", "UnsupportedError", "Address", "HAVE_HEADERS",
]

Message = _xmbox.Message
Message.__module__ = "xmbox"
# As a namedtuple has them.
Message._fields = ("number", "start", "end", "subject", "sender", "date")


def _asdict(self: Message) -> dict:
    """The fields by name, in order: {"number": ..., "start": ..., ...}."""
    return dict(zip(Message._fields, self))


Message._asdict = _asdict
del _asdict

Address = _xmbox.Address
Address.__module__ = "xmbox"
Address._fields = ("name", "address")
# Whether this build reads header fields (it was built with GMime).
HAVE_HEADERS: bool = _xmbox.HAVE_HEADERS


def _as_fields(record_type: type, attributes: list[str]) -> None:
    """A record type with header fields named as a namedtuple's are."""
    if "_fields" in record_type.__dict__:
        return
    names = Message._fields + tuple(attributes)
    record_type._fields = names

    def asdict(self) -> dict:
        return dict(zip(names, self))

    record_type._asdict = asdict

# The most the reader library takes (its C types), and the options'
# bounds (as the xmbox command's).
_MOST_U64 = (1 << 64) - 1
_MOST_JOBS = 1024
_MOST_BUFFER_KIB = 4194303
_MOST_WINDOW_BYTES = (1 << 32) - 1

_builtin_open = open


class Mailbox:
    """One open mailbox: iterate it for its messages in order, copy messages
    out, split it. A context manager; close() it, or leave the ``with``
    block, to let go of the file (and of the buffer of a mailbox in
    memory). After close() every call but close() raises ClosedError.

    Threads may share it: its calls take turns (a call waits, with the GIL
    released, while another thread's call on the same mailbox runs), so
    they are safe but not parallel; each iteration gives every message
    whatever the others do, and a close() waits for the call under way,
    after which the other threads' calls raise ClosedError."""

    def __init__(self, reader: _xmbox.Reader) -> None:
        if reader.record_type is not Message:
            _as_fields(reader.record_type, reader.field_names())
        self._reader = reader
        self._spool: io.BufferedRandom | None = None  # a stream's copy

    # -- the reading in order
    def __iter__(self) -> Iterator[Message]:
        """The messages from the first, in order. Each iteration is a
        reading of its own: it starts from the first message, and others
        (in this thread or another) do not move it."""
        return self._reader.records()

    def __len__(self) -> int:
        """The number of messages (reads the mailbox's index to its end)."""
        return self.count()

    def count(self, **filters: object) -> int:
        """The number of messages; with filters (those of :meth:`select`),
        the number of the messages they choose."""
        if not filters:
            return self._reader.count()
        return self._reader.select(**_filter(**filters), count=True)

    def select(self, messages: str | int | None = None, *, since: object = None,
               until: object = None, undated: bool = False,
               match: dict[str, str] | Iterable[tuple[str, str]] | None = None,
               body: str | None = None, ignore_case: bool = False,
               invert: bool = False) -> list[Message]:
        """The records of the messages chosen, in order, as the iteration
        gives them. All the criteria given must hold:

        - ``messages``: a message set, ``"3"``, ``"1-5"``, ``"12-"`` (to
          the last), ``"$"`` (the last), or a list of these,
          ``"1-5,9,12-"``; an int is that message. A part outside the
          mailbox raises RangeError naming it.
        - ``since`` / ``until``: ISO 8601 (``"2024-03"``,
          ``"2024-03-07T14:30+01:00"``; UTC without a zone), or a
          ``datetime.date`` / ``datetime.datetime``; ``until`` takes in the
          whole of what it names. A message whose date does not parse
          never matches them; ``undated=True`` chooses those messages.
        - ``match``: header field to pattern (PCRE2), ``{"subject":
          "PATCH"}``, or pairs for a field named twice; each must find its
          field's decoded text.
        - ``body``: a pattern of the message's bytes as extracted (it reads
          every message whole).
        - ``ignore_case``: the patterns ignore case; ``invert``: the
          messages of the set that do not meet the rest.

        A bad pattern, date or set raises UsageError (RangeError for a
        part outside the mailbox)."""
        return self._reader.select(**_filter(messages=messages, since=since, until=until,
                                             undated=undated, match=match, body=body,
                                             ignore_case=ignore_case, invert=invert),
                                   count=False)

    # -- copying out
    def message_bytes(self, number: int) -> bytes:
        """Message ``number``'s bytes as the module extracts them: from its
        first header, one ``>`` taken off lines of ``>``s followed by
        ``From ``. Raises RangeError for a number outside the mailbox."""
        return self._reader.message_bytes(self._number(number))

    def range_bytes(self, start: int, end: int) -> bytes:
        """The lines from offset ``start`` up to ``end`` (a last line whole),
        unquoted as messages are. Raises RangeError for a start past the
        mailbox's end or an end before the start."""
        start, end = _offset(start), _offset(end)
        if start > _MOST_U64:
            raise RangeError("%s: range %d to %d is out of range (it has %d bytes)"
                             % (self._reader.name, start, end, self._reader.size))
        # Lines past the end are none: an end past the library's is its last.
        return self._reader.range_bytes(start, min(end, _MOST_U64))

    def extract(self, number: int, path: str | os.PathLike[str], *, force: bool = False) -> None:
        """Message ``number`` into a file that carries its name only once it
        is complete; an existing file is refused (OutputError) unless
        ``force=True``."""
        self._reader.extract_to_file(self._number(number), os.fspath(path), bool(force))

    def split(self, directory: str | os.PathLike[str], maildir: bool = False, *,
              force: bool = False, skip_existing: bool = False) -> None:
        """Every message into ``directory`` (created if missing): as
        NNNNNN.eml; or with ``maildir`` delivered into a Maildir (new/, or
        cur/ with the flags of its Status and X-Status fields) under a name
        of its own, the same on every split of the mailbox. A file that is
        there stops it, unless ``force`` replaces it or ``skip_existing``
        keeps it (which resumes a split that was stopped). It streams, and
        leaves whole files only; Ctrl-C stops it."""
        self._reader.split(os.fspath(directory), bool(maildir), bool(force),
                           bool(skip_existing))

    # -- the file
    @property
    def name(self) -> str:
        """How messages name the mailbox: its path, or a name given."""
        return self._reader.name

    @property
    def size(self) -> int:
        """The mailbox's size in bytes."""
        return self._reader.size

    @property
    def closed(self) -> bool:
        return self._reader.closed

    def close(self) -> None:
        """Lets go of the mailbox, once a call of another thread on it has
        ended; later calls raise ClosedError. Closing twice does nothing."""
        self._reader.close()
        if self._spool is not None:
            self._spool.close()

    def __enter__(self) -> "Mailbox":
        self._live()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        try:
            state = repr(self._reader.name)
        except ClosedError:  # even when another thread closes it meanwhile
            state = "closed"
        return "<xmbox.Mailbox %s>" % state

    def _live(self) -> _xmbox.Reader:
        if self._reader.closed:
            raise ClosedError("the mailbox is closed")
        return self._reader

    def _number(self, n: int) -> int:
        """n, checked for the library: an int, and one it can take (0 it
        answers itself, naming the mailbox)."""
        if isinstance(n, bool) or not isinstance(n, int):
            raise UsageTypeError("a message number is an int, not %s" % type(n).__name__)
        if n < 0:
            raise RangeError("%s: message %d is out of range (messages are numbered from 1)"
                             % (self._reader.name, n))
        if n > _MOST_U64:
            count = self._reader.count()
            raise RangeError("%s: message %d is out of range (it has %d message%s)"
                             % (self._reader.name, n, count, "" if count == 1 else "s"))
        return n


def _when(name: str, value: object) -> str:
    """A date filter's value as the library takes it."""
    if value is None:
        return ""
    if isinstance(value, str):
        if value == "":
            raise UsageError("%s is empty: give a date, or None" % name)
        return _text(name, value)
    isoformat = getattr(value, "isoformat", None)
    if isoformat is None or not hasattr(value, "year"):
        raise UsageTypeError("%s is a str, a date or a datetime, not %s"
                             % (name, type(value).__name__))
    return isoformat()


def _text(name: str, value: object) -> str:
    if not isinstance(value, str):
        raise UsageTypeError("%s is a str, not %s" % (name, type(value).__name__))
    # The library takes C strings, which a NUL would cut short.
    if "\0" in value:
        raise UsageError("%s holds a NUL character" % name)
    return value


def _filter(messages: object = None, since: object = None, until: object = None,
            undated: object = False, match: object = None, body: object = None,
            ignore_case: object = False, invert: object = False) -> dict:
    """The keyword arguments of select(), checked, as the binding takes them."""
    if messages is None:
        set_text = ""
    elif isinstance(messages, bool):
        raise UsageTypeError("messages is a message set (a str) or an int, not bool")
    elif isinstance(messages, int):
        set_text = str(messages)
    else:
        set_text = _text("messages", messages)
        if set_text == "":
            raise UsageError("messages is empty: give a message set, or None")
    if match is None:
        pairs = []
    else:
        items = match.items() if isinstance(match, dict) else match
        try:
            pairs = [(f, p) for f, p in items]
        except (TypeError, ValueError):
            pairs = None
        if pairs is None or not all(isinstance(f, str) and isinstance(p, str) for f, p in pairs):
            raise UsageTypeError("match is a dict of field to pattern, or (field, pattern) "
                                 "pairs, all str")
        pairs = [(_text("a match's field", f), _text("a match's pattern", p)) for f, p in pairs]
    return {
        "messages": set_text,
        "since": _when("since", since),
        "until": _when("until", until),
        "undated": bool(undated),
        "matches": pairs,
        "body": None if body is None else _text("body", body),
        "ignore_case": bool(ignore_case),
        "invert": bool(invert),
    }


def _offset(n: int) -> int:
    if isinstance(n, bool) or not isinstance(n, int):
        raise UsageTypeError("an offset is an int, not %s" % type(n).__name__)
    if n < 0:
        raise UsageError("an offset is an int of 0 or more, not %r" % (n,))
    return n


def _bounded(name: str, value: int | None, most: int, zero: str) -> int:
    if value is None:
        return 0
    if isinstance(value, bool) or not isinstance(value, int):
        raise UsageTypeError("%s must be an int or None, not %s" % (name, type(value).__name__))
    if not 0 <= value <= most:
        raise UsageError("%s must be from 0 (%s) to %d, not %d" % (name, zero, most, value))
    return value


def _fields(fields: Iterable[str] | None) -> list[str]:
    if fields is None:
        return []
    if isinstance(fields, (str, bytes)):
        raise UsageTypeError("fields is a list of names, not one %s" % type(fields).__name__)
    names = list(fields)
    for name in names:
        if not isinstance(name, str):
            raise UsageTypeError("a field name is a str, not %s" % type(name).__name__)
    return names


def _options(jobs: int | None, buffer_kib: int | None, window_bytes: int | None,
             module_path: str | None, max_spool: int | None = None,
             fields: Iterable[str] | None = None) -> dict:
    return {
        "fields": _fields(fields),
        "module_path": os.fspath(module_path) if module_path is not None else "",
        "buffer_kib": _bounded("buffer_kib", buffer_kib, _MOST_BUFFER_KIB, "1024"),
        "window_bytes": _bounded("window_bytes", window_bytes, _MOST_WINDOW_BYTES,
                                 "all the module reads as one input"),
        # 0 is the library's own: one instance a core.
        "jobs": _bounded("jobs", jobs, _MOST_JOBS, "one a core"),
        "max_spool": _bounded("max_spool", max_spool, 2**64 - 1,
                              "the temporary folder's free space, less a margin"),
    }


def open(path_or_file: PathOrFile, *, jobs: int | None = None, buffer_kib: int | None = None,
         window_bytes: int | None = None, module_path: str | None = None,
         max_spool: int | None = None, fields: Iterable[str] | None = None) -> Mailbox:
    """Opens a mailbox, by the type of what it is given:

    - ``str`` or ``os.PathLike``: a path.
    - ``bytes``, ``bytearray`` or ``memoryview``: the mailbox itself, its
      bytes in memory, never a path (``b"/path/to/box"`` is read as a
      mailbox of those 12 bytes, and refused as no mailbox). They are not
      copied: the buffer is held until the mailbox is closed, so that a
      bytearray refuses to resize (BufferError) and a memoryview to be
      released, or its mmap to close, while it is open.
    - a binary file object: a plain file is read through its descriptor
      from the file's position on (offsets count from there), which stays
      yours and does not move; any other binary stream (gzip's, say) is
      read to its end into a temporary file first.

    Anything else, a text file too, raises UsageTypeError (a TypeError).

    ``jobs``: module instances reading at once, each in a thread of the
    reader library's own; ``None`` or 0, the library's default, one a core
    (at most 64); 1, one instance reading in order; at most 1024. Every
    result is the same whatever the number. ``buffer_kib``: the module's
    input buffer (default 1024, at most 4194303). ``window_bytes``: a
    testing aid, the most bytes handed to the module as one input (at most
    and by default 4294967295). ``module_path``: another build of the
    module. ``max_spool``: the most bytes a temporary file may take (of a
    pipe, a stream or a compressed mailbox; ``None`` or 0, the temporary
    folder's free space, less a tenth and at most 1 GiB); an input that
    needs more raises InputError. Ctrl-C stops the copying. An option out
    of its bounds raises UsageError.

    ``fields``: header fields to read of each message besides the summary,
    any header name ("message-id", "in-reply-to", "references", "to", "cc",
    "list-id"...), and "date-utc" for the date as a time. Each becomes an
    attribute of the messages (lowercase, "-" as "_"): None where a message
    has no such header; a str; a list of ids for In-Reply-To and
    References; a list of ``xmbox.Address(name, address)`` for address
    fields; ``date_utc`` a timezone-aware datetime in UTC with
    ``date_offset`` the offset written with it ("+0100"), None when no date
    parses (or no zone was written). Names the summary has (subject, from,
    date) are its own. Raises UnsupportedError where the build reads no
    header fields (``xmbox.HAVE_HEADERS``).

    A message without a Subject header line has ``subject`` None (without
    a From line nor a sender on its separator line, ``sender`` None); one
    with an empty value has "".

    Raises MailboxNotFoundError, MailboxIsADirectoryError, InputError,
    ModuleLoadError."""
    options = _options(jobs, buffer_kib, window_bytes, module_path, max_spool, fields)
    if isinstance(path_or_file, (str, os.PathLike)):
        path = os.fspath(path_or_file)
        if isinstance(path, bytes):
            path = os.fsdecode(path)
        return Mailbox(_xmbox.open_path(path, **options))
    if isinstance(path_or_file, (bytes, bytearray, memoryview)):
        return _open_memory(path_or_file, "memory", options)
    if isinstance(path_or_file, io.TextIOBase):
        raise UsageTypeError("xmbox.open reads a file opened in binary mode ('rb'), not a "
                             "text file")
    name = str(getattr(path_or_file, "name", "") or "")
    if isinstance(path_or_file, (io.FileIO, io.BufferedReader, io.BufferedRandom)):
        # A plain file: its descriptor holds the mailbox's bytes. (Other
        # objects with a fileno(), such as gzip's, would give the bytes of
        # the file under them.)
        try:
            fd = path_or_file.fileno()
        except (OSError, ValueError):
            fd = None  # a buffered stream of something else
        if fd is not None:
            return Mailbox(_open_fd_here(path_or_file, fd, name or "descriptor %d" % fd,
                                         options))
    elif isinstance(path_or_file, io.BytesIO):
        return _open_memory(path_or_file.getvalue(), name or "memory", options)
    if not callable(getattr(path_or_file, "read", None)):
        raise UsageTypeError("xmbox.open takes a path (str or os.PathLike), a mailbox's bytes "
                             "(bytes, bytearray, memoryview) or a binary file, not %s"
                             % type(path_or_file).__name__)
    # Any other binary stream is copied into a temporary file, as the
    # module seeks; the mailbox keeps it until it is closed.
    spool = tempfile.TemporaryFile()
    limit = _spool_limit(options["max_spool"])
    held = 0
    try:
        while True:
            chunk = path_or_file.read(1 << 20)
            if not chunk:
                break
            if not isinstance(chunk, (bytes, bytearray)):
                raise UsageTypeError("xmbox.open reads a file opened in binary mode ('rb'), "
                                     "and its read() gave %s" % type(chunk).__name__)
            held += len(chunk)
            if held > limit:
                raise InputError("%s: cannot hold it in a temporary file in %s: it takes more "
                                 "than the %d bytes a spool may take"
                                 % (name or "stream", tempfile.gettempdir(), limit))
            spool.write(chunk)
        spool.flush()
        spool.seek(0)  # the library reads a descriptor from its position
        box = Mailbox(_xmbox.open_fd(spool.fileno(), name or "stream", **options))
    except BaseException:
        spool.close()
        raise
    box._spool = spool
    return box


def _spool_limit(max_spool: int) -> int:
    """The library's limit for a spool, for the one made here."""
    if max_spool:
        return max_spool
    free = shutil.disk_usage(tempfile.gettempdir()).free
    return free - min(free // 10, 1 << 30)


def _open_fd_here(f: object, fd: int, name: str, options: dict) -> "_xmbox.Reader":
    """The library reads a regular file from its descriptor's position,
    which a buffered file has moved past its own (f.tell()): it is set to
    f's for the open, and put back."""
    try:
        here = f.tell()  # type: ignore[attr-defined]
        saved = os.lseek(fd, 0, os.SEEK_CUR)
    except (OSError, ValueError):
        return _xmbox.open_fd(fd, name, **options)  # a pipe: it has no position
    os.lseek(fd, here, os.SEEK_SET)
    try:
        return _xmbox.open_fd(fd, name, **options)
    finally:
        os.lseek(fd, saved, os.SEEK_SET)


def _open_memory(data: bytes | bytearray | memoryview, name: str, options: dict) -> Mailbox:
    try:
        return Mailbox(_xmbox.open_memory(data, name, **options))
    except InputError as e:
        # Bytes that look like a path were most likely meant as one.
        if isinstance(data, bytes) and len(data) < 4096 and b"\n" not in data:
            raise type(e)("%s (bytes are a mailbox's content: give a path as a str or an "
                          "os.PathLike)" % e, exit_code=e.exit_code) from None
        raise


_COLUMNS = ("mailbox", "number", "start", "end", "subject", "sender", "date")


def _field_attributes(fields: Iterable[str] | None) -> list[str]:
    """The columns ``fields`` add, in order, as the records name them."""
    own = {"n", "number", "start", "end", "subject", "from", "sender", "date"}
    out: list[str] = []
    for name in _fields(fields):
        a = name.lower().replace("-", "_")
        # The time comes with its offset, as in the command's JSON.
        for b in ("date_utc", "date_offset") if a in ("date_utc", "date_offset") else (a,):
            if b not in own and b not in out:
                out.append(b)
    return out


# Rows a table of a cursor holds: few enough that the library's text of
# them, beside their objects, takes little.
_TABLE_ROWS = 65536


def _empty_columns(fields: Iterable[str] | None = None) -> dict:
    """The columns of a frame of no rows, as numpy arrays (date_utc as
    int64 nanoseconds, as cursor tables give it)."""
    import numpy as np

    columns = {c: np.empty(0, dtype=object) for c in (*_COLUMNS, *_field_attributes(fields))}
    for c in ("number", "start", "end", "date_utc"):
        if c in columns:
            columns[c] = np.empty(0, dtype=np.int64)
    return columns


def _table_columns(name: str, table: tuple, names: list[str]) -> dict:
    """A cursor's table as the frame's columns, the mailbox's name in each
    row (one str object: rows of one mailbox share it)."""
    import numpy as np

    number, start, end, subject, sender, date, _, extra = table
    mailbox = np.empty(len(number), dtype=object)
    mailbox.fill(name)
    columns = {"mailbox": mailbox, "number": number, "start": start, "end": end,
               "subject": subject, "sender": sender, "date": date}
    columns.update(zip(names, extra))
    return columns


def _joined(parts: list[dict], fields: Iterable[str] | None) -> dict:
    """Tables' columns end to end, a copy of each column's values at most."""
    import numpy as np

    columns = _empty_columns(fields)
    if len(parts) == 1:
        return parts[0]
    if parts:
        columns = {c: np.concatenate([p[c] for p in parts]) for c in columns}
    return columns


def _frame_columns(paths: Iterable[str | os.PathLike[str]], **options: object) -> dict:
    """The mailboxes' rows as numpy arrays, column by column: the library
    fills each table's columns with the GIL released, and makes each of
    its text columns' objects in one loop."""
    parts: list[dict] = []
    for p in paths:
        name = os.fspath(p)
        with open(name, **options) as box:  # type: ignore[arg-type]
            reader = box._live()
            names = reader.field_names()
            cursor = reader.cursor()
            while True:
                table = cursor.table(_TABLE_ROWS)
                if not len(table[0]):
                    break
                parts.append(_table_columns(name, table, names))
    return _joined(parts, options.get("fields"))  # type: ignore[arg-type]


def to_pandas(paths: str | os.PathLike[str] | Sequence[str | os.PathLike[str]], *,
              jobs: int | None = None, buffer_kib: int | None = None,
              fields: Iterable[str] | None = None) -> "pandas.DataFrame":
    """One row per message of each mailbox, in order: ``mailbox`` (the path
    as given), ``number``, ``start``, ``end``, ``subject``, ``sender``,
    ``date``, then a column for each of ``fields`` as ``xmbox.open`` names
    them: lists as Python lists, ``date_utc`` as datetime64[ns, UTC] (NaT
    where no date parses, or one outside the years 1678 to 2261 that the
    type holds). A missing Subject or From is None (``isna()``). Needs
    pandas."""
    import pandas as pd

    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    fields = _fields(fields)
    columns = _frame_columns(paths, jobs=jobs, buffer_kib=buffer_kib, fields=fields)
    return _frame(pd, columns)


def _utc_column(pd, nanoseconds) -> "pandas.Series":
    """int64 nanoseconds since 1970 (the least int64 for NaT) as UTC times."""
    naive = pd.DatetimeIndex(nanoseconds.view("datetime64[ns]"))
    return pd.Series(naive.tz_localize("UTC"), dtype="datetime64[ns, UTC]")


def _frame(pd, columns: dict) -> "pandas.DataFrame":
    """The frame of columns as _frame_columns gives them, each column's
    array taken as it is (the dtypes are the arrays')."""
    data = {}
    for name, values in columns.items():
        if name == "date_utc":
            data[name] = _utc_column(pd, values)
        else:
            data[name] = pd.Series(values, dtype=values.dtype, copy=False)
    return pd.DataFrame(data)


def __getattr__(name: str) -> object:
    if name == "mbox":
        from ._mbox import mbox

        globals()["mbox"] = mbox
        return mbox
    raise AttributeError("module 'xmbox' has no attribute %r" % name)


def __dir__() -> list[str]:
    # What help() and dir() list: mbox too, before its first use.
    return sorted(set(globals()) | {"mbox"})
