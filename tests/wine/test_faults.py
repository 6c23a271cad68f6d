"""Fault injection: tovra-rec.exe (and dist/tovra.exe for sound files) under Wine
against a broken or hostile server, a broken or hostile download host, broken
config.ini files, corrupt sound files and a game module that crashes.

Each test injects one fault and checks that the client stays up and still answers
"ping" with "pong", or ends the way it must (the error box, exit code 0), and that
config.ini still holds the player's settings. Every test adds a row to the table
printed at the end of the module: fault, expected behaviour, observed behaviour.
"""

import os
import random
import shutil
import socket
import struct
import threading
import time
import unittest

import harness
import test_client
from harness import DIALOG_CLASS, config_bytes
from scripted_server import Behaviour, encode
from test_client import BASE_SETTINGS, CANNOT_CONNECT, DISCONNECTED, ClientTestCase, server_entry

# The download host of its tests listens on 127.0.0.1:80 (see run_tests.py).
USES_PORT_80 = True


def setUpModule():
    # The client tests' base class reads its session from its own module.
    test_client.SESSION = harness.current_session()


def note(fault, expected, observed):
    harness.note_fault("fault injection", fault, expected, observed)


def newest_open(server):
    for c in reversed(server.connections()):
        if c.sock is not None and c.closed_time is None:
            return c
    return None


def send_raw(server, data):
    """Sends bytes as they are (no encoding, no added line end) on the newest open
    connection of a ScriptedServer."""
    c = newest_open(server)
    if c is None:
        return False
    try:
        with c.send_lock:
            c.sock.sendall(data)
    except OSError:
        return False
    return True


class RawServer:
    """A one-port server for faults the scripted server does not play: each accepted
    connection is handed to the next function of `handlers` (socket, index) on a
    thread of its own. The last handler serves any further connection."""

    def __init__(self, handlers, receive_buffer=None, port=0):
        self.handlers = handlers
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if receive_buffer:
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(8)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.accepted = []
        self.events = []
        self.lock = threading.Condition()
        self.stopping = False
        self.sockets = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while not self.stopping:
            try:
                sock, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self.lock:
                index = len(self.accepted)
                self.accepted.append(time.monotonic())
                self.sockets.append(sock)
                self.lock.notify_all()
            handler = self.handlers[min(index, len(self.handlers) - 1)]
            threading.Thread(target=handler, args=(self, sock, index), daemon=True).start()

    def event(self, text):
        with self.lock:
            self.events.append(text)
            self.lock.notify_all()

    def wait_connections(self, count, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while len(self.accepted) < count and time.monotonic() < deadline:
                self.lock.wait(max(0.0, deadline - time.monotonic()))
            return len(self.accepted)

    def stop(self):
        self.stopping = True
        with self.lock:
            sockets = list(self.sockets)
        for s in sockets:
            try:
                s.close()
            except OSError:
                pass
        self.listener.close()
        self.thread.join(timeout=5)


def read_line(sock, pending, timeout=20.0):
    """(line without "\\n", rest) or (None, rest) when the peer closed or went silent."""
    sock.settimeout(timeout)
    while b"\n" not in pending:
        try:
            chunk = sock.recv(65536)
        except OSError:
            return None, pending
        if not chunk:
            return None, pending
        pending += chunk
    line, rest = pending.split(b"\n", 1)
    return line, rest


def log_in_raw(sock):
    """Accepts the client's login on a raw socket, then pings until a pong: replies go
    to the current connection, which the client sets once the login is complete, so
    earlier pings are rightly left unanswered. Returns the bytes read past the pong
    (other pongs taken out)."""
    sock.sendall(b"challenge abc\n")
    _, pending = read_line(sock, b"")
    sock.sendall(b"status 1\n")
    for _ in range(100):
        sock.sendall(b"ping\n")
        pong, pending = read_line(sock, pending, timeout=0.5)
        if pong == b"pong":
            break
    return pending.replace(b"pong\n", b"")


def close_quietly(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    sock.close()


def read_request(sock, timeout=20.0):
    """The bytes of an HTTP request up to its blank line, or None."""
    sock.settimeout(timeout)
    data = b""
    while b"\r\n\r\n" not in data:
        try:
            chunk = sock.recv(4096)
        except OSError:
            return None
        if not chunk:
            return None
        data += chunk
    return data


def reset(sock):
    """Closes with a TCP reset instead of an orderly end."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def client_processes(run):
    """Linux ids of the processes of this client run that run the program (Wine
    starts it in the session of the command the harness launched)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                command = f.read()
        except OSError:
            continue
        if int(fields[3]) == run.process.pid and b"tovra" in command.lower():
            found.append(int(entry))
    return found


def peak_memory_mib(run):
    """The largest resident size the client's process has had so far (VmHWM)."""
    peak = 0
    for pid in client_processes(run):
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]) // 1024)
        except OSError:
            pass
    return peak


class FaultTestCase(ClientTestCase):

    def config_server(self, port):
        return config_bytes([server_entry(port)], BASE_SETTINGS)

    def assert_config_kept(self, port):
        data = self.run.config_path.read_bytes()
        self.assertIn(encode("server=Serveur de test,127.0.0.1,%d," % port), data,
                      "config.ini lost the server entry: %r" % data[:300])
        self.assertIn(b"confirmonexit=0", data, "config.ini lost a setting")

    def assert_still_answering(self, what):
        self.assertTrue(self.run.running(), "the client ended after %s" % what)
        self.assertIsNotNone(self.server.roundtrip(timeout=30), "no pong after %s" % what)


class ServerLineFaultTest(FaultTestCase):

    def test_a_line_split_at_every_byte(self):
        self.log_in()
        c = newest_open(self.server)
        c.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        text = "Découpé à chaque octet"
        data = encode("say %s\n" % text) + b"ping\n"
        start = self.server.line_count()
        for i in range(len(data)):
            self.assertTrue(send_raw(self.server, data[i:i + 1]), "send failed at byte %d" % i)
            # Separate segments, so the client receives the bytes one by one.
            time.sleep(0.01)
        pong = self.server.wait_for_line(r"^pong$", timeout=20, start=start)
        spoken = self.run.wait_spoken(text, timeout=10)
        note("line split at every byte", "the line is read whole, pong answered",
             "spoken whole: %s, pong: %s" % (spoken is not None, pong is not None))
        self.assertIsNotNone(spoken, "the split line was not spoken whole: %s" % self.run.spoken()[-3:])
        self.assertIsNotNone(pong, "no pong after the split line")

    def test_a_line_that_fills_the_receive_buffer_exactly_is_read(self):
        self.log_in()
        # 512 KiB with its "\n": the largest line the buffer holds.
        line = b"zz" + b"x" * (512 * 1024 - 3) + b"\n"
        self.assertTrue(send_raw(self.server, line))
        self.assert_still_answering("a 512 KiB line")
        note("512 KiB line (buffer size)", "read and ignored, pong answered", "pong answered")

    def test_a_line_longer_than_512_kib_ends_the_connection(self):
        self.log_in()
        port = self.server.port
        first = newest_open(self.server)
        # No line end within the buffer: the client ends the connection like a loss.
        self.assertTrue(send_raw(self.server, b"say " + b"y" * (512 * 1024 + 16)))
        closed = self.server.wait_for_close(first.index, timeout=20)
        self.assertIsNotNone(closed, "the connection stayed open after an endless line")
        spoken = self.run.wait_spoken(DISCONNECTED, timeout=15)
        self.assertIsNotNone(spoken, "the loss was not announced: %s" % self.run.spoken()[-3:])
        # Within 22 s of the login the loss is final: the error box, then a clean end.
        texts = self.wait_box("Erreur", timeout=30)
        self.assertIn(CANNOT_CONNECT, self.static_text(texts))
        self.session.keys("Erreur", DIALOG_CLASS, "enter")
        self.assert_exits(0)
        self.assert_config_kept(port)
        note("line over 512 KiB", "connection ended as a loss, error box, exit 0, config kept",
             "closed by %s, loss spoken, box shown, exit 0" % closed.closed_by)

    def test_nul_and_high_bytes_in_every_field(self):
        self.log_in()
        odd = [b"\x00", b"\xff\xfe\x81\x8d", b"a\x00\xe9", b"\x7f\x1b[2J", b"\x80" * 300]
        lines = []
        for o in odd:
            for command in (b"say ", b"saynh ", b"sayi ", b"sayurg "):
                lines.append(command + b"texte " + o)
            for command in (b"play ", b"playurg ", b"playow "):
                lines.append(command + o + b" " + o + b" " + o + b" " + o)
            lines += [
                b"menu 4" + o + b"|2|1" + o + b"|0|0|1|" + o + b"|" + o + b"|" + o + b"|" + o,
                b"uitem 4|0|" + o + b"|" + o + b"|" + o + b"|" + o,
                b"umenu " + o + b"|" + o + b"|" + o,
                b"movem " + o,
                b"close menu" + o,
                b"dllq " + o + b" " + o,
                b"checkfile " + o + b"+" + o + b" sounds/" + o,
                b"preload " + o + b" " + o,
                b"focuschat " + o + b" " + o,
                b"soundstate 77 " + o,
                b"status " + o,
                b"challenge " + o,
                o + b"say inconnu",
            ]
        start = self.server.line_count()
        self.assertTrue(send_raw(self.server, b"\n".join(lines) + b"\n"))
        self.assert_still_answering("NUL and high bytes")
        replies = [r for r in self.server.lines()[start:] if r.text.startswith("input 77|")]
        note("NUL and bytes above 127 in every field (%d lines)" % len(lines),
             "client up, pong answered, soundstate answered",
             "up, pong, %d soundstate replies" % len(replies))
        self.assertEqual(len(replies), len(odd), "a soundstate line went unanswered")

    def test_a_burst_of_100000_lines(self):
        self.log_in()
        burst = b"".join(b"zz %d\n" % i for i in range(100000)) + b"say fin de rafale\n"
        started = time.monotonic()
        self.assertTrue(send_raw(self.server, burst))
        self.assert_still_answering("a burst of 100,000 lines")
        took = time.monotonic() - started
        self.assertIsNotNone(self.run.wait_spoken("fin de rafale", timeout=10))
        note("burst of 100,000 lines", "all read, pong answered", "pong after %.2f s" % took)


class LoginFaultTest(FaultTestCase):

    def test_server_closing_at_every_login_step(self):
        def close_on_accept(server, sock, index):
            server.event("%d: closed on accept" % index)
            close_quietly(sock)

        def close_after_challenge(server, sock, index):
            sock.sendall(b"challenge abc\n")
            server.event("%d: closed after the challenge" % index)
            close_quietly(sock)

        def close_after_login_line(server, sock, index):
            sock.sendall(b"challenge abc\n")
            line, _ = read_line(sock, b"")
            server.event("%d: closed after the login line (%s)" % (index, "read" if line else "none"))
            close_quietly(sock)

        def close_in_the_status(server, sock, index):
            sock.sendall(b"challenge abc\n")
            read_line(sock, b"")
            sock.sendall(b"stat")
            server.event("%d: closed inside the status line" % index)
            close_quietly(sock)

        raw = RawServer([close_on_accept, close_after_challenge, close_after_login_line,
                         close_in_the_status])
        self.addCleanup(raw.stop)
        self.start_client(self.config_server(raw.port))
        self.confirm_connection_dialog()
        # The series makes four attempts (after 1, 3, 5 and 11 s), then gives up.
        texts = self.wait_box("Erreur", timeout=45)
        text = self.static_text(texts)
        attempts = raw.wait_connections(4, timeout=1)
        self.assertIn(CANNOT_CONNECT, text)
        self.assertEqual(attempts, 4, "attempts: %s" % raw.events)
        self.session.keys("Erreur", DIALOG_CLASS, "enter")
        self.assert_exits(0)
        self.assert_config_kept(raw.port)
        note("server closes at each login step (accept, challenge, login, status)",
             "four attempts, error box, exit 0, config kept",
             "%d attempts (%s), box %r, exit 0" % (attempts, "; ".join(raw.events),
                                                    text.splitlines()[0] if text else ""))

    def test_server_that_stops_reading(self):
        stalled = threading.Event()
        resume = threading.Event()
        pongs = []

        def serve(server, sock, index):
            pending = log_in_raw(sock)
            # Many pings, never reading: the client's pongs fill both socket buffers
            # until its sends block.
            sock.settimeout(5)
            sent = 0
            try:
                while sent < 400000:
                    sock.sendall(b"ping\n" * 1000)
                    sent += 1000
            except OSError:
                pass
            server.event("stalled after %d pings" % sent)
            stalled.set()
            resume.wait(60)
            sock.settimeout(30)
            received = pending
            while received.count(b"pong\n") < sent:
                try:
                    chunk = sock.recv(1 << 20)
                except OSError:
                    break
                if not chunk:
                    break
                received += chunk
            pongs.append((sent, received.count(b"pong\n")))
            try:
                # A timed-out send may have left half a line: end it first.
                sock.sendall(b"\nsay reprise\n")
            except OSError:
                pass
            time.sleep(30)

        raw = RawServer([serve], receive_buffer=4096)
        self.addCleanup(raw.stop)
        self.start_client(self.config_server(raw.port))
        self.confirm_connection_dialog()
        self.assertTrue(stalled.wait(60), "the server never filled the buffers")
        self.assertTrue(self.run.running(), "the client ended while the server did not read")
        self.assertTrue(self.session.wait_window(None, harness.MAIN_CLASS, timeout=10),
                        "the main window went away")
        resume.set()
        spoken = self.run.wait_spoken("reprise", timeout=60)
        self.assertTrue(pongs, "the server never finished reading")
        sent, answered = pongs[0]
        note("server stops reading while the client sends",
             "client blocks in send without ending; every pong arrives once the server reads",
             "%d pings, %d pongs, resumed: %s" % (sent, answered, spoken is not None))
        # Pings of a send cut by the time-out are answered too.
        self.assertGreaterEqual(answered, sent, "pongs lost while the server did not read")
        self.assertIsNotNone(spoken, "the client did not go on reading after the stall")

    def test_server_that_never_reads_again_is_dropped(self):
        stalled = threading.Event()

        def serve(server, sock, index):
            log_in_raw(sock)
            sock.settimeout(5)
            try:
                while True:
                    sock.sendall(b"ping\n" * 1000)
            except OSError:
                pass
            # Never reads again; the socket stays open until the server stops.
            stalled.set()

        def refuse(server, sock, index):
            close_quietly(sock)

        raw = RawServer([serve, refuse], receive_buffer=4096)
        self.addCleanup(raw.stop)
        self.start_client(self.config_server(raw.port))
        self.confirm_connection_dialog()
        self.assertTrue(stalled.wait(60), "the server never filled the buffers")
        since = time.monotonic()
        # A line not sent whole within 30 s fails: the connection ends as a loss.
        # The client's send buffer is small, so its sends block soon after the
        # server's do; the time-out leaves room for a loaded machine.
        spoken = self.run.wait_spoken(DISCONNECTED, timeout=150)
        took = time.monotonic() - since
        note("server never reads again", "sends fail after 30 s: loss announced, client up",
             "loss spoken after %.0f s: %s, client up: %s" % (took, spoken is not None, self.run.running()))
        self.assertIsNotNone(spoken, "the client still waits on a server that does not read")
        self.assertTrue(self.run.running(), "the client ended")


class ConfigFaultTest(FaultTestCase):

    def start_and_cancel(self, data, read_only=False):
        self.run.write_config(data)
        if read_only:
            os.chmod(self.run.config_path, 0o444)
            self.addCleanup(os.chmod, self.run.config_path, 0o644)
        self.run.start()
        self.assertTrue(self.session.wait_window("Connexion", DIALOG_CLASS, timeout=60),
                        "the connection dialog did not appear")
        self.session.keys("Connexion", DIALOG_CLASS, "escape")
        self.assert_exits(0, timeout=60)
        return self.run.config_path.read_bytes()

    def test_empty_config(self):
        written = self.start_and_cancel(b"")
        self.assertIn(b"server=Le Tovra,tovra.korvelan.fr,1321,", written)
        note("empty config.ini", "defaults, exit 0, a complete file written",
             "exit 0, %d bytes written" % len(written))

    def test_binary_config(self):
        data = bytes(random.Random(8).getrandbits(8) for _ in range(65536))
        written = self.start_and_cancel(data)
        self.assertTrue(written.startswith(b"language="), written[:80])
        self.assertIn(b"server=", written)
        note("binary config.ini (64 KiB)", "starts, exit 0, a well-formed file written",
             "exit 0, file starts %r" % written[:20])

    def test_enormous_config_keeps_the_settings(self):
        port = 4321
        filler = b"# " + b"z" * 1000 + b"\r\n"
        data = filler * (32 * 1024) + self.config_server(port)
        written = self.start_and_cancel(data)
        self.assert_config_kept(port)
        note("enormous config.ini (32 MiB)", "settings after the filler read, exit 0, kept",
             "exit 0, settings kept, %d bytes written" % len(written))

    def test_read_only_config_is_left_alone(self):
        port = 4322
        data = self.config_server(port)
        written = self.start_and_cancel(data, read_only=True)
        self.assertIn(encode("server=Serveur de test,127.0.0.1,%d," % port), written)
        note("read-only config.ini", "starts, exit 0, settings kept",
             "exit 0, file %s" % ("unchanged" if written == data else "rewritten with the same settings"))


class CorruptSoundTest(FaultTestCase):

    def test_corrupt_ogg_files_in_sounds(self):
        session = self.session
        tovra = harness.shipped_program(session)
        app = self.run.dir / "app"
        (app / "sounds").mkdir(parents=True)
        shutil.copy2(tovra, app / "tovra.exe")
        rng = random.Random(3)
        corrupt = {
            "header": b"OggS" + bytes(rng.getrandbits(8) for _ in range(4000)),
            "vorbis": b"OggS\x00\x02" + b"\x00" * 20 + b"\x01\x1e\x01vorbis" + b"\xff" * 3000,
            "empty": b"",
            "text": b"pas un fichier son\n",
        }
        for name, data in corrupt.items():
            (app / "sounds" / (name + ".ogg")).write_bytes(data)
        for name in harness.PLACEHOLDER_SOUNDS:
            (app / "sounds" / (name + ".ogg")).write_bytes(corrupt["header"])
        self.start_server([Behaviour(status=1, challenge=test_client.CHALLENGE)])
        self.run.write_config(self.config_server(self.server.port))
        self.run.start([str(app / "tovra.exe")], cwd=app)
        process = self.run.process
        self.confirm_connection_dialog()
        self.assertIsNotNone(self.server.wait_for_login(timeout=30), "no login")
        self.assertIsNotNone(self.server.ping_until_pong(timeout=30), "no pong after the login")
        for name in corrupt:
            self.server.send("play %s" % name)
            self.server.send("playurg %s 1 0 1" % name)
            self.server.send("preload %s" % name)
        self.assertIsNotNone(self.server.roundtrip(timeout=30), "no pong after corrupt sounds")
        self.assertIsNone(process.poll(), "the client ended on corrupt sounds")
        note("corrupt Ogg files in sounds (real program)", "nothing played, client up, pong",
             "up, pong answered")


# An existing file, older than the threshold the tests give: the client fetches it
# again, and must keep it when the new copy does not arrive whole.
LOCAL_COPY = b"copie locale du joueur"
FETCH_AGAIN = "+4000000000 "


class DownloadHostFaultTest(FaultTestCase):
    """The download host of the server entry is 127.0.0.1:80, where each test puts a
    host of its own (the download tests' nginx has ended with its module)."""

    def host(self, respond):
        """A host on port 80 that reads each request, keeps its first line, and hands
        the socket and the request's path to `respond`."""
        self.requests = []

        def serve(server, sock, index):
            request = read_request(sock)
            if request is None:
                close_quietly(sock)
                return
            line = request.split(b"\r\n", 1)[0].decode("latin-1")
            self.requests.append(line)
            respond(sock, line.split(" ")[1])

        try:
            raw = RawServer([serve], port=80)
        except OSError as error:
            self.fail("port 80 is taken (%s): the download host cannot start" % error)
        self.addCleanup(raw.stop)
        return raw

    def local_file(self, name):
        path = self.session.app / "sounds" / name
        path.write_bytes(LOCAL_COPY)
        os.utime(path, (1600000000, 1600000000))
        self.addCleanup(lambda: path.unlink() if path.exists() else None)
        return path

    def download_lines(self):
        """The download progress texts in the history."""
        texts = self.session.window_texts(self.main_title(), harness.MAIN_CLASS)
        self.assertIsNotNone(texts, "main window not found")
        edits = [c["text"] for c in texts[1:] if c["cls"].upper() == "EDIT"]
        return [line for line in edits[0].replace("\r\n", "\n").split("\n") if line.startswith("Téléchargement")]

    def test_broken_answers_fail_the_download_and_keep_the_local_file(self):
        redirect = (b"HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1/autodl/sounds/ailleurs.ogg\r\n"
                    b"Content-Length: 0\r\n\r\n")
        # name, answer, how the connection ends, expected error
        cases = [
            ("closed before answering", b"", close_quietly, 0),
            ("closed inside the header", b"HTTP/1.0 200 OK\r\nContent-Le", close_quietly, 0),
            ("header without the body", b"HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n", close_quietly, 0),
            ("closed inside the body",
             b"HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n" + b"x" * 2000, close_quietly, 0),
            ("reset inside a body of unknown length", b"HTTP/1.0 200 OK\r\n\r\n" + b"y" * 2000, reset, 0),
            ("redirect", redirect, close_quietly, 302),
            ("not HTTP", b"SSH-2.0-OpenSSH_9.2\r\n", close_quietly, 0),
        ]
        by_path = {"/autodl/sounds/hf_%d.ogg" % i: case for i, case in enumerate(cases)}

        def respond(sock, path):
            _, answer, end, _ = by_path.get(path, ("", b"HTTP/1.0 404 Not Found\r\n\r\n", close_quietly, 0))
            try:
                sock.sendall(answer)
                time.sleep(0.2)
            except OSError:
                pass
            end(sock)

        self.host(respond)
        files = [self.local_file("hf_%d.ogg" % i) for i in range(len(cases))]
        self.log_in()
        self.server.send("checkfile " + " ".join(FETCH_AGAIN + "sounds/hf_%d.ogg" % i for i in range(len(cases))))
        # The downloads run in the line's handler: the pong comes after all of them.
        self.assertIsNotNone(self.server.roundtrip(timeout=60), "no pong after the downloads")
        history = self.download_lines()
        observed = []
        for i, (name, _, _, error) in enumerate(cases):
            result = "Téléchargement de sounds/hf_%d.ogg échoué: erreur %d." % (i, error)
            kept = files[i].read_bytes() == LOCAL_COPY
            observed.append("%s: %s%s" % (name, "erreur %d" % error if result in history else "?",
                                           ", file kept" if kept else ", FILE LOST"))
            self.assertIn(result, history, name)
            self.assertTrue(kept, "%s: the local file was replaced by %r" % (name, files[i].read_bytes()[:60]))
        # A redirect is reported, not followed.
        self.assertEqual(self.requests, ["GET /autodl/sounds/hf_%d.ogg HTTP/1.0" % i for i in range(len(cases))])
        self.assert_still_answering("broken download answers")
        note("download host: " + ", ".join(c[0] for c in cases),
             "each download fails with its error, the player's file kept, client up",
             "; ".join(observed) + "; one request each, pong")

    def test_a_body_of_hundreds_of_mib_is_refused_past_the_cap(self):
        sent = []

        def respond(sock, path):
            chunk = bytes(1 << 20)
            total = 0
            try:
                sock.sendall(b"HTTP/1.0 200 OK\r\n\r\n")
                while total < (400 << 20):
                    sock.sendall(chunk)
                    total += len(chunk)
            except OSError:
                pass
            sent.append(total)
            close_quietly(sock)

        self.host(respond)
        local = self.local_file("hf_huge.ogg")
        self.log_in()
        before = peak_memory_mib(self.run)
        self.server.send("checkfile " + FETCH_AGAIN + "sounds/hf_huge.ogg")
        self.assertIsNotNone(self.server.roundtrip(timeout=120), "no pong after the huge download")
        peak = peak_memory_mib(self.run)
        self.assertIn("Téléchargement de sounds/hf_huge.ogg échoué: erreur 0.", self.download_lines())
        self.assertEqual(local.read_bytes(), LOCAL_COPY)
        self.assertTrue(sent, "the host did not finish")
        # The client stops reading at its cap (128 MiB) and closes: the host never
        # gets the whole 400 MiB out.
        self.assertLess(sent[0], 400 << 20, "the client read the whole 400 MiB")
        self.assert_still_answering("a 400 MiB body")
        note("download host sends a 400 MiB body", "refused past 128 MiB (erreur 0), file kept, client up",
             "host got %d MiB out before the client closed; peak resident memory %d MiB (%d MiB before); "
             "erreur 0, file kept, pong" % (sent[0] >> 20, peak, before))

    def test_a_host_that_stalls_is_given_up_after_a_minute(self):
        held = []

        def respond(sock, path):
            # Answers nothing and waits for the client to give up.
            started = time.monotonic()
            sock.settimeout(150)
            try:
                while sock.recv(4096):
                    pass
            except OSError:
                pass
            held.append(time.monotonic() - started)
            close_quietly(sock)

        self.host(respond)
        local = self.local_file("hf_stall.ogg")
        self.log_in()
        self.server.send("checkfile " + FETCH_AGAIN + "sounds/hf_stall.ogg")
        # The receiving thread waits in the download meanwhile: the pong comes once
        # the client has given up on the host.
        self.assertIsNotNone(self.server.roundtrip(timeout=150), "no pong after the stalled download")
        self.assertIn("Téléchargement de sounds/hf_stall.ogg échoué: erreur 0.", self.download_lines())
        self.assertEqual(local.read_bytes(), LOCAL_COPY)
        self.assertTrue(held, "the client never closed the stalled connection")
        self.assertGreaterEqual(held[0], 55)
        self.assertTrue(self.run.running())
        note("download host accepts and never answers", "given up after 60 s of silence (erreur 0), file kept",
             "client closed after %.0f s, erreur 0, file kept, pong" % held[0])


class ModuleCrashTest(FaultTestCase):

    def crash_module(self, query):
        shutil.copy2(self.session.win_build / "module_cdecl.dll", self.session.app / "module_cdecl.dll")
        self.start_server([Behaviour(status=1, challenge=test_client.CHALLENGE)])
        config = config_bytes([server_entry(self.server.port)], dict(BASE_SETTINGS, **{"log.on": 1}))
        self.start_client(config)
        self.confirm_connection_dialog()
        self.assertIsNotNone(self.server.wait_for_login(timeout=30), "no login")
        self.assertIsNotNone(self.server.ping_until_pong(timeout=30), "no pong after the login")
        self.server.send("say avant le plantage")
        self.assertIsNotNone(self.run.wait_spoken("avant le plantage", timeout=15))
        start = self.server.line_count()
        self.server.send("dllq module_cdecl.dll echo avant")
        self.assertIsNotNone(self.server.wait_for_line(r"^input 77\|avant", timeout=20, start=start),
                             "the module did not answer before its crash")
        self.server.send("dllq module_cdecl.dll " + query)
        texts = self.wait_box("Erreur fatale", timeout=30)
        text = self.static_text(texts)
        self.assertIn("Une erreur fatale est survenue et l'application doit fermer.", text)
        self.session.keys("Erreur fatale", DIALOG_CLASS, "enter")
        self.assert_exits(1)
        # The run ended without its final write: config.ini is as it was, and the
        # log holds what was said before the crash.
        self.assertEqual(self.run.config_path.read_bytes(), config)
        logs = list(self.run.data.glob("????-??-??.log"))
        self.assertEqual(len(logs), 1, logs)
        self.assertIn(b"avant le plantage", logs[0].read_bytes())

    def test_a_module_that_writes_through_a_null_pointer(self):
        self.crash_module("crash")
        note("game module writes through a null pointer", "\"Erreur fatale\" box, exit 1, config and log kept",
             "box shown, exit 1, config.ini unchanged, log holds the last message")

    def test_a_module_that_runs_an_invalid_instruction(self):
        self.crash_module("trap")
        note("game module runs an invalid instruction", "\"Erreur fatale\" box, exit 1, config and log kept",
             "box shown, exit 1, config.ini unchanged, log holds the last message")

    def test_the_window_thread_runs_an_invalid_instruction(self):
        self.crash_module("ui trap")
        note("the main window's thread runs an invalid instruction",
             "\"Erreur fatale\" box, exit 1, config and log kept",
             "box shown, exit 1, config.ini unchanged, log holds the last message")

    def test_the_window_thread_overflows_its_stack(self):
        # The box comes from another thread and must not wait for the window's.
        self.crash_module("ui overflow")
        note("the main window's thread overflows its stack", "\"Erreur fatale\" box, exit 1, config and log kept",
             "box shown, exit 1, config.ini unchanged, log holds the last message")

    def test_a_module_that_overflows_its_stack(self):
        self.crash_module("overflow")
        note("game module overflows the worker's stack", "\"Erreur fatale\" box, exit 1, config and log kept",
             "box shown, exit 1, config.ini unchanged, log holds the last message")
