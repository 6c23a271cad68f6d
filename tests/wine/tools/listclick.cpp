// Test tool for the black-box menu tests: clicks a line of the list box of the
// program's main window with real mouse input (SendInput), as a player would.
// Run under Wine in the same prefix as the program.
//
//   listclick CLASS left|right LINE
//
// CLASS is the main window's class. Exit code 0 when the click was sent, 1 when
// the window or its list box was not found, 2 on bad usage, 3 when the line is not
// visible or the window could not be brought to the front.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

BOOL CALLBACK findListBox(HWND control, LPARAM param) {
  char name[64] = {};
  GetClassNameA(control, name, sizeof name);
  if (lstrcmpiA(name, "ListBox") != 0) return TRUE;
  *(HWND*)param = control;
  return FALSE;
}

HWND findList(HWND window) {
  HWND list = nullptr;
  if (window) EnumChildWindows(window, findListBox, (LPARAM)&list);
  if (!list) std::fprintf(stderr, "listclick: no list box in the main window\n");
  return list;
}

bool bringToFront(HWND window) {
  for (int attempt = 0; attempt < 40; ++attempt) {
    SetForegroundWindow(window);
    if (GetForegroundWindow() == window) return true;
    Sleep(50);
  }
  return false;
}

// Every event carries the absolute position, so a click cannot land where the
// pointer was before a warp that the X server has not applied yet.
void sendMouse(POINT at, DWORD flags) {
  INPUT input = {};
  input.type = INPUT_MOUSE;
  input.mi.dx = MulDiv(at.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
  input.mi.dy = MulDiv(at.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
  input.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
  SendInput(1, &input, sizeof(INPUT));
  Sleep(30);
}

// Waits until the pointer is really at `at` (a loaded machine applies the warp late).
bool pointerAt(POINT at) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    POINT now;
    if (GetCursorPos(&now) && now.x == at.x && now.y == at.y) return true;
    SetCursorPos(at.x, at.y);
    Sleep(20);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const bool right = std::strcmp(argv[2], "right") == 0;
  if (!right && std::strcmp(argv[2], "left") != 0) return 2;
  const int line = std::atoi(argv[3]);

  HWND window = FindWindowA(argv[1], nullptr);
  HWND list = findList(window);
  if (!list) return 1;
  // Only numbers cross the process boundary: the line's place comes from the line
  // height and the first visible line, both plain message results.
  const int height = (int)SendMessageA(list, LB_GETITEMHEIGHT, 0, 0);
  const int top = (int)SendMessageA(list, LB_GETTOPINDEX, 0, 0);
  RECT client;
  GetClientRect(list, &client);
  POINT at = {8, (line - top) * height + height / 2};
  if (height <= 0 || at.y < 0 || at.y >= client.bottom) {
    std::fprintf(stderr, "listclick: line %d is not visible\n", line);
    return 3;
  }
  if (!bringToFront(window)) return 3;
  ClientToScreen(list, &at);
  sendMouse(at, 0);
  if (!pointerAt(at)) {
    std::fprintf(stderr, "listclick: the pointer did not reach the line\n");
    return 3;
  }
  sendMouse(at, right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN);
  sendMouse(at, right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
  return 0;
}
