"""NVDA's two stand-ins, built from tests/wine/standins/, and what they recorded.

    stand-in                    how our program reaches it              log
    nvdaControllerClient.dll    the DLL beside tovra.exe                nvda.log
      (target nvda_stub)
    nvda_rpc_server.exe         local RPC on NvdaCtlr.<session>.<desktop>  nvda-rpc.log
      (target nvda_rpc_server)  (speech/nvda_controller.idl), when no
                                controller DLL is beside the program

Both logs are in the test's data folder (the prefix's %APPDATA%\\KorvelanTovra) and
hold the same lines (standin_log.h): "speakText <text>", "cancelSpeech",
"brailleMessage <text>", each after "<microseconds since 1970>"; testIfRunning is
not recorded.

Our program takes NVDA for running only while a top-level window of class
wxWindowNR titled "NVDA" exists. The RPC server shows that window itself, so it
runs exactly while start_server's process lives; the DLL stand-in answers
"running" always, and a test makes its window with `speechprobe nvdawindow MS`.

Wine 8 binds an RPC client only to the exact interface version it declares, so
the server serves 1.0, the version our client declares (NVDA itself serves 1.1,
to which Windows binds a 1.0 client).

Standard library only.
"""

import os
import select
import shutil
import subprocess
import time

from standins_com import read_log as _read_log

LOG = "nvda-rpc.log"
DLL_LOG = "nvda.log"
DLL = "nvdaControllerClient.dll"
SERVER = "nvda_rpc_server.exe"
WINDOW = ("wxWindowNR", "NVDA")


def start_server(session, milliseconds=None, timeout=30.0):
    """Starts the RPC stand-in in the session's prefix and returns its Popen once it
    listens and NVDA's window exists. It serves until ended with
    harness.kill_process(process, 1.0), or for `milliseconds`. Its diagnostics go to
    nvda_rpc_server.log in the session's root folder. The data folder it records to
    is the one the prefix points to when a call arrives."""
    argv = [session.wine, str(session.win_build / SERVER)]
    if milliseconds:
        argv.append(str(int(milliseconds)))
    with open(session.root / "nvda_rpc_server.log", "ab") as errors:
        process = subprocess.Popen(argv, env=session.env, stdout=subprocess.PIPE, stderr=errors,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
    line = _read_line(process, timeout)
    process.stdout.close()
    if line.strip() != b"ready":
        import harness
        harness.kill_process(process, 1.0)
        raise AssertionError("%s did not start (printed %r, exit %r; see %s)" % (
            SERVER, line, process.returncode, session.root / "nvda_rpc_server.log"))
    return process


def install_dll(app_folder, win_build):
    """Copies the controller DLL stand-in from the Windows build folder beside the
    program in app_folder: our program then uses it rather than RPC."""
    shutil.copy2(win_build / DLL, app_folder / DLL)


def uninstall_dll(app_folder):
    path = app_folder / DLL
    if path.exists():
        path.unlink()


def read_log(data_folder, name=LOG):
    """(microseconds, call, text) for each complete line of LOG or DLL_LOG in the test's
    data folder, escapes undone; [] when there is none."""
    return _read_log(data_folder, name)


def calls(data_folder, name=LOG):
    """The log's lines without their time: "speakText Élève", "cancelSpeech", ..."""
    return [(call + " " + text) if text else call for _, call, text in read_log(data_folder, name)]


def _read_line(process, timeout):
    """The process's first line of output, or what came before the timeout or its end."""
    deadline = time.monotonic() + timeout
    line = b""
    fd = process.stdout.fileno()
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        chunk = os.read(fd, 1)
        if not chunk:
            break
        line += chunk
    process.poll()
    return line
