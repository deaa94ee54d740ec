#!/usr/bin/env python3
"""Reads every mbox file below an RGE package with Python's own mbox reader
and prints, per file, the SHA-256 of each message, so that a test can check
the archive with a reader that shares no code with the writer."""
import hashlib
import json
import mailbox
import os
import sys

package = sys.argv[1]
result = {}
for folder, _dirs, files in os.walk(os.path.join(package, "Mail")):
    for name in files:
        path = os.path.join(folder, name)
        box = mailbox.mbox(path, create=False)
        digests = [hashlib.sha256(box.get_bytes(key)).hexdigest() for key in box.keys()]
        result[os.path.relpath(path, package)] = digests
        box.close()
json.dump(result, sys.stdout, sort_keys=True)
