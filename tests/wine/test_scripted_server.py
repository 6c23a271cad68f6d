"""Tests of the scripted server itself, with a plain socket as the client (no Wine)."""

import socket
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "server"))

import scripted_server as ss  # noqa: E402


class RawClient:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.pending = b""

    def line(self):
        """The next server line without "\\n"; None when the server closed."""
        while b"\n" not in self.pending:
            chunk = self.sock.recv(4096)
            if not chunk:
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line

    def send(self, data):
        self.sock.sendall(data)

    def close(self):
        self.sock.close()

    def log_in(self, user, password, machine="k3x9", version=65549, language="fr", hash_text=None):
        challenge = self.line()
        assert challenge.startswith(b"challenge "), challenge
        challenge_text = ss.decode(challenge[len(b"challenge "):])
        if hash_text is None:
            hash_text = ss.to_base36(ss.login_hash(challenge_text, user, password))
        self.send(ss.encode("login %s|%s|%d|%s|%s|%s\n" % (user, password, version, language,
                                                         machine, hash_text)))
        return challenge_text


class LoginHashTest(unittest.TestCase):

    def test_known_values(self):
        cases = [
            ("challenge abc, empty names", "abc", "", "", 1078531, "n477"),
            ("nothing at all", "", "", "", 0, "0"),
            # One byte: 0 ^ 0 ^ (11 * 0x61 + 19) = 1086.
            ("one byte", "a", "", "", 1086, "u6"),
            # The order of the three texts does not matter to the byte stream.
            ("split differently", "", "ab", "c", 1078531, "n477"),
            # Windows-1252 byte 0xE9: 11 * 233 + 19 = 2582.
            ("accented byte", "é", "", "", 2582, "1zq"),
        ]
        for label, challenge, user, password, value, text in cases:
            with self.subTest(label):
                self.assertEqual(ss.login_hash(challenge, user, password), value)
                self.assertEqual(ss.to_base36(value), text)

    def test_result_keeps_56_bits(self):
        h = ss.login_hash("x" * 200, "utilisateur", "mot de passe")
        self.assertLess(h, 1 << 56)
        self.assertGreater(h, 1 << 40)


class LoginCheckTest(unittest.TestCase):
    CHALLENGE = "défi"

    def line(self, user="joueur", password="secret", version="65549", language="fr",
             machine="1a2b", hash_text=None):
        if hash_text is None:
            hash_text = ss.to_base36(ss.login_hash(self.CHALLENGE, user, password))
        return ss.encode("login %s|%s|%s|%s|%s|%s" % (user, password, version, language, machine,
                                                     hash_text))

    def test_each_wrong_field_is_named(self):
        cases = [
            ("right line", {}, None),
            ("other user", {"user": "autre"}, "user name"),
            ("other password", {"password": "faux"}, "password"),
            ("old version", {"version": "65548"}, "protocol version"),
            ("configured language", {"language": "en"}, "language"),
            ("empty machine id", {"machine": ""}, "machine id"),
            ("upper-case machine id", {"machine": "1A2B"}, "machine id"),
            ("leading zero", {"machine": "01a"}, "machine id"),
            ("wrong hash", {"hash_text": "zz"}, "login hash"),
        ]
        for label, change, complaint in cases:
            with self.subTest(label):
                fields, errors = ss.check_login_line(self.line(**change), self.CHALLENGE,
                                                     "joueur", "secret")
                if complaint is None:
                    self.assertEqual(errors, [])
                    self.assertEqual(fields["machine_id"], "1a2b")
                else:
                    self.assertEqual(len(errors), 1, errors)
                    self.assertIn(complaint, errors[0])

    def test_hash_over_windows_1252_bytes(self):
        line = self.line(user="Joueur-é")
        self.assertEqual(ss.check_login_line(line, self.CHALLENGE, "Joueur-é", "secret")[1], [])
        utf8 = line.replace(b"\xe9", "é".encode("utf-8"))
        self.assertNotEqual(ss.check_login_line(utf8, self.CHALLENGE, "Joueur-é", "secret")[1], [])

    def test_broken_lines(self):
        for label, line in [("no login word", b"logon a|b|65549|fr|1|2"),
                            ("too few fields", b"login a|b|65549|fr"),
                            ("bytes undefined in 1252", b"login \x81\x8d|b|65549|fr|1|2")]:
            with self.subTest(label):
                self.assertNotEqual(ss.check_login_line(line, self.CHALLENGE, "a", "b")[1], [])


class ServerBehaviourTest(unittest.TestCase):

    def start(self, **kwargs):
        server = ss.ScriptedServer(user="joueur", password="secret", **kwargs).start()
        self.addCleanup(server.stop)
        return server

    def test_login_then_script_then_recorded_lines(self):
        server = self.start(behaviours=[ss.Behaviour(status=1, script=[
            ss.send("say bonjour"), ss.expect(r"^pong$"), ss.send("say reçu")])])
        client = RawClient(server.port)
        self.addCleanup(client.close)
        client.log_in("joueur", "secret")
        self.assertEqual(client.line(), b"status 1")
        self.assertEqual(client.line(), b"say bonjour")
        client.send(b"pong\n")
        self.assertEqual(client.line(), b"say re\xe7u")
        login = server.wait_for_login(timeout=5)
        self.assertEqual(login.login_errors, [])
        record = server.wait_for_line(r"^pong$", timeout=5)
        self.assertEqual((record.connection, record.raw), (0, b"pong"))
        self.assertGreaterEqual(record.time, login.login_time)

    def test_refusing_status_and_closing(self):
        server = self.start(behaviours=[ss.Behaviour(status=-3, close_after_status=True)])
        client = RawClient(server.port)
        self.addCleanup(client.close)
        client.log_in("joueur", "secret")
        self.assertEqual(client.line(), b"status -3")
        self.assertIsNone(client.line())

    def test_per_connection_behaviours(self):
        server = self.start(behaviours=[ss.Behaviour(close_on_accept=True)],
                            default=ss.Behaviour(status=1))
        first = RawClient(server.port)
        self.addCleanup(first.close)
        self.assertIsNone(first.line(), "the first connection is closed before the challenge")
        second = RawClient(server.port)
        self.addCleanup(second.close)
        second.log_in("joueur", "secret")
        self.assertEqual(second.line(), b"status 1")
        connections = server.wait_for_connections(2, timeout=5)
        self.assertEqual(len(connections), 2)
        self.assertLessEqual(connections[0].accept_time, connections[1].accept_time)
        self.assertIsNotNone(server.wait_for_close(0, timeout=5))

    def test_wrong_login_is_recorded(self):
        server = self.start()
        client = RawClient(server.port)
        self.addCleanup(client.close)
        client.log_in("joueur", "secret", version=65548, hash_text="0")
        login = server.wait_for_login(timeout=5)
        self.assertEqual(len(login.login_errors), 2, login.login_errors)

    def test_wait_for_line_from_a_position(self):
        server = self.start()
        client = RawClient(server.port)
        self.addCleanup(client.close)
        client.log_in("joueur", "secret")
        client.send(b"key 38\nkey 40\n")
        first = server.wait_for_line(r"^key ", timeout=5)
        second = server.wait_for_line(r"^key ", timeout=5, start=first.index + 1)
        self.assertEqual((first.raw, second.raw), (b"key 38", b"key 40"))
        self.assertIsNone(server.wait_for_line(r"^key ", timeout=0.2, start=second.index + 1))

    def test_overlong_line_ends_the_connection_and_server_goes_on(self):
        server = self.start()
        client = RawClient(server.port)
        self.addCleanup(client.close)
        client.log_in("joueur", "secret")
        try:
            client.send(b"x" * (ss.MAX_LINE_BYTES + 65536))
        except OSError:
            pass
        closed = server.wait_for_close(0, timeout=10)
        self.assertIsNotNone(closed)
        self.assertEqual(closed.closed_by, "error")
        other = RawClient(server.port)
        self.addCleanup(other.close)
        other.log_in("joueur", "secret")
        self.assertEqual(other.line(), b"status 1")

    def test_server_sends_and_closes_on_request(self):
        server = self.start()
        client = RawClient(server.port)
        self.addCleanup(client.close)
        client.log_in("joueur", "secret")
        self.assertEqual(client.line(), b"status 1")
        server.wait_for_login(timeout=5)
        self.assertTrue(server.send("sayi coupé"))
        self.assertEqual(client.line(), b"sayi coup\xe9")
        server.close_connection()
        self.assertIsNone(client.line())
        self.assertFalse(server.send("ping"), "no open connection is left")


if __name__ == "__main__":
    unittest.main()
