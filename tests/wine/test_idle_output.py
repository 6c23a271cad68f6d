"""Black-box test of the sound output going idle under Wine: once nothing has played
for a while the output closes its device (the capture stops growing and the ALSA
file plugin's writer goes away), and a sound played then is heard whole, exactly
as long as the same sound played while the output ran.

The capture is test_sound's (16-bit stereo at 44100 Hz through "plug"), whose file
plugin writes through `cat >>`: given a plain file it empties it at every open (or,
with "truncate false", starts a new numbered file), and here the device is opened
again after each idle time.
"""

import os
import time
import unittest

import harness
import test_sound
from test_sound import RATE, SoundTestCase, captured_frames, frequency, read_frames, sound_spans

# How long the capture must keep one size to count as stopped: far above the
# 10 ms at which a running output writes.
STILL_SECONDS = 2.0

APPENDING_ASOUNDRC = test_sound.ASOUNDRC


def writer_running(pid, path):
    """True when a child of the process (the file plugin's `cat`) writes to `path`."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            if parent == pid and os.readlink("/proc/%s/fd/1" % entry) == str(path):
                return True
        except (OSError, ValueError, IndexError):
            continue
    return False


def setUpModule():
    test_sound.setUpModule()


class IdleOutputTest(SoundTestCase):

    def setUp(self):
        super().setUp()
        self.assertIn("cat >>", APPENDING_ASOUNDRC)
        (self.run.home / ".asoundrc").write_text(APPENDING_ASOUNDRC % self.run.capture)

    def device_open(self):
        running = self.session.clients_running()
        self.assertEqual(len(running), 1, "not one Wine process of tovra.exe: %s" % running)
        return writer_running(running[0], self.run.capture)

    def capture_still(self):
        """True when the capture kept its size for STILL_SECONDS while the client ran."""
        before = captured_frames(self.run.capture)
        time.sleep(STILL_SECONDS)
        return self.run.running() and captured_frames(self.run.capture) == before

    def wait_output_stopped(self, what):
        stopped = harness.wait_until(self.capture_still, timeout=60, interval=0.1)
        self.assertTrue(stopped, "the output never stopped %s (capture at %d frames)"
                        % (what, captured_frames(self.run.capture)))
        return captured_frames(self.run.capture)

    def heard(self, start, seconds=0.8):
        """The one sound in the `seconds` captured from frame `start`: (frames long,
        frequency, its first 20 ms of samples)."""
        self.wait_frames(start + int(seconds * RATE))
        left, _ = read_frames(self.run.capture, start, start + int(seconds * RATE))
        spans = sound_spans(left)
        self.assertEqual(len(spans), 1, "one sound expected from frame %d: %s" % (start, spans))
        first, last = spans[0]
        return last - first, frequency(left[first + 1000:last - 1000]), list(left[first:first + RATE // 50])

    def test_sound_after_the_output_stopped_is_heard_whole(self):
        self.log_in()
        self.assertTrue(self.session.focus(self.main_title(), harness.MAIN_CLASS))
        rows = []
        idle_at = self.wait_output_stopped("after the login")
        closed_when_idle = not self.device_open()
        rows.append("idle after the login: capture still at %d frames, device %s"
                    % (idle_at, "closed" if closed_when_idle else "open"))

        # The tone while the output runs: the ding wakes it, and the tone comes a
        # second and a half after, when the stream is well under way.
        self.server.send("play ding")
        self.assertIsNotNone(self.server.roundtrip())
        self.wait_frames(idle_at + 3 * RATE // 2)
        start = captured_frames(self.run.capture)
        self.server.send("play tone")
        self.assertIsNotNone(self.server.roundtrip())
        open_while_playing = self.device_open()
        awake_length, awake_hz, awake_onset = self.heard(start)
        rows.append("tone while running: %d frames, %.0f Hz, device %s"
                    % (awake_length, awake_hz, "open" if open_while_playing else "closed"))

        idle_at = self.wait_output_stopped("after the tone")
        rows.append("idle again: capture still at %d frames" % idle_at)
        self.server.send("play tone")
        self.assertIsNotNone(self.server.roundtrip())
        woken_length, woken_hz, woken_onset = self.heard(idle_at)
        rows.append("tone after the output stopped: %d frames, %.0f Hz" % (woken_length, woken_hz))
        # The output renders the sound once more and then stops again.
        idle_again = self.wait_output_stopped("after the sound that woke it")
        rows.append("idle after that: capture still at %d frames (+%d)" % (idle_again, idle_again - idle_at))
        onset_gap = max(abs(a - b) for a, b in zip(awake_onset, woken_onset))
        rows.append("first 20 ms: largest sample difference %d" % onset_gap)
        harness.report("sound output going idle", rows)

        self.assertTrue(closed_when_idle, "the idle client still holds the output device open")
        self.assertTrue(open_while_playing, "no writer of the capture under the client while it plays")
        self.assertAlmostEqual(woken_hz, 1000, delta=10)
        # Whole: as many frames as when the output ran (resampling may shift the
        # edges by a frame or two; a lost device period would be 441 frames).
        self.assertAlmostEqual(woken_length, awake_length, delta=20)
        # Its beginning rises as it does when the output runs, not cut into.
        self.assertLess(onset_gap, 1500, "the start differs: %s vs %s" % (woken_onset[:20], awake_onset[:20]))
        self.assertGreater(idle_again - idle_at, woken_length)


if __name__ == "__main__":
    unittest.main()
