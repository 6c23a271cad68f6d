"""Black-box tests of the connection and options dialogs of tovra-rec.exe under Wine."""

import time
import unittest

import harness
import test_client
from harness import DIALOG_CLASS, MAIN_CLASS, config_bytes
from scripted_server import Behaviour
from test_client import BASE_SETTINGS, CHALLENGE, PASSWORD, ClientTestCase, server_entry


def setUpModule():
    # ClientTestCase reads the session from its own module.
    test_client.SESSION = harness.current_session()


class ConnectionDialogTest(ClientTestCase):

    def test_about_box_then_cancel_ends_the_client(self):
        self.start_server()
        self.start_client()
        self.assertTrue(self.session.wait_window("Connexion", DIALOG_CLASS, timeout=40))
        self.session.keys("Connexion", DIALOG_CLASS, "alt+a")
        texts = self.wait_box("A propos de Korvelan Tovra")
        time.sleep(0.5)  # let the frame paint before the picture
        self.session.screenshot("about-box")
        lines = self.static_text(texts).replace("\r\n", "\n").split("\n")
        self.assertEqual(lines[:2], ["Korvelan Tovra", "Version 1.7.1"])
        self.session.keys("A propos de Korvelan Tovra", DIALOG_CLASS, "enter")
        self.assertTrue(self.session.wait_window_gone("A propos de Korvelan Tovra", DIALOG_CLASS))
        self.session.keys("Connexion", DIALOG_CLASS, "escape")
        self.assert_exits(0)
        self.assertEqual(self.server.connections(), [], "cancelling must not connect")

    def test_user_name_of_three_characters_keeps_the_dialog_open(self):
        self.start_server(behaviours=[Behaviour(status=1, challenge=CHALLENGE)])
        self.server.expected_user = "abcd"
        config = config_bytes([server_entry(self.server.port, user="abc")], BASE_SETTINGS)
        self.start_client(config)
        self.assertTrue(self.session.wait_window("Connexion", DIALOG_CLASS, timeout=40))
        self.session.keys("Connexion", DIALOG_CLASS, "enter")
        # The dialog stays; nothing reaches the server.
        time.sleep(1.5)
        self.assertTrue(self.session.wait_window("Connexion", DIALOG_CLASS, timeout=1))
        self.assertEqual(self.server.connections(), [])
        # The focus is back in the user name: a fourth character makes it acceptable.
        self.session.keys("Connexion", DIALOG_CLASS, "end", "text=d", "enter")
        login = self.server.wait_for_login(timeout=30)
        self.assertIsNotNone(login, "no login after the fourth character")
        self.assertTrue(login.login_line.startswith(b"login abcd|" + PASSWORD.encode("cp1252") + b"|"),
                        login.login_line)


class OptionsDialogTest(ClientTestCase):

    def test_server_lines_are_served_while_the_options_dialog_is_open(self):
        self.log_in()
        self.session.keys(self.main_title(), MAIN_CLASS, "f4")
        texts = self.wait_box("Options")
        time.sleep(0.5)  # let the frame paint before the picture
        self.session.screenshot("options-dialog")
        labels = [c["text"] for c in texts[1:] if c["text"]]
        for expected in ["&Lecteur d'écran : ", "&Sortie audio : ", "&Volume des effets sonores : ",
                         "Volume des &flux audio : ", "Désactiver les flux audio d'arrière-plan",
                         "Sauvegarder automatiquement tous les historiques",
                         "Demander une confirmation avant de quitter le tovra", "&OK", "A&nnuler"]:
            self.assertIn(expected, labels)
        lists = {c["id"]: [text for _, text in c["items"]] for c in texts[1:] if c["items"]}
        self.assertEqual((lists.get(1000) or [None])[0], "Détection automatique")
        self.assertEqual((lists.get(1001) or [None])[0], "Par défaut")

        # A line handed to the UI thread runs inside the dialog's modal loop, and the
        # open dialog counts as the client being in front.
        self.server.send("say pendant les options")
        self.assertIsNotNone(self.run.wait_spoken("pendant les options", timeout=10),
                             "the say line waited for the dialog: %s" % self.run.spoken())
        self.assertTrue(self.session.wait_window("Options", DIALOG_CLASS, timeout=1),
                        "the dialog closed by itself")
        self.session.keys("Options", DIALOG_CLASS, "escape")
        self.assertTrue(self.session.wait_window_gone("Options", DIALOG_CLASS))
        self.assertIsNotNone(self.server.ping_until_pong(timeout=10))


if __name__ == "__main__":
    unittest.main()
