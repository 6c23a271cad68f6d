#!/usr/bin/env python3
"""Runs the black-box tests: the scripted server's own tests, then the client under
Wine (one display, wineserver and prefix for the whole run).

    python3 tests/wine/run_tests.py [--build BUILD-WIN] [-k PATTERN] [--server-only] [--jobs N]

Prints "wine tests: N passed, N failed" last; exit status 1 when a test failed.

With --jobs N the client's test modules run in N worker processes, each with a
display, wineserver and prefix of its own (TOVRA_WINE_ROOT <build>/wine-tests-<k>
for the workers after the first). Most of a test's time is spent waiting on the
client, so two workers on two cores take about half the time. The modules that
start a download host on 127.0.0.1:80 (the port the client always downloads
from) declare USES_PORT_80 and all run in the first worker, one after another;
the others go to whichever worker is free, the longest first. Each module's
output is printed whole when it ends.
"""

import argparse
import importlib
import io
import json
import os
import signal
import subprocess
import sys
import threading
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


# The longest modules first, so that the workers end close together; the rest
# follow in name order.
LONGEST_FIRST = ["test_dialog_paths", "test_client", "test_readers"]


def run_modules(names, patterns, stream):
    """Runs the named modules in this process; the unittest result."""
    loader = unittest.TestLoader()
    if patterns:
        loader.testNamePatterns = ["*%s*" % p for p in patterns]
    suite = unittest.TestSuite(loader.loadTestsFromName(n) for n in names)
    return unittest.TextTestRunner(verbosity=2, stream=stream, resultclass=TimedResult).run(suite)


def worker(patterns):
    """Serves the parent of --jobs: reads a module name per line, runs it and answers
    with one JSON line (counts, output, durations); at the end of its input answers
    with the observation tables and stops its Wine session."""
    answers = os.fdopen(os.dup(sys.stdout.fileno()), "w", buffering=1)
    # Whatever else the tests print (harness.log, Wine's own output) goes to the
    # module's output through these, and never into the answers.
    real_stdout, real_stderr = sys.stdout, sys.stderr
    os.dup2(sys.stderr.fileno(), sys.stdout.fileno())
    answers.write(json.dumps({"ready": True}) + "\n")
    try:
        for line in sys.stdin:
            name = line.strip()
            if not name:
                continue
            output = io.StringIO()
            sys.stdout = sys.stderr = output
            TimedResult.durations = []
            try:
                result = run_modules([name], patterns, output)
                passed, failed, skipped = count(result)
            except Exception as error:  # a module that does not even load
                output.write("%s: %r\n" % (name, error))
                passed, failed, skipped = 0, 1, 0
            finally:
                sys.stdout, sys.stderr = real_stdout, real_stderr
            answers.write(json.dumps({"module": name, "passed": passed, "failed": failed, "skipped": skipped,
                                      "output": output.getvalue(),
                                      "durations": TimedResult.durations}) + "\n")
    finally:
        harness.stop_session()
        answers.write(json.dumps({"faults": harness._faults, "reports": harness._reports}) + "\n")
        answers.close()
    return 0


def uses_port_80(name):
    return bool(getattr(importlib.import_module(name), "USES_PORT_80", False))


def run_parallel(args, names, build):
    """Hands the modules to args.jobs workers (see the module's comment); returns
    (passed, failed, skipped, durations); the tables go to harness."""
    exclusive = [n for n in names if uses_port_80(n)]
    shared = [n for n in LONGEST_FIRST if n in names and n not in exclusive]
    shared += [n for n in names if n not in exclusive and n not in shared]
    lock = threading.Lock()
    totals = {"passed": 0, "failed": 0, "skipped": 0}
    durations = []
    faults = {}
    reports = []

    def next_module(k):
        with lock:
            if k == 0 and exclusive:
                return exclusive.pop(0)
            return shared.pop(0) if shared else None

    def serve(k):
        env = dict(os.environ)
        if k > 0:
            env["TOVRA_WINE_ROOT"] = str(Path(build).resolve() / ("wine-tests-%d" % (k + 1)))
        command = [sys.executable, str(Path(__file__).resolve()), "--build", build, "--worker"]
        for p in args.patterns or []:
            command += ["-k", p]
        process = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   text=True, encoding="utf-8", errors="backslashreplace")
        try:
            for line in process.stdout:
                answer = json.loads(line)
                if "module" in answer:
                    with lock:
                        sys.stdout.write(answer["output"])
                        sys.stdout.flush()
                        for key in totals:
                            totals[key] += answer[key]
                        durations.extend(tuple(d) for d in answer["durations"])
                if "faults" in answer:
                    with lock:
                        for table, rows in answer["faults"].items():
                            faults.setdefault(table, []).extend(tuple(r) for r in rows)
                        reports.extend(tuple(r) for r in answer["reports"])
                    continue
                name = next_module(k)
                if name is None:
                    process.stdin.close()
                else:
                    try:
                        process.stdin.write(name + "\n")
                        process.stdin.flush()
                    except OSError:
                        break  # the worker is gone; its status says so below
        finally:
            if process.wait() != 0:
                with lock:
                    # A worker that ended without its answers lost whatever it ran.
                    totals["failed"] += 1
                    sys.stdout.write("worker %d ended with status %d\n" % (k + 1, process.returncode))

    threads = [threading.Thread(target=serve, args=(k,)) for k in range(args.jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    harness._faults.update(faults)
    harness._reports.extend(reports)
    return totals["passed"], totals["failed"], totals["skipped"], durations


def main():
    signal.signal(signal.SIGTERM, on_terminate)
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(harness.REPO / "build-win"),
                        help="Windows build folder (with tovra-rec.exe and driver.exe)")
    parser.add_argument("-k", dest="patterns", action="append",
                        help="only tests whose name contains this text")
    parser.add_argument("--server-only", action="store_true",
                        help="only the scripted server's tests (no Wine)")
    parser.add_argument("--jobs", type=int, default=1,
                        help="worker processes, each with its own Wine session")
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    os.environ["TOVRA_WIN_BUILD"] = str(Path(args.build).resolve())
    if args.worker:
        return worker(args.patterns)

    # Every tests/wine/test_*.py module, the scripted server's own tests first.
    client_modules = [] if args.server_only else \
        sorted(p.stem for p in HERE.glob("test_*.py") if p.stem != "test_scripted_server")
    started = time.monotonic()
    try:
        if args.jobs > 1:
            result = run_modules(["test_scripted_server"], args.patterns, sys.stdout)
            passed, failed, skipped = count(result)
            more = run_parallel(args, client_modules, args.build)
            passed, failed, skipped = passed + more[0], failed + more[1], skipped + more[2]
            durations = TimedResult.durations + more[3]
        else:
            result = run_modules(["test_scripted_server"] + client_modules, args.patterns, sys.stdout)
            passed, failed, skipped = count(result)
            durations = TimedResult.durations
    finally:
        harness.stop_session()
    for title, lines in harness.reports():
        print()
        print(title)
        for line in lines:
            print("  " + line)
    print()
    for seconds, name in durations:
        if seconds >= 1.0:
            print("%6.1f s  %s" % (seconds, name.split(".", 1)[-1]))
    print("wine tests took %.0f s" % (time.monotonic() - started))
    print("wine tests: %d passed, %d failed%s" % (passed, failed,
                                                  ", %d skipped" % skipped if skipped else ""))
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
