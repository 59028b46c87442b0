"""The README's commands and tools/setup, each run in a copy of tools/
whose package manager and build tools are stand-ins that record their
arguments: what gets built, and how the package manager is asked."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")

STANDINS = {
    # Every package is installed except those named in $MISSING.
    "dpkg-query": 'for p in $MISSING; do [ "$p" = "${@: -1}" ] && exit 1; done; printf "install ok installed"',
    "id": 'echo "${FAKE_UID:-1000}"',
    "cmake": 'echo "cmake $*" >> "$LOG"',
    "ctest": 'echo "ctest $* (in ${PWD##*/})" >> "$LOG"',
    # Stops the set-up right after the first call: nothing reaches the system.
    "apt-get": 'echo "apt-get $*" >> "$LOG"; exit 100',
}


def make_executable(path, body):
    with open(path, "w") as f:
        f.write("#!/usr/bin/env bash\n" + body + "\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class Commands(unittest.TestCase):
    def run_tool(self, script, args=(), missing="", uid="1000"):
        with tempfile.TemporaryDirectory() as top:
            shutil.copytree(os.path.join(SOURCE, "tools"), os.path.join(top, "tools"))
            bin_dir = os.path.join(top, "standins")
            os.mkdir(bin_dir)
            for name, body in STANDINS.items():
                make_executable(os.path.join(bin_dir, name), body)
            # The program the run command starts at the end.
            os.makedirs(os.path.join(top, "build", "bin"))
            make_executable(os.path.join(top, "build", "bin", "TarnockS"), 'echo "TarnockS $*" >> "$LOG"')
            os.makedirs(os.path.join(top, "build-asan"))
            log = os.path.join(top, "log")
            open(log, "w").close()
            env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"], LOG=log, MISSING=missing,
                       FAKE_UID=uid, DISPLAY=":0")
            done = subprocess.run(["bash", os.path.join(top, "tools", script), *args], env=env,
                                  capture_output=True, text=True, timeout=240)
            with open(log) as f:
                return done.returncode, f.read().splitlines(), done.stderr

    def test_what_each_command_builds(self):
        cases = [
            # The run command builds the program folder only, then starts it.
            ("run-tarnock", (), "build", ["cmake --build build --target tarnock_program", "TarnockS /auto"]),
            ("setup", (), "build", ["cmake --build build --target tarnock_program"]),
            # The test command builds everything, then runs the tests.
            ("run-tests", (), "build", ["cmake --build build", "ctest --output-on-failure"]),
            ("setup", ("--tests",), "build", ["cmake --build build"]),
            # The sanitizer build has a folder of its own and no benchmarks.
            ("run-tests", ("--sanitize",), "build-asan", ["cmake --build build-asan", "ctest --output-on-failure"]),
            ("setup", ("--sanitize",), "build-asan", ["cmake --build build-asan"]),
        ]
        for script, args, folder, expected in cases:
            with self.subTest(script=script, args=args):
                code, log, err = self.run_tool(script, ("/auto",) if script == "run-tarnock" else args)
                self.assertEqual(code, 0, err)
                self.assertTrue(log[0].startswith(f"cmake -S . -B {folder} -G Ninja"), log)
                self.assertEqual("-DTARNOCK_SANITIZE=ON" in log[0].split(), folder == "build-asan", log)
                self.assertEqual("-DTARNOCK_BENCH=ON" in log[0].split(), folder == "build", log)
                for want in expected:
                    self.assertTrue(any(line == want or line.startswith(want + " ") for line in log[1:]),
                                    f"{want!r} not in {log}")
                for line in log:
                    if line.startswith("ctest "):
                        self.assertTrue(line.endswith(f"(in {folder})"), line)
                if script in ("run-tarnock", "setup") and not args:
                    self.assertNotIn("cmake --build build", log)

    def test_an_unknown_argument_is_refused(self):
        for script in ("run-tests", "setup"):
            with self.subTest(script=script):
                code, log, err = self.run_tool(script, ("--sanitise",))
                self.assertEqual(code, 2)
                self.assertEqual(log, [])
                self.assertIn("Usage:", err)

    def test_package_manager_waits_for_the_lock(self):
        code, log, err = self.run_tool("setup", missing="cmake", uid="0")
        self.assertNotEqual(code, 0)  # the stand-in refuses to do more
        self.assertEqual(len(log), 1, log)
        self.assertTrue(log[0].startswith("apt-get -o DPkg::Lock::Timeout="), log)
        self.assertTrue(log[0].endswith(" update -q"), log)

    def test_missing_packages_without_root_are_named(self):
        code, log, err = self.run_tool("setup", missing="cmake", uid="1000")
        self.assertEqual(code, 1)
        self.assertEqual(log, [])
        self.assertIn("missing packages: cmake", err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
