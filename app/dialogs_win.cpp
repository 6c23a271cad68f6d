// The connection, options and input dialogs: their procedures move texts between
// the controls and the portable decisions of app/dialogs.cpp.
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <thread>
#include <vector>

#include "app/dialogs.h"
#include "base/shell_win.h"
#include "base/state.h"
#include "base/text.h"
#include "base/ui.h"
#include "net/connection.h"
#include "res/resource.h"

namespace {

// The dialog fields read at most 63 characters (and the zero).
constexpr int credentialBufferSize = 64;

// The common control classes the program registers: the options dialog's trackbars,
// and the classes game modules may create windows of.
constexpr DWORD commonControlClasses =
    ICC_BAR_CLASSES | ICC_TAB_CLASSES | ICC_UPDOWN_CLASS | ICC_PROGRESS_CLASS | ICC_HOTKEY_CLASS;

HINSTANCE dialogInstance() {
  return appState.instance ? (HINSTANCE)appState.instance : GetModuleHandleA(nullptr);
}

// Moves the focus the way the dialog manager does, so the default button follows.
void focusControl(HWND dialog, int id) {
  SendMessageA(dialog, WM_NEXTDLGCTL, (WPARAM)GetDlgItem(dialog, id), TRUE);
}

void fillChoiceList(HWND dialog, int id, const std::vector<DialogChoice>& choices, int selectedValue) {
  HWND list = GetDlgItem(dialog, id);
  for (const DialogChoice& choice : choices) {
    LRESULT position = SendMessageA(list, CB_ADDSTRING, 0, (LPARAM)choice.text.c_str());
    if (position >= 0) SendMessageA(list, CB_SETITEMDATA, (WPARAM)position, (LPARAM)choice.value);
  }
  SendMessageA(list, CB_SETCURSEL, (WPARAM)choiceIndexOf(choices, selectedValue), 0);
}

// Value of the selected entry; -1 (the automatic / default entry) when none is.
int selectedChoiceValue(HWND dialog, int id) {
  HWND list = GetDlgItem(dialog, id);
  LRESULT position = SendMessageA(list, CB_GETCURSEL, 0, 0);
  if (position == CB_ERR) return -1;
  LRESULT value = SendMessageA(list, CB_GETITEMDATA, (WPARAM)position, 0);
  return value == CB_ERR ? -1 : (int)value;
}

bool isChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

void setChecked(HWND dialog, int id, bool checked) {
  CheckDlgButton(dialog, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

void initTrackbar(HWND dialog, int id, float volume) {
  HWND bar = GetDlgItem(dialog, id);
  SendMessageA(bar, TBM_SETRANGE, TRUE, MAKELPARAM(1, 100));
  SendMessageA(bar, TBM_SETLINESIZE, 0, 1);
  SendMessageA(bar, TBM_SETPAGESIZE, 0, 10);
  SendMessageA(bar, TBM_SETPOS, TRUE, volumeToTrackbarPosition(volume));
}

int trackbarPosition(HWND dialog, int id) {
  return (int)SendDlgItemMessageA(dialog, id, TBM_GETPOS, 0, 0);
}

std::string dialogItemText(HWND dialog, int id) {
  char buffer[credentialBufferSize] = {};
  GetDlgItemTextA(dialog, id, buffer, (int)sizeof buffer);
  return buffer;
}

int selectedServer(HWND dialog) {
  LRESULT position = SendDlgItemMessageA(dialog, IDC_CONN_SERVER, CB_GETCURSEL, 0, 0);
  return position == CB_ERR ? -1 : (int)position;
}

void showServerCredentials(HWND dialog, int index) {
  const ServerEntry* entry = connectDialogEntry(index);
  SetDlgItemTextA(dialog, IDC_CONN_USER, entry ? entry->userName.c_str() : "");
  SetDlgItemTextA(dialog, IDC_CONN_PASSWORD, entry ? entry->password.c_str() : "");
}

void openServerPage(HWND dialog, bool registerPage) {
  const ServerEntry* entry = connectDialogEntry(selectedServer(dialog));
  if (!entry) return;
  openUrl(registerPage ? entry->registerUrl.c_str() : entry->lostPasswordUrl.c_str());
}

void confirmConnection(HWND dialog) {
  int selected = selectedServer(dialog);
  int result = connectDialogConfirm(selected, dialogItemText(dialog, IDC_CONN_USER),
                                    dialogItemText(dialog, IDC_CONN_PASSWORD),
                                    isChecked(dialog, IDC_CONN_REMEMBER));
  if (result == CONNECT_TOO_SHORT) {
    focusControl(dialog, IDC_CONN_USER);
    return;
  }
  if (result == CONNECT_NO_SERVER) {
    focusControl(dialog, IDC_CONN_SERVER);
    return;
  }
  EndDialog(dialog, IDOK);
  // Before the first login, after which the server may load game modules: the
  // classes are registered before any module can look for them.
  commonControlsInit(commonControlClasses);
  std::thread(establishConnection).detach();
}

void openOptionsFromConnection(HWND dialog) {
  // The options dialog is owned by the main window, which the connection dialog
  // already keeps disabled; the connection dialog itself stays disabled meanwhile
  // so that a click cannot close it under the options dialog.
  EnableWindow(dialog, FALSE);
  runOptionsDialog(appState.mainWindow);
  EnableWindow(dialog, TRUE);
  SetActiveWindow(dialog);
  focusControl(dialog, IDC_CONN_OPTIONS);
}

struct InputDialogTexts {
  const char* title;
  const char* prompt;
  const char* initialText;
  std::string answer;
};

}  // namespace

INT_PTR CALLBACK connectDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      HWND list = GetDlgItem(dialog, IDC_CONN_SERVER);
      for (const ServerEntry& entry : appState.serverList)
        SendMessageA(list, CB_ADDSTRING, 0, (LPARAM)entry.name.c_str());
      int index = connectDialogInitialIndex();
      SendMessageA(list, CB_SETCURSEL, (WPARAM)index, 0);
      showServerCredentials(dialog, index);
      setChecked(dialog, IDC_CONN_REMEMBER, appState.rememberPasswords != 0);
      SetFocus(GetDlgItem(dialog, IDC_CONN_USER));
      // Shown here, as a visible template would be: the dialog box's loop shows it
      // only once its queue is empty, after the main window, just shown, has
      // painted itself and its controls (tens of milliseconds under Wine).
      ShowWindow(dialog, SW_SHOWNORMAL);
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_CONN_SERVER:
          if (HIWORD(wParam) == CBN_SELCHANGE) showServerCredentials(dialog, selectedServer(dialog));
          return TRUE;
        case IDOK:
          confirmConnection(dialog);
          return TRUE;
        case IDCANCEL:
          PostQuitMessage(0);
          EndDialog(dialog, IDCANCEL);
          return TRUE;
        case IDC_CONN_REGISTER:
          openServerPage(dialog, true);
          return TRUE;
        case IDC_CONN_LOSTPASSWORD:
          openServerPage(dialog, false);
          return TRUE;
        case IDC_CONN_ABOUT:
          MessageBoxA(dialog, aboutText(), "A propos de Korvelan Tovra", MB_ICONINFORMATION | MB_OK);
          return TRUE;
        case IDC_CONN_OPTIONS:
          openOptionsFromConnection(dialog);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

INT_PTR CALLBACK optionsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      initTrackbar(dialog, IDC_OPT_SOUNDVOLUME, appState.soundVolume);
      initTrackbar(dialog, IDC_OPT_STREAMVOLUME, appState.streamVolume);
      setChecked(dialog, IDC_OPT_LOG, appState.logEnabled != 0);
      setChecked(dialog, IDC_OPT_CONFIRMEXIT, appState.confirmOnExit != 0);
      setChecked(dialog, IDC_OPT_NOSTREAMS, appState.streamsAllowed == 0);
      fillChoiceList(dialog, IDC_OPT_DEVICE, outputDeviceChoices(), appState.outputDevice);
      fillChoiceList(dialog, IDC_OPT_READER, screenReaderChoices(), appState.screenReader);
      SetFocus(GetDlgItem(dialog, IDC_OPT_READER));
      return FALSE;
    case WM_HSCROLL: {
      HWND bar = (HWND)lParam;
      bool ours = bar && (bar == GetDlgItem(dialog, IDC_OPT_SOUNDVOLUME) ||
                          bar == GetDlgItem(dialog, IDC_OPT_STREAMVOLUME));
      // TB_ENDTRACK follows every key press or drag without moving the thumb;
      // answering it would play the volume sample a second time.
      if (ours && LOWORD(wParam) != TB_ENDTRACK)
        applyVolumeTrackbars(trackbarPosition(dialog, IDC_OPT_SOUNDVOLUME),
                             trackbarPosition(dialog, IDC_OPT_STREAMVOLUME));
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: {
          OptionsChoice choice;
          choice.outputDevice = selectedChoiceValue(dialog, IDC_OPT_DEVICE);
          choice.screenReader = selectedChoiceValue(dialog, IDC_OPT_READER);
          choice.confirmOnExit = isChecked(dialog, IDC_OPT_CONFIRMEXIT);
          choice.logEnabled = isChecked(dialog, IDC_OPT_LOG);
          choice.streamsDisabled = isChecked(dialog, IDC_OPT_NOSTREAMS);
          applyOptionsChoice(choice);
          EndDialog(dialog, IDOK);
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

INT_PTR CALLBACK inputDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* texts = (InputDialogTexts*)lParam;
      SetWindowLongPtrA(dialog, DWLP_USER, (LONG_PTR)texts);
      SetWindowTextA(dialog, texts->title);
      SetDlgItemTextA(dialog, IDC_INPUT_PROMPT, texts->prompt);
      SetDlgItemTextA(dialog, IDC_INPUT_TEXT, texts->initialText);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: {
          auto* texts = (InputDialogTexts*)GetWindowLongPtrA(dialog, DWLP_USER);
          HWND edit = GetDlgItem(dialog, IDC_INPUT_TEXT);
          int length = GetWindowTextLengthA(edit);
          std::vector<char> buffer((size_t)(length > 0 ? length : 0) + 1, '\0');
          int copied = GetWindowTextA(edit, buffer.data(), (int)buffer.size());
          if (texts) texts->answer.assign(buffer.data(), (size_t)(copied > 0 ? copied : 0));
          EndDialog(dialog, IDOK);
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

bool runInputDialog(WindowHandle owner, const char* title, const char* prompt, const char* initialText,
                    std::string* answer) {
  InputDialogTexts texts{orEmpty(title), orEmpty(prompt), orEmpty(initialText), {}};
  INT_PTR result = IDCANCEL;
  runOnUiThread([&] {
    appState.modalBoxOpen = 1;
    result = DialogBoxParamA(dialogInstance(), "input", (HWND)owner, inputDialogProc, (LPARAM)&texts);
    appState.modalBoxOpen = 0;
  });
  if (result != IDOK) return false;
  if (answer) *answer = std::move(texts.answer);
  return true;
}

void runOptionsDialog(WindowHandle owner) {
  // Without the trackbar class the dialog could not be made.
  if (!commonControlsInit(commonControlClasses)) return;
  DialogBoxParamA(dialogInstance(), "optionsdlg", (HWND)owner, optionsDialogProc, 0);
}

void showConnectDialog() {
  DialogBoxParamA(dialogInstance(), "conndlg", (HWND)appState.mainWindow, connectDialogProc, 0);
  uiSetMainTitle(connectedWindowTitle().c_str());
}
