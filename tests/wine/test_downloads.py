"""Black-box tests of "checkfile " and "newVersion": tovra-rec.exe under Wine fetches
files from nginx (Debian's package) listening on 127.0.0.1:80, the download host of
the test's server entry.

Run through tests/wine/run_tests.py, or alone:
    TOVRA_WIN_BUILD=build-win python3 -m unittest -v test_downloads   (in tests/wine)
"""

import os
import shutil
import socket
import subprocess
import time
import unittest
from pathlib import Path

import harness
import test_client
from harness import DIALOG_CLASS, MAIN_CLASS
from test_client import ClientTestCase

# The download host of its tests listens on 127.0.0.1:80 (see run_tests.py).
USES_PORT_80 = True

NGINX_CONF = """daemon off;
master_process off;
worker_processes 1;
pid {root}/nginx.pid;
error_log {root}/error.log;
events {{ worker_connections 64; }}
http {{
  log_format requests '$request|$http_host|$http_user_agent|$status';
  access_log {root}/access.log requests;
  client_body_temp_path {root}/tmp/body;
  proxy_temp_path {root}/tmp/proxy;
  fastcgi_temp_path {root}/tmp/fastcgi;
  uwsgi_temp_path {root}/tmp/uwsgi;
  scgi_temp_path {root}/tmp/scgi;
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:80;
    root {root}/www;
  }}
}}
"""

USER_AGENT = "Korvelan Audiogame client"
MANDATORY_TEXT = ("Une nouvelle version du client est disponible.\r\nCette mise à jour est obligatoire "
                  "pour pouvoir continuer à jouer.\r\nVoulez-vous la télécharger et l'installer maintenant ?")
OPTIONAL_TEXT = ("Une nouvelle version du client est disponible.\r\n"
                 "Voulez-vous la télécharger et l'installer maintenant ?")
IDYES = 6
IDNO = 7


class Nginx:
    """nginx serving <root>/www on 127.0.0.1:80, with one access-log line per request:
    request line, Host header, User-Agent header and status, separated by "|"."""

    def __init__(self, root):
        self.root = Path(root)
        self.www = self.root / "www"
        self.process = None

    def start(self):
        program = shutil.which("nginx") or "/usr/sbin/nginx"
        if not os.path.exists(program):
            raise RuntimeError("nginx is not installed (tools/setup.sh installs nginx-light)")
        if self.root.exists():
            shutil.rmtree(self.root)
        (self.root / "tmp").mkdir(parents=True)
        self.www.mkdir()
        conf = self.root / "nginx.conf"
        conf.write_text(NGINX_CONF.format(root=self.root))
        self.output = open(self.root / "nginx.out", "wb")
        self.process = subprocess.Popen(
            [program, "-p", str(self.root), "-c", str(conf), "-e", str(self.root / "error.log")],
            stdout=self.output, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            start_new_session=True)
        deadline = time.monotonic() + 20
        while True:
            if self.process.poll() is not None:
                raise RuntimeError("nginx ended at once (port 80 taken?): %s" % self._errors())
            try:
                with socket.create_connection(("127.0.0.1", 80), timeout=1):
                    return self
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("nginx does not answer on 127.0.0.1:80: %s" % self._errors())
                time.sleep(0.05)

    def _errors(self):
        try:
            return (self.root / "error.log").read_text(errors="replace")[-2000:]
        except OSError:
            return ""

    def stop(self):
        harness.kill_process(self.process, grace=5.0)
        self.process = None
        self.output.close()

    def serve(self, path, data):
        target = self.www / path.lstrip("/")
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)

    def requests(self):
        """Access-log lines so far, as lists [request, host, user agent, status]."""
        try:
            text = (self.root / "access.log").read_bytes().decode("latin-1")
        except OSError:
            return []
        return [line.split("|") for line in text.splitlines() if line]

    def clear_log(self):
        (self.root / "access.log").write_bytes(b"")


NGINX = None


def setUpModule():
    global NGINX
    test_client.SESSION = harness.current_session()
    NGINX = Nginx(test_client.SESSION.root / "nginx").start()


def tearDownModule():
    if NGINX is not None:
        NGINX.stop()


class DownloadTestCase(ClientTestCase):

    def setUp(self):
        super().setUp()
        self.nginx = NGINX
        shutil.rmtree(self.nginx.www)
        self.nginx.www.mkdir()
        self.nginx.clear_log()
        # Files the test put in, or the client wrote, in the shared program folder.
        self.app_files = []
        self.addCleanup(self._remove_app_files)

    def _remove_app_files(self):
        for path in self.app_files:
            if path.is_file():
                path.unlink()

    def app_file(self, name):
        path = self.session.app / name
        self.app_files.append(path)
        return path

    def history(self):
        texts = self.session.window_texts(self.main_title(), MAIN_CLASS)
        self.assertIsNotNone(texts, "main window not found")
        edits = [c["text"] for c in texts[1:] if c["cls"].upper() == "EDIT"]
        return edits[0].replace("\r\n", "\n").split("\n")


class CheckFileTest(DownloadTestCase):

    def test_missing_and_old_files_are_fetched_and_escaping_names_refused(self):
        big = bytes((i * 7 + i // 251) & 0xFF for i in range(20000))
        self.nginx.serve("/autodl/sounds/dl_big.ogg", big)
        self.nginx.serve("/autodl/sounds/dl_old.ogg", b"fresh copy")
        self.nginx.serve("/autodl/sounds/dl_present.ogg", b"server copy")
        self.nginx.serve("/dl_escaped.txt", b"must not be written")
        self.nginx.serve("/autodl/dl_escaped.txt", b"must not be written")
        present = self.app_file("sounds/dl_present.ogg")
        present.write_bytes(b"local copy")
        old = self.app_file("sounds/dl_old.ogg")
        old.write_bytes(b"old copy")
        os.utime(old, (1600000000, 1600000000))
        fetched = self.app_file("sounds/dl_big.ogg")
        absent = self.app_file("sounds/dl_absent.ogg")
        escaped = [self.session.root / "dl_escaped.txt", self.session.app.parent / "dl_escaped.txt"]
        self.app_files.extend(escaped)

        self.log_in()
        self.server.send("checkfile sounds/dl_big.ogg sounds/dl_present.ogg +1700000000 sounds/dl_old.ogg "
                         "sounds/dl_absent.ogg ../dl_escaped.txt sounds\\..\\..\\dl_escaped.txt")
        # The downloads run inside the line's handler: the pong comes after them.
        self.assertIsNotNone(self.server.roundtrip(timeout=30))

        self.assertEqual(fetched.read_bytes(), big)
        self.assertEqual(old.read_bytes(), b"fresh copy")
        self.assertEqual(present.read_bytes(), b"local copy")
        self.assertFalse(absent.exists())
        for path in escaped:
            self.assertFalse(path.exists(), path)
        self.assertEqual(self.nginx.requests(), [
            ["GET /autodl/sounds/dl_big.ogg HTTP/1.0", "127.0.0.1", USER_AGENT, "200"],
            ["GET /autodl/sounds/dl_old.ogg HTTP/1.0", "127.0.0.1", USER_AGENT, "200"],
            ["GET /autodl/sounds/dl_absent.ogg HTTP/1.0", "127.0.0.1", USER_AGENT, "404"],
        ])
        history = self.history()
        expected = [
            "Téléchargement de sounds/dl_big.ogg...",
            "Téléchargement de sounds/dl_big.ogg terminé.",
            "Téléchargement de sounds/dl_old.ogg...",
            "Téléchargement de sounds/dl_old.ogg terminé.",
            "Téléchargement de sounds/dl_absent.ogg...",
            "Téléchargement de sounds/dl_absent.ogg échoué: erreur 404.",
            "Téléchargement de ../dl_escaped.txt...",
            "Téléchargement de ../dl_escaped.txt échoué: erreur 499.",
            "Téléchargement de sounds\\..\\..\\dl_escaped.txt...",
            "Téléchargement de sounds\\..\\..\\dl_escaped.txt échoué: erreur 499.",
        ]
        self.assertEqual([line for line in history if line.startswith("Téléchargement")], expected)
        # Nothing went to the game server but the pongs.
        self.assertEqual([r.text for r in self.server.lines() if r.text != "pong"
                          and not r.text.startswith("login ")], [])


class NewVersionTest(DownloadTestCase):

    def test_mandatory_update_declined_still_closes_the_client(self):
        self.nginx.serve("/autodl/dl_setup.exe", b"MZ never fetched")
        self.app_file("dl_setup.exe")
        self.log_in()
        self.server.send("newVersion !dl_setup.exe")
        texts = self.wait_box("Nouvelle version")
        self.assertEqual(self.static_text(texts), MANDATORY_TEXT)
        self.assertTrue(self.session.click("Nouvelle version", DIALOG_CLASS, IDNO))
        self.assert_exits(0, timeout=20)
        self.assertEqual(self.nginx.requests(), [])
        self.assertFalse((self.session.app / "dl_setup.exe").exists())

    def test_accepted_update_fetches_and_opens_the_installer_then_closes(self):
        installer = self.session.win_build / "fake_installer.exe"
        self.nginx.serve("/autodl/dl_setup.exe", installer.read_bytes())
        setup = self.app_file("dl_setup.exe")
        marker = self.app_file("installer-ran.txt")
        self.log_in()
        self.server.send("newVersion *dl_setup.exe")
        texts = self.wait_box("Nouvelle version")
        self.assertEqual(self.static_text(texts), OPTIONAL_TEXT)
        self.assertTrue(self.session.click("Nouvelle version", DIALOG_CLASS, IDYES))
        # The installer creates its marker, then writes its command line into it.
        written = harness.wait_until(lambda: marker.exists() and marker.read_text(errors="replace"), timeout=20)
        self.assertTrue(written, "the installer did not run")
        self.assertIn("dl_setup.exe", written)
        self.assertEqual(setup.read_bytes(), installer.read_bytes())
        self.assert_exits(0, timeout=20)
        self.assertEqual(self.nginx.requests(),
                         [["GET /autodl/dl_setup.exe HTTP/1.0", "127.0.0.1", USER_AGENT, "200"]])
        spoken = [entry for entry in self.run.spoken() if entry[1].startswith("Téléchargement")]
        self.assertEqual(spoken, [(1, "Téléchargement du programme d'installation en cours..."),
                                  (1, "Téléchargement terminé")])


if __name__ == "__main__":
    unittest.main()
