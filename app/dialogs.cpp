/*
 * Holds the dialog decisions that need no window: turning a volume into a trackbar position,
 * building the drop-down entries for output devices and screen readers, and picking and checking a
 * server and its credentials. Every function reads or writes the shared appState.
 * connectDialogConfirm and connectedWindowTitle reach serverList only through connectDialogEntry,
 * so an index taken from a control never goes past the list. connectDialogConfirm writes only
 * after both of its checks pass, and applyOptionsChoice stores the choice before applying it, so
 * the calls it makes next already see the new values.
 */
#include "app/dialogs.h"

#include <cmath>
#include <cstdio>

#include "chat/history.h"
#include "sound/sound.h"
#include "speech/screenreader.h"

namespace {
// A library that never stops describing devices must not hang the dialog.
constexpr uint32_t maxAudioDevices = 1000;
// Counted in bytes of the std::string, so a multibyte character counts more than once.
constexpr size_t minCredentialLength = 4;
}

int volumeToTrackbarPosition(float volume) {
  // Scaling in double keeps 0.125 x 100 at exactly 12.5, which lround then takes to 13.
  double scaled = (double)volume * 100.0;
  if (std::isnan(scaled)) return 0;
  // lround is only defined for results a long can hold.
  if (scaled >= 2147483647.0) return 2147483647;
  // The lower bound is written as -2147483647 - 1 because the literal 2147483648 does not fit in
  // an int.
  if (scaled <= -2147483648.0) return -2147483647 - 1;
  return (int)std::lround(scaled);
}

std::vector<DialogChoice> outputDeviceChoices(int (*getInfo)(uint32_t device, BassDeviceInfo* info)) {
  // The default entry comes first, so the fallback index 0 of choiceIndexOf selects it.
  std::vector<DialogChoice> choices{{"Par défaut", -1}};
  for (uint32_t device = 1; device <= maxAudioDevices; ++device) {
    BassDeviceInfo info{};
    // A device number that gets no description ends the scan; each entry's value is the device
    // number itself.
    if (!getInfo(device, &info)) break;
    // A disabled device is skipped without ending the scan, and a null name becomes empty text.
    if (info.flags & BASS_DEVICE_ENABLED) choices.push_back({info.name ? info.name : "", (int)device});
  }
  return choices;
}

std::vector<DialogChoice> screenReaderChoices() {
  std::vector<DialogChoice> choices{{"Détection automatique", -1}};
  int count = getSupportedScreenReadersCount();
  // A count of zero or less leaves only the automatic entry.
  for (int number = 1; number <= count; ++number) {
    const char* name = getScreenReaderNameA(number);
    choices.push_back({name ? name : "", number});
  }
  return choices;
}

int choiceIndexOf(const std::vector<DialogChoice>& choices, int value) {
  // Linear search; when two entries share a value, the first one wins.
  for (size_t i = 0; i < choices.size(); ++i)
    if (choices[i].value == value) return (int)i;
  return 0;
}

int connectDialogInitialIndex() {
  // -1 makes the combo box select nothing. For example, serverIndex 5 with 3 entries gives 0.
  if (appState.serverList.empty()) return -1;
  int index = appState.serverIndex;
  if (index < 0 || (size_t)index >= appState.serverList.size()) return 0;
  return index;
}

const ServerEntry* connectDialogEntry(int index) {
  // Negatives are rejected first, so the size_t comparison cannot wrap them into range.
  if (index < 0 || (size_t)index >= appState.serverList.size()) return nullptr;
  return &appState.serverList[(size_t)index];
}

int connectDialogConfirm(int selected, const std::string& userName, const std::string& password,
                         bool remember) {
  // Lengths are checked first, so short fields give CONNECT_TOO_SHORT even when no server is
  // selected (selected -1).
  if (userName.size() < minCredentialLength || password.size() < minCredentialLength)
    return CONNECT_TOO_SHORT;
  if (!connectDialogEntry(selected)) return CONNECT_NO_SERVER;
  appState.rememberPasswords = remember ? 1 : 0;
  appState.serverIndex = selected;
  ServerEntry& entry = appState.serverList[(size_t)selected];
  entry.userName = userName;
  entry.password = password;
  return CONNECT_ACCEPTED;
}

const char* aboutText() {
  return "Korvelan Tovra\r\nVersion 1.7.1\r\nUn logiciel de Korvelan, http://tovra.korvelan.fr";
}

std::string connectedWindowTitle() {
  const ServerEntry* entry = connectDialogEntry(appState.serverIndex);
  char title[256];
  // snprintf cuts the title at 255 characters plus the terminator; with no valid entry the
  // brackets are empty.
  std::snprintf(title, sizeof title, "Le Tovra [%s]", entry ? entry->userName.c_str() : "");
  return title;
}

void applyOptionsChoice(const OptionsChoice& choice) {
  appState.outputDevice = choice.outputDevice;
  appState.screenReader = choice.screenReader;
  // Only a reader number above 0 is passed on; -1 (automatic) and 0 both give 0 to each call.
  sapiEnable(appState.screenReader > 0 ? 1 : 0);
  setCurrentScreenReader(appState.screenReader > 0 ? appState.screenReader : 0);
  applyOutputDevice(appState.outputDevice);
  appState.confirmOnExit = choice.confirmOnExit ? 1 : 0;
  appState.logEnabled = choice.logEnabled ? 1 : 0;
  // The checkbox shows the opposite of the stored flag.
  appState.streamsAllowed = choice.streamsDisabled ? 0 : 1;
  if (appState.logEnabled) openLog();
  else closeLog();
}

void applyVolumeTrackbars(int soundPosition, int streamPosition) {
  setSoundVolume(soundPosition, false);
  setStreamVolume(streamPosition, false);
}
