"""URL streams against hosts that never answer, with the real program
(dist/tovra.exe) under Wine: its own engine opens the streams, so its threads and
sockets are the ones that count.

A local TCP listener accepts every connection and never answers. After a
"preload" of 500 such URLs the window must still take keys and the server lines
must still be read, the streams must not all be opened at once, and once they are
given up the program's threads and the host's connections must come back to what
they were before. Threads are counted from outside, in Wine's Linux view of the
process (/proc/<pid>/task).
"""

import os
import shutil
import socket
import threading
import time
import unittest

import harness
import test_client
from harness import MAIN_CLASS
from scripted_server import Behaviour
from test_client import ClientTestCase
from test_faults import RawServer, client_processes

SILENT_URLS = 500
# Streams read at once (ENGINE_URL_STREAMS in sound/engine.h); the workers of
# streams given up may briefly add as many again.
STREAM_CAP = 16
# Generous bounds, far above what the program needs, far below the old behaviour
# (the window frozen for up to 3 s per URL).
ANSWER_TIMEOUT = 10.0
SETTLE_TIMEOUT = 40.0


def setUpModule():
    test_client.SESSION = harness.current_session()


def note(fault, expected, observed):
    harness.note_fault("stream faults", fault, expected, observed)


class SilentHost:
    """Accepts every connection and never answers; counts those open."""

    def __init__(self):
        self.lock = threading.Lock()
        self.open = 0
        self.most_open = 0
        self.accepted = 0
        self.server = RawServer([self._hold])
        self.server.listener.listen(128)

    def _hold(self, server, sock, index):
        with self.lock:
            self.accepted += 1
            self.open += 1
            self.most_open = max(self.most_open, self.open)
        try:
            sock.settimeout(None)
            while sock.recv(4096):
                pass
        except OSError:
            pass
        finally:
            sock.close()
            with self.lock:
                self.open -= 1

    def counts(self):
        with self.lock:
            return self.accepted, self.open, self.most_open

    def stop(self):
        self.server.stop()


def thread_count(run):
    """Threads of the run's Windows process, from Wine's Linux view of it."""
    total = 0
    for pid in client_processes(run):
        try:
            total += len(os.listdir("/proc/%d/task" % pid))
        except OSError:
            pass
    return total


class SilentStreamTest(ClientTestCase):

    def start_real_program(self):
        tovra = harness.shipped_program(self.session)
        if tovra is None:
            self.skipTest("dist/tovra.exe is missing")
        app = self.run.dir / "app"
        (app / "sounds").mkdir(parents=True)
        shutil.copy2(tovra, app / "tovra.exe")
        self.start_server([Behaviour(status=1, challenge=test_client.CHALLENGE)])
        self.run.write_config(harness.config_bytes([test_client.server_entry(self.server.port)],
                                                   test_client.BASE_SETTINGS))
        self.run.start([str(app / "tovra.exe")], cwd=app)
        self.confirm_connection_dialog()
        self.assertIsNotNone(self.server.wait_for_login(timeout=30), "no login")
        self.assertIsNotNone(self.server.ping_until_pong(timeout=30), "no pong after the login")
        return self.run

    def wait_threads(self, run, most, timeout):
        deadline = time.monotonic() + timeout
        count = thread_count(run)
        while count > most and time.monotonic() < deadline:
            time.sleep(0.25)
            count = thread_count(run)
        return count

    def test_500_silent_urls_leave_the_window_answering_and_no_thread_behind(self):
        host = SilentHost()
        self.addCleanup(host.stop)
        run = self.start_real_program()
        # A first key that must arrive: the window takes keys, and the start-up's own
        # threads (sounds, connection) have settled before the count is taken.
        start = self.server.line_count()
        self.session.keys(self.main_title(), MAIN_CLASS, "f1")
        self.assertIsNotNone(self.server.wait_for_line(r"^key 112$", timeout=20, start=start),
                             "the window did not report F1 before the streams")
        self.assertIsNotNone(self.server.roundtrip(timeout=20))
        time.sleep(1.0)
        before = thread_count(run)
        self.assertGreater(before, 0, "the client's process was not found")

        urls = ["http://127.0.0.1:%d/silence/%d.ogg" % (host.server.port, i) for i in range(SILENT_URLS)]
        self.server.send("preload " + " ".join(urls))
        pong = self.server.roundtrip(timeout=ANSWER_TIMEOUT)
        self.assertIsNotNone(pong, "the preload held up the server lines")
        start = self.server.line_count()
        self.session.keys(self.main_title(), MAIN_CLASS, "f1")
        key = self.server.wait_for_line(r"^key 112$", timeout=ANSWER_TIMEOUT, start=start)
        self.assertIsNotNone(key, "the window did not report F1 while the streams were waiting")
        accepted, still_open, most_open = host.counts()
        during = thread_count(run)
        # The key was answered while streams were still waiting on the host.
        self.assertGreater(still_open, 0, "no stream was waiting on the host when the key came")
        self.assertLessEqual(most_open, 2 * STREAM_CAP, "more connections at once than the streams' cap")
        self.assertLessEqual(during, before + 2 * STREAM_CAP, "more threads than the streams' cap")

        after = self.wait_threads(run, before, SETTLE_TIMEOUT)
        deadline = time.monotonic() + SETTLE_TIMEOUT
        while host.counts()[1] > 0 and time.monotonic() < deadline:
            time.sleep(0.25)
        accepted, still_open, most_open = host.counts()
        self.assertLessEqual(after, before, "threads left behind: %d before, %d after" % (before, after))
        self.assertEqual(still_open, 0, "connections the client never closed")
        self.assertIsNotNone(self.server.roundtrip(timeout=20), "no pong after the streams were given up")
        self.assertTrue(run.running(), "the client ended")
        note("500 preloaded URLs of a host that never answers (real program)",
             "keys and lines answered at once; threads and connections back to normal",
             "pong and F1 answered; %d connections in all, at most %d at once; threads %d, %d while "
             "waiting, %d after" % (accepted, most_open, before, during, after))


if __name__ == "__main__":
    unittest.main()
