#!/usr/bin/env python3
"""Benchmark (not a test): from a "say" line at the client's socket to the speak call.

The time from a "say" line's arrival at the client's socket to the screen reader's
speak call, for the shipped dist/tovra.exe under Wine, with the stand-in for NVDA's
controller client beside it and NVDA's window open; printed beside the key-to-line
latency of bench_key_latency.py, measured in the same client process of the same run.

    python3 tests/wine/bench_speech_latency.py [--build BUILD-WIN] [--lines N]
                                               [--burst 200] [--bursts K] [--keys N]
                                               [--command say|saynh]

Single lines: N "say" lines one at a time, each sent once the previous one was
spoken, after a small random gap. Bursts: K times, `--burst` "say" lines back to
back (one sendall each), then a wait until the last was spoken; every line of a
burst must be spoken once and in order, and any loss, repeat or reordering is
reported.

Start of a line: the system clock (time.time_ns) read just before its bytes are
handed to sendall on the server's end of the loopback connection. The benchmark
writes on that socket itself, under the connection's send lock as the scripted
server's own send() does, so nothing of the server's bookkeeping sits between the
time stamp and the write; Nagle's algorithm is off on that socket, so the kernel
passes each line on at once and, on loopback, the line is in the client's socket
buffer within microseconds of the time stamp. End: the time stamp the stand-in
writes for the speakText call carrying the line's unique text (standin_log.h:
GetSystemTimePreciseAsFileTime, the same system clock), taken before it touches
its log file.

Each text carries a marker ("s0001", "b02.117") as its first word. The program
shows a "say" line in its history, then queues it for its speech thread, which
checks NVDA again before each text (first reader of automatic detection) and calls
the stand-in; "saynh" lines skip the history, so --command saynh shows its share.
The main window stays active: the program speaks server lines only then.
"""

import argparse
import os
import random
import re
import shutil
import socket
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import harness  # noqa: E402
from bench_key_latency import measure_key_latency  # noqa: E402
from harness import DIALOG_CLASS, ClientRun, config_bytes, kill_process  # noqa: E402
from scripted_server import Behaviour, ScriptedServer, encode  # noqa: E402
from test_client import BASE_SETTINGS, server_entry  # noqa: E402

USER = "bench"
PASSWORD = "bench"
TITLE = "Le Tovra [%s]" % USER
# Something of the length of a lobby announcement after the marker.
FILLER = "a rejoint la table de quatre en ligne."
WARM_UP_LINES = 10
BURST_MARKER = re.compile(r"b\d+\.\d+")


class NvdaLog:
    """Reads nvda.log (standin_log.h's format) as it grows: "<µs> <call>[ <text>]"."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.pending = b""
        self.spoken = []   # (µs, text) of every speakText, in the log's order
        self.calls = []    # (µs, call, text) of every line

    def poll(self):
        """Reads what was appended since the last call; returns the new speakText
        entries."""
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return []
        self.offset += len(data)
        self.pending += data
        *complete, self.pending = self.pending.split(b"\n")
        new = []
        for line in complete:
            stamp, _, rest = line.decode("utf-8", "replace").partition(" ")
            call, _, text = rest.partition(" ")
            if not stamp.isdigit():
                continue
            self.calls.append((int(stamp), call, text))
            if call == "speakText":
                new.append((int(stamp), text))
        self.spoken.extend(new)
        return new


def marker_of(text):
    return text.split(" ", 1)[0]


def open_connection(server):
    """The client's connection, made ready for time-stamped sends."""
    records = [c for c in server.connections() if c.sock is not None and c.closed_time is None]
    if not records:
        raise RuntimeError("the client has no open connection")
    connection = records[-1]
    connection.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return connection


def send_stamped(connection, lines):
    """Writes each line with a sendall of its own; returns, for each, the system clock
    in µs read just before its sendall."""
    stamps = []
    with connection.send_lock:
        for line in lines:
            data = encode(line) + b"\n"
            stamps.append(time.time_ns() // 1000)
            connection.sock.sendall(data)
    return stamps


def wait_for_marker(log, marker, timeout, interval=0.002):
    """The speakText time stamp of the marker, or None after the timeout."""
    deadline = time.monotonic() + timeout
    while True:
        for stamp, text in log.poll():
            if marker_of(text) == marker:
                return stamp
        if time.monotonic() > deadline:
            return None
        time.sleep(interval)


def measure_single_lines(connection, log, count, rng, command, prefix="s", timeout=5.0):
    """Delays in ms of `count` lines sent one at a time; also the markers never spoken."""
    delays, lost = [], []
    for i in range(count):
        marker = "%s%04d" % (prefix, i + 1)
        sent = send_stamped(connection, ["%s %s %s" % (command, marker, FILLER)])[0]
        spoken = wait_for_marker(log, marker, timeout)
        if spoken is None:
            lost.append(marker)
        else:
            delays.append((spoken - sent) / 1000.0)
        time.sleep(rng.uniform(0.010, 0.040))
    return delays, lost


def measure_burst(connection, log, number, size, command, quiet_timeout=10.0, settle=0.5):
    """Sends one burst; returns (delays in ms of the lines spoken, report dict)."""
    markers = ["b%02d.%03d" % (number, i + 1) for i in range(size)]
    first_entry = len(log.spoken)
    stamps = send_stamped(connection, ["%s %s %s" % (command, m, FILLER) for m in markers])
    sent_at = dict(zip(markers, stamps))
    # Waits for the last line, or until nothing new was spoken for quiet_timeout.
    last_progress = time.monotonic()
    while True:
        new = log.poll()
        if new:
            last_progress = time.monotonic()
        if any(marker_of(text) == markers[-1] for _, text in log.spoken[first_entry:]):
            break
        if time.monotonic() - last_progress > quiet_timeout:
            break
        time.sleep(0.01)
    # A repeat would come after the last line.
    time.sleep(settle)
    log.poll()
    heard = [(stamp, marker_of(text)) for stamp, text in log.spoken[first_entry:]
             if marker_of(text) in sent_at]
    first_heard = {}
    repeated = []
    for stamp, m in heard:
        if m in first_heard:
            repeated.append(m)
        else:
            first_heard[m] = stamp
    lost = [m for m in markers if m not in first_heard]
    # Dicts keep insertion order: the markers by their first speakText.
    in_order = list(first_heard) == [m for m in markers if m in first_heard]
    delays = [(first_heard[m] - sent_at[m]) / 1000.0 for m in markers if m in first_heard]
    report = {
        "number": number, "sent": size, "spoken": len(first_heard), "lost": lost,
        "repeated": sorted(set(repeated)), "in_order": in_order,
        "send_ms": (stamps[-1] - stamps[0]) / 1000.0,
        "drain_ms": (max(first_heard.values()) - stamps[0]) / 1000.0 if first_heard else None,
    }
    return delays, report


def burst_call_gaps(log):
    """Medians in ms over the burst lines of (speakText -> its brailleMessage: the
    stand-in's own log write) and (brailleMessage -> the next line's speakText: what
    the program spends on each text while more lines wait)."""
    calls = [(stamp, call, marker_of(text)) for stamp, call, text in log.calls
             if BURST_MARKER.fullmatch(marker_of(text))]
    write, between = [], []
    for (stamp, call, marker), (next_stamp, next_call, next_marker) in zip(calls, calls[1:]):
        if call == "speakText" and next_call == "brailleMessage" and marker == next_marker:
            write.append((next_stamp - stamp) / 1000.0)
        elif call == "brailleMessage" and next_call == "speakText" and \
                marker.split(".")[0] == next_marker.split(".")[0]:
            between.append((next_stamp - stamp) / 1000.0)
    return (statistics.median(write) if write else None,
            statistics.median(between) if between else None)


def percentile(ordered, q):
    """Nearest-rank percentile of a sorted list."""
    rank = max(1, -(-int(round(q * 1000)) * len(ordered) // 1000))
    return ordered[min(len(ordered), rank) - 1]


def figures(delays):
    ordered = sorted(delays)
    return {"n": len(ordered), "median": statistics.median(ordered), "p90": percentile(ordered, 0.90),
            "p99": percentile(ordered, 0.99), "min": ordered[0], "max": ordered[-1]}


def start_nvda_window(session):
    """speechprobe's hidden top-level window with NVDA's class and title, for as long
    as any run lasts; returns the process once its window exists."""
    window = subprocess.Popen([session.wine, str(session.win_build / "speechprobe.exe"), "nvdawindow",
                               "1800000"], env=session.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                              start_new_session=True)
    if window.stdout.readline().strip() != b"ready":
        kill_process(window, 1.0)
        raise RuntimeError("speechprobe made no NVDA window")
    return window


def install_program(session):
    """dist/tovra.exe, the NVDA stand-in and the sounds, in an app folder of their own."""
    app = session.root / "app-bench-speech"
    if app.exists():
        shutil.rmtree(app)
    (app / "sounds").mkdir(parents=True)
    shutil.copy2(harness.shipped_program(session), app / "tovra.exe")
    shutil.copy2(session.win_build / "nvdaControllerClient.dll", app / "nvdaControllerClient.dll")
    for sound in (session.app / "sounds").iterdir():
        shutil.copy2(sound, app / "sounds" / sound.name)
    return app / "tovra.exe"


def print_results(single, burst, keys, reports, single_lost, gaps, args):
    print()
    print("%-44s %6s %8s %8s %8s %8s %8s" % ("ms", "n", "median", "p90", "p99", "min", "max"))
    rows = [("%s line at socket -> speakText, single" % args.command, single),
            ("%s line at socket -> speakText, burst of %d" % (args.command, args.burst), burst),
            ("key event -> \"key\" line at the server", keys)]
    for name, f in rows:
        if f is None:
            print("%-44s %6d   (nothing measured)" % (name, 0))
            continue
        print("%-44s %6d %8.2f %8.2f %8.2f %8.2f %8.2f" % (
            name, f["n"], f["median"], f["p90"], f["p99"], f["min"], f["max"]))
    print()
    if keys and single:
        print("speech median / key median: single %.2f, burst %s" % (
            single["median"] / keys["median"],
            "%.2f" % (burst["median"] / keys["median"]) if burst else "-"))
    print("single lines: %d sent, %d not spoken within 5 s%s" % (
        args.lines, len(single_lost), (": " + " ".join(single_lost[:10])) if single_lost else ""))
    for r in reports:
        problems = []
        if r["lost"]:
            problems.append("%d lost (%s)" % (len(r["lost"]), " ".join(r["lost"][:10])))
        if r["repeated"]:
            problems.append("repeated: %s" % " ".join(r["repeated"][:10]))
        if not r["in_order"]:
            problems.append("OUT OF ORDER")
        print("burst %d: %d/%d spoken%s; written in %.2f ms, last spoken %s after the first write%s" % (
            r["number"], r["spoken"], r["sent"], ", once each, in order" if not problems else "",
            r["send_ms"], "%.1f ms" % r["drain_ms"] if r["drain_ms"] is not None else "-",
            ("; " + "; ".join(problems)) if problems else ""))
    if gaps[0] is not None and gaps[1] is not None:
        print("in bursts, per text: %.2f ms from one line's brailleMessage to the next speakText "
              "(the program), %.2f ms from speakText to its brailleMessage (the stand-in's log "
              "write)" % (gaps[1], gaps[0]))
    low = [name for name, f in rows[:2] if f and f["min"] < 0]
    if low:
        print("WARNING: negative delays in %s: the two clocks disagree" % ", ".join(low))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(harness.REPO / "build-win"))
    parser.add_argument("--lines", type=int, default=300, help="single lines, one at a time")
    parser.add_argument("--burst", type=int, default=200, help="lines in each burst")
    parser.add_argument("--bursts", type=int, default=5, help="number of bursts")
    parser.add_argument("--keys", type=int, default=200, help="keys for the key-latency figure")
    parser.add_argument("--command", choices=("say", "saynh"), default="say",
                        help="saynh: the same lines kept out of the history, to see its share")
    parser.add_argument("--seed", type=int, default=1, help="seed of the gaps between single lines")
    args = parser.parse_args()
    os.environ["TOVRA_WIN_BUILD"] = str(Path(args.build).resolve())
    session = harness.current_session()
    program = install_program(session)
    server = ScriptedServer(behaviours=[Behaviour(status=1)], user=USER, password=PASSWORD).start()
    run = ClientRun(session, "bench_speech_latency")
    window = None
    try:
        window = start_nvda_window(session)
        run.write_config(config_bytes([server_entry(server.port, user=USER, password=PASSWORD)],
                                      BASE_SETTINGS))
        run.start([str(program)])
        if not session.wait_window("Connexion", DIALOG_CLASS, timeout=40):
            raise RuntimeError("no connection dialog")
        session.keys("Connexion", DIALOG_CLASS, "enter")
        if server.wait_for_login(timeout=30) is None or server.ping_until_pong(timeout=20) is None:
            raise RuntimeError("no login")
        connection = open_connection(server)
        log = NvdaLog(run.data / "nvda.log")
        rng = random.Random(args.seed)
        # The first texts load the stand-in and fill caches: not measured.
        _, warm_lost = measure_single_lines(connection, log, WARM_UP_LINES, rng, args.command, prefix="w",
                                               timeout=20.0)
        if warm_lost:
            raise RuntimeError("the warm-up lines were not spoken (%s): is NVDA's path taken? "
                               "see %s" % (" ".join(warm_lost), run.data / "nvda.log"))
        started = time.monotonic()
        single, single_lost = measure_single_lines(connection, log, args.lines, rng, args.command)
        harness.log("%d single lines in %.1f s" % (args.lines, time.monotonic() - started))
        burst, reports = [], []
        for number in range(1, args.bursts + 1):
            delays, report = measure_burst(connection, log, number, args.burst, args.command)
            burst += delays
            reports.append(report)
            if server.roundtrip() is None:
                raise RuntimeError("no pong after burst %d" % number)
            time.sleep(0.5)
        started = time.monotonic()
        keys = measure_key_latency(session, server, TITLE, args.keys)
        harness.log("%d keys in %.1f s" % (args.keys, time.monotonic() - started))
        print_results(figures(single) if single else None, figures(burst) if burst else None,
                      figures(keys) if keys else None, reports, single_lost,
                      burst_call_gaps(log), args)
        print("\nprogram %s, %d single lines, %d bursts of %d, %d keys; one Wine session, one client "
              "process" % (program, args.lines, args.bursts, args.burst, args.keys))
    finally:
        if window is not None:
            kill_process(window, 1.0)
            window.stdout.close()
        run.stop()
        server.stop()
        harness.stop_session()


if __name__ == "__main__":
    main()
