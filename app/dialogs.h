#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/state.h"
#include "sound/bass.h"

// Runs the "input" dialog on the UI thread (callable from any thread). Returns true
// and fills `answer` when the player confirms, false when they cancel.
bool runInputDialog(WindowHandle owner, const char* title, const char* prompt,
                    const char* initialText, std::string* answer);

// Runs "conndlg" owned by the main window, then titles the main window
// "Le Tovra [<user name>]".
void showConnectDialog();
// Runs "optionsdlg" owned by `owner`.
void runOptionsDialog(WindowHandle owner);

// The portable decisions of the three dialogs (app/dialogs.cpp); the dialog
// procedures of app/dialogs_win.cpp only move texts between them and the controls.

// One entry of a drop-down list: its text and the value it stands for.
struct DialogChoice {
  std::string text;
  int value = -1;
  bool operator==(const DialogChoice&) const = default;
};

// Trackbar position for a volume of 0..1: volume x 100 rounded to the nearest
// integer, halves away from zero (0.125 -> 13). Values no int can hold saturate;
// a NaN gives 0.
int volumeToTrackbarPosition(float volume);

// "Par défaut" (-1), then every enabled device 1, 2, 3, ... that `getInfo`
// describes, valued by its number; the scan stops at the first number without a
// description.
std::vector<DialogChoice> outputDeviceChoices(int (*getInfo)(uint32_t device, BassDeviceInfo* info) =
                                                  BASS_GetDeviceInfo);
// "Détection automatique" (-1), then the readers 1..count of the screen-reader library.
std::vector<DialogChoice> screenReaderChoices();
// Position of the entry valued `value`, or 0 (the first entry) when none is.
int choiceIndexOf(const std::vector<DialogChoice>& choices, int value);

// The server entry the connection dialog selects on opening: serverIndex, or the
// first entry when serverIndex designates none; -1 when the list is empty.
int connectDialogInitialIndex();
// The server entry at list position `index`, or null when there is none.
const ServerEntry* connectDialogEntry(int index);

// Results of connectDialogConfirm.
constexpr int CONNECT_ACCEPTED = 1;
constexpr int CONNECT_TOO_SHORT = 0;   // a field has fewer than 4 characters
constexpr int CONNECT_NO_SERVER = -1;  // the selection designates no server entry

// "&Connecter": when both texts have at least 4 characters and `selected` is an
// entry of the list, stores rememberPasswords, serverIndex and that entry's user
// name and password, and returns CONNECT_ACCEPTED; otherwise changes nothing.
int connectDialogConfirm(int selected, const std::string& userName, const std::string& password,
                         bool remember);

// Text of the About box: "Korvelan Tovra", "Version 1.7.1" and a closing line.
const char* aboutText();
// "Le Tovra [<user name of the selected server>]", cut to at most 255 characters.
std::string connectedWindowTitle();

// What the options dialog hands back on OK.
struct OptionsChoice {
  int screenReader = -1;
  int outputDevice = -1;
  bool confirmOnExit = false;
  bool logEnabled = false;
  bool streamsDisabled = false;
};
// OK of the options dialog: stores the choice, applies the screen reader and the
// output device, then opens or closes the daily log.
void applyOptionsChoice(const OptionsChoice& choice);
// A volume trackbar moved: both volumes follow both trackbars' positions.
void applyVolumeTrackbars(int soundPosition, int streamPosition);
