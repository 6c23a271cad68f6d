"""Hostile Ogg Vorbis files played by the real program (dist/tovra.exe) under Wine:
a welcome.ogg whose declared rate wraps the 32-bit size of the first second
decoded, and decompression bombs (15 KB that decode to more than ten minutes).
The files come from tools/hostile_ogg.py. Their first seconds are a 439 Hz tone,
so a capture through ALSA's file plugin shows whether any of them played.

Each test checks that the client stays up and answers "ping" with "pong", that
nothing of the hostile files is heard at start-up or by "play", and that a good
file from the same generator is heard afterwards (the output works).
"""

import importlib.util
import shutil
import sys

import harness
import test_client
import test_sound
from test_sound import RATE, SoundTestCase, frequency, read_frames, sound_spans

_GENERATOR = harness.REPO / "tools" / "hostile_ogg.py"
_spec = importlib.util.spec_from_file_location("hostile_ogg", _GENERATOR)
hostile_ogg = importlib.util.module_from_spec(_spec)
sys.modules["hostile_ogg"] = hostile_ogg
_spec.loader.exec_module(hostile_ogg)

# The tone of the generator's files: spectral line 81 of 4096 at 44100 Hz.
TONE_HZ = (hostile_ogg.TONE_LINE + 0.5) * RATE / (2 * hostile_ogg.FRAMES_PER_PACKET)

_SAVED_APP = None


def setUpModule():
    global _SAVED_APP
    session = harness.current_session()
    test_client.SESSION = session
    test_sound.SESSION = session
    # CaptureRun starts the program found in test_sound.APP; each test here gives
    # it a folder of its own and the module puts the old one back at its end.
    _SAVED_APP = test_sound.APP


def tearDownModule():
    test_sound.APP = _SAVED_APP


class DecodeFaultsTest(SoundTestCase):

    def prepare(self, welcome_kind, sounds):
        """A program folder whose welcome.ogg is of `welcome_kind` and whose other
        sounds are {name: kind}, plus the good "tone"."""
        app = self.session.root / ("decode-" + self._testMethodName)
        if app.exists():
            shutil.rmtree(app)
        (app / "sounds").mkdir(parents=True)
        shutil.copy2(harness.shipped_program(self.session), app / "tovra.exe")
        files = dict(sounds, welcome=welcome_kind, tone="tone")
        for name, kind in files.items():
            (app / "sounds" / (name + ".ogg")).write_bytes(hostile_ogg.KINDS[kind]())
        test_sound.APP = app

    def silent_since_start(self, what):
        left, right = read_frames(self.run.capture)
        self.assertGreater(len(left), RATE // 2, "too little was captured to tell")
        self.assertEqual(sound_spans(left) + sound_spans(right), [], "%s was heard" % what)

    def only_the_tone(self, line, what):
        """Sends the line, then "play tone": the good tone must be the only sound
        captured. The capture is read until the tone has ended: the output may be
        asleep (only the tone makes it run), and the refusal of a sound found too
        long only while decoding takes its decoding time, which a loaded machine
        stretches to seconds."""
        start = self.send_lines([line, "play tone"])

        def tone_ended():
            left, _ = read_frames(self.run.capture, start)
            spans = sound_spans(left)
            # Ended: a tenth of a second of silence follows the last sound.
            return (left, spans) if spans and spans[-1][1] + RATE // 10 < len(left) else None

        found = harness.wait_until(tone_ended, timeout=30)
        self.assertIsNotNone(found, "the tone was not heard after %s" % what)
        left, spans = found
        self.assertEqual(len(spans), 1, "%s was heard (the tone alone expected): %s" % (what, spans))
        first, last = spans[0]
        self.assertAlmostEqual(frequency(left[first + 2000:last - 2000]), TONE_HZ, delta=TONE_HZ * 0.02)

    def check_hostile_sounds(self, names):
        self.log_in()
        self.assertTrue(self.run.running())
        self.wait_frames(RATE)
        self.silent_since_start("the welcome sound")
        # "play" sounds only while the client is in front.
        self.assertTrue(self.session.focus(self.main_title(), harness.MAIN_CLASS))
        for name in names:
            self.only_the_tone("play " + name, "play %s" % name)
            self.assertTrue(self.run.running(), "the client ended after play %s" % name)
            self.assertIsNotNone(self.server.roundtrip(), "no pong after play %s" % name)
        # The same sound again: a refused file is not kept as a loaded sound.
        self.only_the_tone("play " + names[0], "play %s the second time" % names[0])
        self.assertIsNotNone(self.server.roundtrip(), "no pong at the end")

    def test_wrapping_rate_in_welcome_and_play(self):
        # 0x80000001 Hz, two channels, length unknown: the welcome's file stream
        # used to size its first second as 2 values and have 4 GB written into it.
        # Then the other headers refused: nine channels, and a comment header whose
        # vendor length stb_vorbis's int arithmetic wraps.
        self.prepare("huge-rate", {"hugerate": "huge-rate", "hugeknown": "huge-rate-known-length",
                                   "ninechannels": "channels-9", "commentwraps": "comment-vendor-wraps"})
        self.check_hostile_sounds(["hugerate", "hugeknown", "ninechannels", "commentwraps"])

    def test_decompression_bombs_in_welcome_and_play(self):
        # 15 KB each: about eleven minutes of stereo (110 MB), the first with its
        # length declared, the second found too long only while decoding.
        self.prepare("bomb", {"bomb": "bomb", "bombunknown": "bomb-unknown-length"})
        self.check_hostile_sounds(["bomb", "bombunknown"])
