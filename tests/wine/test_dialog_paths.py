"""Black-box tests of the dialog paths that only keys reach, under Wine: the options
dialog confirmed with OK and its volume trackbars moved from the keyboard, and the
connection dialog's server list, web buttons, its "&Options..." button and the
credentials typed after it, each followed to config.ini after a normal close.

Web pages are observed through a stand-in browser: the test prefix's http and https
associations run speechprobe.exe, which appends the address it was given to a file.
"""

import re
import shutil
import unittest

import harness
import test_client
from harness import DIALOG_CLASS, MAIN_CLASS, ClientRun, canonical_config, config_bytes, wait_until
from scripted_server import Behaviour, decode
from test_client import BASE_SETTINGS, CHALLENGE, ClientTestCase, server_entry
from test_speech import windows_path

SESSION = None

READERS = ["Détection automatique", "NVDA", "JAWS", "ZoomText", "SuperNova", "System Access",
           "UI Automation", "SAPI5"]
DEVICES = ["Par défaut", "Haut-parleurs", "Casque"]
STREAM_URL = "http://127.0.0.1:9/flux-des-options.ogg"


def setUpModule():
    global SESSION
    SESSION = harness.current_session()
    # ClientTestCase reads the session from its own module.
    test_client.SESSION = SESSION


def calls_text(calls):
    return ["%s %s %s" % (c.subsystem, c.operation, decode(harness.unescape_bytes(c.args))) for c in calls]


def volume_events(calls):
    """(channel name, volume) for every volume the calls set; the name is the sound
    ("menubounds") or the URL behind the channel."""
    names = {}
    events = []
    for call in calls:
        if call.subsystem != "audio":
            continue
        fields = call.args.split(b" ")
        if call.operation in ("BASS_SampleLoad", "BASS_StreamCreateURL", "BASS_StreamCreateFile"):
            path = decode(harness.unescape_bytes(fields[-1]))
            local = re.search(r"(?:^|[/\\])sounds[/\\]([^/\\]*)\.ogg$", path)
            names[fields[0]] = local.group(1) if local else path
        elif call.operation == "BASS_SampleGetChannel":
            names[fields[0]] = names.get(fields[1], "?")
        elif call.operation == "BASS_ChannelSetAttribute" and fields[1] == b"2":
            events.append((names.get(fields[0], "?"), float(fields[2])))
    return events


class DialogPathsCase(ClientTestCase):

    def new_run(self, label):
        """A fresh client run (its own data folder) for one row of a table."""
        self.run.stop()
        self.run = ClientRun(self.session, "%s-%s" % (self.id().split(".", 1)[-1], label))
        return self.run

    def controls(self, title):
        texts = self.session.window_texts(title, DIALOG_CLASS)
        self.assertIsNotNone(texts, "no window %r: %s" % (title, self.session.windows()))
        return {c["id"]: c for c in texts[1:]}

    def selected_item(self, title, control_id):
        items = self.controls(title)[control_id]["items"]
        chosen = [text for selected, text in items if selected]
        return chosen[0] if chosen else None

    def foreground(self):
        """(class, title) of the window in front, as the system sees it."""
        code, out, _ = self.session.driver("foreground")
        fields = out.split(b"\n")[0].rstrip(b"\r").split(b"\t")
        if code != 0 or len(fields) != 5:
            return None
        return tuple(decode(harness.unescape_bytes(f)) for f in fields[3:5])

    def wait_options(self):
        self.assertTrue(self.session.wait_window("Options", DIALOG_CLASS, timeout=20),
                        "the options dialog did not open: %s" % self.session.windows())

    def close_options(self, keys):
        self.session.keys("Options", DIALOG_CLASS, *keys)
        self.assertTrue(self.session.wait_window_gone("Options", DIALOG_CLASS, timeout=20),
                        "the options dialog stayed open after %s" % (keys,))

    def close_main_window(self, title=None):
        """Alt+F4 on the main window (exit confirmation off): the client ends normally."""
        title = title or self.main_title()
        # A first key that must arrive shows that the window takes keys, so that the
        # Alt of Alt+F4 cannot go astray while the connection dialog's end settles.
        start = self.server.line_count()
        self.session.keys(title, MAIN_CLASS, "f1")
        self.assertIsNotNone(self.server.wait_for_line(r"^key 112$", timeout=20, start=start),
                             "the main window does not take keys")
        self.session.keys(title, MAIN_CLASS, "alt+f4")
        self.assertIsNotNone(self.server.wait_for_line(r"^quit$", timeout=20, start=start),
                             "no quit line after Alt+F4")
        self.assert_exits(0)


class OptionsConfirmedTest(DialogPathsCase):
    """Each control of the options dialog changed from the keyboard, OK, then the
    connection dialog cancelled: the choice takes effect at once and config.ini holds
    it afterwards."""

    SERVER = server_entry(1321, name="Serveur des options")
    START = {"language": "fr", "server.default": 0, "sound.device": -1, "sound.volume": 1,
             "streams.allow": 1, "streams.volume": 0.25, "screenreader": -1, "log.on": 0,
             "confirmonexit": 1, "server.rememberpasswords": 1}

    def test_each_control_confirmed_with_ok_becomes_the_setting_and_is_saved(self):
        # label, settings before, keys in the dialog (the reader list has the focus),
        # settings changed by OK
        rows = [
            ("reader list: Down to NVDA", {}, ["down"], {"screenreader": 1}),
            ("reader list: End to SAPI5", {}, ["end"], {"screenreader": 7}),
            ("reader list: Home back to automatic", {"screenreader": 3}, ["home"], {"screenreader": -1}),
            ("output list: End to Casque", {}, ["alt+s", "end"], {"sound.device": 2}),
            ("output list: Home back to Par défaut", {"sound.device": 1}, ["alt+s", "home"],
             {"sound.device": -1}),
            ("background streams box checked", {}, ["alt+v", "tab", "space"], {"streams.allow": 0}),
            ("background streams box cleared", {"streams.allow": 0}, ["alt+v", "tab", "space"],
             {"streams.allow": 1}),
            ("log box checked", {}, ["alt+f", "tab", "space"], {"log.on": 1}),
            ("log box cleared", {"log.on": 1}, ["alt+f", "tab", "space"], {"log.on": 0}),
            ("exit confirmation box cleared", {}, ["alt+f", "tab", "tab", "space"], {"confirmonexit": 0}),
            ("exit confirmation box checked", {"confirmonexit": 0}, ["alt+f", "tab", "tab", "space"],
             {"confirmonexit": 1}),
            # 0 names no entry of the reader list: its first entry is shown, and kept.
            ("nothing changed, reader 0 in the file", {"screenreader": 0}, [], {"screenreader": -1}),
        ]
        lines = []
        for number, (label, before, keys, changed) in enumerate(rows):
            with self.subTest(label):
                run = self.new_run("row%d" % number)
                start = dict(self.START, **before)
                run.write_config(config_bytes([self.SERVER], start))
                run.start()
                self.assertTrue(self.session.wait_window("Connexion", DIALOG_CLASS, timeout=40))
                self.session.keys("Connexion", DIALOG_CLASS, "alt+o")
                self.wait_options()
                shown = (self.selected_item("Options", 1000), self.selected_item("Options", 1001))
                self.assertEqual(shown, (READERS[max(start["screenreader"], 0)],
                                         DEVICES[max(start["sound.device"], 0)]),
                                 "selections shown on opening")
                logs_before = sorted(p.name for p in run.data.glob("????-??-??.log"))
                mark = len(run.calls())
                self.close_options(keys + ["enter"])
                applied = [c for c in calls_text(run.calls()[mark:])
                           if c.split(" ")[1] in ("sapiEnable", "setCurrentScreenReader", "BASS_Init",
                                                  "BASS_SetDevice")]
                logs_after = sorted(p.name for p in run.data.glob("????-??-??.log"))
                self.session.keys("Connexion", DIALOG_CLASS, "escape")
                self.assert_exits(0)

                final = dict(start, **changed)
                reader, device = final["screenreader"], final["sound.device"]
                self.assertEqual(applied, [
                    "speech sapiEnable %d" % (1 if reader > 0 else 0),
                    "speech setCurrentScreenReader %d" % max(reader, 0),
                    "audio BASS_Init %d 44100 0" % device,
                    "audio BASS_SetDevice %d" % device], "calls made by OK")
                # The daily log is open after OK exactly when the box is checked; it
                # was opened at start-up when the file said so.
                if final["log.on"] and not start["log.on"]:
                    self.assertEqual(logs_before, [], "a log before OK")
                    self.assertEqual(len(logs_after), 1, "no daily log opened by OK: %s" % logs_after)
                    first = (run.data / logs_after[0]).read_bytes()
                    self.assertTrue(first.startswith(b"Log started on "), first[:40])
                written = run.config_path.read_bytes()
                self.assertEqual(written, canonical_config([self.SERVER], final))
                lines.append("%-40s | shown %s / %s | OK called %s | logs %s -> %s | file %s" % (
                    label, shown[0], shown[1], "; ".join(a.split(" ", 1)[1] for a in applied),
                    logs_before, logs_after,
                    ", ".join("%s=%s" % (k, v) for k, v in changed.items())))
        harness.report("options dialog confirmed with OK: row | opening | effect | config.ini", lines)


class OptionsSwitchEffectsTest(DialogPathsCase):
    """The three switches of the options dialog changed with F4 while logged in: after
    OK, background streams, the daily log and the exit confirmation follow them."""

    def start_client(self, config=None):
        settings = dict(BASE_SETTINGS, **{"log.on": 1, "confirmonexit": 1})
        super().start_client(config_bytes([server_entry(self.server.port)], settings))

    def log_text(self):
        logs = sorted(self.run.data.glob("????-??-??.log"))
        return b"".join(p.read_bytes() for p in logs)

    def test_switches_confirmed_with_ok_take_effect(self):
        self.log_in()
        streams_box = ["alt+v", "tab", "space"]
        log_box = ["alt+f", "tab", "space"]
        # label, keys in the options dialog, stream expected to open, line expected in the log
        rows = [
            ("streams box checked, log box cleared", streams_box + log_box, False, False),
            ("streams box cleared, log box checked", streams_box + log_box, True, True),
            ("streams box checked alone", streams_box, False, True),
        ]
        lines = []
        for number, (label, keys, stream_opens, logged) in enumerate(rows):
            with self.subTest(label):
                self.session.keys(self.main_title(), MAIN_CLASS, "f4")
                self.wait_options()
                self.close_options(keys + ["enter"])
                url = "http://127.0.0.1:9/option-%d.ogg" % number
                marker = "ligne-du-journal-%d" % number
                self.server.send("play %s 1" % url)
                self.server.send("say %s" % marker)
                # Lines are handled one after the other: the pong comes after both.
                self.assertIsNotNone(self.server.roundtrip())
                opened = [c for c in calls_text(self.run.calls())
                          if c.startswith("audio BASS_StreamCreateURL ") and c.endswith(" " + url)]
                in_log = marker.encode() in self.log_text()
                lines.append("%-38s | stream opened %s | said line in the log %s" % (
                    label, bool(opened), in_log))
                self.assertEqual((bool(opened), in_log), (stream_opens, logged))
        with self.subTest("exit confirmation box cleared"):
            self.session.keys(self.main_title(), MAIN_CLASS, "f4")
            self.wait_options()
            self.close_options(["alt+f", "tab", "tab", "space", "enter"])
            # Alt+F4 now ends the client without asking.
            self.close_main_window()
            lines.append("%-38s | Alt+F4 ended the client, exit code %s" % (
                "exit confirmation box cleared", self.run.exit_code))
        harness.report("options switches after OK: row | effect", lines)
        settings = dict(BASE_SETTINGS, **{"log.on": 1, "streams.allow": 0, "confirmonexit": 0,
                                          "screenreader": -1})
        self.assertEqual(self.run.config_path.read_bytes(),
                         canonical_config([server_entry(self.server.port)], settings))


class OptionsTrackbarTest(DialogPathsCase):
    """The two volume trackbars moved with the keys a trackbar takes, while a
    background stream plays: each move sets both volumes (the effects sample plays at
    the new effects volume, the stream follows the stream volume), and after Cancel
    and a normal close config.ini holds the last positions."""

    def start_client(self, config=None):
        settings = dict(BASE_SETTINGS, **{"sound.volume": 0.5})
        super().start_client(config_bytes([server_entry(self.server.port)], settings))

    def test_keys_move_the_trackbars_and_set_both_volumes(self):
        sample = self.session.app / "sounds" / "menubounds.ogg"
        if not sample.exists():
            sample.write_bytes(b"OggS placeholder\n")
            self.addCleanup(sample.unlink)
        self.log_in()
        self.server.send("play %s 1" % STREAM_URL)
        self.assertIsNotNone(self.server.roundtrip())
        self.assertIn((STREAM_URL, 0.25), volume_events(self.run.calls()),
                      "the stream did not start at the stream volume")
        self.session.keys(self.main_title(), MAIN_CLASS, "f4")
        self.wait_options()
        # label, keys, effects position, streams position afterwards
        rows = [
            ("effects: Right", ["alt+v", "right"], 51, 25),
            ("effects: Left", ["left"], 50, 25),
            ("effects: Down", ["down"], 51, 25),
            ("effects: Up", ["up"], 50, 25),
            ("effects: PageDown", ["pagedown"], 60, 25),
            ("effects: PageUp", ["pageup"], 50, 25),
            ("effects: End", ["end"], 100, 25),
            ("effects: Home", ["home"], 1, 25),
            ("streams: Right", ["alt+f", "right"], 1, 26),
            ("streams: PageUp", ["pageup"], 1, 16),
            ("streams: Home", ["home"], 1, 1),
            ("streams: PageDown", ["pagedown"], 1, 11),
            ("streams: End", ["end"], 1, 100),
            ("streams: Left", ["left"], 1, 99),
        ]
        lines = []
        for label, keys, effects, streams in rows:
            with self.subTest(label):
                known = len(volume_events(self.run.calls()))
                self.session.keys("Options", DIALOG_CLASS, *keys)

                def both_set():
                    new = volume_events(self.run.calls())[known:]
                    sample_volumes = [v for name, v in new if name == "menubounds"]
                    stream_volumes = [v for name, v in new if name == STREAM_URL]
                    if sample_volumes and stream_volumes:
                        return sample_volumes[-1], stream_volumes[-1]
                    return None

                seen = wait_until(both_set, timeout=10)
                self.assertIsNotNone(seen, "no volume set after %s: %s" % (
                    keys, volume_events(self.run.calls())[known:]))
                sample_volume, stream_volume = seen
                lines.append("%-18s | keys %-14s | menubounds played at %.4g | stream set to %.4g" % (
                    label, " ".join(keys), sample_volume, stream_volume))
                self.assertAlmostEqual(sample_volume, effects / 100.0, places=5)
                # The stream is rescaled by new / old at each move, so it follows the
                # stream volume up to rounding.
                self.assertAlmostEqual(stream_volume, streams / 100.0, places=4)
        harness.report("options trackbars moved with keys: row | keys | effect of the move", lines)
        # Cancel keeps what the trackbars did.
        self.close_options(["escape"])
        self.close_main_window()
        settings = dict(BASE_SETTINGS, **{"sound.volume": 0.01, "streams.volume": 0.99})
        self.assertEqual(self.run.config_path.read_bytes(),
                         canonical_config([server_entry(self.server.port)], settings))


class ConnectionDialogPathsTest(DialogPathsCase):

    def servers(self, port):
        return [
            dict(server_entry(port, user="alice-é", password="alpha secret", name="Alpha"),
                 register="http://127.0.0.1/alpha/register", lost="http://127.0.0.1/alpha/lost"),
            dict(server_entry(port, user="bob1", password="pass-bêta", name="Bêta"),
                 register="https://127.0.0.1/beta/inscription?x=1", lost="http://127.0.0.1:8080/beta/perdu"),
            dict(server_entry(port, user="", password="", name="Gamma"),
                 register="http://127.0.0.1/gamma/register", lost="http://127.0.0.1/gamma/lost"),
        ]

    def open_dialog(self, servers, settings=None):
        self.run.write_config(config_bytes(servers, dict(BASE_SETTINGS, **(settings or {}))))
        self.run.start()
        self.assertTrue(self.session.wait_window("Connexion", DIALOG_CLASS, timeout=40),
                        "the connection dialog did not appear")

    def fields(self):
        controls = self.controls("Connexion")
        chosen = [text for selected, text in controls[1000]["items"] if selected]
        return (chosen[0] if chosen else None, controls[1001]["text"], controls[1002]["text"])

    def test_choosing_another_server_shows_its_remembered_credentials(self):
        self.start_server([Behaviour(status=1, challenge=CHALLENGE)])
        servers = self.servers(self.server.port)
        self.open_dialog(servers)
        # label, keys (the user name field has the focus on opening), server shown
        rows = [
            ("on opening", [], 0),
            ("typed in the user name, then Down", ["text=tapé", "alt+s", "down"], 1),
            ("Down to a server without credentials", ["down"], 2),
            ("Home", ["home"], 0),
            ("End", ["end"], 2),
            ("typed in the password, then Up", ["alt+p", "text=xyz", "alt+s", "up"], 1),
        ]
        lines = []
        for label, keys, index in rows:
            with self.subTest(label):
                if keys:
                    self.session.keys("Connexion", DIALOG_CLASS, *keys)
                expected = (servers[index]["name"], servers[index]["user"], servers[index]["password"])
                wait_until(lambda: self.fields() == expected, timeout=10)
                observed = self.fields()
                lines.append("%-38s | server %s | user %r | password %r" % (label, *observed))
                self.assertEqual(observed, expected, "after %s" % (keys,))
        harness.report("connection dialog server list: row | fields shown", lines)
        # The credentials shown are the ones the connection uses.
        self.server.expected_user = servers[1]["user"]
        self.server.expected_password = servers[1]["password"]
        self.session.keys("Connexion", DIALOG_CLASS, "enter")
        login = self.server.wait_for_login(timeout=30)
        self.assertIsNotNone(login, "no login after Enter")
        self.assertEqual(login.login_errors, [])

    def test_web_buttons_open_the_selected_servers_pages(self):
        urls = self.session.root / "dialog-opened-urls.txt"
        probe = self.session.root / "speechprobe.exe"
        shutil.copy2(self.session.win_build / "speechprobe.exe", probe)
        command = '"%s" url "%s" "%%1"' % (windows_path(probe), windows_path(urls))
        for scheme in ("http", "https"):
            self.session._run([self.session.wine, "reg", "add", "HKCR\\%s\\shell\\open\\command" % scheme,
                               "/ve", "/d", command, "/f"], timeout=60)
        if urls.exists():
            urls.unlink()

        def opened():
            try:
                return urls.read_bytes().decode("cp1252").splitlines()
            except OSError:
                return []

        self.start_server()
        servers = self.servers(self.server.port)
        self.open_dialog(servers)
        # label, keys choosing the server, server shown, button key, address opened
        rows = [
            ("Créer un compte (Alt+R) on Alpha", [], 0, "alt+r", servers[0]["register"]),
            ("Mot de passe perdu (Alt+E) on Alpha", [], 0, "alt+e", servers[0]["lost"]),
            ("Créer un compte on Bêta (https)", ["alt+s", "down"], 1, "alt+r", servers[1]["register"]),
            ("Mot de passe perdu on Bêta", [], 1, "alt+e", servers[1]["lost"]),
            ("Créer un compte on Gamma", ["alt+s", "down"], 2, "alt+r", servers[2]["register"]),
        ]
        lines = []
        for label, choose, index, button, url in rows:
            with self.subTest(label):
                if choose:
                    self.session.keys("Connexion", DIALOG_CLASS, *choose)
                self.assertTrue(wait_until(lambda: self.fields()[0] == servers[index]["name"], timeout=10),
                                "server shown: %s" % (self.fields(),))
                before = len(opened())
                self.session.keys("Connexion", DIALOG_CLASS, button)
                got = wait_until(lambda: opened()[before:], timeout=20)
                lines.append("%-38s | opened %s" % (label, got))
                self.assertEqual(got, [url], "in front %s; windows %s" % (
                    self.foreground(), [w for w in self.session.windows() if w[2]]))
                self.assertTrue(self.session.wait_window("Connexion", DIALOG_CLASS, timeout=5),
                                "the dialog closed")
                # The stand-in browser is a console program: Wine gives it a console
                # window, which takes the front until it ends. Keys sent meanwhile
                # would reach that window instead of the dialog.
                self.assertTrue(wait_until(lambda: not any(
                    w[0] == "WineConsoleClass" and w[2] for w in self.session.windows()), timeout=20),
                    "the stand-in browser's console stayed open")
        harness.report("connection dialog web buttons: row | address given to the browser", lines)
        self.assertTrue(self.run.running())
        self.assertEqual(self.server.connections(), [], "a web button connected")

    def test_options_button_gives_the_focus_back_to_itself(self):
        self.start_server()
        servers = self.servers(self.server.port)
        self.open_dialog(servers)
        # label, keys that close the options dialog
        rows = [("closed with Escape", ["escape"]), ("closed with OK (Enter)", ["enter"]),
                ("closed with A&nnuler (Alt+N)", ["alt+n"])]
        lines = []
        keys_to_open = ["alt+o"]
        for label, closing in rows:
            with self.subTest(label):
                self.session.keys("Connexion", DIALOG_CLASS, *keys_to_open)
                self.wait_options()
                self.close_options(closing)
                # The connection dialog is in front again by itself: the keys below
                # then reach the control it gave the focus to, with no activation
                # by the driver restoring a remembered focus.
                front = wait_until(lambda: self.foreground() == (DIALOG_CLASS, "Connexion"), timeout=10)
                self.assertTrue(front, "in front after closing the options: %s" % (self.foreground(),))
                before = self.fields()
                # Space presses the focused button: only the options button opens the
                # options dialog again.
                self.session.keys("Connexion", DIALOG_CLASS, "space")
                reopened = self.session.wait_window("Options", DIALOG_CLASS, timeout=10)
                after = self.fields() if not reopened else before
                lines.append("%-30s | Space reopened the options: %s | fields %s -> %s" % (
                    label, reopened, before, after))
                self.assertTrue(reopened, "Space did not press the options button; fields %s -> %s" % (
                    before, after))
                self.close_options(["escape"])
                keys_to_open = ["space"]
        harness.report("options from the connection dialog: row | focus afterwards", lines)
        self.assertEqual(self.server.connections(), [])

    def test_credentials_typed_after_the_options_are_saved_only_when_remembered(self):
        # label, remembered in the file, keys for the remember box, remembered after
        rows = [
            ("remembered, box left checked", 1, [], 1),
            ("remembered, box cleared (Alt+M)", 1, ["alt+m"], 0),
            ("not remembered, box left clear", 0, [], 0),
            ("not remembered, box checked (Alt+M)", 0, ["alt+m"], 1),
        ]
        user, password = "Nouveau-é", "mot tapé 5"
        lines = []
        for number, (label, remembered, box_keys, remember_after) in enumerate(rows):
            with self.subTest(label):
                if self.server is not None:
                    self.server.stop()
                self.start_server([Behaviour(status=1, challenge=CHALLENGE)])
                self.server.expected_user, self.server.expected_password = user, password
                first = server_entry(self.server.port, user="premier", password="secret1", name="Premier")
                second = server_entry(self.server.port, user="ancien", password="ancien mdp", name="Second")
                self.new_run("row%d" % number)
                settings = {"server.default": 1, "server.rememberpasswords": remembered}
                self.open_dialog([first, second], settings)
                self.session.keys("Connexion", DIALOG_CLASS, "alt+o")
                self.wait_options()
                self.close_options(["escape"])
                self.session.keys("Connexion", DIALOG_CLASS, "alt+u", "home", "shift+end", "text=" + user,
                                  "alt+p", "home", "shift+end", "text=" + password, *box_keys)
                checked = wait_until(lambda: self.fields()[1:] == (user, password), timeout=10)
                self.assertIsNotNone(checked, "fields %s" % (self.fields(),))
                self.session.keys("Connexion", DIALOG_CLASS, "enter")
                login = self.server.wait_for_login(timeout=30)
                self.assertIsNotNone(login, "no login")
                self.assertEqual(login.login_errors, [])
                self.assertIsNotNone(self.server.ping_until_pong(timeout=20))
                self.close_main_window("Le Tovra [%s]" % user)
                kept = dict(second, user=user, password=password) if remember_after else \
                    dict(second, user="", password="")
                settings = dict(BASE_SETTINGS, **{"server.default": 1,
                                                  "server.rememberpasswords": remember_after})
                written = self.run.config_path.read_bytes()
                record = [line for line in written.split(b"\r\n") if line.startswith(b"server=Second,")]
                lines.append("%-38s | rememberpasswords %s | %s" % (
                    label, re.search(rb"server.rememberpasswords=(\d)", written).group(1).decode(),
                    decode(record[0]) if record else "no record"))
                self.assertEqual(written, canonical_config([first, kept], settings))
        harness.report("credentials typed after the options: row | config.ini after Alt+F4", lines)


if __name__ == "__main__":
    unittest.main()
