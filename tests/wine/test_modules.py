"""Black-box tests of game modules: "dllq" lines make tovra-rec.exe under Wine load the
project's test modules (tests/wine/module_stub, with cdecl and with stdcall entry
points) or itself, and the answers come back to the scripted server.

Run through tests/wine/run_tests.py, or alone:
    TOVRA_WIN_BUILD=build-win python3 -m unittest -v test_modules   (in tests/wine)
"""

import shutil
import unittest

import harness
import test_client
from harness import DIALOG_CLASS
from test_client import ClientTestCase

STUBS = ("module_cdecl.dll", "module_stdcall.dll")
EMPTY_BOARD = "0" * 42


def setUpModule():
    session = harness.current_session()
    test_client.SESSION = session
    for name in STUBS:
        shutil.copy2(session.win_build / name, session.app / name)


class ModuleTest(ClientTestCase):

    def ask(self, query, answer_pattern, timeout=20.0):
        """Sends "dllq <query>" and returns the text of the first matching answer."""
        start = self.server.line_count()
        self.assertTrue(self.server.send("dllq " + query))
        record = self.server.wait_for_line(answer_pattern, timeout=timeout, start=start)
        self.assertIsNotNone(record, "no answer %r to %r; client lines: %s" % (
            answer_pattern, query, [r.text for r in self.server.lines()[start:]]))
        return record.text

    def test_modules_of_both_conventions_are_loaded_once_and_answer(self):
        self.log_in()
        self.assertEqual(self.ask("module_cdecl.dll echo bonjour  le monde", r"^input 77\|"),
                         "input 77|bonjour  le monde|init=1")
        # The module table ignores case: the same module, not initialised again.
        self.assertEqual(self.ask("MODULE_CDECL.DLL echo encore", r"^input 77\|"), "input 77|encore|init=1")
        # Many calls into a module that removes its argument itself: a caller that
        # removed it again would have wrecked the worker's stack long before the end.
        for i in range(25):
            self.assertEqual(self.ask("module_stdcall.dll echo n%d" % i, r"^input 77\|n%d\|" % i),
                             "input 77|n%d|init=1" % i)
            self.assertEqual(self.ask("module_cdecl.dll echo c%d" % i, r"^input 77\|c%d\|" % i),
                             "input 77|c%d|init=1" % i)
        self.assertEqual(self.ask("module_stdcall.dll thread d'un autre fil", r"^input 79\|"),
                         "input 79|d'un autre fil")
        self.assertEqual(self.ask("module_cdecl.dll sound menubounds", r"^input 78\|"), "input 78|played")
        self.assertEqual(self.ask("module_stdcall.dll sound menubounds 0.5", r"^input 78\|"), "input 78|played")
        # playSound returns once the sound has been played on the UI thread.
        self.assertTrue(any(c.subsystem == "audio" and b"sounds/menubounds.ogg" in c.args
                            for c in self.run.calls()), "playSound@8 played nothing")

    def test_unloadable_module_is_ignored_silently(self):
        self.log_in()
        self.server.send("dllq no_such_module.dll echo x")
        self.assertEqual(self.ask("module_cdecl.dll echo toujours là", r"^input 77\|"),
                         "input 77|toujours là|init=1")
        dialogs = [w for w in self.session.windows() if w[0] == DIALOG_CLASS and w[2]]
        self.assertEqual(dialogs, [])

    def test_the_executable_answers_as_four_in_a_row_player(self):
        self.log_in()
        cases = [
            ("0 0 3 111" + "0" * 39, "input 28|3"),
            ("0 0 4 " + EMPTY_BOARD, "input 28|0"),
            ("1 0 2 " + "222" + "0" * 39, "input 28|3"),
            ("0 0 0 " + EMPTY_BOARD, "input 28|-1"),
            ("0 0 3 1111" + "0" * 38, "input 28|-1"),
        ]
        for query, answer in cases:
            with self.subTest(query=query):
                self.assertEqual(self.ask("tovra-rec.exe " + query, r"^input 28\|"), answer)


if __name__ == "__main__":
    unittest.main()
