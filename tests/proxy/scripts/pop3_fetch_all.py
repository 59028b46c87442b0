#!/usr/bin/env python3
"""Fetches a whole mailbox with Python's poplib, as a mail client would.

usage: pop3_fetch_all.py PORT USER PASSWORD OUTDIR [dele]

Writes OUTDIR/NNNN.eml (each message as received, lines joined with CR LF and
ended with CR LF), OUTDIR/NNNN.top (TOP n 0) and OUTDIR/session.txt (the
status replies and listings), then QUITs. With "dele" each message is deleted
once taken, as a mail client that leaves nothing on its server does. Exit
status 0 on success.
"""
import os
import poplib
import sys


def main():
    if len(sys.argv) not in (5, 6) or sys.argv[5:] not in ([], ["dele"]):
        print(__doc__, file=sys.stderr)
        return 2
    port, user, password, outdir = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    dele = sys.argv[5:] == ["dele"]
    os.makedirs(outdir, exist_ok=True)
    log = []
    box = poplib.POP3("127.0.0.1", port, timeout=20)
    log.append(box.getwelcome())
    log.append(box.user(user))
    log.append(box.pass_(password))
    count, size = box.stat()
    log.append(b"STAT %d %d" % (count, size))
    resp, listing, _ = box.list()
    log.append(resp)
    log.extend(listing)
    resp, uidls, _ = box.uidl()
    log.append(resp)
    log.extend(uidls)
    for n in range(1, count + 1):
        resp, lines, octets = box.retr(n)
        log.append(resp)
        with open(os.path.join(outdir, "%04d.eml" % n), "wb") as f:
            f.write(b"\r\n".join(lines) + b"\r\n")
        resp, lines, _ = box.top(n, 0)
        with open(os.path.join(outdir, "%04d.top" % n), "wb") as f:
            f.write(b"\r\n".join(lines) + b"\r\n")
        if dele:
            log.append(box.dele(n))
    log.append(box.quit())
    with open(os.path.join(outdir, "session.txt"), "wb") as f:
        f.write(b"\n".join(log) + b"\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
