#!/usr/bin/env python3
"""A scripted game server for the black-box tests and the demo.

It listens on 127.0.0.1, greets every client with a challenge, checks the login
line field by field, answers with a login status and then plays a script of server
lines. Every line the client sends is recorded with its arrival time, so a test can
wait for it. Each connection can behave differently (refuse, close at once, ...),
which lets a test script a whole series of reconnections.

Used in-process (ScriptedServer runs on threads of its own) or as a command:
    python3 scripted_server.py --port 0 --demo
Standard library only. Texts travel as Windows-1252 bytes.
"""

import argparse
import re
import signal
import socket
import sys
import threading
import time

PROTOCOL_VERSION = 65549
LANGUAGE = "fr"
ENCODING = "cp1252"
# A client line longer than this is not a line of the protocol: the connection ends.
MAX_LINE_BYTES = 1 << 20
BASE36_DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz"
MASK64 = (1 << 64) - 1
MASK56 = (1 << 56) - 1


def encode(text):
    """Text to wire bytes (Windows-1252; bytes pass through unchanged)."""
    if isinstance(text, bytes):
        return text
    return text.encode(ENCODING, errors="surrogateescape")


def decode(data):
    """Wire bytes to text; bytes that Windows-1252 leaves undefined survive as escapes."""
    return data.decode(ENCODING, errors="surrogateescape")


def to_base36(value):
    if value == 0:
        return "0"
    digits = []
    while value:
        value, rest = divmod(value, 36)
        digits.append(BASE36_DIGITS[rest])
    return "".join(reversed(digits))


def login_hash(challenge, user, password):
    """The 56-bit login hash over the Windows-1252 bytes of the three texts."""
    h = 0
    for text in (challenge, user, password):
        for b in encode(text):
            h = (h ^ ((h << 5) & MASK64) ^ (11 * b + 19)) & MASK64
    return h & MASK56


def check_login_line(line, challenge, user=None, password=None):
    """Checks a login line (bytes or text, without its "\\n") field by field.

    Returns (fields, errors): fields is a dict of what was read, errors a list of
    readable complaints (empty when the line is right). When user or password is
    None, any value is accepted for it.
    """
    text = decode(line) if isinstance(line, bytes) else line
    errors = []
    fields = {}
    if not text.startswith("login "):
        return fields, ["the line does not start with 'login ': %r" % text]
    parts = text[len("login "):].split("|")
    if len(parts) != 6:
        # A "|" inside the user name or password would shift every field: read the
        # four fixed fields from the right and keep the rest as "user|password".
        errors.append("expected 6 fields separated by '|', got %d: %r" % (len(parts), text))
        if len(parts) < 6:
            return fields, errors
    got_user, got_password = parts[0], "|".join(parts[1:-4])
    version, language, machine, hash_text = parts[-4:]
    fields.update(user=got_user, password=got_password, version=version,
                  language=language, machine_id=machine, hash=hash_text)
    if user is not None and got_user != user:
        errors.append("user name %r, expected %r" % (got_user, user))
    if password is not None and got_password != password:
        errors.append("password %r, expected %r" % (got_password, password))
    if version != str(PROTOCOL_VERSION):
        errors.append("protocol version %r, expected %r" % (version, str(PROTOCOL_VERSION)))
    if language != LANGUAGE:
        errors.append("language %r, expected %r" % (language, LANGUAGE))
    if not re.fullmatch(r"[1-9a-z][0-9a-z]*", machine):
        errors.append("machine id %r is not a non-empty lower-case base-36 number" % machine)
    # The hash is checked against the fields as sent, so that a wrong user name shows
    # as one complaint, not two.
    expected_hash = to_base36(login_hash(challenge, got_user, got_password))
    if hash_text != expected_hash:
        errors.append("login hash %r, expected %r" % (hash_text, expected_hash))
    return fields, errors


class Step:
    """One step of a connection's script (build them with the helpers below)."""

    def __init__(self, kind, value=None, timeout=None):
        self.kind = kind
        self.value = value
        self.timeout = timeout

    def __repr__(self):
        return "Step(%s, %r)" % (self.kind, self.value)


def send(line):
    """Send one server line (the "\\n" is added)."""
    return Step("send", line)


def wait(seconds):
    return Step("wait", seconds)


def expect(pattern, timeout=10.0):
    """Wait until the client sends a line matching the regular expression."""
    return Step("expect", pattern, timeout)


def close():
    """Close the connection."""
    return Step("close")


class Behaviour:
    """How the server treats one connection.

    status: the login status answered to the login line (None: never answer).
    close_on_accept: close right after accepting, before the challenge.
    close_after_status: close right after sending the status.
    script: steps run after the status (see send/wait/expect/close).
    hold_open: after the script, keep reading until the client closes (else close).
    challenge: the challenge text (a fresh one per connection when None).
    """

    def __init__(self, status=1, close_on_accept=False, close_after_status=False,
                 script=None, hold_open=True, challenge=None):
        self.status = status
        self.close_on_accept = close_on_accept
        self.close_after_status = close_after_status
        self.script = list(script or [])
        self.hold_open = hold_open
        self.challenge = challenge


ACCEPT = Behaviour()


class LineRecord:
    """One client line: arrival time, connection number, bytes, decoded text, and its
    position among all lines (for wait_for_line's start)."""
    __slots__ = ("time", "connection", "raw", "text", "index")

    def __init__(self, when, connection, raw, index):
        self.index = index
        self.time = when
        self.connection = connection
        self.raw = raw
        self.text = decode(raw)

    def __repr__(self):
        return "<%.3f #%d %r>" % (self.time, self.connection, self.text)


class ConnectionRecord:
    """What happened on one accepted connection (times from time.monotonic())."""

    def __init__(self, index, accept_time, peer, challenge):
        self.index = index
        self.accept_time = accept_time
        self.peer = peer
        self.challenge = challenge
        self.login_line = None
        self.login_time = None
        self.login_fields = {}
        self.login_errors = []
        self.status_sent = None
        self.lines = []
        self.expect_cursor = 0
        self.closed_time = None
        self.closed_by = None   # "server", "client" or "error"
        self.sock = None
        self.send_lock = threading.Lock()
        self.bytes_written = 0   # whole lines sent to the client, "\n" included

    def __repr__(self):
        return "<connection #%d at %.3f status %r closed by %r>" % (
            self.index, self.accept_time, self.status_sent, self.closed_by)


class ScriptedServer:
    """The server. Start with start(), stop with stop(); safe to use from any thread."""

    def __init__(self, behaviours=None, default=None, port=0, user=None, password=None,
                 log=None):
        self.behaviours = list(behaviours or [])
        self.default = default if default is not None else ACCEPT
        self.requested_port = port
        self.expected_user = user
        self.expected_password = password
        self.log = log
        self.port = None
        self._lock = threading.Condition()
        self._connections = []
        self._lines = []
        self._listener = None
        self._threads = []
        self._stopping = False
        self._challenge_counter = 0

    # ----- life cycle
    def start(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self.requested_port))
        listener.listen(16)
        listener.settimeout(0.2)
        self._listener = listener
        self.port = listener.getsockname()[1]
        t = threading.Thread(target=self._accept_loop, name="server-accept", daemon=True)
        t.start()
        self._threads.append(t)
        return self

    def stop(self):
        with self._lock:
            self._stopping = True
            socks = [c.sock for c in self._connections if c.sock is not None]
        for s in socks:
            _shutdown(s)
        with self._lock:
            self._lock.notify_all()
            threads = list(self._threads)
        for t in threads:
            t.join(timeout=5)
        if self._listener is not None:
            self._listener.close()
            self._listener = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # ----- what tests read
    def connections(self):
        with self._lock:
            return list(self._connections)

    def lines(self, connection=None):
        with self._lock:
            return [r for r in self._lines if connection is None or r.connection == connection]

    def bytes_written(self, connection):
        """Bytes the server sent on that connection (its number, from 0)."""
        with self._lock:
            record = self._connections[connection]
        with record.send_lock:
            return record.bytes_written

    def bytes_read(self, connection):
        """Bytes of the client's complete lines on that connection, "\n" included."""
        return sum(len(r.raw) + 1 for r in self.lines(connection))

    def line_count(self):
        with self._lock:
            return len(self._lines)

    def wait_for_line(self, pattern, timeout=10.0, start=0, connection=None):
        """First client line from index `start` on (of all lines) matching the regular
        expression (re.search on the decoded text); None when none came in time."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for record in self._lines[start:]:
                    if (connection is None or record.connection == connection) and \
                            regex.search(record.text):
                        return record
                start = len(self._lines)
                left = deadline - time.monotonic()
                if left <= 0 or self._stopping:
                    return None
                self._lock.wait(left)

    def wait_for_connections(self, count, timeout=10.0):
        """Waits until `count` connections have been accepted; returns them all."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while len(self._connections) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._lock.wait(left)
            return list(self._connections)

    def wait_for_login(self, timeout=30.0, connection=None):
        """The first connection (or the given one) whose login line has arrived."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for c in self._connections:
                    if c.login_line is not None and (connection is None or c.index == connection):
                        return c
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._lock.wait(left)

    def wait_for_close(self, connection, timeout=10.0):
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                c = self._connections[connection] if connection < len(self._connections) else None
                if c is not None and c.closed_time is not None:
                    return c
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._lock.wait(left)

    # ----- what tests do
    def send(self, line, connection=None):
        """Sends one server line ("\\n" added) on the given connection, by default the
        newest open one. Returns False when there is no open connection."""
        with self._lock:
            target = None
            for c in reversed(self._connections):
                if (connection is None or c.index == connection) and c.sock is not None \
                        and c.closed_time is None:
                    target = c
                    break
        if target is None:
            return False
        return self._send(target, line)

    def close_connection(self, connection=None):
        """Closes the given connection (by default the newest open one)."""
        with self._lock:
            for c in reversed(self._connections):
                if (connection is None or c.index == connection) and c.closed_time is None \
                        and c.sock is not None:
                    self._mark_closed(c, "server")
                    _shutdown(c.sock)
                    return c
        return None

    def ping_until_pong(self, timeout=20.0, interval=0.5):
        """Sends "ping" until a "pong" comes back: proof that the client is logged in
        and reading. Returns the pong record or None."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            start = self.line_count()
            self.send("ping")
            record = self.wait_for_line(r"^pong$", timeout=min(interval, deadline - time.monotonic()),
                                        start=start)
            if record is not None:
                return record
        return None

    def roundtrip(self, timeout=10.0):
        """One ping/pong: every line sent before it has been handled by the client."""
        start = self.line_count()
        if not self.send("ping"):
            return None
        return self.wait_for_line(r"^pong$", timeout=timeout, start=start)

    # ----- inside
    def _say(self, text):
        if self.log is not None:
            try:
                self.log.write("[server %.3f] %s\n" % (time.monotonic(), text))
                self.log.flush()
            except (ValueError, OSError):
                pass  # the log was closed while a connection thread was ending

    def _behaviour(self, index):
        if index < len(self.behaviours):
            return self.behaviours[index]
        return self.default

    def _new_challenge(self, behaviour):
        if behaviour.challenge is not None:
            return behaviour.challenge
        self._challenge_counter += 1
        return "chal%d-%x" % (self._challenge_counter, int(time.time() * 1000) & 0xffffff)

    def _accept_loop(self):
        while True:
            with self._lock:
                if self._stopping:
                    return
            try:
                sock, peer = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            now = time.monotonic()
            with self._lock:
                index = len(self._connections)
                behaviour = self._behaviour(index)
                record = ConnectionRecord(index, now, peer, self._new_challenge(behaviour))
                record.sock = sock
                self._connections.append(record)
                self._lock.notify_all()
            self._say("accept #%d from %s:%d" % (index, peer[0], peer[1]))
            t = threading.Thread(target=self._serve, args=(record, behaviour),
                                 name="server-conn-%d" % index, daemon=True)
            t.start()
            with self._lock:
                self._threads.append(t)

    def _send(self, record, line):
        data = encode(line)
        if not data.endswith(b"\n"):
            data += b"\n"
        try:
            # The test thread and the script may both send: whole lines, one at a time.
            with record.send_lock:
                record.sock.sendall(data)
                record.bytes_written += len(data)
        except OSError as e:
            self._say("send failed on #%d: %s" % (record.index, e))
            self._mark_closed(record, "error")
            return False
        self._say("#%d > %r" % (record.index, data))
        return True

    def _mark_closed(self, record, by):
        with self._lock:
            if record.closed_time is None:
                record.closed_time = time.monotonic()
                record.closed_by = by
                self._lock.notify_all()

    def _serve(self, record, behaviour):
        sock = record.sock
        reader = _LineReader(sock)
        try:
            if behaviour.close_on_accept:
                self._mark_closed(record, "server")
                return
            if not self._send(record, "challenge " + record.challenge):
                return
            raw = reader.next_line()
            if raw is None:
                self._mark_closed(record, "client")
                return
            self._record_line(record, raw)
            fields, errors = check_login_line(raw, record.challenge, self.expected_user,
                                              self.expected_password)
            with self._lock:
                record.login_line = raw
                record.login_time = time.monotonic()
                record.login_fields = fields
                record.login_errors = errors
                self._lock.notify_all()
            for e in errors:
                self._say("login error on #%d: %s" % (record.index, e))
            if behaviour.status is None:
                self._drain(record, reader)
                return
            record.status_sent = behaviour.status
            if not self._send(record, "status %d" % behaviour.status):
                return
            if behaviour.close_after_status:
                self._mark_closed(record, "server")
                return
            # The client's lines are read on a thread of its own while the script
            # plays, so that "expect" steps and recording go on together.
            reading = threading.Thread(target=self._drain, args=(record, reader),
                                       name="server-read-%d" % record.index, daemon=True)
            reading.start()
            with self._lock:
                self._threads.append(reading)
            for step in behaviour.script:
                if not self._run_step(record, step):
                    return
            if not behaviour.hold_open:
                self._mark_closed(record, "server")
                return
            reading.join()
        finally:
            self._mark_closed(record, "server")
            _shutdown(sock)
            sock.close()

    def _run_step(self, record, step):
        if record.closed_time is not None:
            return False
        if step.kind == "send":
            return self._send(record, step.value)
        if step.kind == "wait":
            deadline = time.monotonic() + step.value
            with self._lock:
                while record.closed_time is None:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        break
                    self._lock.wait(left)
            return record.closed_time is None
        if step.kind == "expect":
            # Lines are matched in order: each expect looks after the previous match,
            # so a reply that came before the step began still counts.
            found = self.wait_for_line(step.value, timeout=step.timeout, connection=record.index,
                                       start=record.expect_cursor)
            if found is None:
                self._say("#%d: expected %r, not seen" % (record.index, step.value))
            else:
                record.expect_cursor = found.index + 1
            return True
        if step.kind == "close":
            self._mark_closed(record, "server")
            _shutdown(record.sock)
            return False
        raise ValueError("unknown step %r" % step.kind)

    def _record_line(self, record, raw):
        with self._lock:
            entry = LineRecord(time.monotonic(), record.index, raw, len(self._lines))
            record.lines.append(entry)
            self._lines.append(entry)
            self._lock.notify_all()
        self._say("#%d < %r" % (record.index, raw))

    def _drain(self, record, reader):
        while True:
            raw = reader.next_line()
            if raw is None:
                self._mark_closed(record, "client" if not reader.overlong else "error")
                return
            self._record_line(record, raw)


class _LineReader:
    """Cuts the client's byte stream at "\\n"; a line over MAX_LINE_BYTES ends it."""

    def __init__(self, sock):
        self.sock = sock
        self.pending = b""
        self.overlong = False

    def next_line(self):
        while b"\n" not in self.pending:
            if len(self.pending) > MAX_LINE_BYTES:
                self.overlong = True
                return None
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                return None
            if not chunk:
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line


def _shutdown(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


DEMO_SCRIPT = [
    wait(1.0),
    send("say Bienvenue sur le serveur de démonstration du Tovra."),
    send("ping"),
    expect(r"^pong$"),
    send("say Le serveur a reçu votre réponse au ping."),
    wait(2.0),
    send("menu 1|1|3|0|0|x|Premier choix|choix1|null|x|Deuxième choix|choix2|null|x"
         "|Troisième choix|choix3|null|x"),
    wait(1.0),
    send("say Choisissez avec les flèches et Entrée, ou tapez un message dans le champ "
         "de discussion (Alt+C) : le serveur vous répondra."),
]


def _demo_answers(server, stop):
    """Answers chat lines and menu choices with a say, for the demo."""
    seen = 0
    while not stop.is_set():
        record = server.wait_for_line(r"^(input 60003\||select )", timeout=0.5, start=seen)
        if record is None:
            continue
        seen = record.index + 1
        if record.text.startswith("input 60003|"):
            answer = "say Vous avez dit : " + record.text[len("input 60003|"):]
        else:
            answer = "say Vous avez choisi : " + record.text[len("select "):]
        server.send(answer, connection=record.connection)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: pick one)")
    parser.add_argument("--status", type=int, default=1, help="login status to answer")
    parser.add_argument("--user", help="expected user name (checked)")
    parser.add_argument("--password", help="expected password (checked)")
    parser.add_argument("--demo", action="store_true", help="play a short demonstration script")
    parser.add_argument("--port-file", help="write the chosen port to this file")
    parser.add_argument("--quiet", action="store_true", help="do not log the traffic")
    args = parser.parse_args(argv)

    behaviour = Behaviour(status=args.status, script=DEMO_SCRIPT if args.demo else [])
    server = ScriptedServer(default=behaviour, port=args.port, user=args.user,
                            password=args.password, log=None if args.quiet else sys.stdout)
    server.start()
    print("listening on 127.0.0.1:%d" % server.port, flush=True)
    if args.port_file:
        with open(args.port_file, "w") as f:
            f.write("%d\n" % server.port)
    stop = threading.Event()
    if args.demo:
        threading.Thread(target=_demo_answers, args=(server, stop), daemon=True).start()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    try:
        while not stop.wait(1.0):
            pass
    except KeyboardInterrupt:
        pass
    finally:
        stop.set()
        server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
