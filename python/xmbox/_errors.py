"""The exceptions of xmbox: one family under :class:`xmbox.Error`, with the
kinds of failure the ``xmbox`` command tells apart (and its exit codes).

Each also derives from the built-in exception that Python code already
catches for the same failure: a missing mailbox is a FileNotFoundError, a
message number outside the mailbox an IndexError, a closed mailbox a
ValueError (as a closed file), and so on.
"""
from __future__ import annotations

import io


class Error(Exception):
    """Any failure of xmbox. ``kind`` names it (``"input"``, ``"range"``...)
    and ``exit_code`` is the xmbox command's exit code for it."""

    kind = "internal"
    exit_code = 1

    def __init__(self, message: str, *, exit_code: int | None = None) -> None:
        super().__init__(message)
        if exit_code is not None:
            self.exit_code = exit_code


class UsageError(Error, ValueError):
    """A bad argument."""

    kind, exit_code = "usage", 2


class UsageTypeError(UsageError, TypeError):
    """An argument of the wrong type: a UsageError that is also the
    TypeError Python code expects for it."""


class InputError(Error, OSError):
    """The mailbox is unreadable, fails a read, or holds a message larger
    than the module reads as one input."""

    kind, exit_code = "input", 3

    def __init__(self, message: str, *, exit_code: int | None = None) -> None:
        Error.__init__(self, message, exit_code=exit_code)
        self.args = (message,)

    def __str__(self) -> str:
        return str(self.args[0])


class MailboxNotFoundError(InputError, FileNotFoundError):
    """The mailbox does not exist (xmbox.mbox raises one that is also
    mailbox's own NoSuchMailboxError)."""


class MailboxIsADirectoryError(InputError, IsADirectoryError):
    """The mailbox's path is a directory."""


class ModuleLoadError(Error, OSError):
    """The xmbox module cannot be loaded or lacks an entry point."""

    kind, exit_code = "module", 4

    def __str__(self) -> str:
        return str(self.args[0])


class OutputError(Error, OSError):
    """An output cannot be written (a full disk too), or exists and may not
    be replaced."""

    kind, exit_code = "output", 5

    def __str__(self) -> str:
        return str(self.args[0])


class RangeError(Error, IndexError):
    """A message number or byte range outside the mailbox."""

    kind, exit_code = "range", 6


class NoSuchMessageError(RangeError, KeyError):
    """xmbox.mbox: no message has this key (a KeyError, as mailbox raises)."""

    def __str__(self) -> str:
        return str(self.args[0])


class ModuleFaultError(Error):
    """The module gave up (out of memory) or misbehaved; the mailbox answers
    this to every later call."""

    kind, exit_code = "module-fault", 7


class CancelledError(Error):
    """The reading was asked to stop."""

    kind, exit_code = "cancelled", 130


class UnsupportedError(Error, NotImplementedError):
    """This build of the reader library lacks what was asked for: header
    fields, where it was built without GMime (``xmbox.HAVE_HEADERS``)."""

    kind, exit_code = "unsupported", 2


class ClosedError(Error, ValueError):
    """The mailbox is closed (a ValueError, as for a closed file)."""

    kind = "closed"


class ReadOnlyError(Error, io.UnsupportedOperation):
    """xmbox.mbox reads only: a writing method was called. It is what a
    mailbox.mbox opened on a read-only file raises when it writes
    (io.UnsupportedOperation, an OSError and a ValueError)."""

    kind = "read-only"

    def __str__(self) -> str:
        return str(self.args[0])


_BY_KIND: dict[str, type[Error]] = {
    cls.kind: cls
    for cls in (UsageError, InputError, ModuleLoadError, OutputError, RangeError,
                ModuleFaultError, CancelledError, UnsupportedError, ClosedError)
}


# The library's messages name the command's options where Python has
# arguments.
_IN_PYTHON = (("(--force replaces it)", "(force=True replaces it)"),)


def error_for(kind: str, message: str, exit_code: int) -> Error:
    """The exception for a failure of the reader library (the extension
    raises what this answers)."""
    cls = _BY_KIND.get(kind, Error)
    for command, python in _IN_PYTHON:
        if message.endswith(command):
            message = message[:-len(command)] + python
    if cls is InputError:
        # The library's message names the reason; the kinds below are the
        # built-in ones Python code tests for.
        if message.endswith(": No such file or directory") or message.endswith(": does not exist"):
            cls = MailboxNotFoundError
        elif message.endswith(": is a directory") or message.endswith("Is a directory"):
            cls = MailboxIsADirectoryError
    return cls(message, exit_code=exit_code)

for _cls in list(_BY_KIND.values()) + [Error, MailboxNotFoundError, MailboxIsADirectoryError,
                                       NoSuchMessageError, ReadOnlyError, UsageTypeError]:
    _cls.__module__ = "xmbox"
del _cls
