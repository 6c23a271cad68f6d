#!/usr/bin/env python3
"""Benchmark (not a test): time from a "play" line written to the client's socket to
the sound's first sample at the output device, under Wine; beside it the same for a
minimal program (bench/win/latency_ref.cpp) that plays a preloaded tone when a line
arrives on a loopback socket.

    python3 bench/sound_latency.py [--build BUILD-WIN] [--plays 50] [--sleep-plays 20]

Cases:
  cached       a sound played before, played again while the output runs;
  after sleep  the same sound once the output has been idle long enough to close
               its device (sound/output.h, OUTPUT_IDLE_MS);
  not loaded   a sound file on disk that the client never played (a new name each
               time), while the output runs;
  reference    latency_ref.exe: a line on its socket, the tone from its buffer.
Prints the median and the 99th percentile (nearest rank) in milliseconds.

Timing at the device: ALSA's null sink takes data as fast as it comes, so the
captured samples carry no wall-clock time. Here the output goes through ALSA's
`file` plugin into a FIFO that this script drains as soon as data arrives (a pipe
of 1 MiB, so Wine never waits on it); a sound's onset is the arrival time of the
chunk holding its first non-zero sample, plus that sample's place in the chunk.
That is the moment Wine's audio thread hands the sample to ALSA, i.e. to the
device: Wine writes on its own real-time period timer, so this time is paced by
the clock even though the sink is not (Wine adds some silence of its own to what
it believes is an empty ALSA buffer, which makes the byte stream run about 1.2x
faster than real time; it does not move the sound). What a real card would add
after that (its ALSA buffer) is the same for both programs and is not counted.
Tried and rejected: pacing the FIFO at 48 kHz with a small pipe, so that Wine's
writes block like a card's would. Under Wine 8 the silence Wine inserts then
piles up in front of the sound and the latency wanders between 40 and 300 ms for
both programs.

The reference runs after the client: in this prefix a client started after
latency_ref.exe did not show its connection dialog (not investigated).
"""

import argparse
import fcntl
import os
import shutil
import socket
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import idle_cpu  # noqa: E402

RATE = 48000
FRAME_BYTES = 8  # float32, 2 channels
F_SETPIPE_SZ = 1031
PIPE_BYTES = 1 << 20
SILENCE_MS = 100.0
IDLE_MS = 3000  # OUTPUT_IDLE_MS in sound/output.h
VERBOSE = False

ASOUNDRC = """pcm.!default { type plug; slave { pcm "paced"; format FLOAT_LE; rate %d; channels 2 } }
pcm.paced { type file; slave.pcm "null"; file "%s"; format "raw" }
ctl.!default { type hw; card 0 }
""" % (RATE, "%s")


class FifoSink:
    """Reads the FIFO as fast as Wine writes it and notes each sound's onset: the
    time at which the chunk holding it arrived, plus its place in the chunk."""

    def __init__(self, path):
        self.path = Path(path)
        if self.path.exists():
            self.path.unlink()
        os.mkfifo(self.path)
        # Opened first and never closed, so that the plugin's open never blocks and
        # each reopen by Wine finds a reader. A large pipe never makes Wine wait.
        self.fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)
        fcntl.fcntl(self.fd, F_SETPIPE_SZ, PIPE_BYTES)
        self.opened = time.monotonic()
        self.onsets = []
        self.frames = 0
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        last_sound = None  # time of the last non-zero frame
        partial = b""
        while self.running:
            try:
                data = os.read(self.fd, PIPE_BYTES)
            except BlockingIOError:
                data = b""
            now = time.monotonic()
            if not data:
                time.sleep(0.0005)
                continue
            data = partial + data
            usable = len(data) - len(data) % FRAME_BYTES
            partial = data[usable:]
            chunk = data[:usable]
            first = len(chunk) - len(chunk.lstrip(b"\0"))
            if first < len(chunk):
                trailing = len(chunk) - len(chunk.rstrip(b"\0"))
                onset = now + (first // FRAME_BYTES) / RATE
                if last_sound is None or onset - last_sound >= SILENCE_MS / 1000.0:
                    with self.lock:
                        self.onsets.append(onset)
                last_sound = now + ((len(chunk) - trailing - 1) // FRAME_BYTES) / RATE
            with self.lock:
                self.frames += usable // FRAME_BYTES

    def onset_after(self, moment, timeout=10.0):
        """The first onset later than `moment`, or None."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                later = [t for t in self.onsets if t > moment]
            if later:
                return later[0]
            time.sleep(0.01)
        return None

    def close(self):
        if VERBOSE:
            print("  sink: %d frames in %.1f s" % (self.frames, time.monotonic() - self.opened), file=sys.stderr)
        self.running = False
        self.thread.join(timeout=2)
        os.close(self.fd)


def percentile(values, p):
    ordered = sorted(values)
    rank = max(1, -(-len(ordered) * p // 100))
    return ordered[int(rank) - 1]


def measure(sink, trigger, plays, gap):
    """Latencies (ms) of `plays` triggers `gap` seconds apart (the gap counted from
    each onset)."""
    result = []
    for i in range(plays):
        sent = trigger(i)
        onset = sink.onset_after(sent)
        if onset is None:
            print("  play %d: no sound at the output" % i, file=sys.stderr)
            continue
        result.append(1000.0 * (onset - sent))
        if VERBOSE:
            print("  play %d: %.1f ms" % (i, result[-1]), file=sys.stderr)
        time.sleep(max(0.0, onset + gap - time.monotonic()))
    return result


def client_cases(harness, test_sound, args, sink_path):
    sink = FifoSink(sink_path)
    client = None
    try:
        client = idle_cpu.LoggedInClient(harness, test_sound, "bench-sound-latency", ASOUNDRC % sink_path)
        server = client.server
        sounds = test_sound.APP / "sounds"
        for i in range(args.plays):
            shutil.copy2(sounds / "tone.ogg", sounds / ("fresh%03d.ogg" % i))

        def play(name):
            def trigger(_):
                sent = time.monotonic()
                server.send("play %s" % (name(_) if callable(name) else name))
                return sent
            return trigger

        results = {}
        # Once, so that the tone is loaded and cached.
        measure(sink, play("tone"), 1, 1.0)
        results["cached"] = measure(sink, play("tone"), args.plays, 0.6)
        results["not loaded"] = measure(sink, play(lambda i: "fresh%03d" % i), args.plays, 0.6)
        results["after sleep"] = measure(sink, play("tone"), args.sleep_plays, IDLE_MS / 1000.0 + 2.0)
        return results
    finally:
        if client is not None:
            client.close()
        sink.close()


def reference_case(harness, args, sink_path):
    session = harness.current_session()
    exe = session.win_build / "latency_ref.exe"
    if not exe.is_file():
        raise RuntimeError("%s is missing: build the Windows program first" % exe)
    home = session.root / "bench-latency-ref"
    if home.exists():
        shutil.rmtree(home)
    home.mkdir(parents=True)
    (home / ".asoundrc").write_text(ASOUNDRC % sink_path)
    sink = FifoSink(sink_path)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    env = dict(session.env, HOME=str(home))
    probe = subprocess.run([session.wine, str(exe), "--probe"], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=120)
    process = subprocess.Popen([session.wine, str(exe), str(listener.getsockname()[1])], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        listener.settimeout(60)
        connection, _ = listener.accept()
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        ready = process.stdout.readline().decode().strip()
        if not ready.startswith("ready"):
            raise RuntimeError("latency_ref.exe: %r" % ready)

        def trigger(_):
            sent = time.monotonic()
            connection.sendall(b"play\n")
            return sent

        measure(sink, trigger, 1, 1.0)
        latencies = measure(sink, trigger, args.plays, 0.6)
        connection.sendall(b"quit\n")
        connection.close()
        return latencies, probe.stdout.decode(errors="replace"), ready
    finally:
        harness.kill_process(process, grace=5.0)
        listener.close()
        sink.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(idle_cpu.REPO / "build-win"), help="Windows build folder")
    parser.add_argument("--plays", type=int, default=50, help="plays of the cached, not loaded and reference cases")
    parser.add_argument("--sleep-plays", type=int, default=20, help="plays after the output went to sleep")
    parser.add_argument("--verbose", action="store_true", help="print every play")
    args = parser.parse_args()
    global VERBOSE
    VERBOSE = args.verbose
    harness, test_sound = idle_cpu.prepare(args.build)
    try:
        sink_path = harness.current_session().root / "latency.fifo"
        results = client_cases(harness, test_sound, args, sink_path)
        reference, probe, ready = reference_case(harness, args, sink_path)
    finally:
        harness.stop_session()
    print("what the default endpoint offers under this Wine (latency_ref.exe --probe):")
    for line in probe.splitlines():
        print("  " + line)
    print("reference output: %s" % ready)
    ref_median = statistics.median(reference) if reference else float("nan")
    print()
    print("%-12s %5s %10s %10s %14s" % ("case", "plays", "median ms", "p99 ms", "median / ref"))
    for name, values in list(results.items()) + [("reference", reference)]:
        if not values:
            print("%-12s %5d %10s %10s" % (name, 0, "-", "-"))
            continue
        median = statistics.median(values)
        print("%-12s %5d %10.1f %10.1f %14.2f" % (name, len(values), median, percentile(values, 99),
                                                   median / ref_median))


if __name__ == "__main__":
    main()
