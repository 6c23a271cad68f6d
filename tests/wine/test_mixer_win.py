"""The mixer's vector loops against its scalar ones in the shipped program's own
code: tests/unit/mixer_vector_test.cpp built for 32-bit Windows (mixer_tests_win.exe,
where the frame positions are walked by assembly of their own) and run under Wine.

Run through tests/wine/run_tests.py, or alone:
    TOVRA_WIN_BUILD=build-win python3 -m unittest -v test_mixer_win   (in tests/wine)
"""

import subprocess
import tempfile
import unittest
from pathlib import Path

import harness

SESSION = None


def setUpModule():
    global SESSION
    SESSION = harness.current_session()


class MixerWin32Test(unittest.TestCase):

    def test_vector_loops_render_as_the_scalar_ones(self):
        exe = SESSION.win_build / "mixer_tests_win.exe"
        self.assertTrue(exe.is_file(), "%s not built" % exe)
        # The output goes to a file: Wine's helper processes would hold a pipe open.
        with tempfile.TemporaryDirectory() as folder:
            log = Path(folder) / "out.txt"
            with open(log, "wb") as out:
                code = subprocess.run([SESSION.wine, str(exe), "--gtest_color=no"], env=SESSION.env,
                                      stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                      timeout=300).returncode
            text = log.read_text(errors="replace")
        lines = [line for line in text.splitlines() if "differing samples" in line]
        harness.report("32-bit mixer, vector against scalar loops", lines)
        self.assertEqual(code, 0, text[-3000:])
        self.assertIn("[       OK ] MixerVector.RendersAsTheScalarLoopsDo", text)
        self.assertTrue(lines, "the test printed no scene")


if __name__ == "__main__":
    unittest.main()
