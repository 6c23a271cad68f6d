// The main window procedure, its accelerator commands and the subclass procedures
// of the three controls.
#include <windows.h>

#include <csignal>
#include <cstdint>
#include <cstdio>

#include "app/dialogs.h"
#include "app/keys.h"
#include "app/window_win.h"
#include "base/key_codes.h"
#include "base/state.h"
#include "base/ui.h"
#include "chat/history.h"
#include "menu/menu.h"
#include "net/connection.h"
#include "res/resource.h"
#include "sound/sound.h"
#include "speech/settings.h"

// The key routing compares key messages, and the accelerator table "accel" names its
// keys, in the codes of <windows.h>: our names must be those codes.
static_assert(KEY_TAB == VK_TAB);
static_assert(KEY_RETURN == VK_RETURN);
static_assert(KEY_SHIFT == VK_SHIFT);
static_assert(KEY_CONTROL == VK_CONTROL);
static_assert(KEY_ALT == VK_MENU);
static_assert(KEY_ESCAPE == VK_ESCAPE);
static_assert(KEY_SPACE == VK_SPACE);
static_assert(KEY_PAGE_UP == VK_PRIOR);
static_assert(KEY_PAGE_DOWN == VK_NEXT);
static_assert(KEY_END == VK_END);
static_assert(KEY_HOME == VK_HOME);
static_assert(KEY_LEFT == VK_LEFT);
static_assert(KEY_UP == VK_UP);
static_assert(KEY_RIGHT == VK_RIGHT);
static_assert(KEY_DOWN == VK_DOWN);
static_assert(KEY_INSERT == VK_INSERT);
static_assert(KEY_DELETE == VK_DELETE);
static_assert(KEY_APPS == VK_APPS);
static_assert(KEY_NUMPAD_0 == VK_NUMPAD0);
static_assert(KEY_F1 == VK_F1);
static_assert(KEY_F2 == VK_F2);
static_assert(KEY_F3 == VK_F3);
static_assert(KEY_F4 == VK_F4);
static_assert(KEY_F5 == VK_F5);
static_assert(KEY_F6 == VK_F6);
static_assert(KEY_F7 == VK_F7);
static_assert(KEY_F8 == VK_F8);
static_assert(KEY_F9 == VK_F9);
static_assert(KEY_F10 == VK_F10);
static_assert(KEY_F11 == VK_F11);
static_assert(KEY_F12 == VK_F12);
static_assert(KEY_F24 == VK_F24);
// The side-specific modifier codes are checked apart from the side-less ones, since key messages
// can report either.
static_assert(KEY_LEFT_SHIFT == VK_LSHIFT);
static_assert(KEY_RIGHT_SHIFT == VK_RSHIFT);
static_assert(KEY_LEFT_CONTROL == VK_LCONTROL);
static_assert(KEY_RIGHT_CONTROL == VK_RCONTROL);
static_assert(KEY_LEFT_ALT == VK_LMENU);
static_assert(KEY_RIGHT_ALT == VK_RMENU);
static_assert(KEY_0 == '0' && KEY_9 == '9' && KEY_A == 'A' && KEY_Z == 'Z');

namespace {

// The procedures the three subclassed controls had before, for forwarding.
struct Subclassed {
  HWND control;
  WNDPROC previous;
};
// There is one slot per subclassed control, and a slot with a null control is free. A control
// beyond the third finds no slot and keeps its own procedure.
Subclassed subclassed[3] = {};

// Searches the three slots in turn. It gives null for a control never subclassed, and forward then
// falls back to DefWindowProcA.
WNDPROC previousProcedure(HWND control) {
  for (const Subclassed& s : subclassed)
    if (s.control == control) return s.previous;
  return nullptr;
}

// Messages the subclass procedures do not swallow go on to the control's earlier procedure, so the
// list box and the edits keep their built-in behaviour.
LRESULT forward(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC previous = previousProcedure(window);
  if (!previous) return DefWindowProcA(window, message, wParam, lParam);
  return CallWindowProcA(previous, window, message, wParam, lParam);
}

// Two columns with 10-pixel margins and a 40-pixel chat strip below them. For an 800 by 600
// client, the history spans x 10 to 400 and the menu list x 410 to 800, both 540 high; the label
// and the chat edit sit at y 555, and the edit is 730 wide.
void layoutControls(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  const int w = client.right - client.left;
  const int h = client.bottom - client.top;
  MoveWindow((HWND)appState.historyEdit, 10, 10, w / 2 - 10, h - 60, TRUE);
  MoveWindow((HWND)appState.menuList, w / 2 + 10, 10, w / 2 - 10, h - 60, TRUE);
  MoveWindow((HWND)appState.chatLabel, 10, h - 45, 50, 40, TRUE);
  MoveWindow((HWND)appState.chatEdit, 60, h - 45, w - 70, 40, TRUE);
}

// Speaks the elapsed time and the received and sent counts as a chat message flagged to speak and
// interrupt.
void showConnectionStatistics() {
  int64_t elapsed = 0;
  int received = 0;
  int sent = 0;
  getConnectionStats(&elapsed, &received, &sent);
  std::string text = connectionStatisticsText(elapsed, received, sent);
  addChatMessage(text.data(), SAY_SPEAK | SAY_INTERRUPT);
}

// Every WM_COMMAND reaches this switch, control notifications included, so an id that matches no
// command does nothing.
void runCommand(HWND window, int command) {
  switch (command) {
    case CMD_SOUND_SOFTER: setSoundVolume(-2, true); break;
    case CMD_SOUND_LOUDER: setSoundVolume(2, true); break;
    case CMD_STREAM_SOFTER: setStreamVolume(-2, true); break;
    case CMD_STREAM_LOUDER: setStreamVolume(2, true); break;
    case CMD_SAPI_TOGGLE: toggleSapi(); break;
    case CMD_RATE_SLOWER: changeSpeechRate(-5); break;
    case CMD_RATE_FASTER: changeSpeechRate(5); break;
    case CMD_HISTORY_SAVE: saveHistory(); break;
    case CMD_STATISTICS: showConnectionStatistics(); break;
    case CMD_OPTIONS:
      // modalBoxOpen stays 1 for as long as runOptionsDialog runs, and is reset once it returns.
      appState.modalBoxOpen = 1;
      runOptionsDialog(window);
      appState.modalBoxOpen = 0;
      break;
    // Takes the fatal-signal path as though SIGSEGV had arrived; onFatalSignal ends the process,
    // so the break is never reached.
    case CMD_FATAL: onFatalSignal(SIGSEGV); break;
    case CMD_FOCUS_CHAT:
      SetFocus((HWND)appState.chatEdit);
      // Selecting the whole chat text after focusing it lets the next typed text replace it.
      SendMessageA((HWND)appState.chatEdit, EM_SETSEL, 0, -1);
      break;
    case CMD_FOCUS_HISTORY: SetFocus((HWND)appState.historyEdit); break;
    case CMD_FOCUS_MENU: SetFocus((HWND)appState.menuList); break;
    default: break;
  }
}

// The system keeps the low four bits of a system command for its own use, so they are masked off
// before comparing with SC_KEYMENU.
bool isKeyMenu(WPARAM wParam) { return (wParam & 0xFFF0) == SC_KEYMENU; }

// Gives the right button a left click's selection: hit-test the point, make sure it lies inside
// that line's rectangle, then select the line and run the selection handler. Nothing happens
// without a current menu.
void rightClickMenuLine(HWND list, LPARAM point) {
  if (!appState.currentMenu) return;
  const LRESULT hit = SendMessageA(list, LB_ITEMFROMPOINT, 0, point);
  // A nonzero high word means the point lies outside the client area.
  if (HIWORD(hit) != 0) return;
  const int line = LOWORD(hit);
  RECT item;
  // The coordinates in lParam are signed 16-bit values; the casts keep negative ones negative.
  POINT at = {(short)LOWORD(point), (short)HIWORD(point)};
  // LB_ITEMFROMPOINT names the nearest line even below the last one.
  if (SendMessageA(list, LB_GETITEMRECT, (WPARAM)line, (LPARAM)&item) == LB_ERR || !PtInRect(&item, at)) return;
  SetFocus(list);
  SendMessageA(list, LB_SETCURSEL, (WPARAM)line, 0);
  menuListSelectionChanged();
}

}  // namespace

// Takes the first free slot, or the slot of a control already listed, and keeps the procedure that
// SetWindowLongPtrA hands back for forward to call.
void subclassControl(HWND control, WNDPROC procedure) {
  for (Subclassed& s : subclassed) {
    if (s.control == nullptr || s.control == control) {
      s.control = control;
      s.previous = (WNDPROC)SetWindowLongPtrA(control, GWLP_WNDPROC, (LONG_PTR)procedure);
      return;
    }
  }
}

// Every case ends in DefWindowProcA, except a declined close, which returns early.
LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      layoutControls(window);
      SetFocus((HWND)appState.menuList);
      break;
    case WM_SETFOCUS:
      SetFocus((HWND)appState.menuList);
      break;
    // Clears the tracked modifier flags on activation changes and focus loss, so a modifier held
    // when the window lost them does not stay counted as held.
    case WM_ACTIVATE:
    case WM_KILLFOCUS:
      appState.altDown = 0;
      appState.shiftDown = 0;
      appState.ctrlDown = 0;
      break;
    case WM_CLOSE:
      // Returning 1 skips DefWindowProcA, which would otherwise destroy the window, so the window
      // stays open.
      if (appState.confirmOnExit &&
          MessageBoxA(window,
                      "Êtes-vous sûr de vouloir quitter le tovra ?\r\nSi une partie est en cours, celle-ci "
                      "sera abandonnée et vous ne pourrez plus la rejoindre.",
                      "Le Tovra", MB_YESNO | MB_ICONWARNING) != IDYES)
        return 1;
      break;
    case WM_DESTROY:
      // The server is told of the quit while the connection still exists, before the quit message
      // ends the message loop.
      if (std::shared_ptr<Connection> connection = currentConnection())
        sendLine(connection.get(), "quit\n");
      PostQuitMessage(0);
      break;
    case WM_COMMAND:
      runCommand(window, LOWORD(wParam));
      // Clicks and the list box's own first-letter search; keyboard moves select
      // lines programmatically and send no notification.
      if (HIWORD(wParam) == LBN_SELCHANGE && (HWND)lParam == (HWND)appState.menuList && appState.currentMenu)
        menuListSelectionChanged();
      break;
    case WM_UICALL:
      (*reinterpret_cast<const UiCall*>(lParam))();
      break;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK menuListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KEYDOWN:
      // A key the routing consumed never reaches the list box, so the list box cannot move its
      // selection for it.
      if (handleKeyDown(LOWORD(wParam), window)) return 1;
      break;
    case WM_KEYUP:
      if (handleKeyUp(LOWORD(wParam), window)) return 1;
      break;
    case WM_CHAR:
      // Typed characters reach the list box's own first-letter search only in a
      // type-ahead menu.
      if (!currentMenuHas(MENU_TYPE_AHEAD)) return 1;
      break;
    case WM_SYSCOMMAND:
      // Swallowing the key-menu command stops Alt and F10 from entering menu mode, which leaves
      // those keys to the key routing.
      if (isKeyMenu(wParam)) return 1;
      break;
    case WM_LBUTTONDOWN:
      // listClickButton marks a selection change as coming from a mouse button (1 left, 2 right)
      // rather than from the keyboard.
      appState.listClickButton = 1;
      break;
    case WM_LBUTTONUP: {
      // The click's selection change has been handled by now; a click that changed
      // nothing (no menu, no line) must not make a later first-letter search count
      // as a click.
      LRESULT result = forward(window, message, wParam, lParam);
      appState.listClickButton = 0;
      return result;
    }
    case WM_RBUTTONDOWN:
      appState.listClickButton = 2;
      // The list box does not select on the right button: the line under the pointer is
      // selected here and handled as the selection change of a click.
      rightClickMenuLine(window, lParam);
      appState.listClickButton = 0;
      // The right button never reaches the list box itself.
      return 1;
    default:
      break;
  }
  return forward(window, message, wParam, lParam);
}

// Gives an edit control the same key routing and Alt handling as the menu list, and forwards
// everything else.
LRESULT CALLBACK editProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KEYDOWN:
      if (handleKeyDown(LOWORD(wParam), window)) return 1;
      break;
    case WM_KEYUP:
      if (handleKeyUp(LOWORD(wParam), window)) return 1;
      break;
    case WM_SYSCOMMAND:
      if (isKeyMenu(wParam)) return 1;
      break;
    case WM_CHAR:
      // Tab and Enter are acted on as key-downs by the key routing; swallowing their characters
      // keeps the edit from taking them as typed text.
      if (wParam == '\t' || wParam == '\r') return 1;
      break;
    default:
      break;
  }
  return forward(window, message, wParam, lParam);
}
