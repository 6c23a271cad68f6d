"""Black-box tests of server menus and the keyboard: tovra-rec.exe under Wine, driven
by real key and mouse events, against the scripted server.

Run through tests/wine/run_tests.py, or alone:
    TOVRA_WIN_BUILD=build-win python3 -m unittest -v test_menus   (in tests/wine)
"""

import subprocess
import time
import unittest

import harness
import test_client
from harness import DIALOG_CLASS, MAIN_CLASS, config_bytes
from test_client import BASE_SETTINGS, ClientTestCase, server_entry
from scripted_server import decode, encode


def setUpModule():
    # ClientTestCase takes the session from its own module.
    test_client.SESSION = harness.current_session()


def menu_line(menu_id, entries, selected=0, flags=0, columns=1, command="menu"):
    """A "menu " line; entries are (text, value, sound) triples."""
    fields = [str(menu_id), str(columns), str(len(entries)), str(selected), str(flags), "x"]
    for text, value, sound in entries:
        fields += [text, value, sound, "x"]
    return "%s %s" % (command, "|".join(fields))


FRUITS = [("Pomme", "pomme", "snd_pomme"), ("Poire", "poire", "snd_poire"),
          ("Pêche", "peche", "snd_peche")]
MENU_TYPE_AHEAD = 2
MENU_CHOOSE_ON_CHANGE = 4
MENU_KEYED = 8
CONFIRM_TEXT = ("Êtes-vous sûr de vouloir quitter le tovra ?\r\nSi une partie est en cours, "
                "celle-ci sera abandonnée et vous ne pourrez plus la rejoindre.")


class MenuTestCase(ClientTestCase):

    def setUp(self):
        super().setUp()
        self.sounds = {"menubounds"}

    def start_and_log_in(self, settings=None):
        self.start_server()
        if settings:
            config = config_bytes([server_entry(self.server.port)], dict(BASE_SETTINGS, **settings))
            self.run.write_config(config)
            self.run.start()
            self.confirm_connection_dialog()
            self.assertIsNotNone(self.server.wait_for_login(timeout=30))
            self.assertIsNotNone(self.server.ping_until_pong(timeout=20))
        else:
            self.log_in()
        self.assertTrue(self.session.wait_window(self.main_title(), MAIN_CLASS, timeout=10))

    def keys(self, *keys):
        self.session.keys(self.main_title(), MAIN_CLASS, *keys)

    def list_items(self):
        """[(selected, text)] of the menu list box, or None when it was not found."""
        texts = self.session.window_texts(self.main_title(), MAIN_CLASS) or []
        for control in texts[1:]:
            if control["cls"].upper() == "LISTBOX":
                return control["items"]
        return None

    def click(self, button, line):
        """A real mouse click on a line of the menu list (tests/wine/tools/listclick.cpp)."""
        argv = [self.session.wine, str(self.session.win_build / "listclick.exe"), MAIN_CLASS, button,
                str(line)]
        result = subprocess.run(argv, env=self.session.env, timeout=60, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.assertEqual(result.returncode, 0, "listclick failed: %s" % result.stderr[-500:])

    def wait_list(self, wanted, timeout=10.0):
        deadline = time.monotonic() + timeout
        items = None
        while time.monotonic() < deadline:
            items = self.list_items()
            if items == wanted:
                return items
            time.sleep(0.1)
        self.assertEqual(items, wanted, "the list box does not show the menu")

    def open_menu(self, menu_id, entries, selected=0, flags=0, columns=1):
        self.sounds.update(sound for _, _, sound in entries)
        self.server.send(menu_line(menu_id, entries, selected, flags, columns))
        self.assertIsNotNone(self.server.roundtrip(), "no pong after the menu")
        self.wait_list([(i == selected, text) for i, (text, _, _) in enumerate(entries)])

    def mark(self):
        return len(self.run.calls()), self.server.line_count()

    def events(self, mark):
        """The calls after `mark` as "sound NAME" (sounds of the test's menus only) and
        "say INTERRUPT TEXT"."""
        found = []
        last_sound = None
        for call in self.run.calls()[mark[0]:]:
            if call.subsystem == "audio":
                args = decode(harness.unescape_bytes(call.args))
                name = next((s for s in sorted(self.sounds, key=len, reverse=True) if s in args), None)
                if name is not None and name != last_sound:
                    found.append("sound " + name)
                last_sound = name
                continue
            last_sound = None
            if call.subsystem == "speech" and call.operation == "sayStringA":
                interrupt, _, text = call.args.partition(b" ")
                found.append("say %s %s" % (interrupt.decode(), decode(harness.unescape_bytes(text))))
        return found

    def client_lines(self, mark):
        """What the client sent after `mark`, without the answers to the test's pings."""
        return [r.raw for r in self.server.lines()[mark[1]:] if r.raw != b"pong"]

    def wait_line(self, pattern, mark, timeout=10.0):
        record = self.server.wait_for_line(pattern, timeout=timeout, start=mark[1])
        self.assertIsNotNone(record, "no line %r; the client sent %s" % (pattern, self.client_lines(mark)))
        return record


class MenuWalkTest(MenuTestCase):

    def test_arrows_sound_and_speak_in_order_and_enter_selects(self):
        self.start_and_log_in()
        self.open_menu(5, FRUITS)
        self.session.screenshot("menu-shown")
        mark = self.mark()
        self.keys("alt+l", "up", "down", "down", "down")
        self.wait_list([(False, "Pomme"), (False, "Poire"), (True, "Pêche")])
        self.keys("enter")
        select = self.wait_line(r"^select ", mark)
        self.assertEqual(select.raw, encode("select 5|2|peche"))
        self.assertEqual(self.events(mark), [
            # Up at the top: bounds sound, the entry's sound, its text spoken.
            "sound menubounds", "sound snd_pomme", "say 1 Pomme",
            "sound snd_poire",
            "sound snd_peche",
            "sound menubounds", "sound snd_peche", "say 1 Pêche",
        ])
        # Closed locally: the list box is empty again.
        self.wait_list([])
        self.assertEqual(self.client_lines(mark), [encode("select 5|2|peche")])

    def test_escape_cancels_and_the_menu_below_comes_back(self):
        self.start_and_log_in()
        self.open_menu(1, FRUITS, selected=1)
        self.open_menu(2, [("Oui", "o", "snd_oui"), ("Non", "n", "snd_non")])
        mark = self.mark()
        self.keys("alt+l", "escape")
        self.assertEqual(self.wait_line(r"^select ", mark).raw, b"select 2|-1|-1")
        self.wait_list([(False, "Pomme"), (True, "Poire"), (False, "Pêche")])
        self.session.screenshot("menu-below-after-escape")
        # The menu below is announced again: its current entry's sound.
        self.assertIn("sound snd_poire", self.events(mark))

    def test_grid_menu_keeps_sideways_steps_in_their_row(self):
        self.start_and_log_in()
        entries = [("Case %d" % i, "c%d" % i, "snd_case%d" % i) for i in range(7)]
        self.open_menu(6, entries, selected=2, columns=3)
        mark = self.mark()
        # Right at the end of row 0 is refused; Down reaches 5; Down again would
        # pass the end; Ctrl+Left goes to the start of row 1; Down reaches 6.
        self.keys("alt+l", "right", "down", "down", "ctrl+left", "down", "enter")
        self.assertEqual(self.wait_line(r"^select ", mark).raw, b"select 6|6|c6")
        self.assertEqual(self.events(mark), [
            "sound menubounds", "sound snd_case2", "say 1 Case 2",
            "sound snd_case5",
            "sound menubounds", "sound snd_case5", "say 1 Case 5",
            "sound snd_case3",
            "sound snd_case6",
        ])

    def test_keyed_menu_reports_shift_arrows_and_the_right_button(self):
        self.start_and_log_in()
        self.open_menu(9, FRUITS, selected=1, flags=MENU_KEYED)
        mark = self.mark()
        self.keys("alt+l", "shift+up")
        self.assertEqual(self.wait_line(r"^k", mark).raw, b"kem 294|9|1|poire")
        # Reported, not moved.
        self.assertEqual(self.list_items(), [(False, "Pomme"), (True, "Poire"), (False, "Pêche")])
        mark = self.mark()
        self.click("right", 2)
        self.assertEqual(self.wait_line(r"^k", mark).raw, b"kem 93|9|2|peche")
        self.assertEqual(self.list_items(), [(False, "Pomme"), (False, "Poire"), (True, "Pêche")])
        # A left click chooses the line at once.
        mark = self.mark()
        self.click("left", 0)
        self.assertEqual(self.wait_line(r"^(select|k)", mark).raw, b"select 9|0|pomme")
        self.wait_list([])

    def test_type_ahead_search_chooses_on_change(self):
        self.start_and_log_in()
        entries = [("Alpha", "a", "snd_alpha"), ("Bravo", "b", "snd_bravo"), ("Charlie", "c", "snd_charlie")]
        # Type-ahead only: the letter moves the selection and reports nothing.
        self.open_menu(4, entries, flags=MENU_TYPE_AHEAD)
        mark = self.mark()
        self.keys("alt+l", "b")
        self.wait_list([(False, "Alpha"), (True, "Bravo"), (False, "Charlie")])
        # With choose-on-change the letter also chooses the entry it reaches.
        self.open_menu(5, entries, flags=MENU_TYPE_AHEAD | MENU_CHOOSE_ON_CHANGE)
        self.keys("alt+l", "c")
        self.assertEqual(self.wait_line(r"^(select|k)", mark).raw, b"select 5|2|c")
        self.assertEqual(self.client_lines(mark), [b"select 5|2|c"])
        self.wait_list([(False, "Alpha"), (True, "Bravo"), (False, "Charlie")])


class KeyboardTest(MenuTestCase):

    def test_typing_in_the_chat_reports_nothing_but_ctrl_a(self):
        self.start_and_log_in()
        mark = self.mark()
        self.keys("alt+c", "text=abc", "ctrl+a")
        self.assertEqual(self.wait_line(r"^key ", mark).raw, b"key 577")
        # F8 is an accelerator: it changes the volume and reports nothing. Enter
        # then sends the chat line, which proves F8 has been handled.
        self.keys("f8", "enter")
        self.wait_line(r"^input 60003\|", mark)
        self.assertEqual(self.client_lines(mark), [b"key 577", b"input 60003|abc"])

    def test_tab_order_and_historique(self):
        self.start_and_log_in()
        self.open_menu(3, FRUITS)
        mark = self.mark()
        # List -> chat: the typed line goes out from the chat input.
        self.keys("alt+l", "tab", "text=un", "enter")
        self.wait_line(r"^input 60003\|un$", mark)
        # Chat -> history ("Historique") -> list: Enter chooses.
        self.keys("tab", "tab", "enter")
        self.wait_line(r"^select ", mark)
        self.open_menu(3, FRUITS)
        # Shift+Tab: list -> history ("Historique") -> chat, then chat -> list.
        self.keys("alt+l", "shift+tab", "shift+tab", "text=deux", "enter")
        self.wait_line(r"^input 60003\|deux$", mark)
        last = self.mark()
        self.keys("shift+tab", "enter")
        self.wait_line(r"^select ", last)
        self.assertEqual(self.client_lines(mark), [
            b"input 60003|un", b"select 3|0|pomme", b"input 60003|deux", b"select 3|0|pomme"])
        spoken = [e for e in self.events(mark) if e.startswith("say ")]
        self.assertEqual(spoken, ["say 1 Historique", "say 1 Historique"])

    def test_close_confirmation_declined_then_accepted(self):
        self.start_and_log_in(settings={"confirmonexit": 1})
        # A first key that must arrive shows that the window takes keys, so that the
        # Alt of Alt+F4 cannot go astray while the connection dialog's end settles.
        mark = self.mark()
        self.keys("f1")
        self.wait_line(r"^key 112$", mark)
        mark = self.mark()
        self.keys("alt+f4")
        texts = self.wait_box("Le Tovra")
        self.session.screenshot("exit-confirmation")
        self.assertEqual(self.static_text(texts).replace("\r\n", "\n"), CONFIRM_TEXT.replace("\r\n", "\n"))
        self.session.keys("Le Tovra", DIALOG_CLASS, "n")
        self.assertTrue(self.session.wait_window_gone("Le Tovra", DIALOG_CLASS, timeout=10))
        self.assertIsNotNone(self.server.roundtrip(), "the client stopped reading after No")
        self.assertTrue(self.run.running())
        self.assertEqual(self.client_lines(mark), [])
        # The same proof before the second Alt+F4: the focus has come back from the box.
        mark = self.mark()
        self.keys("f1")
        self.wait_line(r"^key 112$", mark)
        mark = self.mark()
        self.keys("alt+f4")
        self.wait_box("Le Tovra")
        self.session.keys("Le Tovra", DIALOG_CLASS, "enter")
        self.assertEqual(self.wait_line(r"^quit$", mark).raw, b"quit")
        self.assert_exits(0)


if __name__ == "__main__":
    unittest.main()
