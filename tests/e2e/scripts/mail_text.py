#!/usr/bin/env python3
"""Reads a mail as a mail client does, with Python's email package.

usage: mail_text.py FILE

Prints one line of JSON: [the charset of its Content-Type, its body decoded
from that charset]. Exit status 0 when the body decodes.
"""
import email
import email.policy
import json
import sys


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        message = email.message_from_bytes(f.read(), policy=email.policy.compat32)
    charset = message.get_content_charset()
    text = message.get_payload(decode=True).decode(charset)
    print(json.dumps([charset, text]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
