// What a hostile server is refused: "browse " targets the shell would run as
// programs, and module libraries outside the client's folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/protocol.h"
#include "app/ui_native.h"
#include "base/recorder.h"
#include "base/state.h"
#include "modules/library_native.h"
#include "modules/modules.h"

namespace {

// Collects, in order, the targets the UI layer was asked to open: each record's first word is
// dropped and only "ui openUrl " calls are kept, minus those 11 characters.
std::vector<std::string> openedUrls() {
  std::vector<std::string> out;
  for (const std::string& line : recordedCalls()) {
    // A record without a space gives npos + 1, which wraps to 0, so the whole record is examined.
    const std::string call = line.substr(line.find(' ') + 1);
    if (call.rfind("ui openUrl ", 0) == 0) out.push_back(call.substr(11));
  }
  return out;
}

// Each target goes through the full server path as a "browse " line and also through
// isBrowseTargetAllowed directly, so the predicate and the dispatcher must agree: an allowed
// target is opened exactly once and unchanged, and a refused one is never opened.
TEST(BrowseTargets, OnlyAddressesAndDocumentsInsideTheFolderReachTheShell) {
  const struct {
    const char* label;
    const char* target;
    bool opened;
  } cases[] = {
      {"web address", "http://tovra.example/aide.html", true},
      {"secure web address, any case", "HTTPS://tovra.example/", true},
      {"mail address", "mailto:aide@tovra.example", true},
      {"document in the folder", "docs/manuel.html", true},
      {"text file, upper-case extension", "LISEZMOI.TXT", true},
      {"program in the folder", "setup.exe", false},
      {"script in the folder", "docs/run.vbs", false},
      {"shortcut", "jeu.lnk", false},
      {"help file (runs scripts)", "aide.chm", false},
      {"no extension", "docs/manuel", false},
      {"dot in a folder name only", "docs.html/manuel", false},
      {"absolute program", "C:\\Windows\\System32\\cmd.exe", false},
      {"absolute document", "C:\\Users\\joueur\\notes.txt", false},
      {"network share", "\\\\attaquant\\partage\\notes.txt", false},
      {"parent folder", "..\\..\\notes.txt", false},
      {"file address", "file:///C:/Windows/System32/calc.exe", false},
      {"other scheme", "ms-settings:privacy", false},
      {"control character", "http://a\r\nb", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    // Records and fake UI state are cleared for each case, so one target's open cannot satisfy
    // another case's expectation.
    clearRecordedCalls();
    fakeUiReset();
    Connection source;
    std::string line = std::string("browse ") + c.target;
    // The dispatcher is given a writable, NUL-terminated char copy of the line.
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    dispatchServerLine(source, text.data());
    EXPECT_EQ(isBrowseTargetAllowed(c.target), c.opened) << c.label;
    EXPECT_EQ(openedUrls(), c.opened ? std::vector<std::string>{c.target} : std::vector<std::string>{})
        << c.label;
  }
}

// Entry points whose addresses are handed to the module fake; both return 1.
int noteInit(const void*) { return 1; }
int noteQuery(const void*) { return 1; }

// Registrations pile up over the loop, so each case checks only the load count of its own name.
// The fake is reset before and after so nothing leaks into other tests.
TEST(ModuleNames, LibrariesOutsideTheFolderAreNeverLoaded) {
  const struct {
    const char* label;
    const char* name;
    int loads;
  } cases[] = {
      {"library in the folder", "jeux/puissance.dll", 1},
      {"absolute path", "C:\\Windows\\System32\\jeu.dll", 0},
      {"network share", "\\\\attaquant\\partage\\jeu.dll", 0},
      {"parent folder", "..\\jeu.dll", 0},
      {"drive-relative", "D:jeu.dll", 0},
  };
  fakeModuleReset();
  for (const auto& c : cases) {
    fakeModuleRegister(c.name, (uintptr_t)&noteInit, (uintptr_t)&noteQuery);
    runModuleQuery((std::string(c.name) + " requete").c_str());
    EXPECT_EQ(fakeModuleLoadCount(c.name), c.loads) << c.label;
  }
  fakeModuleReset();
}

}  // namespace
