/*
 * Unit tests for the dialog helpers: volume-to-trackbar rounding, the output device and screen
 * reader lists, index lookup in those lists, the connect dialog's choice of server and its confirm
 * rules, the window title, the about text, and how applying an options choice changes the shared
 * state. The connect and options fixtures save the fields of the global appState that they touch
 * in SetUp and put them back in TearDown, so each test may change them freely. Device listing is
 * driven through fake lookup functions that count their calls. The side effects of the options are
 * checked through the lines the recorder keeps.
 */
#include "app/dialogs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/recorder.h"
#include "base/state.h"
#include "chat/history.h"

// Lets googletest print a DialogChoice as {"text", value} when an EXPECT_EQ on choice lists fails,
// instead of raw bytes.
void PrintTo(const DialogChoice& c, std::ostream* out) { *out << "{\"" << c.text << "\", " << c.value << "}"; }

namespace {

// Recorded lines without their leading time stamp, keeping only those of `prefix`.
std::vector<std::string> callsStartingWith(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : recordedCalls()) {
    // A line without any blank is kept whole; otherwise everything up to and including the first
    // blank, the time stamp, is dropped.
    size_t space = line.find(' ');
    std::string call = space == std::string::npos ? line : line.substr(space + 1);
    // rfind at position 0 can only match at the start, so this is a prefix test that never scans
    // the rest of the line.
    if (call.rfind(prefix, 0) == 0) out.push_back(call);
  }
  return out;
}

// Only name, user and password are set; every other field keeps its default.
ServerEntry server(const char* name, const char* user, const char* password) {
  ServerEntry e;
  e.name = name;
  e.userName = user;
  e.password = password;
  return e;
}

// Two servers with stored credentials; the second is the selected one.
class ConnectDialogTest : public ::testing::Test {
 protected:
  // The saved copies are taken before the fixture's two entries replace the list, with index 1
  // selected and remembering off, so tests can check that a refused confirm leaves exactly these
  // values.
  void SetUp() override {
    saved = appState.serverList;
    savedIndex = appState.serverIndex;
    savedRemember = appState.rememberPasswords;
    appState.serverList = {server("Le Tovra", "alice", "secret1"), server("Essai", "bob", "hunter22")};
    appState.serverIndex = 1;
    appState.rememberPasswords = 0;
  }
  void TearDown() override {
    appState.serverList = saved;
    appState.serverIndex = savedIndex;
    appState.rememberPasswords = savedRemember;
  }
  std::vector<ServerEntry> saved;
  int savedIndex = 0;
  int savedRemember = 0;
};

TEST(DialogsVolume, TrackbarPositionRoundsHalvesAwayFromZero) {
  struct Case {
    const char* label;
    float volume;
    int position;
  } cases[] = {
      {"exact 0.3", 0.3f, 30},
      {"full", 1.0f, 100},
      {"default stream volume", 0.25f, 25},
      {"half up", 0.125f, 13},
      {"half up odd", 0.375f, 38},
      {"below half", 0.124f, 12},
      {"negative half away from zero", -0.125f, -13},
      {"zero", 0.0f, 0},
      {"above range is not clamped here", 2.5f, 250},
  };
  for (const Case& c : cases) EXPECT_EQ(volumeToTrackbarPosition(c.volume), c.position) << c.label;
}

// Values with no int form still give a fixed result: NaN maps to 0, and products past the int
// range, infinity included, saturate at INT_MAX or INT_MIN.
TEST(DialogsVolume, TrackbarPositionOfUnrepresentableVolumesStaysDefined) {
  EXPECT_EQ(volumeToTrackbarPosition(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(volumeToTrackbarPosition(1e30f), std::numeric_limits<int>::max());
  EXPECT_EQ(volumeToTrackbarPosition(-1e30f), std::numeric_limits<int>::min());
  EXPECT_EQ(volumeToTrackbarPosition(std::numeric_limits<float>::infinity()), std::numeric_limits<int>::max());
}

// A device table: number -> description; numbers past its end have none.
struct FakeDevice {
  const char* name;
  uint32_t flags;
};
// The table the fake lookup reads; device number n is entry n-1, and each case resets the table
// and the call counter before its scan.
std::vector<FakeDevice> fakeDevices;
int fakeDeviceCalls = 0;

// Numbers start at 1; 0 and numbers past the table fail with 0, and every call, failing or not,
// raises the counter.
int fakeGetDeviceInfo(uint32_t device, BassDeviceInfo* info) {
  ++fakeDeviceCalls;
  if (device < 1 || device > fakeDevices.size()) return 0;
  info->name = fakeDevices[device - 1].name;
  info->driver = "fake";
  info->flags = fakeDevices[device - 1].flags;
  return 1;
}

// Every number answers as an enabled device, so only a limit inside outputDeviceChoices can end
// the scan.
int endlessDevices(uint32_t, BassDeviceInfo* info) {
  ++fakeDeviceCalls;
  info->name = "Toujours";
  info->flags = BASS_DEVICE_ENABLED;
  return 1;
}

// The list always starts with the default entry valued -1, and enabled devices follow under their
// own numbers, so a skipped disabled device leaves a gap (1 then 3). A null name shows as empty
// text.
TEST(DialogsDevices, ListsDefaultThenEnabledDevicesByNumber) {
  struct Case {
    const char* label;
    std::vector<FakeDevice> devices;
    std::vector<DialogChoice> expected;
  } cases[] = {
      {"no device", {}, {{"Par défaut", -1}}},
      {"disabled device skipped, later ones kept",
       {{"Haut-parleurs", BASS_DEVICE_ENABLED}, {"HDMI", 0}, {"Casque", BASS_DEVICE_ENABLED | 2}},
       {{"Par défaut", -1}, {"Haut-parleurs", 1}, {"Casque", 3}}},
      {"only disabled devices", {{"A", 0}, {"B", 4}}, {{"Par défaut", -1}}},
      {"missing name shows empty", {{nullptr, BASS_DEVICE_ENABLED}}, {{"Par défaut", -1}, {"", 1}}},
  };
  for (const Case& c : cases) {
    fakeDevices = c.devices;
    fakeDeviceCalls = 0;
    EXPECT_EQ(outputDeviceChoices(fakeGetDeviceInfo), c.expected) << c.label;
    // The scan asks for one number past the last device, never more.
    EXPECT_EQ(fakeDeviceCalls, (int)c.devices.size() + 1) << c.label;
  }
}

TEST(DialogsDevices, EndlessDeviceListIsCut) {
  fakeDeviceCalls = 0;
  std::vector<DialogChoice> choices = outputDeviceChoices(endlessDevices);
  // 1001 entries are the default plus 1000 devices, matching the 1000 lookups: the scan stops at
  // its limit, not at a failing call.
  EXPECT_EQ(choices.size(), 1001u);
  EXPECT_EQ(fakeDeviceCalls, 1000);
}

// A value absent from the list, such as a device skipped as disabled, gives index 0, the first
// entry, and so does an empty list.
TEST(DialogsDevices, SelectionFallsBackToFirstEntry) {
  std::vector<DialogChoice> choices{{"Par défaut", -1}, {"Haut-parleurs", 1}, {"Casque", 3}};
  struct Case {
    const char* label;
    int value;
    int index;
  } cases[] = {
      {"default device", -1, 0},
      {"listed device", 3, 2},
      {"disabled or gone device", 2, 0},
      {"out of range", 99, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(choiceIndexOf(choices, c.value), c.index) << c.label;
  EXPECT_EQ(choiceIndexOf({}, 1), 0);
}

// Automatic detection comes first with -1, then the readers numbered 1 to 7 in the library's
// order.
TEST(DialogsReaders, AutomaticDetectionThenEveryReaderOfTheLibrary) {
  std::vector<DialogChoice> expected{{"Détection automatique", -1}, {"NVDA", 1},          {"JAWS", 2},
                                     {"ZoomText", 3},               {"SuperNova", 4},     {"System Access", 5},
                                     {"UI Automation", 6},          {"SAPI5", 7}};
  EXPECT_EQ(screenReaderChoices(), expected);
}

// The initial index follows appState.serverIndex, and the entry at that index carries the stored
// user and password that fill the fields.
TEST_F(ConnectDialogTest, OpensOnTheSelectedServer) {
  EXPECT_EQ(connectDialogInitialIndex(), 1);
  const ServerEntry* entry = connectDialogEntry(connectDialogInitialIndex());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->userName, "bob");
  EXPECT_EQ(entry->password, "hunter22");
}

// While the list has entries, any index outside it falls back to 0; with an empty list the index
// is -1, and looking up entry 0 gives nullptr.
TEST_F(ConnectDialogTest, InvalidServerIndexOpensOnFirstEntry) {
  for (int index : {-1, 2, 1000}) {
    appState.serverIndex = index;
    EXPECT_EQ(connectDialogInitialIndex(), 0) << index;
  }
  appState.serverList.clear();
  appState.serverIndex = 0;
  EXPECT_EQ(connectDialogInitialIndex(), -1);
  EXPECT_EQ(connectDialogEntry(0), nullptr);
}

// User and password each need at least four characters. With three in either, nothing in appState
// changes. An accepted confirm stores both into the chosen entry, selects that entry and sets
// remembering from the last argument, here true, so 1.
TEST_F(ConnectDialogTest, ConfirmNeedsFourCharactersInBothFields) {
  struct Case {
    const char* label;
    const char* user;
    const char* password;
    int result;
  } cases[] = {
      {"3-character user", "abc", "longpassword", CONNECT_TOO_SHORT},
      {"3-character password", "carol", "abc", CONNECT_TOO_SHORT},
      {"both empty", "", "", CONNECT_TOO_SHORT},
      {"4 characters each", "abcd", "wxyz", CONNECT_ACCEPTED},
  };
  for (const Case& c : cases) {
    // Puts the fixture's list and flags back before each case, because an accepted case rewrites
    // entry 0 and the index.
    SetUp();
    int result = connectDialogConfirm(0, c.user, c.password, true);
    EXPECT_EQ(result, c.result) << c.label;
    if (result == CONNECT_ACCEPTED) {
      EXPECT_EQ(appState.serverIndex, 0) << c.label;
      EXPECT_EQ(appState.rememberPasswords, 1) << c.label;
      EXPECT_EQ(appState.serverList[0].userName, c.user) << c.label;
      EXPECT_EQ(appState.serverList[0].password, c.password) << c.label;
    } else {
      EXPECT_EQ(appState.serverIndex, 1) << c.label;
      EXPECT_EQ(appState.rememberPasswords, 0) << c.label;
      EXPECT_EQ(appState.serverList[0].userName, "alice") << c.label;
      EXPECT_EQ(appState.serverList[0].password, "secret1") << c.label;
    }
  }
}

// With remembering off the flag stays 0, yet the typed user and password still go into the chosen
// entry, and the other entry is untouched.
TEST_F(ConnectDialogTest, ConfirmStoresOnlyTheChosenEntry) {
  ASSERT_EQ(connectDialogConfirm(1, "robert", "motdepasse", false), CONNECT_ACCEPTED);
  EXPECT_EQ(appState.rememberPasswords, 0);
  EXPECT_EQ(appState.serverIndex, 1);
  EXPECT_EQ(appState.serverList[1].userName, "robert");
  EXPECT_EQ(appState.serverList[1].password, "motdepasse");
  EXPECT_EQ(appState.serverList[0].userName, "alice");
  EXPECT_EQ(appState.serverList[0].password, "secret1");
}

// An index outside the list returns CONNECT_NO_SERVER before any field is written.
TEST_F(ConnectDialogTest, ConfirmWithoutServerChangesNothing) {
  EXPECT_EQ(connectDialogConfirm(-1, "robert", "motdepasse", true), CONNECT_NO_SERVER);
  EXPECT_EQ(connectDialogConfirm(2, "robert", "motdepasse", true), CONNECT_NO_SERVER);
  EXPECT_EQ(appState.serverIndex, 1);
  EXPECT_EQ(appState.rememberPasswords, 0);
  EXPECT_EQ(appState.serverList[1].userName, "bob");
}

// The selected entry's user appears in brackets after the same leading name whatever the index; an
// index outside the list gives empty brackets. The whole title is cut to 255 characters, so after
// the 10-character head only 245 of the 400 letters remain and the closing bracket is lost.
TEST_F(ConnectDialogTest, WindowTitleNamesTheSelectedUser) {
  EXPECT_EQ(connectedWindowTitle(), "Le Tovra [bob]");
  appState.serverIndex = 7;
  EXPECT_EQ(connectedWindowTitle(), "Le Tovra []");
  appState.serverIndex = 0;
  appState.serverList[0].userName = std::string(400, 'x');
  std::string title = connectedWindowTitle();
  EXPECT_EQ(title.size(), 255u);
  EXPECT_EQ(title, "Le Tovra [" + std::string(245, 'x'));
}

// The text is three CRLF-separated lines: the program name, its version, and a last line with no
// line break that holds a web address.
TEST(DialogsAbout, ThreeLinesNamingProgramVersionAndMaker) {
  std::string text = aboutText();
  const std::string head = "Korvelan Tovra\r\nVersion 1.7.1\r\n";
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
  std::string last = text.substr(head.size());
  EXPECT_FALSE(last.empty());
  EXPECT_EQ(last.find_first_of("\r\n"), std::string::npos);
  EXPECT_NE(last.find("http://"), std::string::npos);
}

// The options fields, put back after each case.
class OptionsDialogTest : public ::testing::Test {
 protected:
  // The five option fields are kept in a fixed order that TearDown reads back by index, along with
  // the data folder, and the recorder is cleared so each test sees only its own calls.
  void SetUp() override {
    saved = {appState.screenReader, appState.outputDevice, appState.confirmOnExit, appState.logEnabled,
             appState.streamsAllowed};
    savedAppData = appState.appDataPath;
    clearRecordedCalls();
  }
  void TearDown() override {
    // Closes any log a test opened before the fields, including the data folder it was written
    // under, are restored.
    closeLog();
    appState.screenReader = saved[0];
    appState.outputDevice = saved[1];
    appState.confirmOnExit = saved[2];
    appState.logEnabled = saved[3];
    appState.streamsAllowed = saved[4];
    appState.appDataPath = savedAppData;
  }
  std::vector<int> saved;
  std::string savedAppData;
};

// A chosen reader records sapiEnable 1 and selects its own number; automatic detection (-1)
// records sapiEnable 0 and selects 0. In both cases appState keeps the chosen value, -1 included.
TEST_F(OptionsDialogTest, ChosenReaderIsSwitchedOnAndSelected) {
  struct Case {
    const char* label;
    int chosen;
    std::vector<std::string> calls;
  } cases[] = {
      {"a reader", 2, {"speech sapiEnable 1", "speech setCurrentScreenReader 2"}},
      {"automatic detection", -1, {"speech sapiEnable 0", "speech setCurrentScreenReader 0"}},
  };
  for (const Case& c : cases) {
    clearRecordedCalls();
    OptionsChoice choice;
    choice.screenReader = c.chosen;
    applyOptionsChoice(choice);
    EXPECT_EQ(appState.screenReader, c.chosen) << c.label;
    EXPECT_EQ(callsStartingWith("speech "), c.calls) << c.label;
  }
}

// streamsDisabled is stored inverted into streamsAllowed, and a default OptionsChoice leaves
// logging off. The second apply checks that both switches turn back on.
TEST_F(OptionsDialogTest, SwitchesAreStored) {
  OptionsChoice choice;
  choice.outputDevice = 3;
  choice.confirmOnExit = false;
  choice.streamsDisabled = true;
  appState.confirmOnExit = 1;
  appState.streamsAllowed = 1;
  applyOptionsChoice(choice);
  EXPECT_EQ(appState.outputDevice, 3);
  EXPECT_EQ(appState.confirmOnExit, 0);
  EXPECT_EQ(appState.streamsAllowed, 0);
  EXPECT_EQ(appState.logEnabled, 0);

  choice.confirmOnExit = true;
  choice.streamsDisabled = false;
  applyOptionsChoice(choice);
  EXPECT_EQ(appState.confirmOnExit, 1);
  EXPECT_EQ(appState.streamsAllowed, 1);
}

// Enabling the log stores 1 and opens a file under the data folder, so logFile is set; disabling
// it stores 0 and clears logFile. The folder is made fresh under the test temp dir and removed at
// the end.
TEST_F(OptionsDialogTest, LogFollowsTheCheckBox) {
  namespace fs = std::filesystem;
  fs::path folder = fs::path(::testing::TempDir()) / "tovra-dialogs-log";
  fs::remove_all(folder);
  fs::create_directories(folder);
  // The log path joins its parts with backslashes, which a native file name keeps.
  appState.appDataPath = (folder / "appdata").string();

  OptionsChoice choice;
  choice.logEnabled = true;
  applyOptionsChoice(choice);
  EXPECT_EQ(appState.logEnabled, 1);
  EXPECT_NE(appState.logFile, nullptr);

  choice.logEnabled = false;
  applyOptionsChoice(choice);
  EXPECT_EQ(appState.logEnabled, 0);
  EXPECT_EQ(appState.logFile, nullptr);
  fs::remove_all(folder);
}

}  // namespace
