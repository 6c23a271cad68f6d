// Relative file names from the server and the paths of the client's own files.
#include <gtest/gtest.h>

#include <string>

#include "base/paths.h"
#include "base/paths_native.h"

namespace {

// A fixture only for tests that set the program folder: its TearDown puts the folder back to
// empty, so a folder set by one test never shapes the paths computed by later tests in the same
// program.
class ProgramFolder : public ::testing::Test {
 protected:
  // TearDown runs even after a failed expectation, so the reset happens whatever the test did.
  void TearDown() override { pathsSetProgramFolder(""); }
};

// Relative names are refused for absolute forms (root, backslash root, share, drive,
// drive-relative), a colon anywhere, wildcards, quote, angle brackets, pipe, parent or all-dot
// parts, any part ending in a dot or blank, and device names as a whole part, in any case, with
// one or more extensions. Names that only look like devices pass: console.ogg, com without a
// digit, com10, a device name as an extension, or one with a leading blank.
TEST(RelativePaths, WindowsNamesThatAreRefused) {
  const struct {
    const char* label;
    const char* path;
    bool safe;
  } cases[] = {
      {"plain name", "a.ogg", true},
      {"sub folder", "sounds/a.ogg", true},
      {"backslashes", "sounds\\jeux\\a.ogg", true},
      {"current folder parts", "./sounds/./a.ogg", true},
      {"doubled separator", "sounds//a.ogg", true},
      {"dots inside", "a..b.ogg", true},
      {"leading dots", "..hidden", true},
      {"device name inside a longer name", "console.ogg", true},
      {"COM without a digit", "com.dll", true},
      {"COM with two digits", "com10.ogg", true},
      {"LPT as an extension", "x.lpt1", true},
      {"device-like with a leading blank", " con", true},
      {"control characters are the caller's", "ding\t1", true},
      {"empty", "", false},
      {"root", "/etc/passwd", false},
      {"backslash root", "\\windows\\x.dll", false},
      {"network share", "\\\\hote\\partage\\x.dll", false},
      {"drive", "C:\\x.dll", false},
      {"drive-relative", "C:x.dll", false},
      {"alternate data stream", "a.ogg:flux", false},
      {"stream type", "a.ogg::$DATA", false},
      {"wildcard star", "*.ogg", false},
      {"wildcard question mark", "a?.ogg", false},
      {"quote", "a\".ogg", false},
      {"angle brackets", "<module>x.dll", false},
      {"pipe", "a|b", false},
      {"parent", "..", false},
      {"parent first", "../a.ogg", false},
      {"parent later", "sounds\\..\\..\\a.ogg", false},
      {"three dots", "sounds/.../a.ogg", false},
      {"dots and blanks", "sounds/. ./a.ogg", false},
      {"trailing dot", "x.dll.", false},
      {"trailing dots", "x.dll..", false},
      {"trailing blank", "x.dll ", false},
      {"trailing dot of a folder", "sounds./a.ogg", false},
      {"trailing blank of a folder", "sounds /a.ogg", false},
      {"CON", "CON", false},
      {"con with an extension", "con.txt", false},
      {"PRN", "prn.ogg", false},
      {"AUX", "Aux", false},
      {"NUL in a folder", "sounds/nul.ogg", false},
      {"NUL as a folder", "nul/a.ogg", false},
      {"NUL with blanks before the extension", "nul .txt", false},
      {"NUL with two extensions", "NUL.tar.gz", false},
      {"COM0", "com0", false},
      {"COM3", "sounds/com3.ogg", false},
      {"COM9 upper case", "COM9.DLL", false},
      {"LPT1", "lpt1", false},
      {"LPT9", "Lpt9.x", false},
      {"COM superscript one", "com\xb9.ogg", false},
      {"LPT superscript two", "lpt\xb2", false},
      {"COM superscript three", "COM\xb3", false},
      {"console input", "conin$", false},
      {"console output", "CONOUT$.txt", false},
  };
  // Each failure names its label and path, so a failing row can be found in the table; null is
  // refused just like the empty name.
  for (const auto& c : cases) EXPECT_EQ(isSafeRelativePath(c.path), c.safe) << c.label << ": " << c.path;
  EXPECT_FALSE(isSafeRelativePath(nullptr));
}

// The normal form drops "." parts, joins doubled separators, writes every separator as a backslash
// and keeps the case: "jeux//./x.dll" becomes "jeux\x.dll". A name of only "." comes out empty, as
// empty and null do.
TEST(RelativePaths, NormalFormOfOneFile) {
  const struct {
    const char* path;
    const char* normal;
  } cases[] = {
      {"x.dll", "x.dll"},
      {"./x.dll", "x.dll"},
      {".\\x.dll", "x.dll"},
      {"././x.dll", "x.dll"},
      {".//.\\x.dll", "x.dll"},
      {"jeux/x.dll", "jeux\\x.dll"},
      {"jeux//./x.dll", "jeux\\x.dll"},
      {"jeux\\x.dll", "jeux\\x.dll"},
      {"Jeux/X.DLL", "Jeux\\X.DLL"},
      {".", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeRelativePath(c.path), c.normal) << c.path;
  EXPECT_EQ(normalizeRelativePath(nullptr), "");
}

// programPath only appends the name to the folder, keeping its slash. soundFilePath gives folder,
// "sounds", the chosen separator, the name and ".ogg", or an empty string when the name holds a
// device name, a folder part ending in a dot, a colon, a parent or a drive. "x." is accepted
// because ".ogg" follows it, giving "x..ogg". An empty or null name still gives "sounds/.ogg".
TEST_F(ProgramFolder, ClientFilesAreNamedFromTheProgramFolder) {
  pathsSetProgramFolder("C:\\Jeux\\Tovra\\");
  EXPECT_EQ(programPath("sounds/a.ogg"), "C:\\Jeux\\Tovra\\sounds/a.ogg");
  const struct {
    const char* name;
    char separator;
    const char* path;
  } sounds[] = {
      {"ding", '/', "C:\\Jeux\\Tovra\\sounds/ding.ogg"},
      {"menu/move", '/', "C:\\Jeux\\Tovra\\sounds/menu/move.ogg"},
      {"ding", '\\', "C:\\Jeux\\Tovra\\sounds\\ding.ogg"},
      {"ding\t1", '/', "C:\\Jeux\\Tovra\\sounds/ding\t1.ogg"},
      {"com3", '/', ""},
      {"NUL", '\\', ""},
      {"lpt1.x", '/', ""},
      {"x.", '/', "C:\\Jeux\\Tovra\\sounds/x..ogg"},
      {"dossier./x", '/', ""},
      {"a:b", '/', ""},
      {"../../Windows/x", '/', ""},
      {"C:/x", '/', ""},
      {"", '/', "C:\\Jeux\\Tovra\\sounds/.ogg"},
  };
  // The separator between "sounds" and the name is chosen per call; the rows use both '/' and '\'.
  for (const auto& c : sounds) EXPECT_EQ(soundFilePath(c.name, c.separator), c.path) << c.name;
  EXPECT_EQ(soundFilePath(nullptr, '/'), "C:\\Jeux\\Tovra\\sounds/.ogg");
}

// A target with a scheme (http, HTTPS in any case, mailto) is opened unchanged. Anything else is
// taken as a file of the program folder, with its slashes turned into backslashes. A drive path is
// not honoured: "C:\autre.txt" lands under the folder, and so does "1a:x.txt", which is not taken
// as a scheme. An empty target stays empty.
TEST_F(ProgramFolder, ShellTargets) {
  pathsSetProgramFolder("C:\\Jeux\\Tovra\\");
  const struct {
    const char* target;
    const char* opened;
  } cases[] = {
      {"http://exemple.fr/regles.html", "http://exemple.fr/regles.html"},
      {"HTTPS://exemple.fr", "HTTPS://exemple.fr"},
      {"mailto:jeu@exemple.fr", "mailto:jeu@exemple.fr"},
      {"regles.html", "C:\\Jeux\\Tovra\\regles.html"},
      {"docs/regles.pdf", "C:\\Jeux\\Tovra\\docs\\regles.pdf"},
      {"C:\\autre.txt", "C:\\Jeux\\Tovra\\C:\\autre.txt"},
      {"1a:x.txt", "C:\\Jeux\\Tovra\\1a:x.txt"},
      {"", ""},
  };
  // Each failure message names the target that gave the wrong result.
  for (const auto& c : cases) EXPECT_EQ(shellOpenTarget(c.target), c.opened) << c.target;
}

}  // namespace
