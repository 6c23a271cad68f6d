#!/usr/bin/env python3
"""Benchmark (not a test): the CPU that a logged-in client doing nothing uses under
Wine.

    python3 bench/idle_cpu.py [--build BUILD-WIN] [--seconds 30] [--settle 8]

Starts dist/tovra.exe of the build (as the sound tests do: its sound captured
through ALSA's file plugin), logs it into the scripted server, waits `--settle`
seconds after the login so that the last sound has ended, then reads the CPU time
(user + system) of the client's Wine process and of each of its threads from /proc
over `--seconds`. Prints the share of one core: the client, each thread that ran,
and the wineserver (shared by every Wine process of the session, so printed apart).

The Wine prefix, display and wineserver are those of tests/wine/harness.py, under
TOVRA_WINE_ROOT (default: <build>/bench-wine).
"""

import argparse
import os
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "wine"))

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def prepare(build, root_name="bench-wine"):
    """Points the harness at the build and a prefix of the bench's own, starts the
    session and makes the sound-test app folder; returns the test_sound module."""
    os.environ["TOVRA_WIN_BUILD"] = str(Path(build).resolve())
    os.environ.setdefault("TOVRA_WINE_ROOT", str(Path(build).resolve() / root_name))
    import harness
    import test_sound
    test_sound.setUpModule()
    return harness, test_sound


class LoggedInClient:
    """dist/tovra.exe logged into a scripted server, in front, its output captured."""

    def __init__(self, harness, test_sound, name, asoundrc=None):
        import test_client
        from scripted_server import Behaviour, ScriptedServer
        self.harness = harness
        self.session = harness.current_session()
        self.run = test_sound.CaptureRun(self.session, name)
        if asoundrc is not None:
            (self.run.home / ".asoundrc").write_text(asoundrc)
        self.server_log = open(self.run.dir / "server.log", "w", encoding="utf-8", errors="backslashreplace")
        self.server = ScriptedServer(behaviours=[Behaviour(status=1, challenge="défi")], user=test_client.USER,
                                     password=test_client.PASSWORD, log=self.server_log).start()
        self.run.write_config(test_client.config_bytes([test_client.server_entry(self.server.port)],
                                                       test_client.BASE_SETTINGS))
        self.run.start()
        if not self.session.wait_window("Connexion", harness.DIALOG_CLASS, timeout=60):
            raise RuntimeError("the connection dialog did not appear")
        self.session.keys("Connexion", harness.DIALOG_CLASS, "enter")
        if self.server.wait_for_login(timeout=30) is None:
            raise RuntimeError("no login")
        if self.server.ping_until_pong(timeout=20) is None:
            raise RuntimeError("no pong after the login")
        # "play" sounds only while the client is in front.
        if not self.session.focus("Le Tovra [%s]" % test_client.USER, harness.MAIN_CLASS):
            raise RuntimeError("cannot bring the client to the front")
        # The session runs this one client: the harness finds its Wine process.
        running = harness.wait_until(self.session.clients_running, timeout=20)
        if not running:
            raise RuntimeError("no Wine process of tovra.exe in the session")
        self.pid = running[0]

    def close(self):
        self.run.stop()
        self.server.stop()
        self.server_log.close()


def thread_times(pid):
    """{tid: (name, cpu seconds)} for every thread of the process. The CPU time is
    the scheduler's run time (nanoseconds, /proc/.../schedstat) when the kernel
    keeps it, else utime + stime in clock ticks."""
    result = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return result
    for tid in tids:
        base = "/proc/%d/task/%s/" % (pid, tid)
        try:
            stat = Path(base + "stat").read_text()
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            fields = stat.rsplit(")", 1)[1].split()
            seconds = (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
            try:
                seconds = int(Path(base + "schedstat").read_text().split()[0]) / 1e9
            except (OSError, ValueError, IndexError):
                pass
        except OSError:
            continue
        result[int(tid)] = (name, seconds)
    return result


def process_time(pid):
    return sum(t for _, t in thread_times(pid).values())


def sample(pid, seconds, wineserver_pid=None):
    """CPU shares (of one core) over `seconds`: (client total, [(share, tid, name)]
    for the threads that ran, wineserver share)."""
    before = thread_times(pid)
    server_before = process_time(wineserver_pid) if wineserver_pid else 0.0
    started = time.monotonic()
    time.sleep(seconds)
    after = thread_times(pid)
    server_after = process_time(wineserver_pid) if wineserver_pid else 0.0
    elapsed = time.monotonic() - started
    threads = []
    for tid, (name, spent) in after.items():
        used = spent - before.get(tid, (name, 0.0))[1]
        if used > 0:
            threads.append((100.0 * used / elapsed, tid, name))
    threads.sort(reverse=True)
    total = sum(share for share, _, _ in threads)
    return total, threads, 100.0 * (server_after - server_before) / elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(REPO / "build-win"), help="Windows build folder")
    parser.add_argument("--seconds", type=float, default=30.0, help="length of the sample")
    parser.add_argument("--settle", type=float, default=8.0, help="seconds to wait after the login")
    args = parser.parse_args()
    harness, test_sound = prepare(args.build)
    client = None
    try:
        client = LoggedInClient(harness, test_sound, "bench-idle-cpu")
        time.sleep(args.settle)
        total, threads, server = sample(client.pid, args.seconds, harness.current_session().wineserver.pid)
        print("idle client (pid %d) over %.0f s: %.3f %% of one core" % (client.pid, args.seconds, total))
        for share, tid, name in threads:
            print("  thread %-7d %-16s %.3f %%" % (tid, name, share))
        print("wineserver (whole session): %.3f %% of one core" % server)
    finally:
        if client is not None:
            client.close()
        harness.stop_session()


if __name__ == "__main__":
    main()
