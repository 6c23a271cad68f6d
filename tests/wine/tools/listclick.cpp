// Test tool for the black-box menu tests: clicks a line of the list box of the
// program's main window with real mouse input (SendInput), as a player would.
// Run under Wine in the same prefix as the program.
//
//   listclick CLASS left|right LINE
//   listclick CLASS items       prints "<selected 0/1> <line text>" per line, the
//                               text in Windows-1252 with bytes outside printable
//                               ASCII and backslash as \xHH
//
// CLASS is the main window's class. Exit code 0 when the click was sent, 1 when
// the window or its list box was not found, 2 on bad usage, 3 when the line is not
// visible or the window could not be brought to the front.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

void sendMouse(DWORD flags) {
  INPUT input = {};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  SendInput(1, &input, sizeof(INPUT));
  Sleep(30);
}

// The lines are read with the wide messages: under Wine an 8-bit LB_GETTEXT sent
// to another process's subclassed list box comes back as wide text.
int printItems(HWND list) {
  const int count = (int)SendMessageW(list, LB_GETCOUNT, 0, 0);
  const int selected = (int)SendMessageW(list, LB_GETCURSEL, 0, 0);
  for (int i = 0; i < count; ++i) {
    const int length = (int)SendMessageW(list, LB_GETTEXTLEN, (WPARAM)i, 0);
    if (length < 0) return 1;
    std::vector<wchar_t> wide((size_t)length + 1, 0);
    SendMessageW(list, LB_GETTEXT, (WPARAM)i, (LPARAM)wide.data());
    std::vector<char> narrow((size_t)length * 2 + 2, 0);
    WideCharToMultiByte(1252, 0, wide.data(), -1, narrow.data(), (int)narrow.size() - 1, nullptr, nullptr);
    std::printf("%d ", i == selected ? 1 : 0);
    for (const char* p = narrow.data(); *p; ++p) {
      const unsigned char c = (unsigned char)*p;
      if (c < 0x20 || c >= 0x7f || c == '\\') std::printf("\\x%02X", c);
      else std::putchar(c);
    }
    std::putchar('\n');
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[2], "items") == 0) {
    HWND list = findList(FindWindowA(argv[1], nullptr));
    return list ? printItems(list) : 1;
  }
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
  SetCursorPos(at.x, at.y);
  Sleep(30);
  sendMouse(right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN);
  sendMouse(right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
  return 0;
}
