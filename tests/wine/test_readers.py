"""Every speech path of the shipped dist/tovra.exe, heard under Wine through a
stand-in for each screen reader's public interface (tests/wine/standins/).

Each stand-in writes what the program asked it to a log in the test's data folder;
`Reader` records below say how to make each reader run or stop and how to read its
log as plain events: ("interrupt",), ("speak", text), ("braille", text). The SAPI
stand-in replaces the prefix's SpVoice for this module and is put back afterwards.

At the end a table, reader x (detected, speaks, interrupts, braille, burst in order,
switch), gives what each test observed; run_tests.py prints it after the run.
"""

import contextlib
import shutil
import subprocess
import unittest

import harness
import standins_com
import standins_dll
import standins_nvda
import test_client
from harness import DIALOG_CLASS, MAIN_CLASS, config_bytes, kill_process, wait_until
from scripted_server import Behaviour
from test_client import BASE_SETTINGS, CHALLENGE, DISCONNECTED, ClientTestCase, server_entry

SESSION = None
COLUMNS = ("detected", "speaks", "interrupts", "braille", "burst in order", "switch")
RESULTS = {}

# Texts with the accented and typographic characters of Windows-1252.
ACCENTED = "Élève à l'école : « déjà vu » — 15 € œuvre ï ü ç"
SECOND = "Deuxième ligne, naïve et sûre"


def setUpModule():
    global SESSION
    SESSION = harness.current_session()
    test_client.SESSION = SESSION
    standins_com.install_jaws(SESSION)
    standins_com.install_zoomtext(SESSION)
    standins_com.install_sapi(SESSION)


def tearDownModule():
    if SESSION is not None:
        standins_dll.set_screenreader_flag(SESSION, False)
        standins_com.uninstall_sapi(SESSION)
        standins_com.uninstall_zoomtext(SESSION)
        standins_com.uninstall_jaws(SESSION)
    if RESULTS:
        width = max(len(name) for name in RESULTS)
        lines = ["%-*s | %s" % (width, "reader", " | ".join(COLUMNS))]
        for reader in READERS:
            if reader.name in RESULTS:
                cells = RESULTS[reader.name]
                lines.append("%-*s | %s" % (width, reader.name, " | ".join(
                    cells.get(c, "-").center(len(c)) for c in COLUMNS)))
        harness.report("speech paths of dist/tovra.exe, one stand-in per reader (test_readers)", lines)


# ----- reading each stand-in's log as events

def spoken(events):
    """The events without braille (None stays None)."""
    return None if events is None else [e for e in events if e[0] != "braille"]


def interrupt(_):
    return [("interrupt",)]


def speak(text):
    return [("speak", text)]


def braille(text):
    return [("braille", text)]


def log_events(rules):
    """A reader of one stand-in's log: `rules` maps each call to the events it stands
    for (a function of the rest of the line, None for a call made wrongly)."""
    def events(entries):
        out = []
        for _, call, rest in entries:
            got = rules[call](rest) if call in rules else None
            out += got if got is not None else [("unexpected", call + " " + rest)]
        return out
    return events


def flagged(flag, text, flags):
    """An interrupt first when `flag` is "1", then the text; None for any other flag."""
    return None if flag not in flags else (interrupt(0) if flag == "1" else []) + speak(text)


def dolphin_command(rest):
    action, size, text = (rest.split(" ", 2) + ["", ""])[:3]
    # Action 1 speaks; the length passed is the text's size in bytes with its
    # terminating zero.
    return speak(text) if action == "1" and size == str(len(text.encode("utf-16-le")) + 2) else None


NOTIFICATION_KIND_OTHER = "4"


def uia_notification(rest):
    kind, processing, _, text = (rest.split(" ", 3) + ["", "", ""])[:4]
    # ImportantMostRecent (1) replaces what the reader is saying.
    return flagged(processing, text, ("0", "1")) if kind == NOTIFICATION_KIND_OTHER else None


SPF_PURGEBEFORESPEAK = 2


def sapi_speak(rest):
    flags, _, text = rest.partition(" ")
    return (interrupt(0) if int(flags) & SPF_PURGEBEFORESPEAK else []) + (speak(text) if text else [])


nvda_events = log_events({"speakText": speak, "cancelSpeech": interrupt, "brailleMessage": braille})
jaws_events = log_events({"SayString": lambda rest: flagged(*rest.partition(" ")[::2], ("0", "1")),
                          "StopSpeech": interrupt})
zoomtext_events = log_events({"Speak": speak, "StopSpeaking": interrupt})
dolphin_events = log_events({"DolAccess_Command": dolphin_command,
                             "DolAccess_Action": lambda rest: interrupt(0) if rest == "141" else None})
system_access_events = log_events({"SA_SayW": speak, "SA_BrlShowTextW": braille, "SA_StopAudio": interrupt})
uia_events = log_events({"UiaRaiseNotificationEvent": uia_notification})
sapi_events = log_events({"Speak": sapi_speak, "SetRate": lambda _: [], "GetRate": lambda _: []})


def sapi_rates(data):
    return [int(rest) for _, call, rest in standins_com.read_log(data, standins_com.SAPI_LOG)
            if call == "SetRate"]


# ----- the readers

class Reader:
    """One speech path: its library number, its log, and how a test makes it run."""

    def __init__(self, name, number, log, events, reader, braille=False, kind="window", window=None,
                 marker=None, dll_folder="app-readers", can_silence=True):
        self.name = name
        self.number = number
        self.log = log
        self.to_events = events
        self.read = reader
        self.braille = braille
        self.kind = kind          # window, marker, server, always
        self.window = window      # (class, title) of the window that shows it runs
        self.marker = marker      # running marker of DLL stand-ins
        self.folder = dll_folder  # app folder the client runs from
        self.can_silence = can_silence  # a notification cannot be withdrawn

    def events(self, data):
        return self.to_events(self.read(data, self.log))

    def start(self, test):
        """Makes the reader run; returns when the program can see it."""
        if self.kind == "window":
            process = test.popen_probe("window", self.window[0], self.window[1], "600000")
            test.running[self.name] = process
        elif self.kind == "server":
            test.running[self.name] = standins_nvda.start_server(SESSION)
            test.addCleanup(kill_process, test.running[self.name], 1.0)
        elif self.kind == "marker":
            standins_dll.set_running(test.run.data, self.marker, True)

    def stop(self, test):
        if self.kind in ("window", "server"):
            process = test.running.pop(self.name)
            kill_process(process, 1.0)
            if self.window:
                assert SESSION.wait_window_gone(self.window[1], self.window[0], timeout=20)
        elif self.kind == "marker":
            standins_dll.set_running(test.run.data, self.marker, False)


def com_log(data, name):
    return standins_com.read_log(data, name)


def dll_log(data, name):
    return standins_dll.read_log(data, name)


READERS = [
    Reader("NVDA (controller DLL)", 1, "nvda.log", nvda_events, com_log, braille=True,
           window=("wxWindowNR", "NVDA")),
    Reader("NVDA (RPC)", 1, standins_nvda.LOG, nvda_events, com_log, braille=True, kind="server",
           window=("wxWindowNR", "NVDA"), dll_folder="app-readers-rpc"),
    Reader("JAWS", 2, standins_com.JAWS_LOG, jaws_events, com_log, window=("JFWUI2", "JAWS")),
    Reader("ZoomText", 3, standins_com.ZOOMTEXT_LOG, zoomtext_events, com_log,
           window=("ZXSPEECHWNDCLASS", "ZoomText Speech Processor")),
    Reader("SuperNova / Dolphin", 4, "dolphin.log", dolphin_events, dll_log, kind="marker",
           marker="dolphin"),
    Reader("System Access", 5, "systemaccess.log", system_access_events, dll_log, braille=True,
           kind="marker", marker="systemaccess"),
    Reader("UI Automation", 6, "uia.log", uia_events, dll_log, kind="marker", marker="uia",
           can_silence=False),
    Reader("SAPI 5", 7, standins_com.SAPI_LOG, sapi_events, com_log, kind="always"),
]
BY_NAME = {reader.name: reader for reader in READERS}
SAPI = BY_NAME["SAPI 5"]


def app_folder(name):
    """dist/tovra.exe with its sounds and the DLL stand-ins beside it (NVDA's
    controller DLL only in "app-readers", so that "app-readers-rpc" reaches NVDA
    through RPC)."""
    app = SESSION.root / name
    if app.exists():
        return app
    (app / "sounds").mkdir(parents=True)
    shutil.copy2(harness.shipped_program(SESSION), app / "tovra.exe")
    for sound in (SESSION.app / "sounds").iterdir():
        shutil.copy2(sound, app / "sounds" / sound.name)
    standins_dll.install_all(SESSION, app)
    if name == "app-readers":
        shutil.copy2(SESSION.win_build / "nvdaControllerClient.dll", app / "nvdaControllerClient.dll")
    return app


class ReaderTestCase(ClientTestCase):

    def setUp(self):
        super().setUp()
        self.running = {}
        self.addCleanup(self.stop_all)

    def stop_all(self):
        for process in self.running.values():
            kill_process(process, 1.0)
        self.running = {}

    def popen_probe(self, *args):
        process = subprocess.Popen([SESSION.wine, str(SESSION.win_build / "speechprobe.exe")] + list(args),
                                   env=SESSION.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(process.stdout.close)
        self.addCleanup(kill_process, process, 1.0)
        self.assertEqual(process.stdout.readline().strip(), b"ready")
        return process

    def start_reader_client(self, screenreader=-1, folder="app-readers"):
        app = app_folder(folder)
        self.start_server([Behaviour(status=1, challenge=CHALLENGE)])
        settings = dict(BASE_SETTINGS, screenreader=screenreader)
        self.run.write_config(config_bytes([server_entry(self.server.port)], settings))
        self.run.start([str(app / "tovra.exe")], env=standins_dll.uia_environment(SESSION))
        self.confirm_connection_dialog()
        self.assertIsNotNone(self.server.wait_for_login(timeout=30), "no login")
        self.assertIsNotNone(self.server.ping_until_pong(timeout=20), "no pong after the login")
        self.assertTrue(self.session.focus(self.main_title(), MAIN_CLASS))

    def say(self, *lines):
        for line in lines:
            self.server.send(line)
        self.assertIsNotNone(self.server.roundtrip(), "no pong after the lines")

    def heard(self, reader, after, until, timeout=20.0):
        """The reader's events from index `after` on, once ("speak", until) is among
        them (None if it never comes)."""
        last = [("speak", until)] + ([("braille", until)] if reader.braille else [])

        def ready():
            events = reader.events(self.run.data)[after:]
            return events if all(e in events for e in last) else None
        return wait_until(ready, timeout)

    def mark(self, reader):
        return len(reader.events(self.run.data))

    @contextlib.contextmanager
    def cell(self, reader, column):
        cells = RESULTS.setdefault(reader.name, {})
        cells[column] = "FAIL"
        with self.subTest(reader=reader.name, check=column):
            yield
            cells[column] = "yes"


class ReaderPathTest(ReaderTestCase):
    """For each reader alone (and the SAPI voice always installed, as on Windows):
    automatic detection finds it, texts arrive exact, interrupts, braille, the
    client in front and behind, "Historique", a burst, stop and restart, the loss."""

    def check_reader(self, reader):
        # UI Automation's detection also wants the system's screen-reader flag.
        standins_dll.set_screenreader_flag(SESSION, reader is BY_NAME["UI Automation"])
        reader.start(self)
        self.start_reader_client(-1, reader.folder)
        others = [r for r in READERS if r is not reader and r.log != reader.log]

        start = self.mark(reader)
        self.say("sayi " + ACCENTED, "say " + SECOND)
        events = self.heard(reader, start, SECOND)
        expected = [("interrupt",), ("speak", ACCENTED)]
        expected += [("braille", ACCENTED)] if reader.braille else []
        expected += [("speak", SECOND)] + ([("braille", SECOND)] if reader.braille else [])
        with self.cell(reader, "detected"):
            self.assertIsNotNone(events, "nothing reached %s: %s" % (reader.name, reader.events(self.run.data)))
            for other in others:
                self.assertNotIn(("speak", SECOND), other.events(self.run.data), other.name)
        with self.cell(reader, "speaks"):
            self.assertEqual([e for e in events if e[0] == "speak"], [e for e in expected if e[0] == "speak"])
        with self.cell(reader, "interrupts"):
            self.assertEqual(spoken(events), spoken(expected))
        if reader.braille:
            with self.cell(reader, "braille"):
                self.assertEqual(events, expected)
        else:
            RESULTS[reader.name]["braille"] = "n/a"

        with self.subTest(reader=reader.name, check="in front and behind"):
            start = self.mark(reader)
            self.say("say devant", "saynh devant sans historique", "sayurg devant urgent")
            self.assertEqual(spoken(self.heard(reader, start, "devant urgent")),
                             [("speak", "devant"), ("speak", "devant sans historique"),
                              ("speak", "devant urgent")])
            start = self.mark(reader)
            with self.session.cover(20):
                self.say("say derrière", "saynh derrière sans historique", "sayurg derrière urgent")
                self.assertEqual(spoken(self.heard(reader, start, "derrière urgent")),
                                 [("speak", "derrière urgent")])
            self.assertTrue(self.session.focus(self.main_title(), MAIN_CLASS))

        with self.subTest(reader=reader.name, check="empty sayi silences"):
            start = self.mark(reader)
            self.say("sayi ", "say après le silence")
            self.assertEqual(spoken(self.heard(reader, start, "après le silence")),
                             ([("interrupt",)] if reader.can_silence else []) + [("speak", "après le silence")])

        with self.subTest(reader=reader.name, check="Historique"):
            start = self.mark(reader)
            # From the menu list, Shift+Tab reaches the history.
            self.session.keys(self.main_title(), MAIN_CLASS, "shift+tab")
            events = self.heard(reader, start, "Historique")
            self.assertIsNotNone(events, "not heard: %s" % reader.events(self.run.data)[start:])
            self.assertEqual(spoken(events), [("interrupt",), ("speak", "Historique")])
            self.session.keys(self.main_title(), MAIN_CLASS, "tab")

        with self.cell(reader, "burst in order"):
            start = self.mark(reader)
            burst = ["Rafale %03d é" % i for i in range(200)]
            self.say(*["say " + text for text in burst])
            events = self.heard(reader, start, burst[-1], timeout=60)
            self.assertIsNotNone(events, "the burst's last line never came")
            self.assertEqual([e[1] for e in events if e[0] == "speak"], burst)

        with self.cell(reader, "switch"):
            if reader is SAPI:
                # A reader that starts takes the next text; when it quits, SAPI again.
                other = BY_NAME["NVDA (controller DLL)"]
                other.start(self)
                start = self.mark(other)
                self.say("say lecteur démarré")
                self.assertIsNotNone(self.heard(other, start, "lecteur démarré"))
                other.stop(self)
                start = self.mark(SAPI)
                self.say("say lecteur arrêté")
                self.assertIsNotNone(self.heard(SAPI, start, "lecteur arrêté"))
                self.assertNotIn(("speak", "lecteur arrêté"), other.events(self.run.data))
            else:
                reader.stop(self)
                stopped_at = self.mark(reader)
                start = self.mark(SAPI)
                # Not even the cut-off of an interrupting text reaches a reader that quit.
                self.say("sayi pendant l'arrêt")
                self.assertIsNotNone(self.heard(SAPI, start, "pendant l'arrêt"),
                                     "SAPI did not take over: %s" % SAPI.events(self.run.data)[start:])
                self.assertEqual(reader.events(self.run.data)[stopped_at:], [])
                reader.start(self)
                start = self.mark(reader)
                self.say("say de retour")
                self.assertIsNotNone(self.heard(reader, start, "de retour"),
                                     "the restarted reader was not taken: %s" % reader.events(self.run.data))

        with self.subTest(reader=reader.name, check="loss notice"):
            start = self.mark(reader)
            self.server.close_connection()
            events = self.heard(reader, start, DISCONNECTED)
            self.assertIsNotNone(events, "no loss notice: %s" % reader.events(self.run.data)[start:])
            self.assertEqual(spoken(events), [("interrupt",), ("speak", DISCONNECTED)])


# The readers automatic detection tries, in its order (SAPI last).
DETECTION_ORDER = ["NVDA (controller DLL)", "JAWS", "ZoomText", "SuperNova / Dolphin", "System Access",
                   "UI Automation"]


class ReaderChoiceTest(ReaderTestCase):
    """Several readers at once: detection order, switching while the client runs,
    the options dialog's choice, Ctrl+F6, and the SAPI rate keys."""

    def start_every_reader(self):
        standins_dll.set_screenreader_flag(SESSION, True)
        for name in DETECTION_ORDER:
            BY_NAME[name].start(self)

    def expect_heard(self, reader, line, text):
        start = self.mark(reader)
        self.say(line)
        events = self.heard(reader, start, text)
        self.assertIsNotNone(events, "%s did not hear %r; it heard %s" % (
            reader.name, text, reader.events(self.run.data)[start:]))
        for other in READERS:
            if other is not reader and other.log != reader.log:
                self.assertNotIn(("speak", text), other.events(self.run.data), other.name)

    def choose_in_options(self, index):
        """F4, the screen-reader list's entry `index` (0: automatic detection), OK."""
        self.session.keys(self.main_title(), MAIN_CLASS, "f4")
        texts = self.wait_box("Options")
        readers = [item for c in texts[1:] if c["id"] == 1000 for _, item in c["items"]]
        self.session.keys("Options", DIALOG_CLASS, "home", *(["down"] * index), "enter")
        self.assertTrue(self.session.wait_window_gone("Options", DIALOG_CLASS))
        self.assertTrue(self.session.focus(self.main_title(), MAIN_CLASS))
        return readers

    def test_a_reader_that_stops_is_replaced_by_the_next_one_sapi_last(self):
        self.start_every_reader()
        self.start_reader_client(-1)
        for turn, name in enumerate(DETECTION_ORDER):
            with self.subTest(running_first=name):
                self.expect_heard(BY_NAME[name], "say tour %d" % turn, "tour %d" % turn)
                BY_NAME[name].stop(self)
        with self.subTest(running_first="SAPI 5"):
            self.expect_heard(SAPI, "say plus aucun lecteur", "plus aucun lecteur")
        with self.subTest("a reader that starts takes the next text"):
            BY_NAME["JAWS"].start(self)
            self.expect_heard(BY_NAME["JAWS"], "say JAWS revient", "JAWS revient")
            BY_NAME["NVDA (controller DLL)"].start(self)
            self.expect_heard(BY_NAME["NVDA (controller DLL)"], "say NVDA revient", "NVDA revient")

    def test_options_dialog_and_ctrl_f6_choose_who_speaks(self):
        self.start_every_reader()
        self.start_reader_client(-1)
        self.expect_heard(BY_NAME["NVDA (controller DLL)"], "say détecté", "détecté")
        listed = None
        for reader in [r for r in READERS if r.folder == "app-readers"]:
            with self.subTest(chosen=reader.name):
                listed = self.choose_in_options(reader.number)
                self.expect_heard(reader, "say choisi %d" % reader.number, "choisi %d" % reader.number)
        self.assertEqual(listed, ["Détection automatique", "NVDA", "JAWS", "ZoomText", "SuperNova",
                                  "System Access", "UI Automation", "SAPI5"])
        with self.subTest(chosen="Détection automatique"):
            self.choose_in_options(0)
            self.expect_heard(BY_NAME["NVDA (controller DLL)"], "say automatique", "automatique")
        with self.subTest("Ctrl+F6: the SAPI voice, even with NVDA running"):
            start = self.mark(SAPI)
            self.session.keys(self.main_title(), MAIN_CLASS, "ctrl+f6")
            self.assertEqual(self.heard(SAPI, start, "Voix SAPI activée"),
                             [("interrupt",), ("speak", "Voix SAPI activée")])
            self.expect_heard(SAPI, "say avec SAPI", "avec SAPI")
        with self.subTest("Ctrl+F6 again: automatic detection, NVDA"):
            nvda = BY_NAME["NVDA (controller DLL)"]
            start = self.mark(nvda)
            self.session.keys(self.main_title(), MAIN_CLASS, "ctrl+f6")
            events = self.heard(nvda, start, "Voix SAPI désactivée")
            self.assertEqual(spoken(events), [("interrupt",), ("speak", "Voix SAPI désactivée")])

    def test_with_no_reader_running_the_sapi_voice_always_speaks(self):
        standins_dll.set_screenreader_flag(SESSION, False)
        self.start_reader_client(-1)
        self.expect_heard(SAPI, "say au démarrage", "au démarrage")
        with self.subTest("options dialog, automatic detection kept"):
            self.choose_in_options(0)
            self.expect_heard(SAPI, "say après les options", "après les options")
        with self.subTest("options dialog, a reader that does not run"):
            self.choose_in_options(BY_NAME["JAWS"].number)
            self.expect_heard(SAPI, "say JAWS absent", "JAWS absent")
        with self.subTest("Ctrl+F6 twice"):
            self.choose_in_options(0)
            start = self.mark(SAPI)
            self.session.keys(self.main_title(), MAIN_CLASS, "ctrl+f6")
            self.assertIsNotNone(self.heard(SAPI, start, "Voix SAPI activée"))
            self.session.keys(self.main_title(), MAIN_CLASS, "ctrl+f6")
            self.assertIsNotNone(self.heard(SAPI, start, "Voix SAPI désactivée"))
            self.expect_heard(SAPI, "say après Ctrl+F6", "après Ctrl+F6")

    def test_ui_automation_listening_without_the_screen_reader_flag_is_not_detected(self):
        uia = BY_NAME["UI Automation"]
        # Many programs listen to UI Automation without speaking; only the system's
        # screen-reader flag says a reader does.
        standins_dll.set_screenreader_flag(SESSION, False)
        uia.start(self)
        self.start_reader_client(-1)
        self.expect_heard(SAPI, "say sans le drapeau", "sans le drapeau")
        self.assertEqual(uia.events(self.run.data), [])

    def assert_client_alive(self, when):
        self.assertTrue(self.run.running(), "the client ended %s" % when)
        self.assertIsNotNone(self.server.roundtrip(), "no pong %s" % when)
        self.assertEqual([w for w in SESSION.windows() if w[1] == "Erreur fatale"], [],
                         "fatal-error box %s" % when)

    def test_nvda_window_without_its_rpc_server_costs_nothing_but_a_fallback(self):
        standins_dll.set_screenreader_flag(SESSION, False)
        rpc = BY_NAME["NVDA (RPC)"]
        # NVDA's window with nobody serving its interface: every text makes the
        # program call an endpoint that does not answer.
        self.running["window"] = self.popen_probe("nvdawindow", "600000")
        self.start_reader_client(-1, rpc.folder)
        self.expect_heard(SAPI, "say personne n'écoute", "personne n'écoute")
        self.say("sayi encore personne")
        self.assert_client_alive("after NVDA's endpoint had no server")
        kill_process(self.running.pop("window"), 1.0)
        rpc.start(self)
        self.expect_heard(rpc, "say le serveur répond", "le serveur répond")
        self.assert_client_alive("once NVDA's server answered")

    def test_nvda_controller_dll_beside_the_program_is_used_rather_than_rpc(self):
        standins_dll.set_screenreader_flag(SESSION, False)
        rpc, dll = BY_NAME["NVDA (RPC)"], BY_NAME["NVDA (controller DLL)"]
        rpc.start(self)
        self.start_reader_client(-1, dll.folder)
        self.expect_heard(dll, "sayi par la DLL", "par la DLL")
        self.assertEqual(rpc.events(self.run.data), [])

    def check_start_up(self, screenreader):
        standins_dll.set_screenreader_flag(SESSION, False)
        self.start_reader_client(screenreader)
        self.expect_heard(SAPI, "say démarré avec %d" % screenreader, "démarré avec %d" % screenreader)

    def test_start_up_with_automatic_detection_written_as_0(self):
        self.check_start_up(0)

    def test_start_up_with_a_reader_that_does_not_run(self):
        self.check_start_up(BY_NAME["ZoomText"].number)

    def test_ctrl_f7_and_ctrl_f8_set_the_voice_rate(self):
        standins_dll.set_screenreader_flag(SESSION, False)
        self.start_reader_client(-1)
        # The voice speaks first, so that it is the one in use.
        self.expect_heard(SAPI, "say vitesse", "vitesse")
        self.assertEqual(sapi_rates(self.run.data), [0], "the voice starts at its normal rate")
        # One key at a time: the library applies the newest rate when it next wakes.
        rate, expected = 50, [0]
        for key, delta in [("ctrl+f8", 5)] * 3 + [("ctrl+f7", -5)] * 13:
            rate = max(0, min(100, rate + delta))
            expected.append(rate // 5 - 10)
            self.session.keys(self.main_title(), MAIN_CLASS, key)
            self.assertEqual(wait_until(lambda: len(sapi_rates(self.run.data)) == len(expected)
                                        and sapi_rates(self.run.data)), expected, key)
        self.assertEqual(expected[-1], -10)
        # At 0 a further Ctrl+F7 changes nothing.
        self.session.keys(self.main_title(), MAIN_CLASS, "ctrl+f7")
        self.expect_heard(SAPI, "say au plus lent", "au plus lent")
        self.assertEqual(sapi_rates(self.run.data), expected)
        with self.subTest("with a reader in use, the rate keys do nothing"):
            nvda = BY_NAME["NVDA (controller DLL)"]
            nvda.start(self)
            self.expect_heard(nvda, "say NVDA parle", "NVDA parle")
            self.session.keys(self.main_title(), MAIN_CLASS, *(["ctrl+f8"] * 4))
            self.assertIsNotNone(self.server.roundtrip())
            self.expect_heard(nvda, "say toujours NVDA", "toujours NVDA")
            self.assertEqual(sapi_rates(self.run.data), expected)


def _path_test(reader):
    def test(self):
        self.check_reader(reader)
    test.__doc__ = "%s alone: every speech path" % reader.name
    return test


for _reader in READERS:
    _name = "test_" + "".join(c if c.isalnum() else "_" for c in _reader.name.lower()).strip("_")
    setattr(ReaderPathTest, _name, _path_test(_reader))


if __name__ == "__main__":
    unittest.main()
