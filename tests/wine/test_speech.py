"""Black-box tests of speech, the chat history, its log and the chat input, under Wine
against the scripted server.

Most tests run tovra-rec.exe (speech read back from calls.log). The NVDA test runs
the shipped dist/tovra.exe with the project's stand-in for NVDA's controller client
beside it; the stand-in writes what it was asked to nvda.log in the data folder.
Links are observed through a stand-in web browser: the test prefix's http and https
associations run speechprobe.exe, which appends the address to a file.

    TOVRA_WIN_BUILD=build-win python3 -m unittest test_speech    (in tests/wine)
"""

import re
import shutil
import subprocess

import harness
import test_client
from harness import DIALOG_CLASS, MAIN_CLASS, config_bytes, kill_process, wait_until
from scripted_server import encode
from test_client import BASE_SETTINGS, ClientTestCase, server_entry

SESSION = None


def setUpModule():
    global SESSION
    SESSION = harness.current_session()
    # ClientTestCase reads the session from its own module.
    test_client.SESSION = SESSION


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


class SpeechTestCase(ClientTestCase):

    def probe(self, *args, timeout=30):
        return subprocess.run([SESSION.wine, str(SESSION.win_build / "speechprobe.exe")] + list(args),
                              env=SESSION.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=timeout)

    def history_state(self):
        """(selection start, end, first visible line, line count, focused control)."""
        result = self.probe("history")
        self.assertEqual(result.returncode, 0, "speechprobe found no history control")
        start, end, first, lines, focus = result.stdout.split()
        return int(start), int(end), int(first), int(lines), focus.decode()

    def history_text(self):
        texts = self.session.window_texts(self.main_title(), MAIN_CLASS)
        self.assertIsNotNone(texts, "main window not found")
        for control in texts[1:]:
            if control["cls"].upper() == "EDIT" and control["id"] == self.history_id(texts):
                return control["text"]
        self.fail("no history control")

    @staticmethod
    def history_id(texts):
        # The history is the first edit control the main window lists.
        return [c["id"] for c in texts[1:] if c["cls"].upper() == "EDIT"][0]

    def say_all(self, lines):
        for line in lines:
            self.server.send(line)
        self.assertIsNotNone(self.server.roundtrip(), "no pong after the say lines")

    def focus_history(self):
        # Alt+C puts the focus in the chat input, Tab moves it on to the history. A
        # window just brought back to the front may miss the Alt of the first chord,
        # so the keys are sent again until the history has the focus.
        for _ in range(3):
            self.session.keys(self.main_title(), MAIN_CLASS, "alt+c", "tab")
            if wait_until(lambda: self.history_state()[4] == "history"):
                return
        self.fail("the history did not get the focus")

    def lines_since(self, start):
        return [r.raw for r in self.server.lines()[start:]]


class SayTest(SpeechTestCase):

    def start_client(self, config=None):
        super().start_client(config_bytes([server_entry(self.server.port)],
                                          dict(BASE_SETTINGS, **{"log.on": 1})))

    def test_say_commands_in_front_and_behind_with_history_and_log(self):
        self.log_in()
        self.assertTrue(self.session.focus(self.main_title(), MAIN_CLASS))
        # label, line, (interrupt, text) spoken in front / behind (None: silent), kept
        cases = [
            ("say", "say Bonjour à tous", (0, "Bonjour à tous"), None, True),
            ("saynh", "saynh Sans historique", (0, "Sans historique"), None, False),
            ("sayi", "sayi Ça coupe", (1, "Ça coupe"), None, True),
            ("sayurg", "sayurg Urgent", (0, "Urgent"), (0, "Urgent"), True),
            ("line break bytes", "say un\x01\x02deux", (0, "un\r\ndeux"), None, True),
            ("lone line feed byte", "say trois\x02quatre", (0, "trois\nquatre"), None, True),
        ]
        kept = []
        for place in ("front", "behind"):
            for label, line, in_front, behind, keep in cases:
                with self.subTest(place=place, command=label):
                    mark = "%s-%s" % (place, label)
                    before = len(self.run.spoken())
                    if place == "front":
                        self.say_all([line + " " + mark])
                    else:
                        with self.session.cover(20):
                            self.say_all([line + " " + mark])
                    expected = in_front if place == "front" else behind
                    spoken = self.run.spoken()[before:]
                    if expected is None:
                        self.assertEqual(spoken, [])
                    else:
                        self.assertEqual(spoken, [(expected[0], expected[1] + " " + mark)])
                    text = line.split(" ", 1)[1].replace("\x01", "\r").replace("\x02", "\n")
                    if keep:
                        kept.append(text + " " + mark)
        logged = "".join("\r\n" + text for text in kept)
        # The edit control shows every line break, lone LF included, as CR LF.
        shown = re.sub(r"\r?\n", "\r\n", logged)
        self.assertEqual(self.history_text(), shown)
        logs = list(self.run.data.glob("????-??-??.log"))
        self.assertEqual(len(logs), 1, "one log file per day: %s" % logs)
        log = logs[0].read_bytes()
        self.assertRegex(log[:34], rb"^Log started on \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d$")
        self.assertEqual(log[34:], encode(logged), "the log while the client runs")
        # Ended abnormally, the client still leaves every message in the log.
        self.run.stop()
        self.assertEqual(logs[0].read_bytes(), log)


class HistoryEditTest(SpeechTestCase):

    def test_reading_place_kept_while_focused_newest_line_shown_otherwise(self):
        self.log_in()
        self.say_all(["say ligne %d" % i for i in range(40)])
        self.focus_history()
        self.session.keys(self.main_title(), MAIN_CLASS, "ctrl+home", "down", "shift+end")
        selection = self.history_state()[:2]
        self.assertEqual(selection, (2, 9), "the second line, 'ligne 0', is selected")
        self.say_all(["say nouvelle"])
        start, end, first, _, focus = self.history_state()
        self.assertEqual((start, end, first, focus), (2, 9, 0, "history"))
        self.assertTrue(self.history_text().endswith("\r\nligne 39\r\nnouvelle"))

        self.session.keys(self.main_title(), MAIN_CLASS, "tab")
        self.assertIsNotNone(wait_until(lambda: self.history_state()[4] == "list"))
        self.say_all(["say plus tard %d" % i for i in range(40)])
        length = len(encode(self.history_text()))
        start, end, first, lines, _ = self.history_state()
        self.assertEqual((start, end), (length, length), "the caret follows the newest text")
        self.assertEqual(lines, 82)
        self.assertGreater(first, 40, "the history scrolled to its newest line")


class ChatInputTest(SpeechTestCase):

    def test_lines_are_sent_and_prefixes_recalled_with_the_arrows(self):
        self.log_in()
        # typed keys, line the server receives
        steps = [
            (["alt+c", "text=@Bob salut", "enter"], b"input 60003|@Bob salut"),
            (["text=@bob ça va", "enter"], b"input 60003|@bob \xe7a va"),
            (["text=/me danse", "enter"], b"input 60003|/me danse"),
            (["text=bonjour", "enter"], b"input 60003|bonjour"),
            # Up shows the newest remembered line with its message selected.
            (["up", "text=coucou", "enter"], b"input 60003|/me coucou"),
            # "@bob ça va" was not remembered: its first word was known.
            (["up", "up", "text=re", "enter"], b"input 60003|@Bob re"),
            (["up", "up", "up", "down", "text=x", "enter"], b"input 60003|/me x"),
        ]
        for keys, expected in steps:
            with self.subTest(keys=keys):
                start = self.server.line_count()
                self.session.keys(self.main_title(), MAIN_CLASS, *keys)
                sent = self.server.wait_for_line(r"^input 60003\|", timeout=10, start=start)
                self.assertIsNotNone(sent, "nothing sent")
                self.assertEqual(sent.raw, expected)
        with self.subTest("down to the empty field sends nothing"):
            start = self.server.line_count()
            self.session.keys(self.main_title(), MAIN_CLASS, "up", "down", "enter")
            self.assertIsNotNone(self.server.roundtrip())
            self.assertEqual(self.lines_since(start), [b"pong"])


class LinkTest(SpeechTestCase):

    @classmethod
    def setUpClass(cls):
        cls.urls = SESSION.root / "opened-urls.txt"
        probe = SESSION.root / "speechprobe.exe"
        shutil.copy2(SESSION.win_build / "speechprobe.exe", probe)
        command = '"%s" url "%s" "%%1"' % (windows_path(probe), windows_path(cls.urls))
        for scheme in ("http", "https"):
            SESSION._run([SESSION.wine, "reg", "add", "HKCR\\%s\\shell\\open\\command" % scheme, "/ve",
                          "/d", command, "/f"], timeout=60)

    def opened(self):
        try:
            return self.urls.read_bytes().decode("cp1252").splitlines()
        except OSError:
            return []

    def test_enter_opens_the_link_at_the_caret_and_reports_other_words(self):
        if self.urls.exists():
            self.urls.unlink()
        self.log_in()
        self.say_all(["say Aide : http://127.0.0.1/fr/aide"])
        # label, message said last, url expected (None: Enter goes to the server)
        cases = [
            ("http link before the caret", None, "http://127.0.0.1/fr/aide"),
            ("plain word", "say Pas de lien", None),
            ("https link", "say Voir https://127.0.0.1/s?a=1", "https://127.0.0.1/s?a=1"),
        ]
        for label, message, url in cases:
            with self.subTest(label):
                if message:
                    self.say_all([message])
                # Again each time: the browser taking the front hands the focus back
                # to the menu list.
                self.focus_history()
                before = len(self.opened())
                start = self.server.line_count()
                self.session.keys(self.main_title(), MAIN_CLASS, "ctrl+end", "enter")
                self.assertIsNotNone(self.server.roundtrip())
                keys = [line for line in self.lines_since(start) if line.startswith(b"key ")]
                if url is None:
                    self.assertEqual(keys, [b"key 13"])
                    self.assertEqual(self.opened()[before:], [])
                else:
                    self.assertEqual(keys, [], "Enter on a link is not reported")
                    self.assertEqual(wait_until(lambda: self.opened()[before:], timeout=15), [url])


class SaveHistoryTest(SpeechTestCase):

    def test_saved_file_is_the_history_byte_for_byte(self):
        self.log_in()
        self.say_all(["say Première ligne", "saynh pas gardée", "say deux\x01\x02lignes €"])
        target = self.run.dir / "historique.txt"
        self.session.keys(self.main_title(), MAIN_CLASS, "f12")
        self.assertTrue(self.session.wait_window("Enregistrer sous", DIALOG_CLASS, timeout=20),
                        "no save dialog: %s" % self.session.windows())
        self.session.keys("Enregistrer sous", DIALOG_CLASS, "text=" + windows_path(target), "enter")
        self.assertTrue(self.session.wait_window_gone("Enregistrer sous", DIALOG_CLASS, timeout=20))
        expected = encode("\r\nPremière ligne\r\ndeux\r\nlignes €")
        self.assertEqual(wait_until(lambda: target.exists() and target.read_bytes(), timeout=10), expected)


class NvdaTest(SpeechTestCase):
    """dist/tovra.exe with the NVDA controller client stand-in beside it."""

    def start_client(self, config=None):
        app = SESSION.root / "app-nvda"
        if not app.exists():
            (app / "sounds").mkdir(parents=True)
            shutil.copy2(harness.shipped_program(SESSION), app / "tovra.exe")
            shutil.copy2(SESSION.win_build / "nvdaControllerClient.dll", app / "nvdaControllerClient.dll")
            for sound in (SESSION.app / "sounds").iterdir():
                shutil.copy2(sound, app / "sounds" / sound.name)
        self.run.write_config(config or config_bytes([server_entry(self.server.port)], BASE_SETTINGS))
        self.run.start([str(app / "tovra.exe")])

    def nvda_calls(self):
        try:
            data = (self.run.data / "nvda.log").read_bytes()
        except OSError:
            return []
        # Each line starts with the stand-in's time stamp.
        return [line.split(" ", 1)[1] for line in data.decode("utf-8").splitlines()]

    def start_nvda_window(self):
        window = subprocess.Popen([SESSION.wine, str(SESSION.win_build / "speechprobe.exe"), "nvdawindow",
                                   "60000"], env=SESSION.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                  start_new_session=True)
        self.addCleanup(window.stdout.close)
        self.addCleanup(kill_process, window, 1.0)
        self.assertEqual(window.stdout.readline().strip(), b"ready")
        return window

    def test_nvda_speaks_only_while_its_window_runs(self):
        self.log_in()
        self.assertTrue(self.session.focus(self.main_title(), MAIN_CLASS))
        # The stand-in answers "running" whatever happens: without NVDA's window our
        # library must not take it for NVDA.
        self.say_all(["say sans fenêtre"])
        window = self.start_nvda_window()
        self.say_all(["sayi Avec NVDA : é € œ", "say ensuite"])
        calls = wait_until(lambda: "brailleMessage ensuite" in self.nvda_calls() and self.nvda_calls())
        self.assertIsNotNone(calls, "nothing reached the stand-in: %s" % self.nvda_calls())
        self.assertEqual(calls, ["cancelSpeech", "speakText Avec NVDA : é € œ",
                                 "brailleMessage Avec NVDA : é € œ",
                                 "speakText ensuite", "brailleMessage ensuite"])
        # NVDA quits, then comes back.
        kill_process(window, 1.0)
        self.assertTrue(self.session.wait_window_gone("NVDA", "wxWindowNR", timeout=20))
        self.say_all(["say pendant l'absence"])
        self.start_nvda_window()
        self.say_all(["say de retour"])
        calls = wait_until(lambda: "brailleMessage de retour" in self.nvda_calls() and self.nvda_calls())
        self.assertIsNotNone(calls, "the restarted reader was not noticed: %s" % self.nvda_calls())
        self.assertNotIn("speakText pendant l'absence", calls)
        self.assertEqual(calls[-2:], ["speakText de retour", "brailleMessage de retour"])


if __name__ == "__main__":
    import unittest
    unittest.main()
