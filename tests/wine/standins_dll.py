"""The stand-ins of the readers reached through a DLL of their own, built from
tests/wine/standins/dll_readers.cmake, and what they recorded.

    reader          DLL beside tovra.exe     log                running while
    SuperNova       dolapi32.dll             dolphin.log        dolphin.running exists
    System Access   SAAPI32.dll              systemaccess.log   systemaccess.running exists
    UI Automation   UIAutomationCore.dll     uia.log            uia.running exists
                                                                (UiaClientsAreListening)

The marker files live in the test's data folder (the prefix's
%APPDATA%\\KorvelanTovra). Log lines (standin_log.h), one per call:

    dolphin.log       "DolAccess_Command <action> <bytes> <text>", "DolAccess_Action <n>"
    systemaccess.log  "SA_SayW <text>", "SA_BrlShowTextW <text>", "SA_StopAudio"
    uia.log           "UiaRaiseNotificationEvent <kind> <processing> <activityId> <text>"
                      ("UiaRaiseNotificationEvent/badprovider ..." for a provider that
                      is not a live one of the stand-in's)

each after "<microseconds since 1970>", UTF-8, CR, LF and backslash escaped;
read_log gives them back as (microseconds, call, rest) with the escapes undone.

Wine 8 loads a UIAutomationCore.dll found beside the program rather than its
builtin one by itself; uia_environment adds an explicit override for the client
all the same, so a prefix whose DllOverrides ask for the builtin cannot change that.

Our program asks UI Automation under automatic detection only while the system's
screen-reader flag is on. Wine 8 reads that flag once per process, at the first
request, and keeps that value: a client that already asked does not see the change
another process makes (it receives WM_SETTINGCHANGE, but reads the old value).
Set the flag before the client asks for it, best before it starts.

Standard library only.
"""

import shutil
import subprocess

from standins_com import read_log  # noqa: F401  (one parser for every stand-in's log)

DOLPHIN = "dolphin"
SYSTEM_ACCESS = "systemaccess"
UIA = "uia"

DLLS = {DOLPHIN: "dolapi32.dll", SYSTEM_ACCESS: "SAAPI32.dll", UIA: "UIAutomationCore.dll"}

DOLPHIN_LOG = "dolphin.log"
SYSTEM_ACCESS_LOG = "systemaccess.log"
UIA_LOG = "uia.log"

# Documented values our program passes.
DOLPHIN_SPEAK = 1
DOLPHIN_STOP_SPEECH = 141
UIA_KIND_OTHER = 4
UIA_IMPORTANT_ALL = 0
UIA_IMPORTANT_MOST_RECENT = 1


def _session():
    import harness
    return harness.current_session()


def install(app_folder, reader, win_build=None):
    """Copies the reader's stand-in DLL (DOLPHIN, SYSTEM_ACCESS, UIA) from the Windows
    build folder (by default the running session's) beside the program in app_folder."""
    build = win_build or _session().win_build
    shutil.copy2(build / DLLS[reader], app_folder / DLLS[reader])


def uninstall(app_folder, reader):
    """Removes the reader's stand-in DLL from app_folder, if there."""
    path = app_folder / DLLS[reader]
    if path.exists():
        path.unlink()


def install_all(session, app_folder):
    """Puts the three stand-ins of this build beside the program in app_folder."""
    for reader in DLLS:
        install(app_folder, reader, session.win_build)


def install_dolphin(app_folder, win_build=None):
    install(app_folder, DOLPHIN, win_build)


def install_system_access(app_folder, win_build=None):
    install(app_folder, SYSTEM_ACCESS, win_build)


def install_uia(app_folder, win_build=None):
    """The client then runs with uia_environment's variables."""
    install(app_folder, UIA, win_build)


def set_running(data_folder, reader, on):
    """Marks the reader (DOLPHIN, SYSTEM_ACCESS, UIA) running or not in the test's data
    folder; the stand-in asks at each of the program's checks."""
    marker = data_folder / (reader + ".running")
    if on:
        marker.write_bytes(b"")
    elif marker.exists():
        marker.unlink()


def screenreader_flag(session):
    """The system's screen-reader flag as a new process reads it: True or False."""
    return _speechprobe(session, "screenreader") == "1"


def set_screenreader_flag(session, on):
    """Sets the system's screen-reader flag (SPI_SETSCREENREADER, saved in the prefix's
    user registry: clear it again, the prefix serves the whole run). See the module's
    note on processes that already read it."""
    value = "1" if on else "0"
    answer = _speechprobe(session, "screenreader", value)
    if answer != value:
        raise AssertionError("speechprobe screenreader %s read back %r" % (value, answer))


def _speechprobe(session, *args):
    result = subprocess.run([session.wine, str(session.win_build / "speechprobe.exe")] + list(args),
                            env=session.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL, timeout=60)
    if result.returncode != 0:
        raise AssertionError("speechprobe %s failed (%d)" % (" ".join(args), result.returncode))
    return result.stdout.decode("ascii", "replace").strip()


def uia_environment(session):
    """The session's environment for a client that must load UIAutomationCore.dll from
    its own folder instead of Wine's builtin one (for ClientRun.start's env)."""
    env = dict(session.env)
    overrides = [entry for entry in env.get("WINEDLLOVERRIDES", "").split(";") if entry]
    env["WINEDLLOVERRIDES"] = ";".join(overrides + ["uiautomationcore=n,b"])
    return env
