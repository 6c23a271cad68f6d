"""The COM readers' stand-ins (tests/wine/standins/com_readers.cpp, built as
comreaders.dll) in a test prefix, and what they recorded.

The DLL registers itself through DllInstall, so that it writes the registry view
that a 32-bit program looks in whatever the prefix's bitness; `regsvr32 /n /i:NAME`
installs, `/u /n /i:NAME` uninstalls. JAWS and ZoomText get classes of their own
under their ProgIDs; SAPI replaces the server of the system's SpVoice class, and
uninstalling it puts back the server that installing found (the prefix serves the
whole test run).

Log lines (standin_log.h): "<microseconds since 1970> <call>[ <rest>]", UTF-8, with
CR, LF and backslash escaped as \\r, \\n, \\\\.

Standard library only.
"""

import re

DLL = "comreaders.dll"

JAWS_LOG = "jaws.log"
ZOOMTEXT_LOG = "zoomtext.log"
SAPI_LOG = "sapi.log"


def _windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def _regsvr32(session, reader, install):
    argv = [session.wine, "regsvr32", "/s", "/n", "/i:" + reader]
    if not install:
        argv.append("/u")
    session._run(argv + [_windows_path(session.win_build / DLL)], timeout=60)


def install_jaws(session):
    """FreedomSci.JawsApi answers; JAWS counts as running only while a top-level
    window of class JFWUI2 exists."""
    _regsvr32(session, "jaws", True)


def uninstall_jaws(session):
    _regsvr32(session, "jaws", False)


def install_zoomtext(session):
    """ZoomText.ZoomTextApi answers; ZoomText counts as running only while a window
    of class ZXSPEECHWNDCLASS titled "ZoomText Speech Processor" exists."""
    _regsvr32(session, "zoomtext", True)


def uninstall_zoomtext(session):
    _regsvr32(session, "zoomtext", False)


def install_sapi(session):
    """The stand-in voice replaces SpVoice until uninstall_sapi. Installing twice keeps
    the server found by the first install."""
    _regsvr32(session, "sapi", True)


def uninstall_sapi(session):
    """Puts back SpVoice's own server; does nothing when the stand-in is not installed."""
    _regsvr32(session, "sapi", False)


_ESCAPES = {"r": "\r", "n": "\n", "\\": "\\"}


def _unescape(text):
    return re.sub(r"\\([rn\\])", lambda m: _ESCAPES[m.group(1)], text)


def read_log(data_folder, name):
    """(microseconds, call, rest) for each complete line of the stand-in's log `name`
    (JAWS_LOG, ZOOMTEXT_LOG, SAPI_LOG) in the test's data folder; [] when there is
    none. `rest` is "" for a call without arguments."""
    try:
        data = (data_folder / name).read_bytes()
    except OSError:
        return []
    entries = []
    # A line still being written has no line feed yet.
    for line in data.split(b"\n")[:-1]:
        stamp, call, rest = (line.decode("utf-8").split(" ", 2) + [""])[:3]
        entries.append((int(stamp), call, _unescape(rest)))
    return entries
