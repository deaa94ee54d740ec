#!/usr/bin/env python3
"""Checks restored messages with Python's own MIME reader and decoders, which
share no code with the converter.

    mime_parts.py leaves ACTUAL EXPECTED
        every leaf part of ACTUAL decodes to the bytes of the same leaf of EXPECTED
    mime_parts.py decode ENCODING ENCODED ORIGINAL
        ENCODED (base64 or quoted-printable) decodes to ORIGINAL, its lines are
        at most 76 characters and none begins with "From "
"""
import base64
import email
import quopri
import sys


def leaves(path):
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f)
    return [part for part in message.walk() if not part.is_multipart()]


def check_leaves(actual_path, expected_path):
    actual, expected = leaves(actual_path), leaves(expected_path)
    if len(actual) != len(expected):
        return f"{len(actual)} leaf parts, expected {len(expected)}"
    for number, (a, e) in enumerate(zip(actual, expected), 1):
        got, want = a.get_payload(decode=True), e.get_payload(decode=True)
        if got != want:
            return (f"leaf {number} ({e.get_content_type()}, {e.get_filename()}): {len(got)} bytes, "
                    f"expected {len(want)}; starts {got[:40]!r}, expected {want[:40]!r}")
    return None


def check_decode(encoding, encoded_path, original_path):
    with open(encoded_path, "rb") as f:
        encoded = f.read()
    with open(original_path, "rb") as f:
        original = f.read()
    for line in encoded.split(b"\n"):
        if len(line) > 76:
            return f"a line of {len(line)} characters: {line[:40]!r}"
        if line.startswith(b"From "):
            return f"a line begins with From: {line!r}"
    if encoding == "base64":
        decoded = base64.b64decode(encoded, validate=False)
    else:
        decoded = quopri.decodestring(encoded)
    if decoded != original:
        at = next((i for i, (x, y) in enumerate(zip(decoded, original)) if x != y), min(len(decoded), len(original)))
        return f"decodes differently from byte {at}: {decoded[at:at + 20]!r}, expected {original[at:at + 20]!r}"
    return None


def main():
    if sys.argv[1] == "leaves":
        problem = check_leaves(sys.argv[2], sys.argv[3])
    else:
        problem = check_decode(sys.argv[2], sys.argv[3], sys.argv[4])
    if problem:
        print(problem)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
