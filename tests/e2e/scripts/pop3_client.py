#!/usr/bin/env python3
"""A mail client session with Python's poplib, one command after another.

usage: pop3_client.py PORT [--source ADDRESS] [--out DIR] COMMAND...

Commands: user:NAME pass:PASSWORD stat list uidl retr:N top:N:LINES dele:N
rset noop quit drop (close without QUIT) wait (read one line from stdin).
Prints every reply on a line of its own (an error reply as it came); retr:N
also writes the message as received to DIR/N.eml (lines joined with CR LF,
ended with CR LF). Exit status 0 when the commands ran, whatever the replies.
"""
import os
import poplib
import socket
import sys


class SourcePOP3(poplib.POP3):
    """POP3 from a chosen local address (to look like another machine)."""

    def __init__(self, host, port, source, timeout):
        self._source = source
        super().__init__(host, port, timeout=timeout)

    def _create_socket(self, timeout):
        return socket.create_connection((self.host, self.port), timeout,
                                        source_address=(self._source, 0) if self._source else None)


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    port = int(args.pop(0))
    source, out = None, "."
    while args and args[0].startswith("--"):
        opt = args.pop(0)
        if opt == "--source":
            source = args.pop(0)
        elif opt == "--out":
            out = args.pop(0)
    box = SourcePOP3("127.0.0.1", port, source, 20)
    print(box.getwelcome().decode("latin-1"), flush=True)
    for command in args:
        name, _, rest = command.partition(":")
        try:
            if name == "user":
                reply = box.user(rest)
            elif name == "pass":
                reply = box.pass_(rest)
            elif name == "stat":
                count, size = box.stat()
                reply = b"+OK %d %d" % (count, size)
            elif name in ("list", "uidl"):
                resp, lines, _ = getattr(box, name)()
                reply = b" | ".join([resp] + lines)
            elif name == "retr":
                resp, lines, _ = box.retr(int(rest))
                with open(os.path.join(out, "%s.eml" % rest), "wb") as f:
                    f.write(b"\r\n".join(lines) + b"\r\n")
                reply = resp
            elif name == "top":
                n, lines_wanted = rest.split(":")
                resp, lines, _ = box.top(int(n), int(lines_wanted))
                reply = b" | ".join([resp] + lines)
            elif name == "dele":
                reply = box.dele(int(rest))
            elif name == "rset":
                reply = box.rset()
            elif name == "noop":
                reply = box.noop()
            elif name == "quit":
                reply = box.quit()
            elif name == "drop":
                box.sock.close()
                reply = b"dropped"
            elif name == "wait":
                sys.stdin.readline()
                reply = b"go on"
            else:
                reply = b"unknown command " + name.encode()
        except poplib.error_proto as e:
            reply = e.args[0] if e.args and isinstance(e.args[0], bytes) else str(e).encode()
        print(reply.decode("latin-1"), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
