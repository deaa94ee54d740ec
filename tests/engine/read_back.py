#!/usr/bin/env python3
"""Reads a folder of mbox files or of maildirs with Python's own mailbox
module and prints, per mailbox, one entry per message: the SHA-256 of its
bytes once the Status and X-Status lines at the end of its header are taken
out (and, for mbox, the mboxrd quoting is undone), its flags, and its "From "
line. A test so checks the output with a reader that shares no code with the
writer."""
import hashlib
import json
import mailbox
import os
import re
import sys

ADDED = re.compile(rb"^(?:Status|X-Status): [A-Z]*\n")


def without_added_status(data):
    end = data.find(b"\n\n")
    if end < 0:
        end = len(data) - 1
    head, rest = data[: end + 1], data[end + 1 :]
    lines = head.splitlines(keepends=True)
    while lines and ADDED.match(lines[-1]):
        lines.pop()
    return b"".join(lines) + rest


def entry(data, flags, from_line):
    return [hashlib.sha256(data).hexdigest(), "".join(sorted(flags)), from_line]


def read_mbox(path):
    box = mailbox.mbox(path, create=False)
    entries = []
    for key in box.keys():
        raw = box.get_bytes(key)
        message = box.get_message(key)
        unquoted = re.sub(rb"(?m)^>(>*From )", rb"\1", without_added_status(raw))
        entries.append(entry(unquoted, message.get_flags(), "From " + message.get_from()))
    box.close()
    return entries


def read_maildir(path):
    box = mailbox.Maildir(path, factory=None, create=False)
    entries = []
    for key in box.keys():
        message = box.get_message(key)
        entries.append(entry(box.get_bytes(key), message.get_flags(), ""))
    return entries


def main():
    kind, root = sys.argv[1], sys.argv[2]
    result = {}
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        if kind == "mbox":
            for name in files:
                if name.endswith(".mbox"):
                    path = os.path.join(folder, name)
                    result[os.path.relpath(path, root)] = sorted(read_mbox(path))
        elif "cur" in dirs:
            result[os.path.relpath(folder, root)] = sorted(read_maildir(folder))
    json.dump(result, sys.stdout, sort_keys=True)


main()
