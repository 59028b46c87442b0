#!/usr/bin/env python3
"""HTTP Basic logins with Python's http.client, each from a chosen local
address (to look like another machine) on a connection of its own.

usage: http_logins.py PORT < LINES

Each line of stdin is "SOURCE PATH USER:PASSWORD"; for each, one line is
printed: the status and "challenge" when the answer asks for credentials
(it has a WWW-Authenticate field), "page" when it does not.
"""
import base64
import http.client
import sys


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    port = int(sys.argv[1])
    for line in sys.stdin:
        if not line.strip():
            continue
        source, path, credentials = line.split()
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=30, source_address=(source, 0))
        c.request("GET", path, headers={
            "Authorization": "Basic " + base64.b64encode(credentials.encode()).decode(),
            "Connection": "close"})
        answer = c.getresponse()
        answer.read()
        kind = "challenge" if answer.getheader("WWW-Authenticate") else "page"
        print(answer.status, kind, flush=True)
        c.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
