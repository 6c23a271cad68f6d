#!/usr/bin/env python3
"""Runs the black-box tests: the scripted server's own tests, then the client under
Wine (one display, wineserver and prefix for the whole run).

    python3 tests/wine/run_tests.py [--build BUILD-WIN] [-k PATTERN] [--server-only]

Prints "wine tests: N passed, N failed" last; exit status 1 when a test failed.
"""

import argparse
import os
import signal
import sys
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import harness  # noqa: E402


def count(result):
    """(passed, failed, skipped) tests; a test with failing subtests fails once, and a
    module or class set-up that failed counts as one failure."""
    failed = {id(getattr(t, "test_case", t)) for t, _ in result.failures + result.errors}
    failed_runs = {id(getattr(t, "test_case", t)) for t, _ in result.failures + result.errors
                   if isinstance(getattr(t, "test_case", t), unittest.TestCase)}
    skipped = len(result.skipped)
    passed = result.testsRun - len(failed_runs) - skipped
    return passed, len(failed), skipped


class TimedResult(unittest.TextTestResult):
    """Keeps how long each test took."""

    durations = []

    def startTest(self, test):
        self._started = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        TimedResult.durations.append((time.monotonic() - self._started, test.id()))
        super().stopTest(test)


def on_terminate(signum, frame):
    # Turned into an exception so that the finally clause stops Xvfb and Wine.
    raise KeyboardInterrupt("signal %d" % signum)


def main():
    signal.signal(signal.SIGTERM, on_terminate)
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(harness.REPO / "build-win"),
                        help="Windows build folder (with tovra-rec.exe and driver.exe)")
    parser.add_argument("-k", dest="patterns", action="append",
                        help="only tests whose name contains this text")
    parser.add_argument("--server-only", action="store_true",
                        help="only the scripted server's tests (no Wine)")
    args = parser.parse_args()
    os.environ["TOVRA_WIN_BUILD"] = str(Path(args.build).resolve())

    loader = unittest.TestLoader()
    if args.patterns:
        loader.testNamePatterns = ["*%s*" % p for p in args.patterns]
    # Every tests/wine/test_*.py module, the scripted server's own tests first.
    client_modules = sorted(p.stem for p in HERE.glob("test_*.py") if p.stem != "test_scripted_server")
    names = ["test_scripted_server"] + ([] if args.server_only else client_modules)
    suite = unittest.TestSuite(loader.loadTestsFromName(n) for n in names)
    started = time.monotonic()
    try:
        result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout,
                                         resultclass=TimedResult).run(suite)
    finally:
        harness.stop_session()
    passed, failed, skipped = count(result)
    for title, lines in harness.reports():
        print()
        print(title)
        for line in lines:
            print("  " + line)
    print()
    for seconds, name in TimedResult.durations:
        if seconds >= 1.0:
            print("%6.1f s  %s" % (seconds, name.split(".", 1)[-1]))
    print("wine tests took %.0f s" % (time.monotonic() - started))
    print("wine tests: %d passed, %d failed%s" % (passed, failed,
                                                  ", %d skipped" % skipped if skipped else ""))
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
