#!/usr/bin/env python3
"""The Python rows of bench/compare: the xmbox package against Python's
mailbox module on the same mailbox.

    python_xmbox.py iterate MAILBOX              # xmbox.open: a line per message
    python_xmbox.py get-bytes-xmbox MAILBOX      # xmbox.mbox.get_bytes of every message
    python_xmbox.py get-bytes-mailbox MAILBOX    # mailbox.mbox.get_bytes of every message
    python_xmbox.py pandas MAILBOX               # xmbox.to_pandas: the call alone is timed
                                                 # (seconds=... after the row count)
    python_xmbox.py pandas-fields MAILBOX        # xmbox.to_pandas with the header fields
    python_xmbox.py email-fields MAILBOX         # the same frame through mailbox.mbox and
                                                 # email.message_from_bytes
    python_xmbox.py dask --workers N --copies C MAILBOX
        # xmbox.dask.read_mbox of C copies on a local cluster of N worker
        # processes; times the reading alone (the cluster's start is not the
        # reading's) and prints seconds=... after the row count

The first line of output is the count of messages (iterate: a line each)."""
import argparse
import email
import email.utils
import mailbox
import os
import sys
import tempfile
import time

import xmbox


def iterate(path):
    out = sys.stdout
    with xmbox.open(path) as box:
        for m in box:
            out.write("%s\t%s\t%s\n" % (m.subject, m.sender, m.date))


def get_bytes(box):
    total = 0
    keys = box.keys()
    for key in keys:
        total += len(box.get_bytes(key))
    print(len(keys))
    print("bytes=%d" % total)


# The fields of the header rows of bench/compare.
FIELDS = ["message-id", "in-reply-to", "references", "date-utc"]


def pandas_rows(path):
    """The frame of the summary's rows; the interpreter's start and the
    import of pandas are left out of the time."""
    import pandas  # noqa: F401  (imported before the clock starts)

    start = time.perf_counter()
    frame = xmbox.to_pandas(path)
    seconds = time.perf_counter() - start
    print(len(frame))
    print("seconds=%.6f" % seconds)


def pandas_fields(path):
    frame = xmbox.to_pandas(path, fields=FIELDS)
    print(len(frame))


def email_fields(path):
    """What a user writes without xmbox: every message's bytes into the
    email package, the ids and the date as a time, into a data frame."""
    import pandas as pd

    def ids(value):
        return None if value is None else [i.strip("<>") for i in str(value).split()]

    def when(value):
        if value is None:
            return None
        try:
            return email.utils.parsedate_to_datetime(str(value))
        except (TypeError, ValueError, IndexError, OverflowError):
            return None

    columns = {"message_id": [], "in_reply_to": [], "references": [], "date_utc": []}
    box = mailbox.mbox(path, create=False)
    for key in box.keys():
        msg = email.message_from_bytes(box.get_bytes(key))
        mid = msg["message-id"]
        columns["message_id"].append(None if mid is None else str(mid).strip().strip("<>"))
        columns["in_reply_to"].append(ids(msg["in-reply-to"]))
        columns["references"].append(ids(msg["references"]))
        columns["date_utc"].append(when(msg["date"]))
    frame = pd.DataFrame(columns)
    frame["date_utc"] = pd.to_datetime(frame["date_utc"], utc=True)
    print(len(frame))


def dask_read(path, workers, copies, blocksize):
    import distributed
    import xmbox.dask

    # Copies under names of their own: Dask would compute one path given
    # eight times once (its tasks are pure), as it should.
    with tempfile.TemporaryDirectory() as d, \
            distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                     dashboard_address=None) as cluster, \
            distributed.Client(cluster):
        names = []
        for i in range(copies):
            names.append(os.path.join(d, "copy%d.mbox" % i))
            os.symlink(os.path.abspath(path), names[-1])
        start = time.perf_counter()
        frame = xmbox.dask.read_mbox(names, blocksize=blocksize)
        rows = int(frame.shape[0].compute())
        seconds = time.perf_counter() - start
    print(rows)
    print("seconds=%.6f" % seconds)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("mode", choices=["iterate", "get-bytes-xmbox", "get-bytes-mailbox",
                                     "pandas", "pandas-fields", "email-fields", "dask"])
    ap.add_argument("mailbox")
    ap.add_argument("--workers", type=int, default=1)
    ap.add_argument("--copies", type=int, default=8)
    ap.add_argument("--blocksize", default="64MiB")
    args = ap.parse_args()
    if args.mode == "iterate":
        iterate(args.mailbox)
    elif args.mode == "get-bytes-xmbox":
        get_bytes(xmbox.mbox(args.mailbox))
    elif args.mode == "get-bytes-mailbox":
        get_bytes(mailbox.mbox(args.mailbox, create=False))
    elif args.mode == "pandas":
        pandas_rows(args.mailbox)
    elif args.mode == "pandas-fields":
        pandas_fields(args.mailbox)
    elif args.mode == "email-fields":
        email_fields(args.mailbox)
    else:
        dask_read(args.mailbox, args.workers, args.copies, args.blocksize)


if __name__ == "__main__":
    main()
