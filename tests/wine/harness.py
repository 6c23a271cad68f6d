"""Runs the Windows client under Wine for black-box tests.

One WineSession per test run: an Xvfb display, a persistent wineserver and a fresh
Wine prefix (virtual desktop, no crash dialog, ALSA with a null device), all under
the Windows build folder. One ClientRun per test: its own data folder (the prefix's
%APPDATA%\\KorvelanTovra is a symlink to it) with the config.ini the test writes,
the client process, and readers for what the client recorded (calls.log).
Windows are found and typed into with the driver tool (tests/wine/tools/driver.cpp)
running in the same prefix.

Standard library only.
"""

import atexit
import contextlib
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path.insert(0, str(REPO / "tests" / "server"))

import scripted_server  # noqa: E402  (path set just above)

DIALOG_CLASS = "#32770"
MAIN_CLASS = "ZOZClient1"
PLACEHOLDER_SOUNDS = ("welcome", "connecting", "connected", "welcomerror")

ASOUNDRC = """pcm.!default { type plug; slave.pcm "null" }
ctl.!default { type hw; card 0 }
"""

PREFIX_REGISTRY = r"""REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="1024x768"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\Drivers]
"Audio"="alsa"

"""


def log(text):
    sys.stderr.write("[harness %s] %s\n" % (time.strftime("%H:%M:%S"), text))
    sys.stderr.flush()


def find_program(*names):
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    raise RuntimeError("none of %s is installed" % (names,))


def kill_process(process, grace=5.0):
    """Ends a process we started (and its process group, which it leads)."""
    if process is None or process.poll() is not None:
        return
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
        try:
            os.killpg(process.pid, sig)
        except (ProcessLookupError, PermissionError):
            try:
                process.send_signal(sig)
            except ProcessLookupError:
                return
        try:
            process.wait(timeout=wait)
            return
        except subprocess.TimeoutExpired:
            continue


def wait_until(condition, timeout=10.0, interval=0.1):
    """The condition's first true value, or None after the timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            return None
        time.sleep(interval)


def escape_arg(text):
    """Text for the driver's command line: non-ASCII bytes as \\xHH (Windows-1252)."""
    out = []
    for b in scripted_server.encode(text):
        if 0x20 <= b < 0x7f and b != 0x5c:
            out.append(chr(b))
        else:
            out.append("\\x%02X" % b)
    return "".join(out)


def unescape_bytes(data):
    """Undoes the escapes of the driver output and of calls.log (\\r \\n \\\\ \\xHH)."""
    out = bytearray()
    i = 0
    while i < len(data):
        c = data[i]
        if c == 0x5c and i + 1 < len(data):
            n = data[i + 1]
            if n == ord("r"):
                out.append(13)
                i += 2
                continue
            if n == ord("n"):
                out.append(10)
                i += 2
                continue
            if n == 0x5c:
                out.append(0x5c)
                i += 2
                continue
            if n == ord("x") and i + 3 < len(data) and \
                    re.fullmatch(rb"[0-9A-Fa-f]{2}", data[i + 2:i + 4]):
                out.append(int(data[i + 2:i + 4], 16))
                i += 4
                continue
        out.append(c)
        i += 1
    return bytes(out)


def config_bytes(servers, settings=None, eol="\r\n"):
    """A config.ini: settings lines (a dict, in its order) then one "server=" record per
    entry. An entry is a dict with name, host, port, about, register, lost, dlhost,
    dlpath, user, password (missing fields empty)."""
    lines = []
    for key, value in (settings or {}).items():
        lines.append("%s=%s" % (key, value))
    for s in servers:
        lines.append("server=%s,%s,%d,%s,%s,%s,%s,%s,%s,%s" % (
            s.get("name", ""), s.get("host", ""), s.get("port", 0), s.get("about", ""),
            s.get("register", ""), s.get("lost", ""), s.get("dlhost", ""), s.get("dlpath", ""),
            s.get("user", ""), s.get("password", "")))
    return scripted_server.encode("".join(line + eol for line in lines))


def canonical_config(servers, settings):
    """The exact bytes the client writes for these values (settings with every key)."""
    order = ["language", "server.default", "sound.device", "sound.volume", "streams.allow",
             "streams.volume", "screenreader", "log.on", "confirmonexit",
             "server.rememberpasswords"]
    return config_bytes(servers, {k: settings[k] for k in order})


class CallRecord:
    """One line of calls.log: time in ms, subsystem, operation, argument bytes."""

    def __init__(self, raw):
        parts = raw.split(b" ", 3)
        self.raw = raw
        self.ms = int(parts[0]) if parts and parts[0].isdigit() else -1
        self.subsystem = parts[1].decode("ascii", "replace") if len(parts) > 1 else ""
        self.operation = parts[2].decode("ascii", "replace") if len(parts) > 2 else ""
        self.args = parts[3] if len(parts) > 3 else b""

    def __repr__(self):
        return "<%d %s %s %r>" % (self.ms, self.subsystem, self.operation, self.args)


class WineSession:
    """The display, wineserver and prefix shared by every test of a run."""

    def __init__(self, win_build, keep=False):
        self.win_build = Path(win_build).resolve()
        # TOVRA_WINE_ROOT lets several runs share one build, each with its own prefix.
        self.root = Path(os.environ.get("TOVRA_WINE_ROOT") or self.win_build / "wine-tests").resolve()
        self.artifacts = self.root.parent / (self.root.name + "-artifacts") \
            if os.environ.get("TOVRA_WINE_ROOT") else self.win_build / "test-artifacts"
        self.prefix = self.root / "prefix"
        self.home = self.root / "home"
        self.app = self.root / "app"
        self.keep = keep
        self.xvfb = None
        self.wineserver = None
        self.holder = None
        self.log_files = []
        self.display = None
        self.roaming = None
        self.env = None
        self.wine = find_program("wine")
        self.wineserver_program = find_program("wineserver")
        self.import_program = find_program("import-im6.q16", "import")
        self.driver_exe = self.win_build / "driver.exe"
        self.client_exe = self.win_build / "tovra-rec.exe"

    # ----- set up and tear down
    def start(self):
        started = time.monotonic()
        for path in (self.driver_exe, self.client_exe):
            if not path.is_file():
                raise RuntimeError("%s is missing: build the Windows program first" % path)
        if self.root.exists():
            shutil.rmtree(self.root)
        if self.artifacts.exists():
            shutil.rmtree(self.artifacts)
        for path in (self.prefix, self.home, self.app / "sounds", self.artifacts):
            path.mkdir(parents=True)
        (self.home / ".asoundrc").write_text(ASOUNDRC)
        shutil.copy2(self.client_exe, self.app / "tovra-rec.exe")
        for name in PLACEHOLDER_SOUNDS:
            (self.app / "sounds" / (name + ".ogg")).write_bytes(b"OggS placeholder\n")
        self._start_xvfb()
        self.env = self._wine_environment()
        self._start_wineserver()
        log("display :%s, wineserver %d; making the prefix" % (self.display, self.wineserver.pid))
        reg = self.root / "prefix.reg"
        reg.write_text(PREFIX_REGISTRY.replace("\n", "\r\n"))
        self._run([self.wine, "wineboot", "-i"], timeout=180)
        self._run([self.wine, "regedit", "/S", str(reg)], timeout=60)
        self._hold_desktop()
        users = [p for p in (self.prefix / "drive_c" / "users").iterdir()
                 if p.name.lower() != "public" and (p / "AppData" / "Roaming").is_dir()]
        if len(users) != 1:
            raise RuntimeError("cannot tell the prefix's user folder among %s" % users)
        self.roaming = users[0] / "AppData" / "Roaming"
        log("ready in %.1f s (user folder %s)" % (time.monotonic() - started, users[0].name))

    def _hold_desktop(self):
        """Keeps the virtual desktop for the whole run. Wine ends a desktop's explorer
        once no process uses the desktop, and the next process starts a new one as its
        own child: when that process is a client, ending the client's process group at
        the end of its test took the desktop down with it, and the next window failed
        (BadWindow) or was never seen. The holder lives in a session of its own until
        stop() closes its input."""
        log_file = open(self.root / "desktop-holder.log", "wb")
        self.log_files.append(log_file)
        self.holder = subprocess.Popen([self.wine, str(self.driver_exe), "hold"], env=self.env,
                                       stdin=subprocess.PIPE, stdout=log_file, stderr=subprocess.STDOUT,
                                       start_new_session=True)
        code, _, errors = self.driver("list", timeout=60)
        if code != 0:
            raise RuntimeError("the desktop did not start: %s" % errors)

    def stop(self):
        if self.holder is not None:
            try:
                self.holder.stdin.close()
                self.holder.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                pass
            kill_process(self.holder)
            self.holder = None
        if self.wineserver is not None:
            try:
                subprocess.run([self.wineserver_program, "-k"], env=self.env, timeout=30,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            except subprocess.TimeoutExpired:
                pass
            try:
                self.wineserver.wait(timeout=15)
            except subprocess.TimeoutExpired:
                kill_process(self.wineserver)
            self.wineserver = None
        if self.xvfb is not None:
            kill_process(self.xvfb)
            self.xvfb = None
        for f in self.log_files:
            f.close()
        self.log_files = []

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        log_file = open(self.root / "xvfb.log", "wb")
        self.log_files.append(log_file)
        # -displayfd lets Xvfb pick a free display number and tell it back.
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=log_file, stderr=subprocess.STDOUT,
            start_new_session=True)
        os.close(write_end)
        text = b""
        deadline = time.monotonic() + 30
        while not text.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 64)
            if not chunk:
                break
            text += chunk
        os.close(read_end)
        if not text.strip().isdigit():
            kill_process(self.xvfb)
            raise RuntimeError("Xvfb did not start (see %s)" % (self.root / "xvfb.log"))
        self.display = text.strip().decode()

    def _wine_environment(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("WINE", "LC_", "XDG_", "WAYLAND", "DISPLAY"))}
        env.update(
            WINEPREFIX=str(self.prefix),
            HOME=str(self.home),
            DISPLAY=":" + self.display,
            LC_ALL="C.UTF-8",
            # No Mono or Gecko installer (they would wait for a click), no menu entries.
            WINEDLLOVERRIDES="mscoree=d;mshtml=d;winemenubuilder.exe=d",
            # TOVRA_WINEDEBUG=+seh (say) traces Wine channels into each client.log.
            WINEDEBUG=os.environ.get("TOVRA_WINEDEBUG", "fixme-all"),
        )
        env.pop("LANGUAGE", None)
        return env

    def _start_wineserver(self):
        server_log = open(self.root / "wineserver.log", "wb")
        self.log_files.append(server_log)
        self.wineserver = subprocess.Popen(
            [self.wineserver_program, "-f", "-p"], env=self.env, stdout=server_log,
            stderr=subprocess.STDOUT, start_new_session=True)
        # Wait for its socket, so that the first Wine process does not start a server
        # of its own. Debian's Wine names a random folder in the prefix's "wineserver"
        # file; upstream Wine uses /tmp/.wine-<uid>.
        st = os.stat(self.prefix)
        server_dir = "server-%x-%x" % (st.st_dev, st.st_ino)
        deadline = time.monotonic() + 30
        while True:
            candidates = [Path("/tmp/.wine-%d" % os.getuid()) / server_dir / "socket"]
            pointer = self.prefix / "wineserver"
            try:
                candidates.append(Path("/tmp") / pointer.read_text().strip() / server_dir / "socket")
            except OSError:
                pass
            if any(c.exists() for c in candidates):
                return
            if self.wineserver.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("wineserver did not start (see %s)" % (self.root / "wineserver.log"))
            time.sleep(0.05)

    def _run(self, argv, timeout):
        # Output goes to a file: Wine's helper processes (services, explorer) live on
        # with the persistent wineserver and would hold a pipe open for ever.
        with open(self.root / "setup.log", "ab") as out:
            process = subprocess.Popen(argv, env=self.env, stdout=out, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL)
            try:
                code = process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                kill_process(process)
                raise RuntimeError("%s did not finish in %d s" % (argv, timeout))
        if code != 0:
            raise RuntimeError("%s failed (%d), see %s" % (argv, code, self.root / "setup.log"))

    # ----- windows and keys (through the driver)
    def driver(self, *args, timeout=60):
        """Runs the driver; returns (exit code, stdout bytes, stderr text)."""
        argv = [self.wine, str(self.driver_exe)] + [str(a) for a in args]
        try:
            result = subprocess.run(argv, env=self.env, timeout=timeout, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
        except subprocess.TimeoutExpired:
            return -1, b"", "driver timed out"
        errors = "\n".join(line for line in result.stderr.decode(errors="replace").splitlines()
                           if line.startswith("driver"))
        return result.returncode, result.stdout, errors

    @staticmethod
    def _target(title, window_class, wait_ms):
        args = []
        if title is not None:
            args += ["-t", escape_arg(title)]
        if window_class is not None:
            args += ["-c", escape_arg(window_class)]
        if wait_ms:
            args += ["-w", str(int(wait_ms))]
        return args

    def wait_window(self, title=None, window_class=None, timeout=20.0):
        code, _, _ = self.driver("wait", *self._target(title, window_class, timeout * 1000),
                                 timeout=timeout + 30)
        return code == 0

    def wait_window_gone(self, title=None, window_class=None, timeout=20.0):
        code, _, _ = self.driver("gone", *self._target(title, window_class, timeout * 1000),
                                 timeout=timeout + 30)
        return code == 0

    def window_texts(self, title=None, window_class=None, timeout=5.0):
        """The window's children as dicts (id, cls, visible, text; list items under
        "items"), with the window itself first; None when not found."""
        code, out, _ = self.driver("texts", *self._target(title, window_class, timeout * 1000),
                                   timeout=timeout + 30)
        if code != 0:
            return None
        controls = []
        for line in out.split(b"\n"):
            fields = line.rstrip(b"\r").split(b"\t")
            if fields[0] in (b"window", b"control") and len(fields) == 5:
                controls.append({"id": int(fields[1]), "cls": fields[2].decode("ascii", "replace"),
                                 "visible": fields[3] == b"1",
                                 "text": scripted_server.decode(unescape_bytes(fields[4])),
                                 "items": []})
            elif fields[0] == b"item" and len(fields) == 4 and controls:
                controls[-1]["items"].append(
                    (fields[2] == b"1", scripted_server.decode(unescape_bytes(fields[3]))))
        return controls

    def keys(self, title, window_class, *keys, timeout=10.0):
        """Brings the window to the front and types the keys (see driver.cpp); the text
        of a "text=..." key may hold any Windows-1252 character."""
        keys = tuple("text=" + escape_arg(k[5:]) if k.startswith("text=") else k for k in keys)
        code, _, errors = self.driver("keys", *self._target(title, window_class, timeout * 1000),
                                      *keys, timeout=timeout + 60)
        if code != 0:
            raise AssertionError("driver keys %s to %r failed (%d): %s" % (keys, title, code, errors))

    def focus(self, title, window_class=None, timeout=10.0):
        code, _, _ = self.driver("focus", *self._target(title, window_class, timeout * 1000),
                                 timeout=timeout + 30)
        return code == 0

    def click(self, title, window_class, control_id, timeout=10.0):
        code, _, _ = self.driver("click", *self._target(title, window_class, timeout * 1000),
                                 str(control_id), timeout=timeout + 30)
        return code == 0

    @contextlib.contextmanager
    def cover(self, seconds=20.0):
        """Puts a window of the driver in front for the duration of the block, so that
        the client is in the background."""
        process = subprocess.Popen([self.wine, str(self.driver_exe), "cover", str(int(seconds * 1000))],
                                   env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            answer = process.stdout.readline().strip()
            if answer != b"front":
                raise AssertionError("the driver's window did not come to the front: %r" % answer)
            yield
        finally:
            kill_process(process, grace=1.0)
            process.stdout.close()

    def windows(self):
        """Top-level windows: list of (class, title, visible)."""
        code, out, _ = self.driver("list")
        result = []
        for line in out.split(b"\n"):
            fields = line.rstrip(b"\r").split(b"\t")
            if len(fields) == 5:
                result.append((scripted_server.decode(unescape_bytes(fields[3])),
                               scripted_server.decode(unescape_bytes(fields[4])), fields[2] == b"1"))
        return result

    def xdotool_keys(self, window_name, *keys):
        """Types keys with xdotool into the program's own X window (an alternative to
        the driver; never the Wine desktop window, where keys vanish)."""
        env = dict(self.env)
        found = subprocess.run(["xdotool", "search", "--name", "^%s$" % re.escape(window_name)],
                               env=env, stdout=subprocess.PIPE, timeout=20)
        ids = found.stdout.split()
        if not ids:
            return False
        subprocess.run(["xdotool", "windowfocus", "--sync", ids[0]], env=env, timeout=20)
        subprocess.run(["xdotool", "key", "--delay", "30"] + list(keys), env=env, timeout=60)
        return True

    def clients_running(self):
        """Process ids of the clients (tovra.exe, tovra-rec.exe) running in this
        session's prefix, whoever started them (an installer starts one)."""
        marker = ("WINEPREFIX=%s" % self.prefix).encode()
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                program = (entry / "cmdline").read_bytes().split(b"\0")[0]
                name = re.split(rb"[\\/]", program)[-1].lower()
                if name not in (b"tovra.exe", b"tovra-rec.exe"):
                    continue
                if marker in (entry / "environ").read_bytes().split(b"\0"):
                    found.append(int(entry.name))
            except OSError:
                continue
        return found

    def end_stray_clients(self, timeout=30.0):
        """Waits for the clients an earlier test left running, and ends those that
        stay: a client that ends late writes its config.ini through the data folder
        link, which by then points at the next test's folder."""
        if wait_until(lambda: not self.clients_running(), timeout=timeout):
            return
        for pid in self.clients_running():
            log("a client of an earlier test still runs after %d s: ending process %d" % (timeout, pid))
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        wait_until(lambda: not self.clients_running(), timeout=10)

    def screenshot(self, name):
        """Saves the whole screen as test-artifacts/<name>.png; returns the path or None."""
        path = self.artifacts / (re.sub(r"[^A-Za-z0-9_.-]+", "_", name) + ".png")
        try:
            subprocess.run([self.import_program, "-display", ":" + self.display, "-window", "root",
                            str(path)], timeout=30, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            return None
        return path if path.is_file() else None


class ClientRun:
    """One start of the client with its own data folder."""

    def __init__(self, session, name):
        self.session = session
        self.name = name
        self.dir = session.root / "tests" / name
        self.data = self.dir / "data"
        if self.dir.exists():
            shutil.rmtree(self.dir)
        self.data.mkdir(parents=True)
        self.process = None
        self.exit_code = None
        self.log_path = self.dir / "client.log"
        session.end_stray_clients()
        link = session.roaming / "KorvelanTovra"
        if link.is_symlink() or link.is_file():
            link.unlink()
        elif link.is_dir():
            shutil.rmtree(link)
        link.symlink_to(self.data, target_is_directory=True)

    @property
    def config_path(self):
        return self.data / "config.ini"

    def write_config(self, data):
        self.config_path.write_bytes(data)

    def start(self, argv=None, env=None, cwd=None):
        """Starts tovra-rec.exe from the run's app folder (or another command line run
        with wine in `cwd`, by default there); `env` adds to the session's environment."""
        argv = argv or ["tovra-rec.exe"]
        self.log_file = open(self.log_path, "ab")
        self.process = subprocess.Popen([self.session.wine] + argv, cwd=cwd or self.session.app,
                                        env=dict(self.session.env, **(env or {})), stdout=self.log_file,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                        start_new_session=True)
        self.started = time.monotonic()
        return self

    def wait_exit(self, timeout=20.0):
        """The exit code as wine reports it (modulo 256), or None if still running."""
        if self.process is None:
            return None
        try:
            self.exit_code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        return self.exit_code

    def running(self):
        return self.process is not None and self.process.poll() is None

    def stop(self):
        if self.process is not None:
            kill_process(self.process, grace=2.0)
            if self.exit_code is None:
                self.exit_code = self.process.returncode
        if getattr(self, "log_file", None):
            self.log_file.close()
            self.log_file = None

    def client_log(self):
        try:
            return self.log_path.read_text(errors="replace")
        except OSError:
            return ""

    # ----- what the recording backends wrote
    def calls(self):
        try:
            data = (self.data / "calls.log").read_bytes()
        except OSError:
            return []
        return [CallRecord(line) for line in data.split(b"\n") if line]

    def spoken(self):
        """(interrupt, text) for every sayStringA call, texts unescaped and decoded."""
        result = []
        for call in self.calls():
            if call.subsystem == "speech" and call.operation == "sayStringA":
                interrupt, _, text = call.args.partition(b" ")
                result.append((int(interrupt) if interrupt.lstrip(b"-").isdigit() else None,
                               scripted_server.decode(unescape_bytes(text))))
        return result

    def wait_spoken(self, text, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            for entry in self.spoken():
                if entry[1] == text:
                    return entry
            if time.monotonic() > deadline:
                return None
            time.sleep(0.1)


_session = None
_reports = []
_faults = {}


def report(title, lines):
    """Keeps a table of observations that run_tests.py prints after every test."""
    _reports.append((title, list(lines)))


def note_fault(table, fault, expected, observed):
    """One row of a fault table ("<table>: fault | expected | observed"), printed by
    run_tests.py after every test."""
    _faults.setdefault(table, []).append((fault, expected, observed))
    log("%s: %s: %s" % (table, fault, observed))


def reports():
    tables = []
    for table, rows in _faults.items():
        width = max(len(row[0]) for row in rows)
        tables.append(("%s: fault | expected | observed" % table,
                       ["%-*s | %s | %s" % (width, *row) for row in rows]))
    return tables + list(_reports)


def shipped_program(session):
    """dist/tovra.exe of this build: TOVRA_DIST_DIR when set, else the Windows build's
    own dist/ folder, else the repository's (tools/run-tests.sh's default)."""
    candidates = [Path(os.environ["TOVRA_DIST_DIR"])] if os.environ.get("TOVRA_DIST_DIR") else []
    candidates += [session.win_build / "dist", REPO / "dist"]
    for folder in candidates:
        if (folder / "tovra.exe").is_file():
            return folder / "tovra.exe"
    raise AssertionError("no tovra.exe in %s: build the Windows program first" % [str(c) for c in candidates])


def current_session():
    """The run's WineSession, started on first use (the Windows build folder comes from
    TOVRA_WIN_BUILD, by default build-win) and stopped when the process ends."""
    global _session
    if _session is None:
        build = os.environ.get("TOVRA_WIN_BUILD", str(REPO / "build-win"))
        session = WineSession(build)
        try:
            session.start()
        except BaseException:
            session.stop()
            raise
        _session = session
        atexit.register(stop_session)
    return _session


def stop_session():
    global _session
    if _session is not None:
        _session.stop()
        _session = None
