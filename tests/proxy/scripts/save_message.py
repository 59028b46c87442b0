#!/usr/bin/env python3
"""Delivery agent for fetchmail: stores the message on stdin, byte for byte,
as the next OUTDIR/NNNN.eml.

usage: save_message.py OUTDIR
"""
import os
import sys


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    data = sys.stdin.buffer.read()
    n = len([f for f in os.listdir(outdir) if f.endswith(".eml")]) + 1
    with open(os.path.join(outdir, "%04d.eml" % n), "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
