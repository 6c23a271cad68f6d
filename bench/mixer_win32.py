#!/usr/bin/env python3
"""Benchmark (not a test): the mixer as the shipped 32-bit program runs it, under
Wine, beside the same mix built natively. Runs audio_bench_win.exe (of a Windows
build) and audio_benchmarks --benchmark_filter=mixVoices/1024 (of a native Release
build) alternately, so that the machine's load falls on both alike, and prints each
pair, the medians and their ratio (processor time per voice and output frame, 1,024
voices: bench/audio_workload.h).

    python3 bench/mixer_win32.py [--build BUILD-WIN] [--native BUILD-REL] [--runs N]

The Wine prefix, display and wineserver are those of tests/wine/harness.py, under
TOVRA_WINE_ROOT (default: <build>/bench-wine); the program's sound output goes to
ALSA's null device there.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "wine"))


def wine_figure(session, exe):
    # The output goes to a file: Wine's helper processes would hold a pipe open.
    with tempfile.TemporaryFile() as out:
        subprocess.run([session.wine, str(exe)], env=session.env, stdout=out,
                       stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=600, check=True)
        out.seek(0)
        text = out.read().decode(errors="replace")
    match = re.search(r"^mix_1024_voices_cpu_ns_per_voice_frame ([0-9.]+)", text, re.M)
    if not match:
        raise RuntimeError("audio_bench_win.exe printed no 1,024-voice figure:\n" + text)
    return float(match.group(1))


def native_figure(native):
    text = subprocess.run([str(native / "audio_benchmarks"), "--benchmark_filter=^mixVoices/1024$"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True,
                          timeout=600).stdout.decode()
    match = re.search(r"s_per_voice_frame=([0-9.]+)ns", text)
    if not match:
        raise RuntimeError("audio_benchmarks printed no mixVoices/1024 figure:\n" + text)
    return float(match.group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(REPO / "build-win"))
    parser.add_argument("--native", default=str(REPO / "build-rel"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    build, native = Path(args.build).resolve(), Path(args.native).resolve()
    exe = build / "audio_bench_win.exe"
    for path in (exe, native / "audio_benchmarks"):
        if not path.is_file():
            sys.exit("%s is missing: build it first (README, Performance)" % path)
    os.environ["TOVRA_WIN_BUILD"] = str(build)
    os.environ.setdefault("TOVRA_WINE_ROOT", str(build / "bench-wine"))
    import harness
    session = harness.current_session()
    wine, here = [], []
    for run in range(args.runs):
        wine.append(wine_figure(session, exe))
        here.append(native_figure(native))
        print("run %d: 32-bit under Wine %.3f ns, native %.3f ns, ratio %.3f"
              % (run + 1, wine[-1], here[-1], wine[-1] / here[-1]), flush=True)
    w, n = statistics.median(wine), statistics.median(here)
    print("medians: 32-bit under Wine %.3f ns per voice-frame, native %.3f ns: %.2fx the native figure"
          % (w, n, w / n))


if __name__ == "__main__":
    main()
