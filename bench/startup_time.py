#!/usr/bin/env python3
"""Benchmark (not a test): time from process start to the connection dialog on
screen, for the client (dist/tovra.exe of a Windows build) beside min_dialog.exe, a
program that does nothing but show a dialog of the same caption and class. Both run
under the same Wine session (Xvfb, persistent wineserver, prefix) made by
tests/wine/harness.py, from the same folder, alternately, so that the machine's load
falls on both alike.

    python3 bench/startup_time.py [--build BUILD-WIN] [--runs N]

One run: take the time, start `wine PROGRAM.exe` (Wine's own process start is
inside the measure), wait until an X window named "Connexion" is mapped, stop the
clock; then check with the driver that a visible top-level window "Connexion" of
class #32770 is there, send it Escape and wait for the exit.

The dialog is seen through X events, not by polling: this process listens to
CreateNotify/MapNotify/PropertyNotify on the root window, on Wine's desktop window
and on every window created below them, and stops the clock when it reads the
MapNotify of the window named "Connexion" (or the WM_NAME change that gives a
mapped window that name). Wine maps a top-level window's X window when the Win32
window is shown, so this is the moment the dialog becomes visible. The resolution is
the wake-up of this process on the X connection, well under a millisecond; the
driver's own "wait" polls every 50 ms (tests/wine/tools/driver.cpp) and starts a
Wine process of its own, too coarse and too heavy to share the machine with the
program being timed.
"""

import argparse
import ctypes
import math
import os
import select
import shutil
import statistics
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(REPO / "tests" / "wine"))

import harness  # noqa: E402
from harness import DIALOG_CLASS, ClientRun, config_bytes  # noqa: E402
from test_client import BASE_SETTINGS, server_entry  # noqa: E402

CAPTION = "Connexion"

# Xlib event types and masks.
CREATE_NOTIFY = 16
DESTROY_NOTIFY = 17
UNMAP_NOTIFY = 18
MAP_NOTIFY = 19
PROPERTY_NOTIFY = 28
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
PROPERTY_CHANGE_MASK = 1 << 22


class XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte),
                ("request_code", ctypes.c_ubyte), ("minor_code", ctypes.c_ubyte)]


# Windows of other clients come and go while we look at them: a BadWindow must not
# end this process, as Xlib's default handler would.
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(XErrorEvent))


def _ignore_x_error(display, event):
    return 0


_ERROR_HANDLER_REF = ERROR_HANDLER(_ignore_x_error)


class XEvent(ctypes.Union):
    # The union is 24 longs on every platform; the fields needed here sit at fixed
    # offsets in it (see window_of).
    _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]


class MapWatcher:
    """Watches the X display for the mapping of a window with a given name."""

    def __init__(self, display_name):
        x11 = ctypes.CDLL("libX11.so.6")
        self.x11 = x11
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XPending.argtypes = [ctypes.c_void_p]
        x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSetErrorHandler(_ERROR_HANDLER_REF)
        self.display = x11.XOpenDisplay(display_name.encode())
        if not self.display:
            raise RuntimeError("cannot open display %s" % display_name)
        self.fd = x11.XConnectionNumber(self.display)
        self.wm_name = x11.XInternAtom(self.display, b"WM_NAME", 0)
        self.net_wm_name = x11.XInternAtom(self.display, b"_NET_WM_NAME", 0)
        self.mapped = set()
        self.watched = set()
        self._watch_tree(x11.XDefaultRootWindow(self.display))
        x11.XSync(self.display, 0)

    def close(self):
        self.x11.XCloseDisplay(self.display)

    def _watch(self, window):
        self.watched.add(window)
        self.x11.XSelectInput(self.display, window, SUBSTRUCTURE_NOTIFY_MASK | PROPERTY_CHANGE_MASK)

    def _watch_tree(self, window):
        if window in self.watched:
            return
        self._watch(window)
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        if not self.x11.XQueryTree(self.display, window, ctypes.byref(root), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(count)):
            return
        kids = [children[i] for i in range(count.value)]
        if children:
            self.x11.XFree(children)
        for kid in kids:
            self._watch_tree(kid)

    def name_of(self, window):
        name = ctypes.c_char_p()
        if not self.x11.XFetchName(self.display, window, ctypes.byref(name)) or not name.value:
            return None
        text = name.value.decode("latin-1")
        self.x11.XFree(name)
        return text

    @staticmethod
    def _long_at(event, index):
        return event.pad[index] & ((1 << (8 * ctypes.sizeof(ctypes.c_long))) - 1)

    def drain(self):
        """Reads the queued events without waiting (call before starting a program,
        so that old events are not taken for its window)."""
        event = XEvent()
        while self.x11.XPending(self.display):
            self._handle(event)

    def _handle(self, event):
        self.x11.XNextEvent(self.display, ctypes.byref(event))
        # XCreateWindowEvent, XMapEvent, XUnmapEvent, XDestroyWindowEvent: type, serial,
        # send_event, display, parent or event, window; XPropertyEvent: type, serial,
        # send_event, display, window, atom.
        if event.type == CREATE_NOTIFY:
            # The X server hands the identifiers of windows that Wine processes
            # destroyed to new windows, so a new window is always selected afresh.
            window = self._long_at(event, 5)
            self._watch(window)
            return window, False
        if event.type in (UNMAP_NOTIFY, DESTROY_NOTIFY):
            window = self._long_at(event, 5)
            self.mapped.discard(window)
            if event.type == DESTROY_NOTIFY:
                self.watched.discard(window)
            return None, False
        if event.type == MAP_NOTIFY:
            # Selected again before its name is read: a name given after this read
            # then comes as a PropertyNotify.
            window = self._long_at(event, 5)
            self._watch(window)
            self.mapped.add(window)
            return window, True
        if event.type == PROPERTY_NOTIFY:
            window, atom = self._long_at(event, 4), self._long_at(event, 5)
            if atom in (self.wm_name, self.net_wm_name) and window in self.mapped:
                return window, True
        return None, False

    def wait_mapped(self, name, timeout):
        """The time.monotonic() at which a window with this name was mapped, or None."""
        deadline = time.monotonic() + timeout
        event = XEvent()
        self.x11.XFlush(self.display)
        while True:
            while self.x11.XPending(self.display):
                window, check = self._handle(event)
                if check and self.name_of(window) == name:
                    return time.monotonic()
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            select.select([self.fd], [], [], left)


def percentile(values, q):
    """Nearest-rank percentile."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(q * len(ordered)) - 1)]


def make_app_folder(session, min_dialog):
    """The shipped program with its sounds and min_dialog.exe in one folder."""
    app = session.root / "startup-app"
    if app.exists():
        shutil.rmtree(app)
    tovra = harness.shipped_program(session)
    shutil.copytree(tovra.parent / "sounds" if (tovra.parent / "sounds").is_dir() else REPO / "dist" / "sounds",
                    app / "sounds")
    shutil.copy2(tovra, app / "tovra.exe")
    shutil.copy2(min_dialog, app / "min_dialog.exe")
    return app, tovra


def one_run(session, watcher, app, program, name, config):
    """Seconds from the start of `wine PROGRAM` to its dialog's mapping; the exit
    code after Escape."""
    run = ClientRun(session, name)
    try:
        run.write_config(config)
        watcher.drain()
        started = time.monotonic()
        run.start(argv=[program], cwd=app)
        shown = watcher.wait_mapped(CAPTION, timeout=60)
        if shown is None:
            raise RuntimeError("%s: no window %r within 60 s; output: %s" % (name, CAPTION, run.client_log()[-2000:]))
        if not session.wait_window(CAPTION, DIALOG_CLASS, timeout=10):
            raise RuntimeError("%s: the window %r is not a visible %s" % (name, CAPTION, DIALOG_CLASS))
        session.keys(CAPTION, DIALOG_CLASS, "escape")
        code = run.wait_exit(timeout=30)
        if code is None:
            raise RuntimeError("%s: still running 30 s after Escape" % name)
        return shown - started, code
    finally:
        run.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(REPO / "build-win"))
    parser.add_argument("--runs", type=int, default=20, help="runs of each program")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    os.environ["TOVRA_WIN_BUILD"] = str(build)
    min_dialog = build / "min_dialog.exe"
    if not min_dialog.is_file():
        raise SystemExit("%s is missing: build the target min_dialog" % min_dialog)

    session = harness.current_session()
    load_before = os.getloadavg()[0]
    watcher = None
    try:
        app, tovra = make_app_folder(session, min_dialog)
        # No server listens on this port: only the dialog matters, and the run ends
        # before any connection is tried.
        config = config_bytes([server_entry(9, user="bench", password="bench")], BASE_SETTINGS)
        watcher = MapWatcher(":" + session.display)
        programs = [("client", "tovra.exe"), ("minimal", "min_dialog.exe")]
        times = {label: [] for label, _ in programs}
        codes = {label: set() for label, _ in programs}
        # One start of each first, not counted: it brings Wine's desktop process up
        # and the files into the page cache for both.
        for label, program in programs:
            one_run(session, watcher, app, program, "startup_warm_%s" % label, config)
        for i in range(args.runs):
            order = programs if i % 2 == 0 else programs[::-1]
            for label, program in order:
                seconds, code = one_run(session, watcher, app, program, "startup_%s_%02d" % (label, i), config)
                times[label].append(seconds * 1000.0)
                codes[label].add(code)
    finally:
        if watcher is not None:
            watcher.close()
        harness.stop_session()

    print("start-up to a mapped \"%s\" window (%s), %d runs each, alternating; client %s"
          % (CAPTION, DIALOG_CLASS, args.runs, tovra))
    print("resolution: X MapNotify event read by this process, < 1 ms (no polling); "
          "load average %.1f before, %.1f after (%d CPUs)" % (load_before, os.getloadavg()[0], os.cpu_count()))
    print("%-8s %10s %10s %10s %10s  %s" % ("program", "median ms", "p90 ms", "min ms", "max ms", "exit codes"))
    for label, _ in programs:
        values = times[label]
        print("%-8s %10.1f %10.1f %10.1f %10.1f  %s" % (
            label, statistics.median(values), percentile(values, 0.9), min(values), max(values),
            sorted(codes[label])))
    ratio = statistics.median(times["client"]) / statistics.median(times["minimal"])
    print("ratio of medians client/minimal: %.2f (target <= 1.5)" % ratio)
    for label, _ in programs:
        print("%s runs (ms): %s" % (label, " ".join("%.0f" % v for v in times[label])))


if __name__ == "__main__":
    main()
