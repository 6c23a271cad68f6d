#!/usr/bin/env python3
"""Tests of the demonstration lobby, through its socket, as a client would see it.

    python3 server/test_demo.py [-v]
"""

import json
import queue
import re
import socket
import sys
import tempfile
import threading
import unittest
import urllib.error
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import demo_server as demo  # noqa: E402
from scripted_server import decode, encode, login_hash, to_base36  # noqa: E402

WAIT = 10.0


class Client:
    """A protocol client: logs in, keeps every line it receives in a queue."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        self.sock.settimeout(None)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        pending = b""
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                self.lines.put(None)
                return
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                self.lines.put(decode(line))

    def send(self, line):
        """Sends a line (text, or bytes as they are)."""
        self.sock.sendall(encode(line) + b"\n")

    def next(self, timeout=WAIT):
        line = self.lines.get(timeout=timeout)
        self.seen.append(line)
        return line

    def expect(self, pattern, timeout=WAIT):
        """The first line matching the pattern; fails on the end of the stream."""
        while True:
            line = self.next(timeout)
            if line is None:
                raise AssertionError("connection closed while waiting for %r; seen %r"
                                     % (pattern, self.seen[-10:]))
            if re.search(pattern, line):
                return line

    def expect_closed(self, timeout=WAIT):
        while True:
            if self.next(timeout) is None:
                return

    def login(self, user, password, hash_password=None):
        challenge = self.expect(r"^challenge ")[len("challenge "):]
        digest = to_base36(login_hash(challenge, user,
                                      password if hash_password is None else hash_password))
        self.send("login %s|%s|65549|fr|1abc|%s" % (user, password, digest))
        return int(self.expect(r"^status ")[len("status "):])

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def menu_entries(line):
    """(header fields, [(text, value, sound)]) of a "menu "/"umenu " line."""
    fields = line.split(" ", 1)[1].split("|")
    count = int(fields[2])
    assert len(fields) == 6 + 4 * count, line
    return fields[:6], [tuple(fields[6 + 4 * i:9 + 4 * i]) for i in range(count)]


def main_menu_index(line, value):
    _, entries = menu_entries(line)
    return [e[1] for e in entries].index(value)


class LobbyTest(unittest.TestCase):
    module_timeout = 5.0
    ping_interval = 3600.0

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        tmp = Path(self.tmp.name)
        (tmp / "accounts.txt").write_text("invite:demo1234\nvisiteur:mot-2-passe\n",
                                          encoding="utf-8")
        (tmp / "dist" / "sounds").mkdir(parents=True)
        (tmp / "dist" / "sounds" / "music.ogg").write_bytes(b"OggS music")
        self.record = tmp / "record.jsonl"
        self.lobby = demo.Lobby(demo.Accounts(tmp / "accounts.txt"), tmp / "dist",
                                http_port=0, ping_interval=self.ping_interval, depth=2,
                                module_timeout=self.module_timeout, record_path=self.record)
        self.lobby.start()
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()
        self.lobby.stop()
        self.tmp.cleanup()

    def client(self, user=None, password="demo1234"):
        c = Client(self.lobby.port)
        self.clients.append(c)
        if user:
            self.assertEqual(c.login(user, password), 1)
            c.menu = c.expect(r"^menu 1\|")
        return c

    def records(self, event):
        lines = self.record.read_text(encoding="utf-8").splitlines() if self.record.exists() else []
        return [r for r in map(json.loads, lines) if r["event"] == event]

    def choose(self, c, value):
        c.send("select 1|%d|%s" % (main_menu_index(c.menu, value), value))


class LoginTest(LobbyTest):
    def test_login_statuses(self):
        cases = [
            ("account and hash right", "invite", "demo1234", None, 1),
            ("name in other letter case", "INVITE", "demo1234", None, 1),
            ("wrong password", "invite", "demo12345", None, -3),
            ("unknown account", "personne", "demo1234", None, -3),
            ("right password sent, hash of another", "invite", "demo1234", "autre", -3),
            ("right hash, other password in clear", "invite", "x", "demo1234", -3),
        ]
        for label, user, password, hashed, status in cases:
            with self.subTest(label):
                c = self.client()
                got = c.login(user, password, hashed)
                self.assertEqual(got, status)
                if status < 0:
                    c.expect_closed()
                c.close()

    def test_malformed_login_is_refused(self):
        for label, line in [("no fields", "login"), ("too few fields", "login invite|demo1234"),
                            ("not a login", "bonjour"), ("bytes", b"\x81\x8d\xff|||||")]:
            with self.subTest(label):
                c = self.client()
                c.expect(r"^challenge ")
                c.send(line)
                self.assertEqual(c.expect(r"^status "), "status -3")
                c.expect_closed()

    def test_welcome_offers_menu_music_and_greeting(self):
        c = self.client("invite")
        music = [l for l in c.seen if l.startswith("play http://")]
        self.assertEqual(len(music), 1)
        self.assertRegex(music[0], r"^play http://127\.0\.0\.1:%d/autodl/sounds/music\.ogg "
                         r"[0-9.]+ 0 0 loop$" % self.lobby.http_port)
        self.assertTrue(any("Bienvenue" in l and "invite" in l for l in c.seen))
        header, entries = menu_entries(c.menu)
        self.assertEqual(header[:2], ["1", "1"])
        self.assertIn("p4", [e[1] for e in entries])

    def test_http_host_serves_only_the_download_folder(self):
        base = "http://127.0.0.1:%d" % self.lobby.http_port
        with urllib.request.urlopen(base + "/autodl/sounds/music.ogg", timeout=WAIT) as r:
            self.assertEqual(r.read(), b"OggS music")
        for path in ["/sounds/music.ogg", "/autodl/", "/autodl/../accounts.txt",
                     "/autodl/sounds/absent.ogg"]:
            with self.subTest(path):
                with self.assertRaises(urllib.error.HTTPError) as e:
                    urllib.request.urlopen(base + path, timeout=WAIT)
                self.assertEqual(e.exception.code, 404)

    def test_second_login_of_an_account_ends_the_first(self):
        first = self.client("invite")
        self.client("invite")
        first.expect(r"^status 0$")
        first.expect_closed()


class ChatTest(LobbyTest):
    def test_chat_private_and_who(self):
        a = self.client("invite")
        b = self.client("visiteur", "mot-2-passe")
        a.expect(r"^say visiteur entre dans le salon\.$")
        a.send("input 60003|Bonjour à tous")
        for c in (a, b):
            c.expect(r"^play chat$")
            self.assertEqual(c.expect(r"^say invite :"), "say invite : Bonjour à tous")
        b.send("input 60003|@Invite on joue ?")
        a.expect(r"^play private$")
        self.assertEqual(a.expect(r"^say "), "say visiteur vous dit en privé : on joue ?")
        self.assertEqual(b.expect(r"^say "), "say Vous dites en privé à invite : on joue ?")
        b.send("input 60003|@personne allo")
        self.assertEqual(b.expect(r"^say "), "say Personne ne s'appelle personne ici.")
        a.send("who")
        self.assertEqual(a.expect(r"^say \d"), "say 2 joueurs en ligne : invite, visiteur.")
        self.assertEqual([r["to"] for r in self.records("private")], ["invite"])
        # The private message never reached anyone else: b's next chat line is the
        # next thing a hears.
        b.send("input 60003|fin")
        self.assertEqual(a.expect(r"^say "), "say visiteur : fin")

    def test_chat_text_is_cleaned(self):
        a = self.client("invite")
        a.send("input 60003|\x01\x02  salut\x7f  ")
        self.assertEqual(a.expect(r"^say invite"), "say invite : salut\x7f")
        a.send("input 60003|" + "x" * 5000)
        self.assertEqual(len(a.expect(r"^say invite")), len("say invite : ") + demo.MAX_CHAT_CHARS)

    def test_departure_is_announced(self):
        a = self.client("invite")
        b = self.client("visiteur", "mot-2-passe")
        b.send("quit")
        self.assertEqual(b.expect(r"^status"), "status 0")
        b.expect_closed()
        a.expect(r"^say visiteur a quitté le salon\.$")


class MalformedLineTest(LobbyTest):
    def test_malformed_lines_get_no_reply(self):
        c = self.client("invite")
        before = len(c.seen)
        garbage = ["", "select", "select 1", "select x|y|z", "select 1|99999999999|p4",
                   "select 1|0|nothing", "select 2|3|c3", "select 7|0|p4", "input",
                   "input 28|3", "input 28|abc", "input 50|bob", "input 51|x", "input 99|1",
                   "input -1|x", "msgboxresp", "msgboxresp 61|6", "msgboxresp 52|6",
                   "key", "key 99999999", "kem 1|2", "login invite|demo1234|65549|fr|1|x",
                   "WHO", "who is there", b"\x00\xff\x81", "status 1", "x" * 60000]
        for line in garbage:
            c.send(line)
        c.send("who")
        # The first line after all of them is the answer to the last one.
        self.assertEqual(c.expect(r"."), "say 1 joueur en ligne : invite.")
        self.assertEqual(len(c.seen), before + 1, c.seen[before:])

    def test_overlong_line_ends_the_connection(self):
        c = self.client("invite")
        c.sock.sendall(b"y" * (demo.MAX_LINE_BYTES + 1) + b"\nwho\n")
        c.expect_closed()
        self.assertFalse([l for l in c.seen if l and l.startswith("say 1 joueur")])
        d = self.client("visiteur", "mot-2-passe")
        d.send("who")
        self.assertEqual(d.expect(r"^say \d"), "say 1 joueur en ligne : visiteur.")


class AccountTest(LobbyTest):
    def create(self, c, name, password, confirm=demo.IDYES):
        self.choose(c, "newaccount")
        c.expect(r"^input 50\|Nouveau compte\|")
        c.send("input 50|" + name)
        line = c.expect(r"^(input 51|say )")
        if line.startswith("say "):
            return line
        c.send("input 51|" + password)
        line = c.expect(r"^(msgbox|say )")
        if line.startswith("say "):
            return line
        self.assertRegex(line, r"^msgbox 52\|Nouveau compte\|Créer le compte .+ \?\|36$")
        c.send("msgboxresp 52|%d" % confirm)
        return c.expect(r"^say ")

    def test_account_created_from_the_lobby_can_log_in(self):
        c = self.client("invite")
        self.assertIn("est créé", self.create(c, "Zoé_2", "secret1"))
        self.assertEqual(self.client().login("zoé_2", "secret1"), 1)
        # The file keeps it for the next start of the server.
        again = demo.Accounts(Path(self.tmp.name) / "accounts.txt")
        self.assertEqual(again.password("Zoé_2"), "secret1")

    def test_bad_or_taken_names_and_passwords_are_refused(self):
        c = self.client("invite")
        cases = [("name too short", "a", "secret1", "ne convient pas"),
                 ("name with a bar", "a|b", "secret1", "ne convient pas"),
                 ("name taken", "Visiteur", "secret1", "existe déjà"),
                 ("password too short", "nouveau", "abc", "ne convient pas"),
                 ("password with a colon", "nouveau", "ab:cd", "ne convient pas")]
        for label, name, password, answer in cases:
            with self.subTest(label):
                self.assertIn(answer, self.create(c, name, password))
                c.menu = c.expect(r"^menu 1\|")
        self.assertIn("annulée", self.create(c, "nouveau", "secret1", confirm=7))
        self.assertIsNone(self.lobby.accounts.password("nouveau"))


class FeatureTest(LobbyTest):
    def test_soundstate_answers_are_read(self):
        c = self.client("invite")
        self.choose(c, "sounds")
        self.assertEqual(c.expect(r"^preload "), "preload " + " ".join(demo.GAME_SOUNDS))
        states = [c.expect(r"^soundstate ") for _ in demo.GAME_SOUNDS]
        self.assertEqual(states[1], "soundstate 101 p4drop")
        c.send("input 101|1")
        self.assertEqual(c.expect(r"^say "), "say Son p4drop : prêt.")
        c.send("input 100|0")
        self.assertEqual(c.expect(r"^say "), "say Son p4column : pas encore chargé.")
        c.send("input 100|1")  # already answered: no reply
        c.send("who")
        self.assertRegex(c.expect(r"^say "), r"^say 1 joueur")

    def test_question_box_and_focuschat(self):
        c = self.client("invite")
        self.choose(c, "question")
        self.assertRegex(c.expect(r"^msgbox"), r"^msgbox 53\|[^|]+\|[^|]+\|36$")
        c.send("msgboxresp 53|6")
        self.assertEqual(c.expect(r"^say "), "say Merci, c'est noté !")
        c.menu = c.expect(r"^menu 1\|")
        self.choose(c, "chat")
        self.assertEqual(c.expect(r"^focuschat"), "focuschat 1 ")

    def test_music_toggles_off_and_on(self):
        c = self.client("invite")
        self.choose(c, "music")
        self.assertRegex(c.expect(r"^play http"), r"music\.ogg 0$")
        c.send("musique")
        self.assertRegex(c.expect(r"^play http"), r"music\.ogg 0\.8 0 0 loop$")

    def test_update_needs_the_download_port(self):
        c = self.client("invite")
        self.choose(c, "update")
        self.assertIn("Aucune mise à jour", c.expect(r"^say "))

    def test_update_and_sound_check_on_the_download_port(self):
        dist = Path(self.tmp.name) / "dist"
        (dist / demo.INSTALLER).write_bytes(b"MZ")
        self.lobby.client_download_port = self.lobby.http_port
        c = self.client("invite")
        self.assertRegex(c.seen[2], r"^checkfile \+\d+ sounds/music\.ogg$")
        self.choose(c, "update")
        self.assertEqual(c.expect(r"^newVersion"), "newVersion *tovra-setup.exe")

    def test_leave_ends_the_client(self):
        c = self.client("invite")
        self.choose(c, "quit")
        self.assertEqual(c.expect(r"^status"), "status -7")
        c.expect_closed()


def reference_column(board):
    """A stand-in for the client's module: the first free column."""
    return next(c for c in range(7) if demo.drop_row(board, c) is not None)


def parse_module_board(text):
    return [int(ch) for ch in text]


class GameTest(LobbyTest):
    module_timeout = 30.0

    def start(self):
        c = self.client("invite")
        self.choose(c, "p4")
        self.assertEqual(c.expect(r"^preload "), "preload " + " ".join(demo.GAME_SOUNDS))
        header, entries = menu_entries(c.expect(r"^menu 2\|"))
        self.assertEqual(header, ["2", "7", "42", "3", "1", "x"])
        self.assertTrue(all(e[0].endswith(": vide") for e in entries))
        return c

    def drop(self, c, column):
        c.send("select 2|%d|c%d" % (column, column))

    def test_whole_game_uses_the_module_and_is_recorded(self):
        c = self.start()
        board = demo.new_board()
        player_columns = [3, 3, 4, 4, 5, 5, 6]  # the human wins on the bottom row, unless blocked
        moves = []
        for column in player_columns:
            self.drop(c, column)
            self.assertEqual(c.expect(r"^play p4drop"), "play p4drop 1 %d" % (column + 2))
            row = demo.drop_row(board, column)
            board[column + 7 * row] = demo.HUMAN
            moves.append(column)
            item = c.expect(r"^uitem ")
            self.assertTrue(item.startswith("uitem %d|Colonne %d, rangée %d : rouge"
                                            % ((5 - row) * 7 + column, column + 1, row + 1)), item)
            line = c.expect(r"^(dllq |play p4win)")
            if line.startswith("play p4win"):
                break
            m = re.fullmatch(r"dllq tovra\.exe 1 0 2 ([012]{42})", line)
            self.assertIsNotNone(m, line)
            self.assertEqual(parse_module_board(m.group(1)), board)
            answer = reference_column(board)
            c.send("input 28|%d" % answer)
            self.assertEqual(c.expect(r"^play p4opponent"), "play p4opponent 1 %d" % (answer + 2))
            board[answer + 7 * demo.drop_row(board, answer)] = demo.COMPUTER
            moves.append(answer)
            line = c.expect(r"^(movem|play p4)")
            if not line.startswith("movem"):
                break
            self.assertEqual(line, "movem 2|%d" % ((5 - row) * 7 + column))
        games = self.records("game")
        self.assertEqual(len(games), 1)
        self.assertEqual(games[0]["moves"], moves)
        expected = {demo.HUMAN: "gagné", demo.COMPUTER: "perdu"}.get(demo.winner(board), "nul")
        self.assertEqual(games[0]["result"], expected)
        self.assertRegex(c.expect(r"^msgbox"), r"^msgbox 62\|Partie terminée\|")
        c.send("msgboxresp 62|6")
        header, entries = menu_entries(c.expect(r"^umenu 2\|"))
        self.assertTrue(all(e[0].endswith(": vide") for e in entries))

    def test_untrusted_module_answers_fall_back_to_the_server(self):
        c = self.start()
        # Fill column 0 by alternating, then answer with the full column and with junk.
        for answer in ["0", "0", "0"]:
            self.drop(c, 0)
            c.expect(r"^dllq ")
            c.send("input 28|" + answer)
            c.expect(r"^movem")
        for junk, column in [("0", 6), ("-1", 5), ("7", 6), ("x", 5)]:
            with self.subTest(junk):
                self.drop(c, column)
                c.expect(r"^dllq ")
                c.send("input 28|" + junk)
                c.expect(r"^(movem|msgbox)")
        sources = [r["source"] for r in self.records("computer move")]
        self.assertEqual(sources, ["module"] * 3 + ["server"] * 4)

    def test_moves_out_of_turn_and_in_full_columns(self):
        c = self.start()
        self.drop(c, 2)
        c.expect(r"^dllq ")
        self.drop(c, 2)
        self.assertEqual(c.expect(r"^say "), "say Attendez le coup de l'ordinateur.")
        c.send("input 28|2")
        c.expect(r"^movem")
        for _ in range(2):
            self.drop(c, 2)
            c.expect(r"^dllq ")
            c.send("input 28|2")
            c.expect(r"^movem")
        self.drop(c, 2)
        self.assertEqual(c.expect(r"^play "), "play p4full")
        self.assertEqual(c.expect(r"^say "), "say La colonne 3 est pleine.")

    def test_giving_up(self):
        c = self.start()
        c.send("select 2|-1|-1")
        self.assertRegex(c.expect(r"^msgbox"), r"^msgbox 61\|")
        c.send("msgboxresp 61|6")
        c.expect(r"^msgbox 62\|")
        c.send("msgboxresp 62|7")
        self.assertEqual(c.expect(r"^close"), "close all menus")
        c.expect(r"^menu 1\|")
        self.assertEqual(self.records("game")[0]["result"], "abandon")


class ModuleTimeoutTest(GameTest):
    module_timeout = 0.2

    def test_silent_module_lets_the_server_play(self):
        c = self.start()
        self.drop(c, 3)
        c.expect(r"^dllq ")
        self.assertEqual(c.expect(r"^play p4opponent"), "play p4opponent 1 5")
        c.send("input 28|0")  # too late: ignored
        self.drop(c, 1)
        c.expect(r"^dllq ")
        self.assertEqual([r["source"] for r in self.records("computer move")], ["server"])

    # The other game tests need a module that has time to answer.
    test_whole_game_uses_the_module_and_is_recorded = None
    test_untrusted_module_answers_fall_back_to_the_server = None
    test_moves_out_of_turn_and_in_full_columns = None
    test_giving_up = None


class PingTest(LobbyTest):
    ping_interval = 0.2

    def test_answered_pings_keep_the_connection_and_silence_ends_it(self):
        talker = self.client("invite")
        silent = self.client("visiteur", "mot-2-passe")
        for _ in range(3):
            talker.expect(r"^ping$")
            talker.send("pong")
        silent.expect(r"^ping$")
        silent.expect_closed()
        talker.send("who")
        self.assertEqual(talker.expect(r"^say \d"), "say 1 joueur en ligne : invite.")


class BoardTest(unittest.TestCase):
    def test_winner(self):
        def board_of(cells):
            b = demo.new_board()
            for (c, r), who in cells.items():
                b[c + 7 * r] = who
            return b
        H, C = demo.HUMAN, demo.COMPUTER
        cases = [
            ("empty", {}, demo.EMPTY),
            ("three in a row", {(0, 0): H, (1, 0): H, (2, 0): H}, demo.EMPTY),
            ("row", {(3, 0): H, (4, 0): H, (5, 0): H, (6, 0): H}, H),
            ("column", {(6, 2): C, (6, 3): C, (6, 4): C, (6, 5): C}, C),
            ("rising diagonal", {(0, 0): C, (1, 1): C, (2, 2): C, (3, 3): C}, C),
            ("falling diagonal", {(6, 0): H, (5, 1): H, (4, 2): H, (3, 3): H}, H),
            ("mixed run", {(0, 0): H, (1, 0): H, (2, 0): C, (3, 0): H}, demo.EMPTY),
        ]
        for label, cells, expected in cases:
            with self.subTest(label):
                self.assertEqual(demo.winner(board_of(cells)), expected)

    def test_module_board_and_grid_index(self):
        b = demo.new_board()
        b[3] = demo.HUMAN
        b[3 + 7] = demo.COMPUTER
        self.assertEqual(demo.module_board(b), "0001000" + "0002000" + "0" * 28)
        self.assertEqual(demo.cell_index(3, 0), 38)
        self.assertEqual(demo.cell_index(0, 5), 0)
        self.assertEqual(demo.cell_item(b, 38)[:2], ["Colonne 4, rangée 1 : rouge, à vous", "c3"])


if __name__ == "__main__":
    unittest.main()
