#!/usr/bin/env python3
"""Takes and deletes a whole mailbox with Python's poplib, as a mail client
that leaves nothing on the server does, and QUITs when told to.

usage: pop3_take_and_delete.py PORT USER PASSWORD

Prints "uidl N ID" per message, RETRs and DELEs each, prints "deleted N" and
waits for a line on standard input; then sends QUIT and prints "quit " and
its reply (a "-ERR" reply too). Exit status 0 when the dialogue went through.
"""
import poplib
import sys


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    box = poplib.POP3("127.0.0.1", port, timeout=20)
    box.user(user)
    box.pass_(password)
    _, uidls, _ = box.uidl()
    for line in uidls:
        number, uid = line.decode("latin-1").split(" ", 1)
        print("uidl %s %s" % (number, uid))
    for line in uidls:
        number = int(line.split(b" ", 1)[0])
        box.retr(number)
        box.dele(number)
    print("deleted %d" % len(uidls), flush=True)
    sys.stdin.readline()
    try:
        reply = box.quit()
    except poplib.error_proto as e:
        reply = e.args[0]
    print("quit " + reply.decode("latin-1"), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
