"""Black-box tests of the chat field driven by the server ("focuschat ") and of closing
the main window (asked or not, after an update or not): tovra-rec.exe under Wine
against the scripted server.

The chat field's text, selection and the control that has the keyboard focus are read
from outside by speechprobe.exe ("chat"), which also sets a starting text and
selection; the close request is the main window's close command, as its close button
sends it. The installer of an update comes from a small HTTP server of this file on
127.0.0.1:80, the download host of the test's server entry.

Run through tests/wine/run_tests.py, or alone:
    TOVRA_WIN_BUILD=build-win python3 -m unittest -v test_chat_field   (in tests/wine)
"""

import http.server
import subprocess
import threading
import time
import unittest

import harness
import test_client
from harness import DIALOG_CLASS, MAIN_CLASS, canonical_config, report, wait_until
from scripted_server import decode, encode
from test_client import BASE_SETTINGS, ClientTestCase, server_entry

# The download host of its tests listens on 127.0.0.1:80 (see run_tests.py).
USES_PORT_80 = True

CONFIRM_CAPTION = "Le Tovra"
CONFIRM_TEXT = ("Êtes-vous sûr de vouloir quitter le tovra ?\r\nSi une partie est en cours, "
                "celle-ci sera abandonnée et vous ne pourrez plus la rejoindre.")
UPDATE_CAPTION = "Nouvelle version"
MANDATORY_TEXT = ("Une nouvelle version du client est disponible.\r\nCette mise à jour est obligatoire "
                  "pour pouvoir continuer à jouer.\r\nVoulez-vous la télécharger et l'installer maintenant ?")
DOWNLOADING = "Téléchargement du programme d'installation en cours..."
DOWNLOADED = "Téléchargement terminé"
USER_AGENT = "Korvelan Audiogame client"
IDYES = 6
IDNO = 7

# The keys that put the keyboard focus on each control.
FOCUS_KEYS = {"list": "alt+l", "history": "alt+h", "chat": "alt+c"}


def setUpModule():
    # ClientTestCase takes the session from its own module.
    test_client.SESSION = harness.current_session()


class ChatProbeCase(ClientTestCase):

    def probe(self, *args):
        return subprocess.run([self.session.wine, str(self.session.win_build / "speechprobe.exe")] +
                              [str(a) for a in args], env=self.session.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=60)

    def chat_state(self, *set_to):
        """(text, selection start, end, focused control) of the chat field; with
        (text, start, end) given, sets them first."""
        args = []
        if set_to:
            text, start, end = set_to
            args = [start, end, encode(text).hex() or "-"]
        result = self.probe("chat", *args)
        self.assertEqual(result.returncode, 0, "speechprobe could not read the chat field")
        start, end, focus, hex_text = result.stdout.decode("ascii").split()
        text = "" if hex_text == "-" else decode(bytes.fromhex(hex_text))
        return text, int(start), int(end), focus

    def put_focus(self, control):
        # A window just brought back to the front may miss the Alt of its first chord:
        # the keys go again until the probe sees the focus there.
        for _ in range(4):
            if self.chat_state()[3] == control:
                return
            self.session.keys(self.main_title(), MAIN_CLASS, FOCUS_KEYS[control])
            if wait_until(lambda: self.chat_state()[3] == control, timeout=3):
                return
        self.fail("the %s did not get the keyboard focus" % control)

    def request_close(self):
        result = self.probe("close")
        self.assertEqual(result.returncode, 0, "speechprobe found no main window to close")

    def next_client(self):
        """After a first row, a fresh server and client in a data folder of their own."""
        if self.server is None:
            return
        self.run.stop()
        self.server.stop()
        self.server = None
        self.rows = getattr(self, "rows", 1) + 1
        self.run = harness.ClientRun(self.session, "%s-%d" % (self.id().split(".", 1)[-1], self.rows))

    def client_lines_since(self, mark):
        return [r.raw for r in self.server.lines()[mark:] if r.raw != b"pong"]

    def answer_box(self, caption, button):
        self.assertTrue(self.session.click(caption, DIALOG_CLASS, button),
                        "cannot press button %d of %r" % (button, caption))
        self.assertTrue(self.session.wait_window_gone(caption, DIALOG_CLASS, timeout=15),
                        "the box %r stayed open" % caption)

    def assert_asked_to_confirm(self, timeout=20.0):
        texts = self.wait_box(CONFIRM_CAPTION, timeout=timeout)
        self.assertEqual(self.static_text(texts), CONFIRM_TEXT)

    def assert_still_connected(self, mark):
        self.assertIsNotNone(self.server.roundtrip(), "the client stopped reading the server")
        self.assertTrue(self.run.running(), "the client ended")
        self.assertTrue(self.session.wait_window(self.main_title(), MAIN_CLASS, timeout=5),
                        "the main window is gone")
        self.assertEqual(self.client_lines_since(mark), [], "the client sent something")
        self.assertIsNone(self.server.connections()[-1].closed_time, "the connection was closed")

    def assert_quit_and_ended(self, mark):
        quit_line = self.server.wait_for_line(r"^quit$", timeout=20, start=mark)
        self.assertIsNotNone(quit_line, "no quit line reached the server")
        self.assert_exits(0, timeout=30)
        self.assertEqual(self.client_lines_since(mark), [b"quit"])
        closed = self.server.wait_for_close(quit_line.connection, timeout=10)
        self.assertIsNotNone(closed, "the connection stayed open after the client ended")
        self.assertEqual(closed.closed_by, "client")


class FocusChatTest(ChatProbeCase):

    def test_focuschat_flags_on_the_chat_field(self):
        self.log_in()
        self.assertTrue(self.session.focus(self.main_title(), MAIN_CLASS), "cannot focus the window")
        # label, starting (text, selection start, end, focus), line sent,
        # expected (text, start, end, focus); a start or end of None is not prescribed.
        rows = [
            ("1: the example, replaced, focused, caret at the end",
             ("ancien", 1, 3, "list"), "focuschat 1 bonjour", ("bonjour", 7, 7, "chat")),
            ("6: the example, inserted at the caret, all selected",
             ("abcdef", 2, 4, "list"), "focuschat 6 x", ("abxef", 0, 5, "list")),
            ("0: replaced, caret at the end, focus left alone",
             ("abcdef", 1, 2, "history"), "focuschat 0 neuf", ("neuf", 4, 4, "history")),
            ("0 with the focus already in the field",
             ("abc", 0, 3, "chat"), "focuschat 0 z", ("z", 1, 1, "chat")),
            ("1 without a blank: emptied and focused",
             ("abcdef", 1, 2, "list"), "focuschat 1", ("", 0, 0, "chat")),
            ("3 without a blank: emptied, focused",
             ("abc", 1, 1, "history"), "focuschat 3", ("", 0, 0, "chat")),
            ("2: replaced and all selected, focus left alone",
             ("abc", 1, 1, "list"), "focuschat 2 salut", ("salut", 0, 5, "list")),
            ("3: replaced, focused, all selected",
             ("abc", 1, 1, "history"), "focuschat 3 salut", ("salut", 0, 5, "chat")),
            ("4 with a selection: replaces it, caret at the end",
             ("abcdef", 2, 4, "list"), "focuschat 4 XY", ("abXYef", 6, 6, "list")),
            ("4 at a caret without selection",
             ("abcdef", 3, 3, "list"), "focuschat 4 XY", ("abcXYdef", 8, 8, "list")),
            ("5: inserted at the start, focused",
             ("abcdef", 0, 0, "history"), "focuschat 5 XY", ("XYabcdef", 8, 8, "chat")),
            ("7: appended at the caret, focused, all selected",
             ("abcdef", 6, 6, "list"), "focuschat 7 gh", ("abcdefgh", 0, 8, "chat")),
            ("12: 4 wins over 8",
             ("abcdef", 2, 4, "list"), "focuschat 12 XY", ("abXYef", 6, 6, "list")),
            ("20: inserted, caret left after the insertion",
             ("abcdef", 2, 4, "list"), "focuschat 20 XY", ("abXYef", 4, 4, "list")),
            ("8 alone: content left alone, caret at the end",
             ("abcdef", 1, 2, "list"), "focuschat 8 ignoré", ("abcdef", 6, 6, "list")),
            ("9: content kept, focused, caret at the end",
             ("abcdef", 1, 3, "history"), "focuschat 9 x", ("abcdef", 6, 6, "chat")),
            ("10: content kept, all selected",
             ("abcdef", 1, 3, "list"), "focuschat 10 x", ("abcdef", 0, 6, "list")),
            ("24: content and selection kept",
             ("abcdef", 1, 3, "list"), "focuschat 24 x", ("abcdef", 1, 3, "list")),
            ("25: focused with content and selection kept",
             ("abcdef", 1, 3, "list"), "focuschat 25 x", ("abcdef", 1, 3, "chat")),
            ("16: replaced, the caret left where replacing put it",
             ("abcdef", 1, 3, "list"), "focuschat 16 neuf", ("neuf", None, None, "list")),
            ("31: every flag",
             ("abcdef", 1, 5, "list"), "focuschat 31 Z", ("aZf", 0, 3, "chat")),
            ("text is everything after the first blank",
             ("abc", 0, 0, "list"), "focuschat 1  deux  mots ", (" deux  mots ", 12, 12, "chat")),
            ("Windows-1252 text",
             ("abc", 0, 0, "list"), "focuschat 0 çà et là", ("çà et là", 8, 8, "list")),
            ("flags that are not a number read as 0",
             ("abcdef", 1, 3, "history"), "focuschat x y", ("y", 1, 1, "history")),
            ("no blank after the command: not this command",
             ("abcdef", 1, 3, "list"), "focuschat", ("abcdef", 1, 3, "list")),
            ("a digit right after the command: not this command",
             ("abcdef", 1, 3, "list"), "focuschat1 x", ("abcdef", 1, 3, "list")),
        ]
        lines = []
        for label, start, line, expected in rows:
            with self.subTest(label):
                text, sel_start, sel_end, focus = start
                self.put_focus(focus)
                self.assertEqual(self.chat_state(text, sel_start, sel_end), start,
                                 "the starting state could not be set")
                self.server.send(line)
                self.assertIsNotNone(self.server.roundtrip(), "no pong after %r" % line)
                observed = self.chat_state()
                lines.append("%-52s %-28r start %-30s expected %-30s observed %s" % (
                    label, line, "%r %s-%s %s" % start,
                    "%r %s-%s %s" % tuple("any" if v is None else v for v in expected),
                    "%r %s-%s %s" % observed))
                check = tuple(o if e is None else e for o, e in zip(observed, expected))
                self.assertEqual(observed, check)
        report("focuschat: row | line | start | expected | observed (text start-end focus)", lines)
        # Only the server's own chat lines changed the field: nothing was sent.
        self.assertEqual([r.raw for r in self.server.lines() if r.raw != b"pong"
                          and not r.raw.startswith(b"login ")], [])


class CloseTest(ChatProbeCase):

    def test_closing_the_main_window_asks_or_not_then_quits_and_saves(self):
        # label, config settings, answers to the confirmation (empty: no box expected)
        rows = [
            ("confirmonexit 1: No keeps the client, Yes quits", {"confirmonexit": 1}, [IDNO, IDYES]),
            ("confirmonexit 0, passwords remembered", {"confirmonexit": 0}, []),
            ("confirmonexit 0, passwords forgotten",
             {"confirmonexit": 0, "server.rememberpasswords": 0}, []),
        ]
        lines = []
        for label, settings, answers in rows:
            with self.subTest(label):
                observed = self.close_row(settings, answers)
                lines.append("%-50s %s" % (label, observed))
        report("closing the main window: row | observed", lines)

    def close_row(self, settings, answers):
        """Starts a client, closes its window answering the confirmation as given and
        checks the end; returns what was seen, for the report."""
        self.next_client()
        self.start_server()
        values = dict(BASE_SETTINGS, **settings)
        values["sound.volume"] = 0.5
        first = server_entry(self.server.port)
        second = server_entry(4000, user="autre", password="secret2", name="Autre")
        # Written loosely (LF only, a comment, another order), written back exactly.
        loose = encode("# essai\n" + "".join("%s=%s\n" % kv for kv in reversed(list(values.items())))) + \
            harness.config_bytes([first, second], eol="\n")
        self.run.write_config(loose)
        self.run.start()
        self.confirm_connection_dialog()
        self.assertIsNotNone(self.server.wait_for_login(timeout=30), "no login")
        self.assertIsNotNone(self.server.ping_until_pong(timeout=20), "no pong after the login")
        self.assertTrue(self.session.wait_window(self.main_title(), MAIN_CLASS, timeout=10))
        seen = []
        mark = self.server.line_count()
        self.request_close()
        for answer in answers:
            self.assert_asked_to_confirm()
            self.answer_box(CONFIRM_CAPTION, answer)
            seen.append("asked, answered %s" % ("Yes" if answer == IDYES else "No"))
            if answer == IDNO:
                self.assert_still_connected(mark)
                seen.append("still running and reading")
                mark = self.server.line_count()
                self.request_close()
        self.assert_quit_and_ended(mark)
        seen.append("quit sent, exit code %s" % self.run.exit_code)
        if not values["server.rememberpasswords"]:
            first = dict(first, user="", password="")
        expected = canonical_config([first, second], values)
        written = self.run.config_path.read_bytes()
        self.assertEqual(written.decode("cp1252").splitlines(), expected.decode("cp1252").splitlines())
        self.assertEqual(written, expected)
        seen.append("config.ini written (%d lines)" % len(written.splitlines()))
        return "; ".join(seen)



class InstallerHost(http.server.ThreadingHTTPServer):
    """Serves files on 127.0.0.1:80 and keeps each request (line, Host, User-Agent)."""

    allow_reuse_address = True
    daemon_threads = True

    def __init__(self, files):
        self.files = files
        self.requests = []
        super().__init__(("127.0.0.1", 80), InstallerRequest)


class InstallerRequest(http.server.BaseHTTPRequestHandler):

    def do_GET(self):
        self.server.requests.append((self.requestline, self.headers.get("Host"),
                                     self.headers.get("User-Agent")))
        body = self.server.files.get(self.path)
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class MandatoryUpdateCloseTest(ChatProbeCase):
    """A mandatory update closes the client through its normal closing path: with
    confirmonexit 1, the player is asked as for any other close."""

    SETUP = "chat_setup.exe"

    def setUp(self):
        super().setUp()
        installer = self.session.win_build / "fake_installer.exe"
        self.installer = installer.read_bytes()
        # Other test runs on this machine may hold port 80 for a while.
        deadline = time.monotonic() + 300
        while True:
            try:
                self.host = InstallerHost({"/autodl/" + self.SETUP: self.installer})
                break
            except OSError as error:
                if time.monotonic() > deadline:
                    self.fail("port 80 stayed taken: %s" % error)
                time.sleep(2)
        thread = threading.Thread(target=self.host.serve_forever, daemon=True)
        thread.start()
        self.addCleanup(self.host.server_close)
        self.addCleanup(self.host.shutdown)
        self.setup_path = self.session.app / self.SETUP
        self.marker = self.session.app / "installer-ran.txt"
        for path in (self.setup_path, self.marker):
            path.unlink(missing_ok=True)
            self.addCleanup(path.unlink, missing_ok=True)

    def test_mandatory_update_asks_to_close_when_confirmation_is_on(self):
        # label, answer to the update, answer to the close confirmation
        rows = [
            ("declined, close confirmed", IDNO, IDYES),
            ("accepted, close declined", IDYES, IDNO),
        ]
        lines = []
        for label, update_answer, close_answer in rows:
            with self.subTest(label):
                lines.append("%-28s %s" % (label, self.update_row(update_answer, close_answer)))
        report("mandatory update with confirmonexit 1: row | observed", lines)

    def update_row(self, update_answer, close_answer):
        self.next_client()
        for path in (self.setup_path, self.marker):
            path.unlink(missing_ok=True)
        del self.host.requests[:]
        self.start_server()
        self.start_client(harness.config_bytes([server_entry(self.server.port)],
                                               dict(BASE_SETTINGS, confirmonexit=1)))
        self.confirm_connection_dialog()
        self.assertIsNotNone(self.server.wait_for_login(timeout=30), "no login")
        self.assertIsNotNone(self.server.ping_until_pong(timeout=20), "no pong after the login")
        self.assertTrue(self.session.focus(self.main_title(), MAIN_CLASS), "cannot focus the window")
        seen = []
        mark = self.server.line_count()
        self.server.send("newVersion !" + self.SETUP)
        texts = self.wait_box(UPDATE_CAPTION)
        self.assertEqual(self.static_text(texts), MANDATORY_TEXT)
        self.answer_box(UPDATE_CAPTION, update_answer)
        if update_answer == IDYES:
            # The installer creates its marker, then writes its command line into it.
            written = wait_until(lambda: self.marker.exists() and self.marker.read_text(errors="replace"),
                                 timeout=30)
            self.assertTrue(written, "the installer did not run")
            self.assertEqual(self.setup_path.read_bytes(), self.installer)
            self.assertIn(self.SETUP, written)
            self.assertEqual(self.host.requests,
                             [("GET /autodl/%s HTTP/1.0" % self.SETUP, "127.0.0.1", USER_AGENT)])
            spoken = [e for e in self.run.spoken() if e[1] in (DOWNLOADING, DOWNLOADED)]
            self.assertEqual(spoken, [(1, DOWNLOADING), (1, DOWNLOADED)])
            seen.append("installer fetched and run")
        else:
            seen.append("nothing fetched")
        # The close request comes about one second after the answer.
        self.assert_asked_to_confirm(timeout=20)
        seen.append("asked to confirm the close")
        self.answer_box(CONFIRM_CAPTION, close_answer)
        if close_answer == IDYES:
            self.assert_quit_and_ended(mark)
            seen.append("quit sent, exit code %s" % self.run.exit_code)
        else:
            self.assert_still_connected(mark)
            seen.append("still running and reading")
            # An update does not change the ordinary close that follows.
            self.request_close()
            self.assert_asked_to_confirm()
            self.answer_box(CONFIRM_CAPTION, IDYES)
            self.assert_quit_and_ended(mark)
            seen.append("closed again with Yes: quit sent, exit code %s" % self.run.exit_code)
        if update_answer == IDNO:
            self.assertEqual(self.host.requests, [], "a declined update was fetched")
            self.assertFalse(self.setup_path.exists())
            self.assertFalse(self.marker.exists())
        return "; ".join(seen)


if __name__ == "__main__":
    unittest.main()
