#!/usr/bin/env python3
"""Benchmark (not a test): time from a key event given to the X display to its
"key" line at the scripted server, for tovra-rec.exe under Wine.

    python3 tests/wine/bench_key_latency.py [--build BUILD-WIN] [--keys N]

Each key is one XTest press and release of "A" (reported as "key 65" from the menu
list without a menu); the time runs from the moment the press is handed to Xlib
(which sends it at once) to the line's arrival at the server. Prints the median and other percentiles in milliseconds.
"""

import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import harness  # noqa: E402
from harness import DIALOG_CLASS, MAIN_CLASS, ClientRun, config_bytes  # noqa: E402
from scripted_server import Behaviour, ScriptedServer  # noqa: E402
from test_client import BASE_SETTINGS, server_entry  # noqa: E402

USER = "bench"
PASSWORD = "bench"
XK_A = 0x41


class XTest:
    """Key events through the XTest extension, in this process, so that the time of
    each event is known to the microsecond."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError("cannot open display %s" % display)

    def key(self, keysym):
        """Presses and releases the key; returns the time just before the press was
        handed to Xlib."""
        code = self.x11.XKeysymToKeycode(self.display, keysym)
        pressed = time.monotonic()
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.x11.XFlush(self.display)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XFlush(self.display)
        return pressed

    def close(self):
        self.x11.XCloseDisplay(self.display)


def focus_menu_list(session, title):
    """Gives the X focus to the program's own window and the Windows focus to its
    menu list, where "A" is reported as "key 65"."""
    session.keys(title, MAIN_CLASS, "alt+l")
    found = subprocess.run(["xdotool", "search", "--name", "^%s$" % title.replace("[", "\\[")
                            .replace("]", "\\]")], env=session.env, stdout=subprocess.PIPE,
                           timeout=20).stdout.split()
    if not found:
        raise RuntimeError("no X window titled %r" % title)
    subprocess.run(["xdotool", "windowfocus", "--sync", found[0]], env=session.env, timeout=20)


def measure_key_latency(session, server, title, keys):
    """Times `keys` presses of "A" to their "key 65" line at the server, one at a
    time, in the logged-in client whose main window has this title; returns the
    delays in milliseconds, in the order measured."""
    focus_menu_list(session, title)
    xtest = XTest(":" + session.display)
    delays = []
    try:
        for _ in range(keys):
            start = server.line_count()
            pressed = xtest.key(XK_A)
            record = server.wait_for_line(r"^key 65$", timeout=10, start=start)
            if record is None:
                raise RuntimeError("a key was not reported (%d measured)" % len(delays))
            delays.append((record.time - pressed) * 1000.0)
    finally:
        xtest.close()
    return delays


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(harness.REPO / "build-win"))
    parser.add_argument("--keys", type=int, default=200)
    args = parser.parse_args()
    os.environ["TOVRA_WIN_BUILD"] = str(Path(args.build).resolve())
    session = harness.current_session()
    server = ScriptedServer(behaviours=[Behaviour(status=1)], user=USER, password=PASSWORD).start()
    run = ClientRun(session, "bench_key_latency")
    try:
        run.write_config(config_bytes([server_entry(server.port, user=USER, password=PASSWORD)],
                                      BASE_SETTINGS))
        run.start()
        if not session.wait_window("Connexion", DIALOG_CLASS, timeout=40):
            raise RuntimeError("no connection dialog")
        session.keys("Connexion", DIALOG_CLASS, "enter")
        if server.wait_for_login(timeout=30) is None or server.ping_until_pong(timeout=20) is None:
            raise RuntimeError("no login")
        delays = sorted(measure_key_latency(session, server, "Le Tovra [%s]" % USER, args.keys))
        pick = lambda q: delays[min(len(delays) - 1, int(q * len(delays)))]
        print("key to server line, %d keys: median %.2f ms, p10 %.2f, p90 %.2f, min %.2f, max %.2f" % (
            len(delays), statistics.median(delays), pick(0.1), pick(0.9), delays[0], delays[-1]))
    finally:
        run.stop()
        server.stop()
        harness.stop_session()


if __name__ == "__main__":
    main()
