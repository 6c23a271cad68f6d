"""Black-box tests of the client in the demonstration lobby (server/demo_server.py):
tovra-rec.exe under Wine logs in, shows the lobby's menu (a screenshot is kept),
plays a whole four-in-a-row game with real key events, the computer's moves coming
from the client's own module, and chats with a second player.

Run through tests/wine/run_tests.py, or alone:
    TOVRA_WIN_BUILD=build-win python3 -m unittest -v test_lobby   (in tests/wine)
"""

import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import harness
import test_client
import test_menus
from test_package import built_dist
from harness import DIALOG_CLASS, MAIN_CLASS, config_bytes
from test_client import BASE_SETTINGS, PASSWORD, USER, server_entry

sys.path.insert(0, str(harness.REPO / "server"))
import demo_server as demo  # noqa: E402
import test_demo  # noqa: E402  (its protocol client plays the second player)

# The download host of its tests listens on 127.0.0.1:80 (see run_tests.py).
USES_PORT_80 = True

MAIN_MENU_FIRST = "Jouer au puissance 4 contre l'ordinateur"


def setUpModule():
    test_client.SESSION = harness.current_session()


class LobbyCase(test_menus.MenuTestCase):
    """Starts the lobby; the client is started by enter_lobby."""

    def setUp(self):
        super().setUp()
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        accounts = Path(self.tmp.name) / "accounts.txt"
        accounts.write_text("%s:%s\nvisiteur:demo1234\n" % (USER, PASSWORD), encoding="utf-8")
        self.lobby = demo.Lobby(demo.Accounts(accounts), self.lobby_dist(), http_port=self.http_port,
                                depth=3, module_timeout=30.0, log=self.server_log,
                                module="tovra-rec.exe")
        self.lobby.start()
        self.addCleanup(self.lobby.stop)
        self.addCleanup(self.end_client)

    def end_client(self):
        """Lets the client end by itself, as "Quitter le salon" does (status -7, then
        the connection closes), rather than killing it: a killed client can take
        Wine's helper processes of the prefix with it."""
        if self.run.running():
            for session in self.lobby.live_sessions():
                session.close(status=-7)
            self.run.wait_exit(20)

    # The HTTP host on a free port: the music stream works, nothing is downloaded.
    http_port = 0

    def lobby_dist(self):
        return harness.REPO / "dist"

    def enter_lobby(self):
        self.run.write_config(config_bytes([server_entry(self.lobby.port)], BASE_SETTINGS))
        self.run.start()
        self.confirm_connection_dialog()
        self.assertTrue(self.session.wait_window(self.main_title(), MAIN_CLASS, timeout=30))
        self.wait_items(lambda items: items and items[0][1] == MAIN_MENU_FIRST)

    def wait_items(self, condition, timeout=20.0):
        deadline = time.monotonic() + timeout
        items = None
        while time.monotonic() < deadline:
            items = self.list_items()
            if condition(items):
                return items
            time.sleep(0.2)
        self.fail("the menu list never showed what was expected; last: %r" % (items,))

    def wait_for(self, condition, what, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.1)
        self.fail("timed out waiting for " + what)

    def session_of(self, user):
        return self.wait_for(lambda: next((s for s in self.lobby.live_sessions() if s.user == user),
                                          None), "the session of " + user)


class LobbyClientTest(LobbyCase):

    def test_lobby_main_menu_after_login(self):
        self.enter_lobby()
        shot = self.session.screenshot("lobby")
        self.assertIsNotNone(shot, "no screenshot of the lobby")
        items = self.list_items()
        self.assertEqual(len(items), 10)
        self.assertEqual(items[-1][1], "Quitter le salon")
        self.assertTrue(self.run.wait_spoken(
            "Bienvenue sur le salon de démonstration du Tovra, %s !" % USER, timeout=10))
        logins = [r for r in self.lobby.records if r["event"] == "login"]
        self.assertEqual([(r["user"], r["status"]) for r in logins], [(USER, 1)])

    def test_whole_game_against_the_module_with_keys(self):
        self.enter_lobby()
        player = self.session_of(USER)
        self.keys("alt+l", "enter")
        self.wait_items(lambda items: items and len(items) == 42)
        # The player fills the columns from the right, moving with the arrows; the
        # game ends in at most 21 moves of each side.
        intended = []
        for _ in range(21):
            if any(r["event"] == "game" for r in self.lobby.records):
                break
            # After the computer's move the lobby puts the cursor back on the
            # player's last cell ("movem"): wait for the list to show it.
            if player.moves:
                self.wait_items(lambda items: items and len(items) == 42 and
                                items[player.last_cell][0])
            board = list(player.board)
            column = next(c for c in (6, 5, 4, 3, 2, 1, 0) if demo.drop_row(board, c) is not None)
            current = player.last_cell % demo.COLUMNS
            step = "right" if column > current else "left"
            moves = len(player.moves)
            self.keys(*([step] * abs(column - current)), "enter")
            intended.append(column)
            self.wait_for(lambda: len(player.moves) >= moves + 2 or
                          any(r["event"] == "game" for r in self.lobby.records),
                          "the player's move and the computer's answer")
        games = [r for r in self.lobby.records if r["event"] == "game"]
        self.assertEqual(len(games), 1, "the game did not end")
        self.assertEqual(games[0]["moves"][::2], intended, "the player's columns")
        computer = [r for r in self.lobby.records if r["event"] == "computer move"]
        self.assertTrue(computer)
        self.assertEqual({r["source"] for r in computer}, {"module"},
                         "every computer move must come from the client's module")
        # The record agrees with the board: the moves replayed give the same result.
        board = demo.new_board()
        for i, column in enumerate(games[0]["moves"]):
            board[column + demo.COLUMNS * demo.drop_row(board, column)] = \
                demo.HUMAN if i % 2 == 0 else demo.COMPUTER
        expected = {demo.HUMAN: "gagné", demo.COMPUTER: "perdu"}.get(demo.winner(board), "nul")
        self.assertEqual(games[0]["result"], expected)
        self.assertTrue(self.session.wait_window("Partie terminée", DIALOG_CLASS, timeout=20))
        self.session.screenshot("lobby-game-over")
        self.session.keys("Partie terminée", DIALOG_CLASS, "n")
        self.wait_items(lambda items: items and items[0][1] == MAIN_MENU_FIRST)

    def test_chat_with_a_second_player(self):
        self.enter_lobby()
        other = test_demo.Client(self.lobby.port)
        self.addCleanup(other.close)
        self.assertEqual(other.login("visiteur", "demo1234"), 1)
        self.keys("alt+c", "text=Bonjour visiteur", "enter")
        self.assertEqual(other.expect(r"^say %s :" % USER), "say %s : Bonjour visiteur" % USER)
        other.send("input 60003|@%s une partie ?" % USER)
        self.assertTrue(self.run.wait_spoken("visiteur vous dit en privé : une partie ?",
                                             timeout=10))
        self.keys("alt+c", "text=//who", "enter")
        self.assertTrue(self.run.wait_spoken("2 joueurs en ligne : %s, visiteur." % USER,
                                             timeout=10))


@unittest.skipUnless(shutil.which("makensis") and shutil.which("zip"),
                     "nsis and zip are not installed (tools/setup.sh)")
class UpdateTest(LobbyCase):
    """The whole update path: the lobby offers its installer, the client downloads it
    from port 80, starts it and closes; the installer installs and starts the new
    client."""

    http_port = 80

    def lobby_dist(self):
        dist = built_dist(self.session)
        if dist is None:
            self.skipTest("no built tovra.exe")
        # Only the installer: no sounds, so the client is asked to fetch nothing else.
        folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, folder)
        result = subprocess.run(["bash", str(harness.REPO / "tools" / "package.sh"), str(dist),
                                 str(folder)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, start_new_session=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout[-2000:])
        (folder / "tovra.zip").unlink()
        # While the installer was made, no window was open: Wine's desktop process may
        # have ended. Started again by the driver's first call, it would keep that
        # call's output pipe open; a call whose output goes to a file starts it now.
        self.session._run([self.session.wine, str(self.session.driver_exe), "list"], timeout=60)
        self.installer = (folder / demo.INSTALLER).read_bytes()
        return folder

    def installer_window(self, button, timeout=60.0):
        """Waits for the installer's window to show a button with this text; returns
        the window's title."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for _, title, visible in self.session.windows():
                if visible and "Korvelan Tovra" in title:
                    texts = self.session.window_texts(title, DIALOG_CLASS) or []
                    if any(button in c["text"] for c in texts[1:] if c["visible"]):
                        return title
            time.sleep(0.3)
        self.fail("the installer never showed %r; windows %s" % (button, self.session.windows()))

    def test_update_downloads_and_starts_the_installer(self):
        if self.lobby.http_port != 80:
            self.skipTest("port 80 is taken: the client could not download")
        downloaded = self.session.app / demo.INSTALLER
        self.addCleanup(lambda: downloaded.unlink(missing_ok=True))
        self.enter_lobby()
        self.keys("alt+l", *(["down"] * 7))
        self.wait_items(lambda items: items and items[7] == (True, "Installer la dernière version du client"))
        self.keys("enter")
        self.assertTrue(self.session.wait_window("Nouvelle version", DIALOG_CLASS, timeout=20))
        self.session.keys("Nouvelle version", DIALOG_CLASS, "enter")
        self.assert_exits(0, timeout=30)
        self.assertEqual(downloaded.read_bytes(), self.installer)

        title = self.installer_window("Suivant")
        self.session.screenshot("update-installer")
        self.session.keys(title, DIALOG_CLASS, "enter")
        title = self.installer_window("Installer")
        self.session.keys(title, DIALOG_CLASS, "enter")
        title = self.installer_window("Fermer")
        drive_c = self.session.prefix / "drive_c"
        installed = [p for p in drive_c.glob("Program Files*/Korvelan Tovra/tovra.exe")]
        self.assertEqual(len(installed), 1)
        # Closing the last page starts the new client, which asks to connect.
        self.session.keys(title, DIALOG_CLASS, "enter")
        self.assertTrue(self.session.wait_window("Connexion", DIALOG_CLASS, timeout=40))
        self.session.keys("Connexion", DIALOG_CLASS, "escape")
        self.assertTrue(self.session.wait_window_gone("Connexion", DIALOG_CLASS, timeout=30))
        uninstaller = installed[0].parent / "uninstall.exe"
        subprocess.run([self.session.wine, str(uninstaller), "/S"], env=self.session.env,
                       timeout=120, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    unittest.main()
