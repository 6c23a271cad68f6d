"""Black-box tests of tovra-rec.exe under Wine against the scripted server.

Run through tests/wine/run_tests.py (or `python3 -m unittest` with TOVRA_WIN_BUILD
naming the Windows build folder). Each test starts the client with a data folder of
its own, talks to it through the scripted server and the driver, and looks at what
it recorded in calls.log.
"""

import time
import unittest

import harness
from harness import DIALOG_CLASS, MAIN_CLASS, ClientRun, canonical_config, config_bytes
from scripted_server import Behaviour, ScriptedServer, encode

SESSION = None

USER = "Joueur-é"
PASSWORD = "mot de passe"
CHALLENGE = "défi-ü42"
DISCONNECTED = "Vous avez été déconnecté du serveur"
CANNOT_CONNECT = "Impossible de se connecter sur le serveur."
UNREACHABLE = "LE serveur est injoignable."


def setUpModule():
    global SESSION
    SESSION = harness.current_session()


def server_entry(port, user=USER, password=PASSWORD, name="Serveur de test"):
    return {"name": name, "host": "127.0.0.1", "port": port,
            "about": "http://127.0.0.1/fr/about", "register": "http://127.0.0.1/fr/register",
            "lost": "http://127.0.0.1/fr/lostpassword", "dlhost": "127.0.0.1",
            "dlpath": "/autodl", "user": user, "password": password}


BASE_SETTINGS = {"language": "fr", "server.default": 0, "sound.device": -1, "sound.volume": 1,
                 "streams.allow": 1, "streams.volume": 0.25, "screenreader": 0, "log.on": 0,
                 "confirmonexit": 0, "server.rememberpasswords": 1}


class ClientTestCase(unittest.TestCase):
    """Starts a scripted server and the client; cleans both up, with a screenshot and
    the logs kept when the test failed."""

    def setUp(self):
        self.session = SESSION
        self.server = None
        self.run = ClientRun(self.session, self.id().split(".", 1)[-1])
        self.server_log = open(self.run.dir / "server.log", "w", encoding="utf-8",
                               errors="backslashreplace")
        self.addCleanup(self._clean_up)

    def _failed(self):
        outcome = getattr(self, "_outcome", None)
        if outcome is None:
            return False
        errors = getattr(outcome, "errors", None)
        if errors is not None:
            return any(exc for _, exc in errors)
        result = outcome.result
        return any(test is self for test, _ in result.failures + result.errors)

    def _clean_up(self):
        if self._failed():
            shot = self.session.screenshot(self.run.name + "-failure")
            harness.log("%s failed; screenshot %s; windows %s" % (
                self.run.name, shot, [w for w in self.session.windows() if w[2]]))
            tail = self.run.client_log()[-3000:]
            if tail.strip():
                harness.log("client output (end):\n" + tail)
            harness.log("calls.log (end): %s" % self.run.calls()[-15:])
        self.run.stop()
        if self.server is not None:
            self.server.stop()
        self.server_log.close()

    # ----- steps shared by the tests
    def start_server(self, behaviours=None, default=None):
        self.server = ScriptedServer(behaviours=behaviours, default=default, user=USER,
                                     password=PASSWORD, log=self.server_log).start()
        return self.server

    def start_client(self, config=None):
        if config is None:
            config = config_bytes([server_entry(self.server.port)], BASE_SETTINGS)
        self.run.write_config(config)
        self.run.start()

    def confirm_connection_dialog(self, screenshot=None):
        self.assertTrue(self.session.wait_window("Connexion", DIALOG_CLASS, timeout=40),
                        "the connection dialog did not appear")
        if screenshot:
            self.session.screenshot(screenshot)
        self.session.keys("Connexion", DIALOG_CLASS, "enter")

    def log_in(self, behaviours=None, default=None, screenshot=None):
        """Server, client, Enter in the connection dialog, login, then ping until pong:
        from then on the client is logged in and reads every line."""
        if self.server is None:
            self.start_server(behaviours or [Behaviour(status=1, challenge=CHALLENGE)], default)
        self.start_client()
        self.confirm_connection_dialog(screenshot)
        login = self.server.wait_for_login(timeout=30)
        self.assertIsNotNone(login, "no login line reached the server")
        self.assertIsNotNone(self.server.ping_until_pong(timeout=20),
                             "no pong after the login: the client is not reading")
        return login

    def main_title(self):
        return "Le Tovra [%s]" % USER

    def wait_box(self, caption, timeout=20.0):
        """Texts of the message box or dialog with this caption (its static text first)."""
        self.assertTrue(self.session.wait_window(caption, DIALOG_CLASS, timeout=timeout),
                        "no window %r appeared; windows: %s" % (caption, self.session.windows()))
        texts = self.session.window_texts(caption, DIALOG_CLASS)
        self.assertIsNotNone(texts, "the window %r went away" % caption)
        return texts

    @staticmethod
    def static_text(texts):
        statics = [c["text"] for c in texts[1:] if c["cls"].lower() == "static" and c["text"]]
        return "\n".join(statics)

    def assert_exits(self, expected, timeout=20.0):
        code = self.run.wait_exit(timeout)
        self.assertIsNotNone(code, "the client is still running %d s later" % timeout)
        self.assertEqual(code, expected, "exit code")


class LoginTest(ClientTestCase):

    def test_login_line_has_every_field_and_the_hash(self):
        login = self.log_in(screenshot="connection-dialog")
        self.assertEqual(login.login_errors, [])
        fields = login.login_fields
        self.assertEqual(login.login_line,
                         encode("login %s|%s|65549|fr|%s|%s" % (USER, PASSWORD, fields["machine_id"],
                                                               fields["hash"])))
        self.assertEqual(len(self.server.connections()), 1)

    def test_ping_is_answered_by_pong_each_time(self):
        self.log_in()
        start = self.server.line_count()
        for _ in range(3):
            self.server.send("ping")
        # The line after the three pongs proves that no other answer was sent.
        self.server.send("ping")
        last = None
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            lines = [r.raw for r in self.server.lines()[start:]]
            if len(lines) >= 4:
                last = lines
                break
            time.sleep(0.05)
        self.assertEqual(last, [b"pong"] * 4)

    def test_main_window_after_login(self):
        self.log_in()
        self.assertTrue(self.session.wait_window(self.main_title(), MAIN_CLASS, timeout=10),
                        "main window titled %r not found: %s" % (self.main_title(),
                                                                 self.session.windows()))
        texts = self.session.window_texts(self.main_title(), MAIN_CLASS)
        classes = sorted(c["cls"].upper() for c in texts[1:])
        self.assertEqual(classes, ["EDIT", "EDIT", "LISTBOX", "STATIC"])
        by_class = {c["cls"].upper(): c["text"] for c in texts[1:]}
        self.assertEqual(by_class["STATIC"], "&Chat: ")
        self.assertEqual(by_class["LISTBOX"], "Hello world !")
        shot = self.session.screenshot("main-window")
        self.assertIsNotNone(shot)
        with open(shot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


class RefusedLoginTest(ClientTestCase):

    def check_refusal(self, status, first_lines):
        self.start_server([Behaviour(status=status)], default=Behaviour(status=status))
        self.start_client()
        self.confirm_connection_dialog()
        texts = self.wait_box("Erreur")
        self.session.screenshot("refused%d" % status)
        lines = self.static_text(texts).replace("\r\n", "\n").split("\n")
        self.assertEqual(lines[:len(first_lines)], first_lines)
        # A refusal ends the series: no second attempt.
        self.assertEqual(len(self.server.connections()), 1)
        self.session.keys("Erreur", DIALOG_CLASS, "enter")
        self.assert_exits(0)

    def test_bad_credentials(self):
        self.check_refusal(-3, [CANNOT_CONNECT, "Vos identifiants sont incorrects.",
                                "Veuillez vérifier votre nom d'utilisateur et votre mot de passe, "
                                "puis réessayez."])

    def test_banned(self):
        self.check_refusal(-4, [CANNOT_CONNECT, "Vous avez été banni du serveur."])

    def test_unknown_reason(self):
        self.check_refusal(-9, [CANNOT_CONNECT, "Connexion échouée pour une raison inconnue.",
                                "Code d'erreur: -9."])


class ConnectionLossTest(ClientTestCase):
    # The series sleeps 1, 3, 5 and 11 s before its attempts.
    ATTEMPT_OFFSETS = [1.0, 4.0, 9.0, 20.0]
    TOLERANCE = 1.5

    def test_loss_is_announced_then_four_attempts_then_unreachable(self):
        refuse_quickly = Behaviour(close_on_accept=True)
        self.log_in(behaviours=[Behaviour(status=1)], default=refuse_quickly)
        first = self.server.connections()[0]
        # A new series starts only more than 22 s after the previous one began (its
        # first attempt came one second after its start).
        time.sleep(max(0.0, first.accept_time + 23.0 - time.monotonic()))
        self.server.close_connection(0)
        loss = time.monotonic()
        self.assertIsNotNone(self.run.wait_spoken(DISCONNECTED, timeout=10),
                             "the loss was not spoken: %s" % self.run.spoken())
        connections = self.server.wait_for_connections(5, timeout=35)
        offsets = [round(c.accept_time - loss, 2) for c in connections[1:]]
        self.assertEqual(len(offsets), 4, "reconnection attempts at %s" % offsets)
        for got, expected in zip(offsets, self.ATTEMPT_OFFSETS):
            self.assertLess(abs(got - expected), self.TOLERANCE,
                            "attempts at %s s after the loss, expected about %s" % (
                                offsets, self.ATTEMPT_OFFSETS))
        texts = self.wait_box("Erreur", timeout=15)
        self.session.screenshot("unreachable")
        lines = self.static_text(texts).replace("\r\n", "\n").split("\n")
        self.assertEqual(lines[:2], [CANNOT_CONNECT, UNREACHABLE])
        self.assertTrue(any(b"welcomerror" in c.args for c in self.run.calls()),
                        "the error sound was not played")
        # The attempts that never logged in end quietly: one notice, for the real loss.
        self.assertEqual(self.run.spoken().count((1, DISCONNECTED)), 1, self.run.spoken())
        self.session.keys("Erreur", DIALOG_CLASS, "enter")
        self.assert_exits(0)
        self.assertEqual(len(self.server.connections()), 5, "an attempt after the fourth")

    def test_second_loss_within_22_seconds_is_final(self):
        self.log_in(behaviours=[Behaviour(status=1)], default=Behaviour(close_on_accept=True))
        self.server.close_connection(0)
        texts = self.wait_box("Erreur", timeout=10)
        lines = self.static_text(texts).replace("\r\n", "\n").split("\n")
        self.assertEqual(lines[:2], [CANNOT_CONNECT, UNREACHABLE])
        self.assertEqual(len(self.server.connections()), 1, "no attempt is made")
        self.session.keys("Erreur", DIALOG_CLASS, "enter")
        self.assert_exits(0)


class StartAndEndTest(ClientTestCase):

    def check_cancel(self, remember):
        # Written loosely (LF only, a comment, a blank line, any order, no screenreader
        # key), read, and written back in the one exact format.
        first = server_entry(1321, user="premier", password="secret1", name="Premier")
        second = server_entry(4000, user=USER, password=PASSWORD, name="Second")
        loose = encode(
            "# configuration de test\n"
            "language=fr\n"
            "server.rememberpasswords=%d\n"
            "confirmonexit=0\n"
            "\n"
            "sound.volume=0.5\n"
            "streams.volume=0.3\n"
            "streams.allow=0\n"
            "server.default=1\n"
            "log.on=0\n"
            "sound.device=-1\n" % remember) + config_bytes([first, second], eol="\n")
        self.run.write_config(loose)
        self.run.start()
        self.assertTrue(self.session.wait_window("Connexion", DIALOG_CLASS, timeout=40),
                        "the connection dialog did not appear")
        self.session.keys("Connexion", DIALOG_CLASS, "escape")
        self.assert_exits(0)
        if not remember:
            # Only the selected server's user name and password are forgotten.
            second = dict(second, user="", password="")
        expected = canonical_config([first, second], {
            "language": "fr", "server.default": 1, "sound.device": -1, "sound.volume": 0.5,
            "streams.allow": 0, "streams.volume": 0.3, "screenreader": -1, "log.on": 0,
            "confirmonexit": 0, "server.rememberpasswords": remember})
        self.assertEqual(self.run.config_path.read_bytes(), expected)

    def test_cancel_ends_and_writes_config_with_passwords(self):
        self.check_cancel(remember=1)

    def test_cancel_ends_and_writes_config_without_passwords(self):
        self.check_cancel(remember=0)

    def test_no_appdata_ends_with_minus_one(self):
        # Wine sets APPDATA for a program started from Unix; cmd can take it away.
        self.run.write_config(config_bytes([server_entry(1)], BASE_SETTINGS))
        self.run.start(["cmd", "/c", "set APPDATA=&& tovra-rec.exe"])
        self.assert_exits(255, timeout=30)
        self.assertEqual(self.run.calls(), [], "the client went on after finding no APPDATA")


class ServerCommandTest(ClientTestCase):

    def test_say_commands_are_spoken_in_front(self):
        self.log_in()
        self.assertTrue(self.session.focus(self.main_title(), MAIN_CLASS), "cannot focus the window")
        cases = [("say", "say Bonjour à tous", (0, "Bonjour à tous")),
                 ("sayi", "sayi Attention, ça coupe", (1, "Attention, ça coupe")),
                 ("sayurg", "sayurg Urgent", (0, "Urgent")),
                 ("saynh", "saynh Sans historique", (0, "Sans historique"))]
        for label, line, expected in cases:
            with self.subTest(label):
                self.server.send(line)
                self.assertIsNotNone(self.server.roundtrip(), "no pong after %r" % line)
                spoken = self.run.spoken()
                self.assertIn(expected, spoken)
        with self.subTest("history shows what is kept"):
            texts = self.session.window_texts(self.main_title(), MAIN_CLASS)
            edits = [c["text"] for c in texts[1:] if c["cls"].upper() == "EDIT"]
            history = edits[0].replace("\r\n", "\n").split("\n")
            for kept in ("Bonjour à tous", "Attention, ça coupe", "Urgent"):
                self.assertIn(kept, history)
            self.assertNotIn("Sans historique", history)

    def test_in_the_background_only_urgent_texts_are_spoken(self):
        self.log_in()
        with self.session.cover(20):
            self.server.send("say Seulement au premier plan")
            self.server.send("sayurg Même en arrière-plan")
            self.assertIsNotNone(self.server.roundtrip(), "no pong")
            spoken = self.run.spoken()
        self.assertIn((0, "Même en arrière-plan"), spoken)
        self.assertNotIn("Seulement au premier plan", [text for _, text in spoken])

    def test_chat_field_sends_chat_lines_and_raw_commands(self):
        self.log_in()
        cases = [("chat line", "Bonjour à tous", b"input 60003|Bonjour \xe0 tous"),
                 ("raw command", "//who", b"who")]
        for label, typed, expected in cases:
            with self.subTest(label):
                start = self.server.line_count()
                self.session.keys(self.main_title(), MAIN_CLASS, "alt+c", "text=" + typed, "enter")
                sent = self.server.wait_for_line(r"^(input 60003\||who$)", timeout=10, start=start)
                self.assertIsNotNone(sent, "nothing sent for %r" % typed)
                self.assertEqual(sent.raw, expected)
        with self.subTest("typed through X with xdotool"):
            start = self.server.line_count()
            self.assertTrue(self.session.xdotool_keys(self.main_title(), "alt+c", "s", "a", "l", "u",
                                                      "t", "Return"),
                            "xdotool found no X window titled %r" % self.main_title())
            sent = self.server.wait_for_line(r"^input 60003\|", timeout=10, start=start)
            self.assertIsNotNone(sent, "nothing sent")
            self.assertEqual(sent.raw, b"input 60003|salut")

    def test_msgbox_is_answered_with_the_button(self):
        self.log_in()
        cases = [
            # label, id, style, key, expected result
            ("Yes/No answered No", 7, 4, "n", 7),
            ("Yes/No answered with Enter", 8, 4, "enter", 6),
            ("OK", 9, 0, "enter", 1),
            ("OK/Cancel cancelled", 10, 1, "escape", 2),
        ]
        for label, box_id, style, key, result in cases:
            with self.subTest(label):
                caption = "Titre %d" % box_id
                start = self.server.line_count()
                self.server.send("msgbox %d|%s|Voulez-vous continuer, %s ?|%d" % (
                    box_id, caption, USER, style))
                texts = self.wait_box(caption)
                if box_id == 7:
                    self.session.screenshot("msgbox")
                self.assertIn("Voulez-vous continuer, %s ?" % USER, self.static_text(texts))
                self.session.keys(caption, DIALOG_CLASS, key)
                answer = self.server.wait_for_line(r"^msgboxresp ", timeout=10, start=start)
                self.assertIsNotNone(answer, "no answer to the box")
                self.assertEqual(answer.raw, encode("msgboxresp %d|%d" % (box_id, result)))

    def test_input_dialog_answers_are_sent(self):
        self.log_in()
        cases = [
            # label, id, keys, expected answer line (None: nothing sent)
            ("typed text", 12, ["home", "shift+end", "text=abé"], b"input 12|ab\xe9"),
            ("emptied field", 13, ["home", "shift+end", "delete"], b"input 13|"),
            ("initial text kept", 14, [], b"input 14|x"),
        ]
        for label, input_id, keys, expected in cases:
            with self.subTest(label):
                start = self.server.line_count()
                self.server.send("input %d|Nom|Votre nom :|x" % input_id)
                texts = self.wait_box("Nom")
                if input_id == 12:
                    self.session.screenshot("input-dialog")
                by_id = {c["id"]: c["text"] for c in texts[1:]}
                self.assertEqual(by_id.get(1001), "Votre nom :")
                self.assertEqual(by_id.get(1002), "x")
                self.session.keys("Nom", DIALOG_CLASS, *keys, "enter")
                answer = self.server.wait_for_line(r"^input %d\|" % input_id, timeout=10, start=start)
                self.assertIsNotNone(answer, "no answer")
                self.assertEqual(answer.raw, expected)
        with self.subTest("cancelled"):
            start = self.server.line_count()
            self.server.send("input 15|Nom|Votre nom :|x")
            self.wait_box("Nom")
            self.session.keys("Nom", DIALOG_CLASS, "escape")
            self.assertTrue(self.session.wait_window_gone("Nom", DIALOG_CLASS, timeout=10))
            pong = self.server.roundtrip()
            self.assertIsNotNone(pong)
            self.assertEqual([r.raw for r in self.server.lines()[start:]], [b"pong"])


if __name__ == "__main__":
    unittest.main()
