"""Black-box test of the Windows packages (tools/package.sh): the zip holds the
program, the sounds and the guide; the NSIS installer, run silently under Wine,
installs the same files, and its uninstaller removes them.

Run through tests/wine/run_tests.py, or alone:
    TOVRA_WIN_BUILD=build-win python3 -m unittest -v test_package   (in tests/wine)
"""

import os
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

import harness

SESSION = None


def setUpModule():
    global SESSION
    SESSION = harness.current_session()


def built_dist(session):
    """The dist folder that holds the tovra.exe of this build."""
    for folder in (os.environ.get("TOVRA_DIST_DIR"), session.win_build / "dist",
                   harness.REPO / "dist"):
        if folder and (Path(folder) / "tovra.exe").is_file():
            return Path(folder)
    return None


@unittest.skipUnless(shutil.which("makensis") and shutil.which("zip"),
                     "nsis and zip are not installed (tools/setup.sh)")
class PackageTest(unittest.TestCase):

    def setUp(self):
        self.dist = built_dist(SESSION)
        if self.dist is None:
            self.skipTest("no built tovra.exe")
        self.out = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.out)
        result = subprocess.run(["bash", str(harness.REPO / "tools" / "package.sh"),
                                 str(self.dist), str(self.out)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, start_new_session=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace")[-2000:])
        self.sounds = sorted(p.name for p in (harness.REPO / "dist" / "sounds").glob("*.ogg"))
        # Making the installer left no window open, so Wine's desktop process may have
        # ended; started again by the driver it would hold the driver's output pipe.
        SESSION._run([SESSION.wine, str(SESSION.driver_exe), "list"], timeout=60)

    def run_wine(self, *argv, timeout=120):
        return subprocess.run([SESSION.wine] + list(argv), env=SESSION.env, timeout=timeout,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

    def test_zip_and_installer_hold_the_program_sounds_and_guide(self):
        with zipfile.ZipFile(self.out / "tovra.zip") as z:
            names = set(z.namelist())
            self.assertEqual(z.read("Tovra/tovra.exe"), (self.dist / "tovra.exe").read_bytes())
            guide = z.read("Tovra/guide-fr.txt")
        self.assertEqual({n for n in names if n.startswith("Tovra/sounds/") and n.endswith(".ogg")},
                         {"Tovra/sounds/" + s for s in self.sounds})
        self.assertIn("guide du joueur".encode("cp1252"), guide)
        self.assertIn(b"\r\n", guide)
        self.assertTrue({"welcome.ogg", "connecting.ogg", "connected.ogg", "welcomerror.ogg",
                         "menubounds.ogg", "music.ogg"} <= set(self.sounds))

        target = SESSION.prefix / "drive_c" / "TovraPackageTest"
        shutil.rmtree(target, ignore_errors=True)
        self.assertEqual(self.run_wine(str(self.out / "tovra-setup.exe"), "/S",
                                       "/D=C:\\TovraPackageTest"), 0)
        self.assertEqual((target / "tovra.exe").read_bytes(), (self.dist / "tovra.exe").read_bytes())
        self.assertEqual(sorted(p.name for p in (target / "sounds").glob("*.ogg")), self.sounds)
        self.assertTrue((target / "uninstall.exe").is_file())

        # The uninstaller copies itself away and goes on in the background.
        self.assertEqual(self.run_wine("C:\\TovraPackageTest\\uninstall.exe", "/S"), 0)
        deadline = time.monotonic() + 60
        while target.exists() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertFalse(target.exists(), "the uninstaller left %s" % list(target.rglob("*")))


if __name__ == "__main__":
    unittest.main()
