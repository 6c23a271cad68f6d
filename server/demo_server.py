#!/usr/bin/env python3
"""The demonstration lobby of the Tovra client: a small real game server for people.

    python3 server/demo_server.py [--port 0] [--port-file F] [--accounts F] [--http-port 80]

It listens on 127.0.0.1 for any number of clients at once, checks each login with
the challenge and the login hash against an accounts file, then drives the client
in French: a main menu, chat between the connected players ("@name" for a private
message, "//who" and the other raw commands), four-in-a-row against the computer
(whose moves come from the client's own module), an account creation dialog, a
question box, sound checks, a background music stream and an optional update. A
small HTTP host beside it serves the sounds, the music and the installer.

Nothing the client sends is trusted: a line that does not parse is logged and gets
no reply. Standard library only; texts travel as Windows-1252 bytes.
"""

import argparse
import functools
import http.server
import json
import secrets
import re
import signal
import socket
import string
import sys
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "server"))

from scripted_server import (  # noqa: E402
    LANGUAGE, PROTOCOL_VERSION, check_login_line, decode, encode, login_hash, to_base36)

# A client line longer than this is no line of the protocol: the connection ends.
MAX_LINE_BYTES = 64 * 1024
# Longest chat text passed on to the other players.
MAX_CHAT_CHARS = 400
MODULE = "tovra.exe"
DOWNLOAD_PATH = "/autodl"
INSTALLER = "tovra-setup.exe"

MAIN_MENU = 1
GAME_MENU = 2
# Input dialog and message box ids of this server.
INPUT_NEW_NAME = 50
INPUT_NEW_PASSWORD = 51
BOX_NEW_ACCOUNT = 52
BOX_QUESTION = 53
BOX_GIVE_UP = 61
BOX_AGAIN = 62
SOUNDSTATE_BASE = 100
MODULE_ANSWER = 28
CHAT_INPUT = 60003
# Message box styles: Yes/No with a question icon; OK with an information icon.
MB_YESNO_QUESTION = 4 | 0x20
MB_OK_INFO = 0x40
IDYES = 6
KEY_F1 = 112

COLUMNS = 7
ROWS = 6
EMPTY, HUMAN, COMPUTER = 0, 1, 2
GAME_SOUNDS = ["p4column", "p4drop", "p4opponent", "p4full", "p4win", "p4lose", "p4draw"]
CELL_NAMES = {EMPTY: "vide", HUMAN: "rouge, à vous", COMPUTER: "jaune, à l'ordinateur"}

NAME_RE = re.compile(r"[A-Za-z0-9_\-àâçéèêëîïôûùüÿ]{2,20}")


# ---------------------------------------------------------------- four in a row

def new_board():
    """42 cells, index column + 7 * row, row 0 at the bottom."""
    return [EMPTY] * (COLUMNS * ROWS)


def drop_row(board, column):
    """Row where a piece dropped into the column lands, or None when it is full."""
    if not 0 <= column < COLUMNS:
        return None
    for row in range(ROWS):
        if board[column + COLUMNS * row] == EMPTY:
            return row
    return None


def winner(board):
    """HUMAN or COMPUTER when one of them has four in a row, else EMPTY."""
    for row in range(ROWS):
        for column in range(COLUMNS):
            who = board[column + COLUMNS * row]
            if who == EMPTY:
                continue
            for dc, dr in ((1, 0), (0, 1), (1, 1), (-1, 1)):
                c, r, n = column, row, 1
                while n < 4:
                    c, r = c + dc, r + dr
                    if not (0 <= c < COLUMNS and 0 <= r < ROWS) or board[c + COLUMNS * r] != who:
                        break
                    n += 1
                if n == 4:
                    return who
    return EMPTY


def board_full(board):
    return all(drop_row(board, c) is None for c in range(COLUMNS))


def module_board(board):
    """The board as the client's module reads it: "0" empty, "1" player 0 (the
    human), "2" player 1 (the computer), in cell index order."""
    return "".join(str(cell) for cell in board)


def fallback_column(board):
    """The server's own move when the module gives none: the free column nearest
    the centre."""
    for column in (3, 2, 4, 1, 5, 0, 6):
        if drop_row(board, column) is not None:
            return column
    return None


def cell_index(column, row):
    """Menu entry of a cell: the grid shows the top row first."""
    return (ROWS - 1 - row) * COLUMNS + column


def cell_item(board, index):
    """The four fields of the menu entry at a grid index."""
    column, row = index % COLUMNS, ROWS - 1 - index // COLUMNS
    state = CELL_NAMES[board[column + COLUMNS * row]]
    pan = -0.9 + 1.8 * column / (COLUMNS - 1)
    return ["Colonne %d, rangée %d : %s" % (column + 1, row + 1, state),
            "c%d" % column, "p4column 0.5 %.2f" % pan, "x"]


def game_menu_text(board, selected):
    fields = [str(GAME_MENU), str(COLUMNS), str(COLUMNS * ROWS), str(selected), "1", "x"]
    for index in range(COLUMNS * ROWS):
        fields += cell_item(board, index)
    return "|".join(fields)


# ---------------------------------------------------------------- accounts

class Accounts:
    """The accounts file: one "name:password" per line (UTF-8), "#" for comments.
    Names are compared without regard to letter case."""

    def __init__(self, path):
        self.path = Path(path)
        self.lock = threading.Lock()
        self.passwords = {}
        if self.path.exists():
            for line in self.path.read_text(encoding="utf-8").splitlines():
                line = line.strip()
                if line and not line.startswith("#") and ":" in line:
                    name, password = line.split(":", 1)
                    self.passwords[name.lower()] = (name, password)

    def password(self, name):
        with self.lock:
            entry = self.passwords.get(name.lower())
            return entry[1] if entry else None

    def exists(self, name):
        return self.password(name) is not None

    def add(self, name, password):
        """Adds and saves an account; False when the name is taken."""
        with self.lock:
            if name.lower() in self.passwords:
                return False
            self.passwords[name.lower()] = (name, password)
            with open(self.path, "a", encoding="utf-8") as f:
                f.write("%s:%s\n" % (name, password))
            return True


def valid_new_name(name):
    return bool(NAME_RE.fullmatch(name))


def valid_new_password(password):
    return 4 <= len(password) <= 30 and all(ch.isprintable() and ch not in "|:" for ch in password)


# ---------------------------------------------------------------- HTTP host

class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        self.server.demo_log("http " + (format % args))


def start_http(directory, port, log):
    """Serves the folder under /autodl on 127.0.0.1:port. Returns the server, or
    None when the port cannot be had."""
    class Handler(_QuietHandler):
        def translate_path(self, path):
            path = path.split("?", 1)[0].split("#", 1)[0]
            if not path.startswith(DOWNLOAD_PATH + "/"):
                return str(Path(directory) / ".not-served")
            return super().translate_path(path[len(DOWNLOAD_PATH):])

        def list_directory(self, path):
            self.send_error(404)
            return None

    try:
        httpd = http.server.ThreadingHTTPServer(
            ("127.0.0.1", port), functools.partial(Handler, directory=str(directory)))
    except OSError as e:
        log("http: cannot listen on 127.0.0.1:%d (%s)" % (port, e))
        return None
    httpd.daemon_threads = True
    httpd.demo_log = log
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd


# ---------------------------------------------------------------- the lobby

class Session:
    """One client connection and what it is doing."""

    def __init__(self, lobby, sock, index):
        self.lobby = lobby
        self.sock = sock
        self.index = index
        self.user = None
        self.send_lock = threading.Lock()
        # Held while a line is handled and while the module's time runs out, so the
        # computer's move never crosses the player's.
        self.game_lock = threading.RLock()
        self.closed = False
        self.last_pong = time.monotonic()
        self.ping_pending = False
        self.music_on = False
        self.new_name = None
        self.new_password = None
        self.board = None
        self.moves = []
        self.waiting_module = False
        self.module_timer = None
        self.last_cell = 3
        self.pending_sounds = {}

    # -- sending

    def send(self, line):
        if "\n" in line or "\r" in line:
            raise ValueError("a server line cannot hold a line break: %r" % line)
        with self.send_lock:
            if self.closed:
                return False
            try:
                self.sock.sendall(encode(line) + b"\n")
            except OSError:
                return False
        self.lobby.log("%d < %s" % (self.index, line))
        return True

    def say(self, text):
        self.send("say " + text)

    def close(self, status=None):
        if status is not None:
            self.send("status %d" % status)
        with self.send_lock:
            if self.closed:
                return
            self.closed = True
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self.lobby.log("%d closed" % self.index)

    # -- menus

    def main_menu(self):
        entries = [
            ("Jouer au puissance 4 contre l'ordinateur", "p4"),
            ("Qui est en ligne ?", "who"),
            ("Écrire dans la discussion", "chat"),
            ("Créer un compte", "newaccount"),
            ("Musique de fond : activer ou couper", "music"),
            ("Vérifier les sons du jeu", "sounds"),
            ("Une question pour vous", "question"),
            ("Installer la dernière version du client", "update"),
            ("Aide", "help"),
            ("Quitter le salon", "quit"),
        ]
        fields = [str(MAIN_MENU), "1", str(len(entries)), "0", "0", "x"]
        for text, value in entries:
            fields += [text, value, "null", "x"]
        self.send("menu " + "|".join(fields))

    def help(self):
        self.say("Aide du salon. Flèches et Entrée dans les menus, Échap pour revenir. "
                 "Alt+C pour écrire dans la discussion : un message va à tout le monde, "
                 "@nom message à une seule personne. Commandes : //who pour savoir qui est "
                 "en ligne, //aide pour cette aide, //musique pour la musique de fond.")

    # -- lines from the client

    def handle(self, line):
        """One client line. Returns False when the connection must end."""
        if line == "pong":
            self.last_pong = time.monotonic()
            self.ping_pending = False
            return True
        if line == "quit":
            self.lobby.record({"event": "quit", "user": self.user})
            # Status 0 makes the coming loss final for the client: no reconnection.
            self.close(status=0)
            return False
        m = re.fullmatch(r"select (-?\d{1,9})\|(-?\d{1,9})\|(.*)", line)
        if m:
            self.on_select(int(m.group(1)), int(m.group(2)), m.group(3))
            return True
        m = re.fullmatch(r"input (\d{1,9})\|(.*)", line)
        if m:
            self.on_input(int(m.group(1)), m.group(2))
            return True
        m = re.fullmatch(r"msgboxresp (\d{1,9})\|(-?\d{1,9})", line)
        if m:
            self.on_box(int(m.group(1)), int(m.group(2)))
            return True
        m = re.fullmatch(r"key (\d{1,5})", line)
        if m:
            if int(m.group(1)) == KEY_F1:
                self.help()
            return True
        if re.fullmatch(r"kem \d{1,5}\|-?\d{1,9}\|-?\d{1,9}\|.*", line):
            return True
        if line in ("who", "aide", "musique"):
            self.on_command(line)
            return True
        self.lobby.log("%d ignored line %r" % (self.index, line))
        return True

    def on_command(self, word):
        if word == "who":
            names = self.lobby.user_names()
            self.say("%d joueur%s en ligne : %s." % (
                len(names), "s" if len(names) > 1 else "", ", ".join(names)))
        elif word == "aide":
            self.help()
        elif word == "musique":
            self.toggle_music()

    def on_select(self, menu, index, value):
        if menu == MAIN_MENU:
            if index < 0:
                self.main_menu()
                return
            action = {
                "p4": self.start_game, "who": lambda: self.on_command("who"),
                "chat": self.focus_chat, "newaccount": self.ask_new_name,
                "music": self.toggle_music, "sounds": self.check_sounds,
                "question": self.ask_question, "update": self.offer_update,
                "help": self.help, "quit": self.leave,
            }.get(value)
            if action is None:
                return
            action()
            if value not in ("p4", "newaccount", "quit", "question"):
                self.main_menu()
        elif menu == GAME_MENU and self.board is not None:
            if index < 0:
                self.send("msgbox %d|Abandonner ?|Voulez-vous abandonner la partie ?|%d"
                          % (BOX_GIVE_UP, MB_YESNO_QUESTION))
                return
            m = re.fullmatch(r"c([0-6])", value)
            if m and 0 <= index < COLUMNS * ROWS and index % COLUMNS == int(m.group(1)):
                self.human_move(int(m.group(1)))

    def on_input(self, ident, text):
        if ident == CHAT_INPUT:
            self.lobby.chat(self, text)
        elif ident == MODULE_ANSWER:
            self.module_answer(text)
        elif ident == INPUT_NEW_NAME and self.new_name == "":
            self.got_new_name(text)
        elif ident == INPUT_NEW_PASSWORD and self.new_name:
            self.got_new_password(text)
        elif ident in self.pending_sounds and re.fullmatch(r"-?\d{1,9}", text):
            name = self.pending_sounds.pop(ident)
            ready = int(text) == 1
            self.lobby.record({"event": "soundstate", "user": self.user, "sound": name,
                               "ready": ready})
            self.say("Son %s : %s." % (name, "prêt" if ready else "pas encore chargé"))
        else:
            self.lobby.log("%d ignored input %d" % (self.index, ident))

    def on_box(self, ident, result):
        if ident == BOX_QUESTION:
            self.say("Merci, c'est noté !" if result == IDYES
                     else "Dommage ! Dites-nous ce qui manque dans la discussion.")
            self.lobby.record({"event": "question", "user": self.user, "answer": result})
            self.main_menu()
        elif ident == BOX_NEW_ACCOUNT and self.new_password is not None:
            self.confirm_new_account(result == IDYES)
        elif ident == BOX_GIVE_UP and self.board is not None:
            if result == IDYES:
                self.end_game("abandon")
        elif ident == BOX_AGAIN and self.board is not None:
            if result == IDYES:
                self.new_game(reopen=True)
            else:
                self.board = None
                self.send("close all menus")
                self.main_menu()

    # -- main menu actions

    def focus_chat(self):
        self.say("Tapez votre message puis Entrée. Commencez par @nom pour ne l'envoyer "
                 "qu'à une personne.")
        # Empty the chat field and give it the focus.
        self.send("focuschat 1 ")

    def toggle_music(self):
        url = self.lobby.music_url()
        if url is None:
            self.say("La musique n'est pas disponible sur ce serveur.")
            return
        self.music_on = not self.music_on
        # Volume 0 stops the stream; the stream volume of the options applies on top.
        self.send("play %s %s" % (url, "0.8 0 0 loop" if self.music_on else "0"))
        self.say("Musique de fond %s." % ("activée" if self.music_on else "coupée"))

    def check_sounds(self):
        self.send("preload " + " ".join(GAME_SOUNDS))
        for i, name in enumerate(GAME_SOUNDS):
            self.pending_sounds[SOUNDSTATE_BASE + i] = name
            self.send("soundstate %d %s" % (SOUNDSTATE_BASE + i, name))

    def ask_question(self):
        self.send("msgbox %d|Une question|Aimez-vous ce salon de démonstration ?|%d"
                  % (BOX_QUESTION, MB_YESNO_QUESTION))

    def offer_update(self):
        if not self.lobby.installer_available():
            self.say("Aucune mise à jour n'est disponible sur ce serveur.")
            return
        self.say("Une nouvelle version est proposée : vous pouvez l'accepter ou la refuser.")
        self.send("newVersion *" + INSTALLER)

    def leave(self):
        self.say("Au revoir, à bientôt sur le Tovra !")
        self.lobby.record({"event": "leave", "user": self.user})
        # Status -7: the client ends itself when the connection goes.
        self.close(status=-7)

    # -- account creation

    def ask_new_name(self):
        self.new_name = ""
        self.new_password = None
        self.send("input %d|Nouveau compte|Nom du nouveau compte (2 à 20 lettres ou chiffres) :"
                  "|nouveau" % INPUT_NEW_NAME)

    def got_new_name(self, name):
        name = name.strip()
        if not valid_new_name(name):
            self.new_name = None
            self.say("Ce nom ne convient pas : 2 à 20 lettres, chiffres, tirets ou soulignés.")
            self.main_menu()
        elif self.lobby.accounts.exists(name):
            self.new_name = None
            self.say("Le compte %s existe déjà." % name)
            self.main_menu()
        else:
            self.new_name = name
            self.send("input %d|Nouveau compte|Mot de passe de %s (4 à 30 caractères) :|motdepasse"
                      % (INPUT_NEW_PASSWORD, name))

    def got_new_password(self, password):
        if not valid_new_password(password):
            self.new_name = None
            self.say("Ce mot de passe ne convient pas : 4 à 30 caractères, sans | ni deux-points.")
            self.main_menu()
            return
        self.new_password = password
        self.send("msgbox %d|Nouveau compte|Créer le compte %s ?|%d"
                  % (BOX_NEW_ACCOUNT, self.new_name, MB_YESNO_QUESTION))

    def confirm_new_account(self, yes):
        name, password = self.new_name, self.new_password
        self.new_name = self.new_password = None
        if yes and self.lobby.accounts.add(name, password):
            self.lobby.record({"event": "account", "user": self.user, "created": name})
            self.say("Le compte %s est créé. Choisissez-le dans la fenêtre de connexion la "
                     "prochaine fois." % name)
        elif yes:
            self.say("Le compte %s existe déjà." % name)
        else:
            self.say("Création du compte annulée.")
        self.main_menu()

    # -- four in a row

    def start_game(self):
        self.send("preload " + " ".join(GAME_SOUNDS))
        self.new_game(reopen=False)
        self.say("Puissance 4 contre l'ordinateur. Vous avez les pions rouges. Choisissez une "
                 "colonne avec les flèches gauche et droite, Entrée pour y lâcher un pion, "
                 "Échap pour abandonner.")

    def new_game(self, reopen):
        self.board = new_board()
        self.moves = []
        self.waiting_module = False
        self.last_cell = 3
        self.send(("umenu " if reopen else "menu ") + game_menu_text(self.board, 3))

    def place(self, column, who):
        row = drop_row(self.board, column)
        self.board[column + COLUMNS * row] = who
        self.moves.append(column)
        index = cell_index(column, row)
        self.send("uitem %d|%s" % (index, "|".join(cell_item(self.board, index))))
        return index

    def human_move(self, column):
        if self.waiting_module:
            self.say("Attendez le coup de l'ordinateur.")
            return
        if drop_row(self.board, column) is None:
            self.send("play p4full")
            self.say("La colonne %d est pleine." % (column + 1))
            return
        self.send("play p4drop 1 %d" % (column + 2))
        self.last_cell = self.place(column, HUMAN)
        if self.game_over():
            return
        self.waiting_module = True
        self.send("dllq %s 1 0 %d %s" % (self.lobby.module, self.lobby.depth,
                                          module_board(self.board)))
        timer = threading.Timer(self.lobby.module_timeout, self.module_timed_out)
        timer.daemon = True
        self.module_timer = timer
        timer.start()

    def module_answer(self, text):
        if not self.waiting_module or self.board is None:
            self.lobby.log("%d module answer out of turn: %r" % (self.index, text))
            return
        self.waiting_module = False
        if self.module_timer:
            self.module_timer.cancel()
        column = int(text) if re.fullmatch(r"-?\d{1,3}", text) else -1
        source = "module"
        if drop_row(self.board, column) is None:
            self.lobby.log("%d module answer %r refused" % (self.index, text))
            column, source = fallback_column(self.board), "server"
        self.computer_move(column, source)

    def module_timed_out(self):
        with self.game_lock:
            if not self.waiting_module or self.board is None or self.closed:
                return
            self.waiting_module = False
            self.lobby.log("%d module gave no answer" % self.index)
            self.computer_move(fallback_column(self.board), "server")

    def computer_move(self, column, source):
        self.lobby.record({"event": "computer move", "user": self.user, "column": column,
                           "source": source})
        # The pan names the column in the grid: the client places the sound left or
        # right of the column the player is on.
        self.send("play p4opponent 1 %d" % (column + 2))
        self.place(column, COMPUTER)
        self.say("L'ordinateur joue dans la colonne %d." % (column + 1))
        if not self.game_over():
            self.send("movem %d|%d" % (GAME_MENU, self.last_cell))

    def game_over(self):
        who = winner(self.board)
        if who == HUMAN:
            self.end_game("gagné")
        elif who == COMPUTER:
            self.end_game("perdu")
        elif board_full(self.board):
            self.end_game("nul")
        else:
            return False
        return True

    def end_game(self, result):
        self.waiting_module = False
        sound, text = {
            "gagné": ("p4win", "Bravo, vous avez gagné !"),
            "perdu": ("p4lose", "L'ordinateur a gagné."),
            "nul": ("p4draw", "Match nul : la grille est pleine."),
            "abandon": ("p4lose", "Vous avez abandonné la partie."),
        }[result]
        self.lobby.record({"event": "game", "user": self.user, "result": result,
                           "moves": list(self.moves)})
        self.send("play " + sound)
        self.send("sayi " + text)
        self.send("msgbox %d|Partie terminée|%s Voulez-vous rejouer ?|%d"
                  % (BOX_AGAIN, text, MB_YESNO_QUESTION))


class Lobby:
    def __init__(self, accounts, dist, port=0, http_port=80, ping_interval=30.0,
                 depth=4, module_timeout=5.0, record_path=None, music=True, log=None,
                 module=MODULE):
        self.accounts = accounts
        # The file name the client loads the four-in-a-row player from: its own.
        self.module = module
        self.dist = Path(dist)
        self.ping_interval = ping_interval
        self.depth = depth
        self.module_timeout = module_timeout
        self.music = music
        self.lock = threading.RLock()
        self.sessions = []
        self.records = []
        self.record_path = record_path
        self.log_file = log
        self.stop_event = threading.Event()
        self.count = 0
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.httpd = start_http(self.dist, http_port, self.log) if http_port is not None else None
        if self.httpd is None and http_port:
            # Port 80 taken: the music still plays from a free port; the client's
            # downloads, which need port 80, are not offered.
            self.httpd = start_http(self.dist, 0, self.log)
        self.http_port = self.httpd.server_address[1] if self.httpd else None
        # The client downloads ("checkfile ", "newVersion") from port 80 only.
        self.client_download_port = 80

    # -- housekeeping

    def log(self, text):
        if self.log_file:
            try:
                self.log_file.write(text + "\n")
                self.log_file.flush()
            except (OSError, ValueError):
                pass

    def record(self, entry):
        entry = dict(entry, time=round(time.time(), 3))
        with self.lock:
            self.records.append(entry)
            if self.record_path:
                with open(self.record_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def start(self):
        threading.Thread(target=self._accept_loop, daemon=True).start()
        threading.Thread(target=self._ping_loop, daemon=True).start()

    def stop(self):
        self.stop_event.set()
        try:
            self.listener.close()
        except OSError:
            pass
        for s in self.live_sessions():
            s.close()
        if self.httpd:
            self.httpd.shutdown()
            self.httpd.server_close()

    def live_sessions(self):
        with self.lock:
            return [s for s in self.sessions if s.user and not s.closed]

    def user_names(self):
        return sorted({s.user for s in self.live_sessions()}, key=str.lower)

    def music_url(self):
        if not self.music or not self.http_port or not (self.dist / "sounds" / "music.ogg").exists():
            return None
        port = "" if self.http_port == 80 else ":%d" % self.http_port
        return "http://127.0.0.1%s%s/sounds/music.ogg" % (port, DOWNLOAD_PATH)

    def installer_available(self):
        return self.http_port == self.client_download_port and (self.dist / INSTALLER).exists()

    # -- connections

    def _accept_loop(self):
        while not self.stop_event.is_set():
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.count += 1
                session = Session(self, sock, self.count)
                self.sessions.append(session)
            threading.Thread(target=self._serve, args=(session,), daemon=True).start()

    def _ping_loop(self):
        while not self.stop_event.wait(self.ping_interval):
            for s in self.live_sessions():
                if s.ping_pending and time.monotonic() - s.last_pong > 2 * self.ping_interval:
                    self.log("%d no pong: closing" % s.index)
                    s.close()
                    continue
                s.ping_pending = True
                s.send("ping")

    def _lines(self, session):
        pending = b""
        while True:
            while b"\n" not in pending:
                if len(pending) > MAX_LINE_BYTES:
                    self.log("%d line too long: closing" % session.index)
                    return
                try:
                    chunk = session.sock.recv(65536)
                except OSError:
                    return
                if not chunk:
                    return
                pending += chunk
            raw, pending = pending.split(b"\n", 1)
            if len(raw) > MAX_LINE_BYTES:
                self.log("%d line too long: closing" % session.index)
                return
            yield decode(raw.rstrip(b"\r"))

    def _serve(self, session):
        challenge = "".join(secrets.choice(string.ascii_letters + string.digits) for _ in range(16))
        session.send("challenge " + challenge)
        lines = self._lines(session)
        try:
            login = next(lines, None)
            if login is None or not self._login(session, login, challenge):
                return
            self._welcome(session)
            for line in lines:
                self.log("%d > %s" % (session.index, line))
                try:
                    with session.game_lock:
                        if not session.handle(line):
                            return
                except Exception as e:  # noqa: BLE001 - one bad line must not end the lobby
                    self.log("%d error on %r: %r" % (session.index, line, e))
        finally:
            if session.module_timer:
                session.module_timer.cancel()
            session.close()
            try:
                session.sock.close()
            except OSError:
                pass
            with self.lock:
                if session in self.sessions:
                    self.sessions.remove(session)
            if session.user:
                self.broadcast("say %s a quitté le salon." % session.user, exclude=session)

    def _login(self, session, line, challenge):
        self.log("%d > %s" % (session.index, re.sub(r"^(login [^|]*\|)[^|]*", r"\1***", line)))
        fields, errors = check_login_line(line, challenge)
        user = fields.get("user")
        password = self.accounts.password(user) if user else None
        status = 1
        # The hash is checked against the password of the account; the password sent
        # in clear must be the same.
        if not fields or password is None or fields["password"] != password or \
                fields["hash"] != to_base36(login_hash(challenge, user, password)):
            status = -3
        if status == 1 and (fields["version"] != str(PROTOCOL_VERSION)
                            or fields["language"] != LANGUAGE):
            self.log("%d unexpected login fields: %s" % (session.index, "; ".join(errors)))
        self.record({"event": "login", "user": user, "status": status})
        if status != 1:
            session.send("status %d" % status)
            return False
        # The account's own spelling of the name.
        session.user = self.accounts.passwords[user.lower()][0]
        for other in self.live_sessions():
            if other is not session and other.user.lower() == session.user.lower():
                other.say("Vous vous êtes connecté ailleurs : cette connexion se ferme.")
                other.close(status=0)
        session.send("status 1")
        return True

    def _welcome(self, session):
        sounds = sorted((self.dist / "sounds").glob("*.ogg"))
        if sounds and self.http_port == self.client_download_port:
            # The client fetches what it lacks, and what is older than our copy.
            session.send("checkfile " + " ".join(
                "+%d sounds/%s" % (int(p.stat().st_mtime), p.name) for p in sounds))
        session.say("Bienvenue sur le salon de démonstration du Tovra, %s !" % session.user)
        others = [n for n in self.user_names() if n != session.user]
        if others:
            session.say("Déjà en ligne : %s." % ", ".join(others))
        self.broadcast("say %s entre dans le salon." % session.user, exclude=session)
        self.broadcast("play chat 0.5", exclude=session)
        if self.music_url():
            session.toggle_music()
        session.main_menu()

    # -- chat

    def broadcast(self, line, exclude=None):
        for s in self.live_sessions():
            if s is not exclude:
                s.send(line)

    def chat(self, sender, text):
        text = "".join(ch for ch in text if ch >= " ").strip()[:MAX_CHAT_CHARS]
        if not text:
            return
        m = re.fullmatch(r"@(\S+)\s+(.+)", text)
        if m:
            name, message = m.group(1), m.group(2)
            targets = [s for s in self.live_sessions() if s.user.lower() == name.lower()]
            if not targets:
                sender.say("Personne ne s'appelle %s ici." % name)
                return
            for t in targets:
                t.send("play private")
                t.say("%s vous dit en privé : %s" % (sender.user, message))
            sender.say("Vous dites en privé à %s : %s" % (targets[0].user, message))
            self.record({"event": "private", "from": sender.user, "to": targets[0].user,
                         "text": message})
            return
        self.record({"event": "chat", "from": sender.user, "text": text})
        for s in self.live_sessions():
            s.send("play chat")
            s.say("%s : %s" % (sender.user, text))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: pick one)")
    parser.add_argument("--port-file", help="write the chosen port to this file")
    parser.add_argument("--accounts", default=str(REPO / "server" / "accounts.txt"),
                        help="accounts file (name:password lines); new accounts are added to it")
    parser.add_argument("--dist", default=str(REPO / "dist"),
                        help="folder served under /autodl (sounds/, the installer)")
    parser.add_argument("--http-port", type=int, default=80,
                        help="port of the HTTP host (80 lets the client download; -1: none)")
    parser.add_argument("--ping-interval", type=float, default=30.0)
    parser.add_argument("--depth", type=int, default=4, help="search depth of the computer")
    parser.add_argument("--record", help="append a JSON line per event (logins, games, chat)")
    parser.add_argument("--no-music", action="store_true", help="no background music")
    parser.add_argument("--quiet", action="store_true", help="do not log the traffic")
    args = parser.parse_args(argv)

    lobby = Lobby(Accounts(args.accounts), args.dist, port=args.port,
                  http_port=None if args.http_port < 0 else args.http_port,
                  ping_interval=args.ping_interval, depth=args.depth,
                  record_path=args.record, music=not args.no_music,
                  log=None if args.quiet else sys.stdout)
    lobby.start()
    print("listening on 127.0.0.1:%d (HTTP host: %s)" % (
        lobby.port, "127.0.0.1:%d" % lobby.http_port if lobby.http_port else "none"), flush=True)
    if args.port_file:
        with open(args.port_file, "w") as f:
            f.write("%d\n" % lobby.port)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    try:
        while not stop.wait(1.0):
            pass
    except KeyboardInterrupt:
        pass
    finally:
        lobby.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
