"""Every accelerator and main-window key of tovra-rec.exe pressed with real key events
under Wine, in one table: what each key must speak, show, send to the server and
play, beside what was observed.

After each key the test presses Ctrl+F9, which the client reports to the server as
"key 632" from any of its three controls: key messages are handled in the order
they were typed, so once that line has arrived the key before it has been handled
completely, and everything it spoke, played or sent is in the records.

    TOVRA_WIN_BUILD=build-win python3 -m unittest test_accelerators    (in tests/wine)
"""

import re
import time

import harness
import test_client
import test_speech
from harness import DIALOG_CLASS, MAIN_CLASS, config_bytes, unescape_bytes, wait_until
from scripted_server import ScriptedServer, decode, encode
from test_client import BASE_SETTINGS, server_entry
from test_speech import SpeechTestCase, windows_path


def setUpModule():
    session = harness.current_session()
    # The shared test cases read the session from their own modules.
    test_client.SESSION = session
    test_speech.SESSION = session


BARRIER_KEY = "ctrl+f9"
BARRIER_LINE = b"key %d" % (120 + 512)
STREAM_URL = "http://127.0.0.1:9/flux.ogg"
STATISTICS = ("Statistiques de connexion:\r\nTéléchargement: %.2f Ko/s (%dbps) (%.2f Ko téléchargés au total)."
              "\r\nEnvoi: %.2f Ko/s (%dbps) (%.2f Ko envoyés au total).\r\n")
FATAL_TEXT = ("Une erreur fatale est survenue et l'application doit fermer.\r\n"
              "Veuillez nous excuser pour le désagrément encouru.")
SETTINGS = dict(BASE_SETTINGS, **{"sound.volume": 0.5, "streams.volume": 0.25})


def statistics_text(received, sent, seconds):
    return STATISTICS % (received / seconds / 1024, received * 8 // seconds, received / 1024,
                         sent / seconds / 1024, sent * 8 // seconds, sent / 1024)


def audio_events(calls, start):
    """What the calls from index `start` on did to sounds, as "vol NAME V" and
    "play NAME" (NAME: the sound file or URL behind the channel)."""
    names = {}
    events = []
    for index, call in enumerate(calls):
        if call.subsystem != "audio":
            continue
        fields = call.args.split(b" ")
        if call.operation in ("BASS_SampleLoad", "BASS_StreamCreateURL", "BASS_StreamCreateFile"):
            path = decode(unescape_bytes(fields[-1]))
            # Sound files are named by their name alone, wherever the folder is.
            names[fields[0]] = re.sub(r"^(?:.*[/\\])?sounds[/\\](.*)\.ogg$", r"\1", path)
        elif call.operation == "BASS_SampleGetChannel":
            names[fields[0]] = names.get(fields[1], "?")
        if index < start:
            continue
        if call.operation == "BASS_ChannelSetAttribute" and fields[1] == b"2":
            events.append("vol %s %.4g" % (names.get(fields[0], "?"), float(fields[2])))
        elif call.operation == "BASS_ChannelPlay":
            events.append("play %s" % names.get(fields[0], "?"))
    return events


def speech_settings(calls, start):
    """The speech library calls other than sayStringA from index `start` on."""
    return [("%s %s" % (c.operation, decode(unescape_bytes(c.args)))).strip() for c in calls[start:]
            if c.subsystem == "speech" and c.operation != "sayStringA"]


class AcceleratorTableTest(SpeechTestCase):

    def start_server(self, behaviours=None, default=None):
        self.server = ScriptedServer(behaviours=behaviours, default=default, user=test_client.USER,
                                     password=test_client.PASSWORD, log=self.server_log).start()
        return self.server

    def start_client(self, config=None):
        # Line feeds alone and a comment: any rewrite of the file, which the client
        # writes with CR LF and without comments, shows in its bytes.
        self.config = b"# touches: aucune\n" + config_bytes([server_entry(self.server.port)], SETTINGS, eol="\n")
        super().start_client(self.config)

    def chat_text(self):
        texts = self.session.window_texts(self.main_title(), MAIN_CLASS)
        self.assertIsNotNone(texts, "main window not found")
        return [c["text"] for c in texts[1:] if c["cls"].upper() == "EDIT"][1]

    def focus(self):
        return self.history_state()[4]

    def press(self, *keys):
        """Types the keys, then the barrier; the lines the keys sent (barrier excluded)."""
        start = self.server.line_count()
        self.session.keys(self.main_title(), MAIN_CLASS, *keys, BARRIER_KEY)
        self.assertIsNotNone(self.server.wait_for_line("^%s$" % BARRIER_LINE.decode(), timeout=20, start=start),
                             "the barrier key after %s was not reported" % (keys,))
        return self.sent_since(start)

    def sent_since(self, start):
        return [r.raw for r in self.server.lines()[start:] if r.raw != BARRIER_LINE]

    def selection_is_whole_chat(self, typed):
        """Types a character in the chat input: it replaces the text only when the
        whole text was selected."""
        self.session.keys(self.main_title(), MAIN_CLASS, "text=" + typed)
        return wait_until(lambda: self.chat_text() == typed, timeout=5) is not None

    def test_every_key_of_the_main_window(self):
        sounds = self.session.app / "sounds" / "menubounds.ogg"
        sounds.write_bytes(b"OggS placeholder\n")
        self.addCleanup(sounds.unlink)

        wall_offset = time.time() - time.monotonic()
        login = self.log_in()
        # The client takes its login time when the status comes back, between the
        # login line and the first pong it sends.
        first_pong = next(r for r in self.server.lines(0) if r.raw == b"pong")
        login_earliest = login.login_time + wall_offset
        login_latest = first_pong.time + wall_offset
        self.assertTrue(self.session.focus(self.main_title(), MAIN_CLASS), "cannot focus the window")
        # A live stream for the stream-volume keys, and a few kept messages.
        self.say_all(["play %s 1" % STREAM_URL, "say Bienvenue à la table", "say Partie en cours"])
        self.assertIn("vol %s 0.25" % STREAM_URL, audio_events(self.run.calls(), 0))
        # Text in the chat input, for the keys that select all of it.
        self.press("alt+c", "text=abc")
        self.assertEqual(self.chat_text(), "abc")
        self.press("alt+l")
        self.assertEqual(self.focus(), "list")

        rows = []
        failures = []

        def row(label, keys, expected, observe):
            """expected and observed: dicts of spoken, shown, sent, played."""
            calls_before = len(self.run.calls())
            spoken_before = len(self.run.spoken())
            observed = observe(keys)
            calls = self.run.calls()
            observed.setdefault("spoken", self.run.spoken()[spoken_before:])
            observed.setdefault("played", audio_events(calls, calls_before))
            observed.setdefault("speech settings", speech_settings(calls, calls_before))
            for column in expected:
                if observed.get(column) != expected[column]:
                    failures.append("%s: %s expected %r, observed %r" % (
                        label, column, expected[column], observed.get(column)))
            cells = []
            for column in sorted(set(expected) | {"spoken", "sent", "played"}):
                cell = "%s=%r" % (column, observed.get(column))
                if column in expected and observed.get(column) != expected[column]:
                    cell += " (expected %r)" % (expected[column],)
                cells.append(cell)
            rows.append("%-22s | %s" % (label, "; ".join(cells)))

        def plain(keys):
            return {"sent": self.press(*keys)}

        def with_focus(keys):
            return {"sent": self.press(*keys), "focus": self.focus()}

        def with_focus_and_selection(typed):
            def observe(keys):
                result = with_focus(keys)
                result["whole chat selected"] = self.selection_is_whole_chat(typed)
                return result
            return observe

        def options_dialog(keys):
            start = self.server.line_count()
            self.session.keys(self.main_title(), MAIN_CLASS, *keys)
            texts = self.wait_box("Options")
            readers = {c["id"]: [text for selected, text in c["items"] if selected]
                       for c in texts[1:] if c["items"]}.get(1000)
            # The open dialog counts as the client being in front: a said text is spoken.
            self.server.send("say pendant les options")
            said = self.run.wait_spoken("pendant les options", timeout=10)
            self.session.keys("Options", DIALOG_CLASS, "escape")
            gone = self.session.wait_window_gone("Options", DIALOG_CLASS, timeout=20)
            self.session.keys(self.main_title(), MAIN_CLASS, BARRIER_KEY)
            self.assertIsNotNone(self.server.wait_for_line("^%s$" % BARRIER_LINE.decode(), timeout=20,
                                                           start=start))
            return {"sent": self.sent_since(start), "spoken while open": said,
                    "shown": "Options, reader %s, closed %s" % (readers, gone)}

        statistics = {}

        def connection_statistics(keys):
            self.assertIsNotNone(self.server.roundtrip(), "no pong before the statistics")
            # Nothing travels between here and the key: the counters are those of the key.
            received = self.server.bytes_written(0)
            sent = self.server.bytes_read(0)
            spoken_before = len(self.run.spoken())
            before = time.time()
            result = {"sent": self.press(*keys)}
            after = time.time()
            spoken = self.run.spoken()[spoken_before:]
            text = spoken[0][1] if spoken else ""
            result["spoken once, interrupting"] = spoken == [(1, text)] and text != ""
            result["spoken"] = "the statistics" if result["spoken once, interrupting"] else spoken
            # The client subtracts whole seconds of the clock, and counts less than one
            # second as one.
            seconds = range(int(before) - int(login_latest), int(after) - int(login_earliest) + 1)
            candidates = {statistics_text(received, sent, max(1, t)) for t in seconds}
            statistics.update(text=text, received=received, sent=sent, seconds=list(seconds))
            result["figures agree with the server"] = text in candidates
            result["shown"] = self.history_text().endswith("\r\n" + text) and text != ""
            return result

        saved = self.run.dir / "historique.txt"

        def save_history(keys):
            start = self.server.line_count()
            self.session.keys(self.main_title(), MAIN_CLASS, *keys)
            self.assertTrue(self.session.wait_window("Enregistrer sous", DIALOG_CLASS, timeout=20),
                            "no save dialog: %s" % self.session.windows())
            self.session.keys("Enregistrer sous", DIALOG_CLASS, "text=" + windows_path(saved), "enter")
            self.assertTrue(self.session.wait_window_gone("Enregistrer sous", DIALOG_CLASS, timeout=20))
            self.session.keys(self.main_title(), MAIN_CLASS, BARRIER_KEY)
            self.assertIsNotNone(self.server.wait_for_line("^%s$" % BARRIER_LINE.decode(), timeout=20,
                                                           start=start))
            content = wait_until(lambda: saved.exists() and saved.read_bytes(), timeout=10)
            history = encode(self.history_text())
            return {"sent": self.sent_since(start),
                    "shown": "file is the history: %s (%d bytes)" % (content == history, len(content or b""))}

        def fatal(keys):
            start = self.server.line_count()
            self.session.keys(self.main_title(), MAIN_CLASS, *keys)
            texts = self.wait_box("Erreur fatale")
            shown = self.static_text(texts)
            running = self.run.running()
            config_while_shown = self.run.config_path.read_bytes() == self.config
            self.session.keys("Erreur fatale", DIALOG_CLASS, "enter")
            code = self.run.wait_exit(30)
            self.assertIsNotNone(self.server.wait_for_close(0, timeout=20), "the connection stayed open")
            return {"sent": self.sent_since(start), "shown": shown,
                    "waits for the box": running, "exit code": code,
                    "config.ini untouched": config_while_shown and
                    self.run.config_path.read_bytes() == self.config}

        quiet = {"spoken": [], "sent": [], "played": []}
        historique = [(1, "Historique")]
        row("F8", ["f8"], dict(quiet, played=["vol menubounds 0.52", "play menubounds"]), plain)
        row("F7", ["f7"], dict(quiet, played=["vol menubounds 0.5", "play menubounds"]), plain)
        row("F6", ["f6"], dict(quiet, played=["vol %s 0.27" % STREAM_URL]), plain)
        row("F5", ["f5"], dict(quiet, played=["vol %s 0.25" % STREAM_URL]), plain)
        row("Ctrl+F7 (no SAPI)", ["ctrl+f7"], dict(quiet, **{"speech settings": []}), plain)
        row("Ctrl+F6", ["ctrl+f6"],
            dict(quiet, spoken=[(1, "Voix SAPI activée")],
                 **{"speech settings": ["sapiEnable 1", "setCurrentScreenReaderNameA SAPI5"]}), plain)
        row("F4", ["f4"], dict(quiet, spoken=[(0, "pendant les options")],
                               shown="Options, reader ['SAPI5'], closed True",
                               **{"spoken while open": (0, "pendant les options")}), options_dialog)
        row("Ctrl+F8", ["ctrl+f8"], dict(quiet, **{"speech settings": ["sapiSetRate 55"]}), plain)
        row("Ctrl+F7", ["ctrl+f7"], dict(quiet, **{"speech settings": ["sapiSetRate 50"]}), plain)
        row("Ctrl+F6 again", ["ctrl+f6"],
            dict(quiet, spoken=[(1, "Voix SAPI désactivée")],
                 **{"speech settings": ["sapiEnable 0", "setCurrentScreenReader 0"]}), plain)
        row("Alt+H (from list)", ["alt+h"], dict(quiet, focus="history"), with_focus)
        row("Alt+M (from history)", ["alt+m"], dict(quiet, focus="list"), with_focus)
        row("Alt+C (from list)", ["alt+c"], dict(quiet, focus="chat", **{"whole chat selected": True}),
            with_focus_and_selection("x"))
        row("Alt+L (from chat)", ["alt+l"], dict(quiet, focus="list"), with_focus)
        row("Tab (from list)", ["tab"], dict(quiet, focus="chat", **{"whole chat selected": True}),
            with_focus_and_selection("y"))
        row("Tab (from chat)", ["tab"], dict(quiet, focus="history", spoken=historique), with_focus)
        row("Tab (from history)", ["tab"], dict(quiet, focus="list"), with_focus)
        row("Shift+Tab (from list)", ["shift+tab"], dict(quiet, focus="history", spoken=historique),
            with_focus)
        row("Shift+Tab (from hist.)", ["shift+tab"],
            dict(quiet, focus="chat", **{"whole chat selected": True}), with_focus_and_selection("z"))
        row("Shift+Tab (from chat)", ["shift+tab"], dict(quiet, focus="list"), with_focus)
        row("Ctrl+F12", ["ctrl+f12"],
            dict(quiet, spoken="the statistics", shown=True,
                 **{"spoken once, interrupting": True, "figures agree with the server": True}),
            connection_statistics)
        stats_text = statistics.get("text", "")
        row("F12", ["f12"], dict(quiet, shown="file is the history: True (%d bytes)" % len(
            encode(self.history_text()))), save_history)
        row("Ctrl+Shift+Delete", ["ctrl+shift+delete"],
            dict(quiet, shown=FATAL_TEXT, **{"waits for the box": True, "exit code": 1,
                                              "config.ini untouched": True}), fatal)

        harness.report("Keys of the main window: key | observed (expected where it differs)", rows + [
            "Ctrl+F12 text %r; server wrote %d bytes and read %d; seconds since login %s" % (
                stats_text, statistics.get("received", -1), statistics.get("sent", -1),
                statistics.get("seconds"))])
        self.assertEqual(failures, [])


if __name__ == "__main__":
    import unittest
    unittest.main()
