"""Black-box tests of the real program's sound (dist/tovra.exe) under Wine.

Wine's output goes through ALSA's file plugin (normalised to 16-bit stereo at
44100 Hz by "plug"), so each test reads what the program played from a raw file.
The null sink behind it does not run in real time: durations are measured in
captured samples, never on the wall clock. The sounds are made with sox and oggenc
when the module starts.
"""

import array
import http.server
import math
import shutil
import statistics
import subprocess
import threading
import time
import unittest

import harness
import test_client
from harness import ClientRun, kill_process
from test_client import BASE_SETTINGS, ClientTestCase, config_bytes, server_entry

RATE = 44100
FRAME_BYTES = 4
SESSION = None
APP = None
SOUND_AMPLITUDE = 0.9

# name: (sox arguments after "-n <file>", what it is)
SOUNDS = {
    "welcome": "-r 44100 -c 1 {} synth 0.5 sine 880 vol 0.9",
    "ding": "-r 44100 -c 1 {} synth 0.4 sine 500 vol 0.9",
    "tone": "-r 44100 -c 1 {} synth 0.3 sine 1000 vol 0.9",
    "radio": "-r 44100 -c 2 {} synth 6 pinknoise vol 0.7",
}

# The file plugin empties its file at every open of the device, and the client
# closes its output after a few seconds of silence: the capture is appended to
# through a pipe instead.
ASOUNDRC = """pcm.!default { type plug; slave { pcm "cap"; format S16_LE; rate 44100; channels 2 } }
pcm.cap { type file; slave.pcm "null"; file "|exec cat >> '%s'"; format "raw" }
ctl.!default { type hw; card 0 }
"""


def make_sounds(folder):
    folder.mkdir(parents=True, exist_ok=True)
    for name, recipe in SOUNDS.items():
        wav = folder / (name + ".wav")
        subprocess.run(["sox", "-n", "-b", "16"] + recipe.format(wav).split(), check=True)
        subprocess.run(["oggenc", "-Q", "-q", "4", "-o", str(folder / (name + ".ogg")), str(wav)], check=True)
        wav.unlink()
    # An MP3 for the streams that Windows' own codec decodes.
    wav = folder / "tune.wav"
    subprocess.run(["sox", "-n", "-b", "16", "-r", "44100", "-c", "2", str(wav), "synth", "2", "sine", "440",
                    "vol", "0.9"], check=True)
    subprocess.run(["lame", "--quiet", "-b", "128", str(wav), str(folder / "tune.mp3")], check=True)
    wav.unlink()


def setUpModule():
    global SESSION, APP
    SESSION = harness.current_session()
    test_client.SESSION = SESSION
    APP = SESSION.root / "sound-app"
    if APP.exists():
        shutil.rmtree(APP)
    make_sounds(APP / "sounds")
    shutil.copy2(harness.shipped_program(SESSION), APP / "tovra.exe")


# ----- reading the capture

def read_frames(path, start=0, end=None):
    """(left, right) sample arrays of the captured frames start..end."""
    data = path.read_bytes() if path.exists() else b""
    count = len(data) // FRAME_BYTES
    end = count if end is None else min(end, count)
    samples = array.array("h")
    samples.frombytes(data[start * FRAME_BYTES:end * FRAME_BYTES])
    return samples[0::2], samples[1::2]


def captured_frames(path):
    return path.stat().st_size // FRAME_BYTES if path.exists() else 0


def sound_spans(samples, threshold=200, gap=RATE // 20):
    """(first, last) frame of each run of sound, runs closer than `gap` joined."""
    spans = []
    for i, v in enumerate(samples):
        if abs(v) > threshold:
            if spans and i - spans[-1][1] <= gap:
                spans[-1][1] = i
            else:
                spans.append([i, i])
    return [tuple(s) for s in spans]


def frequency(samples):
    """Frequency from rising zero crossings (Hz): the periods between them, averaged,
    leaving out any over 1.5 times their median. Such a period spans a gap in the
    capture (an output that missed its deadline on a loaded machine writes
    silence), which says nothing of the pitch; a wrong rate moves every period."""
    crossings = [i for i in range(1, len(samples)) if samples[i - 1] < 0 <= samples[i]]
    if len(crossings) < 3:
        return 0.0
    periods = [b - a for a, b in zip(crossings, crossings[1:])]
    longest = 1.5 * statistics.median(periods)
    kept = [p for p in periods if p <= longest]
    return len(kept) * RATE / sum(kept)


def peak(samples):
    return max((abs(v) for v in samples), default=0) / 32767.0


def rms(samples):
    if not samples:
        return 0.0
    return math.sqrt(sum(v * v for v in samples) / len(samples)) / 32767.0


class CaptureRun(ClientRun):
    """A run of dist/tovra.exe whose sound goes to <run>/capture.raw."""

    def __init__(self, session, name):
        super().__init__(session, name)
        self.home = self.dir / "home"
        self.home.mkdir()
        self.capture = self.dir / "capture.raw"
        (self.home / ".asoundrc").write_text(ASOUNDRC % self.capture)

    def start(self, argv=None):
        env = dict(self.session.env, HOME=str(self.home))
        self.log_file = open(self.log_path, "ab")
        self.process = subprocess.Popen([self.session.wine, str(APP / "tovra.exe")], cwd=APP, env=env,
                                        stdout=self.log_file, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, start_new_session=True)
        self.started = time.monotonic()
        return self


class SoundTestCase(ClientTestCase):

    def setUp(self):
        self.session = SESSION
        self.server = None
        self.run = CaptureRun(self.session, self.id().split(".", 1)[-1])
        self.server_log = open(self.run.dir / "server.log", "w", encoding="utf-8",
                               errors="backslashreplace")
        self.addCleanup(self._clean_up)

    def wait_frames(self, count, timeout=30.0):
        """Waits until the capture holds `count` frames."""
        deadline = time.monotonic() + timeout
        while captured_frames(self.run.capture) < count:
            if time.monotonic() > deadline or not self.run.running():
                self.fail("the capture stopped at %d frames (wanted %d)"
                          % (captured_frames(self.run.capture), count))
            time.sleep(0.05)

    def send_lines(self, lines):
        """Sends a server line (or several, each handled before the next) once the
        client is logged in; returns the captured frame count from before them."""
        self.assertIsNotNone(self.server.roundtrip(), "the client is not reading")
        start = captured_frames(self.run.capture)
        for line in [lines] if isinstance(lines, str) else lines:
            self.server.send(line)
            self.assertIsNotNone(self.server.roundtrip(), "the client did not handle %r" % line)
        return start

    def play_and_capture(self, lines, seconds):
        """Sends the lines (send_lines); returns the left and right samples captured
        from then on, `seconds` long. The capture grows only while the output runs:
        the last line must play something."""
        start = self.send_lines(lines)
        self.wait_frames(start + int(seconds * RATE))
        return read_frames(self.run.capture, start, start + int(seconds * RATE))

    def one_sound(self, line, seconds, duration, delta):
        """Logs in, sends the line and checks that one sound of `duration` seconds was
        heard on the left side in the `seconds` captured; returns (left, right,
        first, last) with the sound's first and last frames."""
        self.log_in()
        # "play" sounds only while the client is in front.
        self.assertTrue(self.session.focus(self.main_title(), harness.MAIN_CLASS))
        left, right = self.play_and_capture(line, seconds)
        spans = sound_spans(left)
        self.assertEqual(len(spans), 1, spans)
        first, last = spans[0]
        self.assertAlmostEqual((last - first) / RATE, duration, delta=delta)
        return left, right, first, last


class StartUpSoundTest(SoundTestCase):

    def test_welcome_is_heard_at_start_up(self):
        self.run.write_config(config_bytes([server_entry(1)], BASE_SETTINGS))
        self.run.start()
        self.wait_frames(RATE)
        left, right = read_frames(self.run.capture)
        spans = sound_spans(left)
        self.assertEqual(len(spans), 1, "one welcome sound: %s" % spans)
        first, last = spans[0]
        self.assertAlmostEqual((last - first) / RATE, 0.5, delta=0.03)
        body = left[first + 2000:last - 2000]
        self.assertAlmostEqual(frequency(body), 880, delta=880 * 0.01)
        # 0.11 of the effects volume (1), centred: both sides the same.
        self.assertAlmostEqual(peak(body), 0.11 * SOUND_AMPLITUDE, delta=0.01)
        self.assertEqual(list(left), list(right))


class NoOutputTest(SoundTestCase):

    def test_start_up_ends_when_no_output_opens(self):
        (self.run.home / ".asoundrc").write_text("pcm.!default { type hw; card 97 }\n"
                                                  "ctl.!default { type hw; card 97 }\n")
        self.run.write_config(config_bytes([server_entry(1)], BASE_SETTINGS))
        self.run.start()
        texts = self.wait_box("Fatal error")
        self.assertEqual(self.static_text(texts), "Unable to open audio device")
        self.session.keys("Fatal error", harness.DIALOG_CLASS, "enter")
        self.assert_exits(2)


class PlayCommandTest(SoundTestCase):

    def test_ding_half_volume_left_an_octave_up(self):
        # 0.4 s played twice as fast.
        left, right, first, last = self.one_sound("play ding 0.5 -1 12", 1.0, 0.2, 0.02)
        body = left[first + 1000:last - 1000]
        self.assertAlmostEqual(frequency(body), 1000, delta=10)
        self.assertAlmostEqual(peak(body), 0.5 * SOUND_AMPLITUDE, delta=0.03)
        self.assertEqual(peak(right), 0.0, "the right side stays silent")

    def test_loop_with_a_volume_slide_fades_to_silence(self):
        # The 0.3 s tone loops until the two-second slide has silenced it.
        left, right, first, last = self.one_sound("play tone 1 0 0 loop slide vol 2", 3.5, 2.0, 0.1)
        levels = [rms(left[first + int(t * RATE):first + int((t + 0.25) * RATE)]) for t in (0.0, 0.5, 1.0, 1.5)]
        for louder, softer in zip(levels, levels[1:]):
            self.assertGreater(louder, softer, "the level falls: %s" % levels)
        # Linear in volume: the mean volume of 0.5..0.75 s over that of 0..0.25 s.
        self.assertAlmostEqual(levels[1] / levels[0], 0.6875 / 0.9375, delta=0.05)
        # Below the threshold only for the last few hundredths; silent once at 0.
        self.assertEqual(peak(left[last + RATE // 10:]), 0.0)

    def test_playow_is_silent_while_the_client_is_in_front(self):
        self.log_in()
        self.assertTrue(self.session.focus(self.main_title(), harness.MAIN_CLASS))
        # A tone played after it is the only sound heard (the output may have been
        # asleep: only the tone makes the capture grow).
        left, right = self.play_and_capture(["playow ding", "play tone"], 1.0)
        spans = sound_spans(left)
        self.assertEqual(len(spans), 1, "playow was heard in front: %s" % spans)
        self.assertAlmostEqual(frequency(left[spans[0][0]:spans[0][1]]), 1000, delta=20)
        left, right = self.play_and_capture("play ding", 0.8)
        self.assertGreater(peak(left), 0.5, "the same sound with play is heard")
        with self.session.cover():
            left, right = self.play_and_capture("playow ding", 0.8)
            self.assertGreater(peak(left), 0.5, "playow is heard in the background")


class PausingHttpServer:
    """Serves one Ogg file over HTTP/1.0 on 127.0.0.1: its first part at once, the
    rest when the test releases it."""

    def __init__(self, data, first_part):
        self.data = data
        self.first_part = first_part
        self.released = threading.Event()
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def do_GET(self):
                outer.requests.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "application/ogg")
                self.end_headers()
                try:
                    self.wfile.write(outer.data[:outer.first_part])
                    self.wfile.flush()
                    outer.released.wait(60)
                    self.wfile.write(outer.data[outer.first_part:])
                except OSError:
                    pass

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.released.set()
        self.httpd.shutdown()
        self.httpd.server_close()


class UrlStreamTest(SoundTestCase):

    def test_stream_plays_stalls_while_the_server_pauses_and_resumes(self):
        data = (APP / "sounds" / "radio.ogg").read_bytes()
        web = PausingHttpServer(data, len(data) * 2 // 5)
        self.addCleanup(web.stop)
        self.log_in()
        url = "http://127.0.0.1:%d/radio.ogg" % web.port
        start = captured_frames(self.run.capture)
        self.server.send("playurg %s 1" % url)
        self.assertIsNotNone(self.server.roundtrip())
        # The stream is opened by a worker of its own: the request may come just after.
        self.assertEqual(harness.wait_until(lambda: web.requests), ["/radio.ogg"])
        # The first 2.4 s play, then the stream waits for the server.
        self.wait_frames(start + 5 * RATE)
        left, _ = read_frames(self.run.capture, start)
        spans = sound_spans(left)
        self.assertTrue(spans, "the stream was not heard")
        self.assertLess(spans[-1][1], len(left) - RATE, "no silence while the server pauses: %s" % spans)
        heard = sum(b - a for a, b in spans) / RATE
        self.assertAlmostEqual(heard, 2.4, delta=0.4)
        # 0.25 of the stream volume (the noise peaks near 0.7).
        self.assertAlmostEqual(peak(left), 0.25 * 0.7, delta=0.06)
        before = len(left)
        web.released.set()
        self.wait_frames(start + before + 6 * RATE)
        left, _ = read_frames(self.run.capture, start + before)
        spans = sound_spans(left)
        self.assertTrue(spans, "the stream did not resume")
        heard = sum(b - a for a, b in spans) / RATE
        self.assertAlmostEqual(heard, 3.6, delta=0.4)
        self.assertLess(spans[-1][1], len(left) - RATE, "the stream ends with its data")


class Mp3StreamTest(SoundTestCase):

    def test_mp3_stream_is_decoded_by_the_system_codec(self):
        data = (APP / "sounds" / "tune.mp3").read_bytes()
        web = PausingHttpServer(data, len(data))
        web.released.set()
        self.addCleanup(web.stop)
        left, right, first, last = self.one_sound("playurg http://127.0.0.1:%d/tune.mp3 1" % web.port, 3.0,
                                                  2.0, 0.1)
        body = left[first + 4000:last - 4000]
        self.assertAlmostEqual(frequency(body), 440, delta=3)
        self.assertAlmostEqual(peak(body), 0.25 * SOUND_AMPLITUDE, delta=0.02)


class OutputBufferTest(unittest.TestCase):

    def test_output_buffer_is_at_most_30_ms(self):
        exe = SESSION.win_build / "audio_bench_win.exe"
        if not exe.is_file():
            self.fail("%s is missing: build the Windows program first" % exe)
        result = subprocess.run([SESSION.wine, str(exe), "--output"], env=SESSION.env, timeout=60,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0, result.stdout)
        fields = result.stdout.decode().split()
        self.assertEqual(fields[:1], ["output_buffer"], result.stdout)
        self.assertGreater(float(fields[1]), 0.0)
        self.assertLessEqual(float(fields[1]), 30.0)


if __name__ == "__main__":
    unittest.main()
