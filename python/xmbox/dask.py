"""xmbox.dask: mailboxes as a Dask DataFrame, read on Dask's distributed
scheduler, one partition per block of each file.

    import xmbox.dask
    frame = xmbox.dask.read_mbox(["lists/*.mbox"], blocksize="64MiB")
    frame.groupby("sender").size().compute()

The rows are those of ``xmbox.to_pandas`` (mailbox, number, start, end,
subject, sender, date), in the same order, whatever the block size.

How a file is cut into blocks without changing a row: where a message
starts depends on what came before (a Content-Length skips its body, and
the ``From `` lines in it), and so does the character set in force (an
encoded word's set stays in force into later messages). So:

1. Each block's reading starts at the block's first byte, which the module
   takes for a separator line, and goes on past the block's end until it
   meets a message that a reading from the next block's first byte also
   finds; from that message on the two readings agree. The first block's
   reading is the mailbox's own, so by induction every block's messages,
   from the one where the reading before handed over, are the mailbox's.
   This pass records only where messages start (``_scan``).
2. A cheap step joins the blocks: where each partition starts and ends
   (``_stitch``). Where a hand-over lies beyond a whole block (a body
   longer than a block), it reads on from the last known message itself.
3. Each partition is read from its first message with the character set
   unknown: the library renders text before the first selection under
   the default set, and tells which messages came before it. Once every
   partition's last set is known (a step over small values), the rows of
   a partition that had another set in force are read again, up to the
   first selection only, under the right set; the message numbers are
   moved by the messages before the partition.

That is how a file's blocks are read when the cluster has more than
``_THREADS_A_FILE`` threads a file. With fewer, a file of at most
``_WHOLE_FILE_MOST`` bytes is read once from its start in one task, by the
library's parallel reading (every core of its worker, jobs as given), and
its rows are cut where the blocks start: a row goes with the block its
separator line is in (``_whole_file_blocks``). Measured on copies of a
512 MiB mailbox on 15 cores: 8 copies take 2.0 s against 6.0 s in
blocks with 4 workers, 1.9 s against 3.7 s with 8; 2 copies with 8
workers 1.3 s against 1.7 s; one with 4 workers is about even, and with 8
the blocks win (1.1 s against 1.5 s), their tasks using the threads that
one reading leaves idle.
The rows are the same either way, in the same order; which partition
holds a row may differ (in blocks, a partition ends where its reading
handed over, at or past the block's end).
"""
from __future__ import annotations

import atexit
import bisect
import glob
import os
import threading
from array import array
from typing import Any, Iterator, Sequence

import xmbox
from . import _xmbox

__all__ = ["read_mbox", "client", "shutdown"]

_UNKNOWN = _xmbox.CHARSET_UNKNOWN
_DEFAULT = _xmbox.CHARSET_DEFAULT
_END = 1 << 64  # past every offset
_BATCH = 8192
# The largest file read whole in one task: its rows (about a tenth of its
# size) are then held by one worker until the blocks are cut.
_WHOLE_FILE_MOST = 1 << 30
# The cluster's threads a file's blocks must have, each, to be read
# faster in tasks of their own than by one parallel reading of the file
# (measured: about even at 4).
_THREADS_A_FILE = 4

_lock = threading.Lock()
_clients: dict[Any, Any] = {}


def client(scheduler: Any = None) -> Any:
    """The ``distributed.Client`` that read_mbox computes on: the Client
    given; for an address (``"tcp://host:8786"``) a Client connected to
    it; with None the Client already running in this process, else a
    local cluster of worker processes started once for the process (and
    closed at its exit)."""
    import distributed

    if isinstance(scheduler, distributed.Client):
        return scheduler
    with _lock:
        if scheduler is None:
            try:
                return distributed.get_client()
            except ValueError:
                pass
            if None not in _clients:
                cluster = distributed.LocalCluster(processes=True)
                _clients[None] = distributed.Client(cluster)
                atexit.register(_close, None)
            return _clients[None]
        if scheduler not in _clients:
            _clients[scheduler] = distributed.Client(scheduler)
            atexit.register(_close, scheduler)
        return _clients[scheduler]


def shutdown() -> None:
    """Closes the Clients that ``client`` made, and the local cluster it
    started (also done at the process's exit)."""
    for key in list(_clients):
        _close(key)


def _close(key: Any) -> None:
    c = _clients.pop(key, None)
    if c is not None:
        cluster = c.cluster
        c.close()
        if key is None and cluster is not None:
            cluster.close()


def read_mbox(paths: str | os.PathLike[str] | Sequence[str | os.PathLike[str]],
              blocksize: int | str | None = "64MiB", *, scheduler: Any = None,
              jobs: int | None = None, buffer_kib: int | None = None,
              fields: Sequence[str] | None = None) -> Any:
    """A Dask DataFrame of every message of the mailboxes (paths, or glob
    patterns), one partition per block of ``blocksize`` bytes of each file
    (None: one per file), with the rows of ``xmbox.to_pandas``.

    ``scheduler``: a ``distributed.Client``, a scheduler's address, or None
    for the process's Client or a local cluster (see ``client``). The
    frame is computed on it. ``jobs`` and ``buffer_kib`` go to each
    reading as in ``xmbox.open``; ``fields`` adds their columns as
    ``xmbox.to_pandas`` does (``date_utc`` as datetime64[ns, UTC], lists
    as Python lists), read in the partitions' tasks."""
    import dask
    import dask.dataframe as dd
    import pandas as pd
    from dask.utils import parse_bytes

    c = client(scheduler)
    files = _expand(paths)
    size_limit = None if blocksize is None else int(parse_bytes(blocksize))
    if size_limit is not None and size_limit < 1:
        raise xmbox.UsageError("blocksize must be at least 1 byte")
    options = {"jobs": jobs, "buffer_kib": buffer_kib, "fields": xmbox._fields(fields)}
    meta = xmbox._frame(pd, xmbox._empty_columns(options["fields"]))
    # Unless the cluster has threads to spare (more than _THREADS_A_FILE a
    # file), each file is read once from its start by the library's
    # parallel reading in its task; else its blocks are read in tasks of
    # their own (the module's docstring).
    whole = len(files) * _THREADS_A_FILE >= _cluster_threads(c)
    parts = []
    for path in files:
        parts.extend(_file_partitions(dask, path, size_limit, options, whole))
    if not parts:
        return dd.from_pandas(meta, npartitions=1)
    return dd.from_delayed(parts, meta=meta, verify_meta=False)


def _cluster_threads(c: Any) -> int:
    """The threads of the cluster's workers (at least 1)."""
    try:
        return max(1, sum(c.nthreads().values()))
    except (AttributeError, TypeError, OSError):  # one that cannot tell: read in blocks
        return 1 << 30


def _expand(paths: Any) -> list[str]:
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    files: list[str] = []
    for p in paths:
        p = os.fspath(p)
        matches = sorted(glob.glob(p)) if glob.has_magic(p) else [p]
        if not matches:
            raise xmbox.MailboxNotFoundError("%s: No such file or directory" % p)
        files.extend(matches)
    for f in files:
        if not os.path.exists(f):
            raise xmbox.MailboxNotFoundError("%s: No such file or directory" % f)
        if os.path.isdir(f):
            raise xmbox.MailboxIsADirectoryError("%s: is a directory" % f)
    return files


def _file_partitions(dask: Any, path: str, blocksize: int | None, options: dict,
                     whole: bool) -> list:
    size = os.path.getsize(path)
    if blocksize is None or size <= blocksize:
        starts = [0]
    else:
        starts = list(range(0, size, blocksize))
    delayed = dask.delayed
    if len(starts) == 1:
        return [delayed(_whole_file, pure=True)(path, options)]
    if whole and size <= _WHOLE_FILE_MOST:
        read = delayed(_whole_file_blocks, pure=True, nout=len(starts))(path, starts, options)
        return [read[k] for k in range(len(starts))]
    scans = [delayed(_scan, pure=True)(path, b, starts[k + 1] if k + 1 < len(starts) else None,
                                       options)
             for k, b in enumerate(starts)]
    plan = delayed(_stitch, pure=True)(path, starts, scans, options)
    read = [delayed(_read_partition, pure=True, nout=2)(path, plan, k, options)
            for k in range(len(starts))]
    summaries = [r[1] for r in read]
    prefix = delayed(_prefix, pure=True)(summaries)
    return [delayed(_settle, pure=True)(path, r[0], r[1], plan, prefix, k, options)
            for k, r in enumerate(read)]


# ---------------------------------------------------------------- readings

def _separators(reader: Any, offset: int) -> Iterator[int]:
    """The separator lines' offsets of a reading from offset (set unknown):
    the first message's is offset, each later one's the end of the one
    before."""
    cursor = reader.cursor(offset, 0, _UNKNOWN)
    previous = offset
    while True:
        _, ends = cursor.boundaries(_BATCH)
        if not ends:
            return
        for end in ends:
            yield previous
            previous = end


def _scan(path: str, start: int, partner: int | None, options: dict) -> tuple[array, int]:
    """The separator offsets of the reading from start, up to the first
    one at or past partner that a reading from partner also finds; and
    that offset (_END when the reading reaches the file's end first)."""
    with xmbox.open(path, **options) as box, xmbox.open(path, **options) as other:
        found = array("Q")
        ours = _separators(box._live(), start)
        theirs = _separators(other._live(), partner) if partner is not None else iter(())
        want = next(theirs, None)
        for separator in ours:
            if partner is not None and separator >= partner:
                while want is not None and want < separator:
                    want = next(theirs, None)
                if want == separator:
                    return found, separator
            found.append(separator)
        return found, _END


def _stitch(path: str, starts: list[int], scans: list[tuple[array, int]],
            options: dict) -> list[tuple[int, int]]:
    """Each block's partition as (first separator, end): the separators of
    the mailbox's own reading from the first up to, not including, end."""
    plan: list[tuple[int, int]] = []
    known = 0  # a separator of the mailbox's own reading
    for k, (found, handover) in enumerate(scans):
        next_block = starts[k + 1] if k + 1 < len(starts) else _END
        if known >= next_block:
            plan.append((known, known))  # the reading before covers this block
            continue
        i = bisect.bisect_left(found, known)
        if i == len(found) or found[i] != known:
            # This block's reading never met the mailbox's: read on from the
            # last known message to a hand-over with the next block.
            found, handover = _scan(path, known, next_block if next_block < _END else None,
                                    options)
        plan.append((known, handover))
        known = handover
    return plan


def _read_partition(path: str, plan: list[tuple[int, int]], k: int,
                    options: dict) -> tuple[Any, tuple[int, int, int]]:
    """The partition's rows, rendered with the set at its start unknown;
    and (messages, the set in force after its last, how many leading rows
    came before the first selection)."""
    import numpy as np
    import pandas as pd

    first, end = plan[k]
    parts: list[dict] = []
    last = _UNKNOWN
    unsettled = 0
    if first < end:
        with xmbox.open(path, **options) as box:
            reader = box._live()
            names = reader.field_names()
            cursor = reader.cursor(first, 0, _UNKNOWN)
            separator = first
            while True:
                table = cursor.table(_BATCH)
                number, stop, charset = table[0], table[2], table[6]
                if not len(number):
                    break
                # Row i's separator line is where row i - 1 ends; the rows
                # whose separator is at or past end are the next partition's.
                separators = np.concatenate(([separator], stop[:-1]))
                keep = len(number) if end >= _END else int(np.searchsorted(separators, end))
                separator = int(stop[-1])
                columns = xmbox._table_columns(path, table, names)
                parts.append({c: v[:keep] for c, v in columns.items()})
                known = np.flatnonzero(charset[:keep] != _UNKNOWN)
                if last == _UNKNOWN:
                    unsettled += int(known[0]) if len(known) else keep
                if len(known):
                    last = int(charset[known[-1]])
                if keep < len(number):
                    break
    frame = xmbox._frame(pd, xmbox._joined(parts, options.get("fields")))
    return frame, (len(frame), last, unsettled)


def _prefix(summaries: list[tuple[int, int, int]]) -> list[tuple[int, int]]:
    """For each partition: the messages before it and the set in force at
    its start."""
    out = []
    before, carried = 0, _DEFAULT
    for count, last, _ in summaries:
        out.append((before, carried))
        before += count
        if last != _UNKNOWN:
            carried = last
    return out


def _settle(path: str, frame: Any, summary: tuple[int, int, int], plan: list[tuple[int, int]],
            prefix: list[tuple[int, int]], k: int, options: dict) -> Any:
    """The partition's rows numbered as the mailbox's, and those rendered
    before its first selection rendered again under the set in force."""
    before, carried = prefix[k]
    frame["number"] += before
    # The rows before the first that selected a set, and that one, whose
    # fields before its selection were rendered under the unknown set too.
    count, _, leading = summary
    unsettled = min(count, leading + 1)
    if carried != _DEFAULT and unsettled:
        with xmbox.open(path, **options) as box:
            cursor = box._live().cursor(plan[k][0], before, carried)
            _, _, _, subject, sender, date, _, _ = cursor.columns(unsettled)
        n = len(subject)
        frame.iloc[:n, frame.columns.get_loc("subject")] = subject
        frame.iloc[:n, frame.columns.get_loc("sender")] = sender
        frame.iloc[:n, frame.columns.get_loc("date")] = date
    return frame


def _whole_file_blocks(path: str, starts: list[int], options: dict) -> tuple:
    """The file's rows read once from its start (in parallel, as the
    library reads a whole mailbox), cut where blocks start: a row goes with
    the block its separator line is in."""
    import numpy as np

    frame = _whole_file(path, options)
    ends = frame["end"].to_numpy()
    separators = np.concatenate(([0], ends[:-1]))
    cuts = [0, *np.searchsorted(separators, starts[1:], "left"), len(frame)]
    return tuple(frame.iloc[cuts[k]:cuts[k + 1]].reset_index(drop=True)
                 for k in range(len(starts)))


def _whole_file(path: str, options: dict) -> Any:
    import pandas as pd

    return xmbox._frame(pd, xmbox._frame_columns([path], **options))
