#!/usr/bin/env python3
"""A browser session: Debian's chromium, headless, driven by chromedriver
over WebDriver, one step after another.

usage: browser.py --shots DIR STEP...

Steps:
  goto:URL         open URL (credentials may be in it: http://user:pw@host/)
  eval:JS          run JS (the body of a function) and print its result
  wait:JS          run JS on whatever page is shown until it returns a true
                   value (a page the browser goes to by itself has come),
                   and print that value
  type:CSS|TEXT    type TEXT into the element CSS names
  click:CSS        click the element CSS names, then wait for the page it opens
  shot:NAME        save a screenshot as DIR/NAME.png
Each step prints one line: a JSON value (null for goto, click, type, shot;
{"error": ...} when the step failed). Exit status 0 when the browser ran.
The browser gets a fresh profile and is stopped with its driver at the end.
"""
import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

CHROME_ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--window-size=1280,720"]


class Driver:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="tarnock-browser-")
        self.session = None
        # The driver picks its own port and says which: a port chosen here
        # could be taken by a parallel test before the driver bound it.
        # With port 0 it binds one port on both IPv6 and IPv4; when the IPv4
        # one is taken meanwhile (a busy machine, many tests) it ends at
        # once, and a new start picks another.
        for attempt in range(5):
            self.port, output = self.start_driver(attempt)
            if self.port is not None:
                break
            if b"port not available" not in output:
                break
        if self.port is None:
            ended = self.process.poll()
            self.close()
            raise RuntimeError("chromedriver did not say its port (%s): %s" % (
                "exit status %d" % ended if ended is not None else "still running",
                output.decode("utf-8", "replace")[-2000:]))
        options = {"binary": shutil.which("chromium") or "/usr/bin/chromium",
                   "args": CHROME_ARGS + ["--user-data-dir=" + self.profile]}
        reply = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "browserName": "chrome", "goog:chromeOptions": options,
            "timeouts": {"pageLoad": 20000, "script": 10000}}}})
        self.session = "/session/" + reply["sessionId"]

    def start_driver(self, attempt):
        """Starts chromedriver; its port, or None once it ended without one."""
        said = os.path.join(self.profile, "driver-output-%d" % attempt)
        with open(said, "wb") as out:
            # Its own process group, so that the browser it starts goes with it.
            # The browser's own scratch folders go inside the profile too, so
            # that removing the profile leaves nothing behind.
            env = dict(os.environ, TMPDIR=self.profile)
            self.process = subprocess.Popen(["chromedriver", "--port=0"], stdout=out,
                                            stderr=subprocess.STDOUT, start_new_session=True,
                                            env=env)
        # Waits for the line that names the port, or for the driver's end; the
        # bound only keeps a hung driver from holding the suite (a loaded
        # machine starts it slowly).
        deadline = time.time() + 90
        while True:
            with open(said, "rb") as f:
                output = f.read()
            found = re.search(rb"started successfully on port (\d+)", output)
            if found:
                return int(found.group(1)), output
            if self.process.poll() is not None or time.time() > deadline:
                return None, output
            time.sleep(0.05)

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data,
                                         method=method, headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as r:
                value = json.loads(r.read())["value"]
        except urllib.error.HTTPError as e:
            value = json.loads(e.read())["value"]
            raise RuntimeError(value.get("message", str(value)).splitlines()[0])
        return value

    def element(self, css):
        found = self.call("POST", self.session + "/element", {"using": "css selector", "value": css})
        return self.session + "/element/" + next(iter(found.values()))

    def close(self):
        try:
            if self.session:
                self.call("DELETE", self.session)
        except Exception:
            pass
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            pass
        # The whole group (the driver and the browser it started) must be
        # gone before its files are removed, or a late writer leaves some.
        deadline = time.time() + 10
        while time.time() < deadline + 5:
            self.process.poll()  # reaps the driver: a zombie still counts as a member
            try:
                os.killpg(self.process.pid, 0 if time.time() < deadline else signal.SIGKILL)
            except ProcessLookupError:
                break
            time.sleep(0.05)
        shutil.rmtree(self.profile, ignore_errors=True)


def run(driver, step, shots):
    name, _, arg = step.partition(":")
    if name == "goto":
        driver.call("POST", driver.session + "/url", {"url": arg})
    elif name == "eval":
        return driver.call("POST", driver.session + "/execute/sync", {"script": arg, "args": []})
    elif name == "wait":
        deadline = time.time() + 60
        while True:
            try:
                value = driver.call("POST", driver.session + "/execute/sync", {"script": arg, "args": []})
                if value:
                    return value
            except RuntimeError:
                pass  # between two pages
            if time.time() > deadline:
                raise RuntimeError("it never came: " + arg)
            time.sleep(0.05)
    elif name == "type":
        css, _, text = arg.partition("|")
        driver.call("POST", driver.element(css) + "/value", {"text": text})
    elif name == "click":
        # The page shown now is marked: the one the click opens is not, and
        # the old one is complete already.
        driver.call("POST", driver.session + "/execute/sync",
                    {"script": "window.tarnockOldPage = true", "args": []})
        driver.call("POST", driver.element(arg) + "/click", {})
        deadline = time.time() + 20
        while True:
            try:
                if driver.call("POST", driver.session + "/execute/sync",
                               {"script": "return !window.tarnockOldPage && document.readyState", "args": []}) \
                        == "complete":
                    break
            except RuntimeError:
                pass  # between two pages
            if time.time() > deadline:
                raise RuntimeError("the click opened no page")
            time.sleep(0.05)
    elif name == "shot":
        png = base64.b64decode(driver.call("GET", driver.session + "/screenshot"))
        with open(os.path.join(shots, arg + ".png"), "wb") as f:
            f.write(png)
    else:
        raise RuntimeError("unknown step " + name)
    return None


def main():
    args = sys.argv[1:]
    if len(args) < 2 or args[0] != "--shots":
        print(__doc__, file=sys.stderr)
        return 2
    shots = args[1]
    os.makedirs(shots, exist_ok=True)
    driver = Driver()
    try:
        for step in args[2:]:
            try:
                result = run(driver, step, shots)
            except Exception as e:  # the step failed: say so, go on
                result = {"error": str(e)}
            print(json.dumps(result), flush=True)
    finally:
        driver.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
