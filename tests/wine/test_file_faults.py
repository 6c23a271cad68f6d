"""File faults of the shipped program (dist/tovra.exe) under Wine: the save dialog
moving the current folder, Windows names that are not the file asked for (devices,
trailing dots), a full disk during a download, and the internet mark of downloads.

The client runs from a folder of the test's own; the download host is a raw server
on 127.0.0.1:80 (the port the client always uses), started by each test.

Run through tests/wine/run_tests.py -k FileFault, or alone:
    TOVRA_WIN_BUILD=build-win python3 -m unittest -v test_file_faults   (in tests/wine)
"""

import os
import shutil
import subprocess
import time
import unittest

import harness
import test_client
import test_faults
import test_speech
from harness import DIALOG_CLASS, MAIN_CLASS, config_bytes, wait_until
from scripted_server import Behaviour
from test_client import BASE_SETTINGS, ClientTestCase, server_entry

# The download host of its tests listens on 127.0.0.1:80 (see run_tests.py).
USES_PORT_80 = True

# A real Ogg Vorbis file the shipped program decodes.
REAL_SOUND = harness.REPO / "dist" / "sounds" / "menubounds.ogg"
PLAYER_COPY = b"copie du joueur"
FETCH_AGAIN = "+4000000000 "


def setUpModule():
    session = harness.current_session()
    test_client.SESSION = session


def note(fault, expected, observed):
    harness.note_fault("file faults", fault, expected, observed)


class FileFaultTestCase(ClientTestCase):
    """dist/tovra.exe copied into <run>/app with the placeholder sounds and one real
    sound, "tf_son"; a download host on port 80 serving `files` (path -> body)."""

    def start_real_client(self):
        self.app = self.run.dir / "app"
        (self.app / "sounds").mkdir(parents=True)
        shutil.copy2(harness.shipped_program(self.session), self.app / "tovra.exe")
        for name in harness.PLACEHOLDER_SOUNDS:
            shutil.copy2(self.session.app / "sounds" / (name + ".ogg"), self.app / "sounds" / (name + ".ogg"))
        shutil.copy2(REAL_SOUND, self.app / "sounds" / "tf_son.ogg")
        self.start_server([Behaviour(status=1, challenge=test_client.CHALLENGE)])
        self.run.write_config(config_bytes([server_entry(self.server.port)], BASE_SETTINGS))
        self.run.start([str(self.app / "tovra.exe")])
        self.confirm_connection_dialog()
        self.assertIsNotNone(self.server.wait_for_login(timeout=30), "no login")
        self.assertIsNotNone(self.server.ping_until_pong(timeout=30), "no pong after the login")

    def start_host(self, files):
        """Answers 200 with the body of a known path, 404 otherwise; keeps the request
        lines. Port 80 may be held for a moment by another module's host."""
        self.requests = []

        def serve(server, sock, index):
            request = test_faults.read_request(sock)
            if request is None:
                test_faults.close_quietly(sock)
                return
            line = request.split(b"\r\n", 1)[0].decode("latin-1")
            self.requests.append(line)
            body = files.get(line.split(" ")[1])
            answer = b"HTTP/1.0 404 Not Found\r\n\r\n" if body is None else b"HTTP/1.0 200 OK\r\n\r\n" + body
            try:
                sock.sendall(answer)
            except OSError:
                pass
            test_faults.close_quietly(sock)

        deadline = time.monotonic() + 20
        while True:
            try:
                host = test_faults.RawServer([serve], port=80)
                break
            except OSError as error:
                if time.monotonic() > deadline:
                    self.fail("port 80 is taken (%s): the download host cannot start" % error)
                time.sleep(0.5)
        self.addCleanup(host.stop)
        return host

    def download_lines(self):
        texts = self.session.window_texts(self.main_title(), MAIN_CLASS)
        self.assertIsNotNone(texts, "main window not found")
        edits = [c["text"] for c in texts[1:] if c["cls"].upper() == "EDIT"]
        return [line for line in edits[0].replace("\r\n", "\n").split("\n") if line.startswith("Téléchargement")]

    def sound_state(self, name, ident):
        """The client's "soundstate" answer for `name`: 1 loaded, 0 not."""
        start = self.server.line_count()
        self.server.send("soundstate %d %s" % (ident, name))
        record = self.server.wait_for_line(r"^input %d\|" % ident, timeout=20, start=start)
        self.assertIsNotNone(record, "no soundstate answer for %r" % name)
        return record.text.split("|", 1)[1]

    def module_answer(self, module, ident=28):
        start = self.server.line_count()
        self.server.send("dllq %s 0 0 3 111%s" % (module, "0" * 39))
        record = self.server.wait_for_line(r"^input %d\|" % ident, timeout=20, start=start)
        return record.text if record else None


class SaveDialogFolderTest(FileFaultTestCase):

    def test_saving_the_history_elsewhere_keeps_the_client_folder(self):
        self.start_host({"/autodl/tf_verifie.txt": b"fichier du serveur"})
        self.start_real_client()
        documents = self.run.dir / "Documents"
        documents.mkdir()
        target = documents / "historique.txt"
        self.server.send("say avant la sauvegarde")
        self.session.keys(self.main_title(), MAIN_CLASS, "f12")
        self.assertTrue(self.session.wait_window("Enregistrer sous", DIALOG_CLASS, timeout=20),
                        "no save dialog: %s" % self.session.windows())
        # Into the folder first, as a player browsing to Documents would: the dialog
        # makes each folder it shows the current one.
        self.session.keys("Enregistrer sous", DIALOG_CLASS, "text=" + test_speech.windows_path(documents), "enter")
        time.sleep(1.0)
        self.assertTrue(self.session.wait_window("Enregistrer sous", DIALOG_CLASS, timeout=5))
        self.session.keys("Enregistrer sous", DIALOG_CLASS, "text=" + target.name, "enter")
        self.assertTrue(self.session.wait_window_gone("Enregistrer sous", DIALOG_CLASS, timeout=20))
        self.assertTrue(wait_until(lambda: target.exists() and b"avant la sauvegarde" in target.read_bytes(),
                                   timeout=10), "the history was not saved into the other folder")
        # Sounds, downloads and modules still come from the client's folder.
        self.server.send("playurg tf_son")
        self.assertEqual(self.sound_state("tf_son", 41), "1", "the sound was looked for outside the client's folder")
        self.server.send("checkfile tf_verifie.txt")
        self.assertIsNotNone(self.server.roundtrip(timeout=30))
        self.assertEqual((self.app / "tf_verifie.txt").read_bytes() if (self.app / "tf_verifie.txt").exists()
                         else None, b"fichier du serveur")
        self.assertFalse((documents / "tf_verifie.txt").exists(), "checkfile wrote into the saved-to folder")
        self.assertEqual(self.module_answer("tovra.exe"), "input 28|3",
                         "the executable did not answer as its own module")
        self.assertEqual(sorted(p.name for p in documents.iterdir()), ["historique.txt"])
        note("history saved into another folder (real program)",
                         "sound, checkfile and dllq still use the client's folder",
                         "soundstate 1, file in the client's folder, tovra.exe answered")


class WindowsNameTest(FileFaultTestCase):

    def test_device_names_and_trailing_dots_are_refused(self):
        names = ["x.dll.", "com3", "sounds/nul.ogg", "LPT1.txt", "sounds./tf_a.ogg", "a.txt:Zone.Identifier"]
        self.start_host({"/autodl/" + name: b"du serveur" for name in names + ["x.dll"]})
        self.start_real_client()
        (self.app / "sounds" / "dossier").mkdir()
        shutil.copy2(REAL_SOUND, self.app / "sounds" / "dossier" / "tf_son.ogg")
        self.server.send("checkfile " + " ".join(names))
        self.assertIsNotNone(self.server.roundtrip(timeout=30), "no pong after the refused downloads")
        history = self.download_lines()
        for name in names:
            self.assertIn("Téléchargement de %s échoué: erreur 499." % name, history)
        self.assertEqual(self.requests, [], "a refused name reached the download host")
        self.assertFalse((self.app / "x.dll").exists())
        # Sounds named like devices, or through a folder name Windows trims, are not
        # found (and never opened).
        for i, name in enumerate(("com3", "nul", "LPT1", "aux.x", "dossier./tf_son", "tf_son:flux")):
            self.server.send("playurg %s" % name)
            self.assertEqual(self.sound_state(name, 50 + i), "0", name)
        self.server.send("playurg dossier/tf_son")
        self.assertEqual(self.sound_state("dossier/tf_son", 60), "1", "a good sound no longer loads")
        # "tovra.exe." would be loaded as the executable under another name; "./tovra.exe"
        # is the executable, by its full path.
        self.server.send("dllq tovra.exe. 0 0 3 111" + "0" * 39)
        self.assertIsNotNone(self.server.roundtrip(timeout=30))
        self.assertEqual(self.module_answer("./tovra.exe"), "input 28|3")
        self.assertEqual([r.text for r in self.server.lines() if r.text.startswith("input 28|")], ["input 28|3"])
        self.assertIsNotNone(self.server.roundtrip(timeout=30), "no pong after the refused names")
        note("device names, trailing dots, streams (real program)",
                         "downloads 499 and never requested, sounds not found, client up",
                         "%d downloads refused unrequested, 6 sounds not found, tovra.exe. not loaded" % len(names))


class FullDiskTest(FileFaultTestCase):

    def mount_small_disk(self, folder):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        folder.mkdir(parents=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=32k,mode=0777", "tovra-full-disk", str(folder)],
                       check=True)

        def unmount():
            if subprocess.run(["umount", str(folder)]).returncode != 0:
                subprocess.run(["umount", "-l", str(folder)])
        self.addCleanup(unmount)

    def test_a_full_disk_during_a_download_keeps_the_players_copy(self):
        big = bytes(range(256)) * 1024
        self.start_host({"/autodl/plein/tf_ancien.ogg": big, "/autodl/tf_petit.txt": b"petit"})
        self.start_real_client()
        full = self.app / "plein"
        self.mount_small_disk(full)
        old = full / "tf_ancien.ogg"
        old.write_bytes(PLAYER_COPY)
        os.utime(old, (1600000000, 1600000000))
        self.server.send("checkfile " + FETCH_AGAIN + "plein/tf_ancien.ogg tf_petit.txt")
        self.assertIsNotNone(self.server.roundtrip(timeout=30), "no pong after the download")
        history = self.download_lines()
        self.assertIn("Téléchargement de plein/tf_ancien.ogg échoué: erreur 499.", history)
        self.assertEqual(old.read_bytes(), PLAYER_COPY, "the player's copy was lost")
        self.assertEqual(sorted(p.name for p in full.iterdir()), ["tf_ancien.ogg"], "a partial file stayed")
        # The next download, on a disk with room, is stored whole.
        self.assertIn("Téléchargement de tf_petit.txt terminé.", history)
        self.assertEqual((self.app / "tf_petit.txt").read_bytes(), b"petit")
        # Wine's folders keep no named streams (their volumes do not report them): a
        # mark written there would be a second file named "tf_petit.txt:Zone.Identifier".
        leftovers = sorted(p.name for p in self.app.iterdir() if "tovra-part" in p.name or ":" in p.name)
        self.assertEqual(leftovers, [], "files left beside the downloads")
        note("disk full during a download (real program)", "erreur 499, the player's copy kept",
             "erreur 499, copy kept, no partial file, no stream file beside the download")


if __name__ == "__main__":
    unittest.main()
