#!/usr/bin/env python3
"""Lists the Subject, From and Date of every message of a mailbox with
Python's mailbox module, encoded words decoded: the Python peer that
bench/compare measures the xmbox listing against."""
import mailbox
import sys
from email.header import decode_header, make_header


def decoded(value):
    if value is None:
        return "None"
    try:
        text = str(make_header(decode_header(str(value))))
    except (LookupError, UnicodeError, ValueError):
        text = str(value)
    return text.replace("\t", " ").replace("\n", " ").replace("\r", " ")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: python_list.py MAILBOX")
    out = sys.stdout
    count = 0
    for message in mailbox.mbox(sys.argv[1], create=False):
        count += 1
        out.write("%s\t%s\t%s\n" % (decoded(message["subject"]), decoded(message["from"]),
                                    decoded(message["date"])))
    sys.stderr.write("messages=%d\n" % count)


if __name__ == "__main__":
    main()
