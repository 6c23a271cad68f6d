// Test driver for the black-box tests: finds the program's windows, brings one to
// the front and types into it with SendInput, and prints what its controls show.
// Run under Wine in the same prefix (and so the same desktop) as the program.
//
//   driver list
//   driver wait  [-t TITLE] [-c CLASS] [-w MS]      prints the window handle
//   driver gone  [-t TITLE] [-c CLASS] [-w MS]      waits until no such window is left
//   driver texts [-t TITLE] [-c CLASS] [-w MS]      one line per child control
//   driver focus [-t TITLE] [-c CLASS] [-w MS]
//   driver keys  [-t TITLE] [-c CLASS] [-w MS] KEY...
//   driver click [-t TITLE] [-c CLASS] [-w MS] CONTROL-ID
//   driver foreground
//   driver cover MS      shows a window of its own in front for MS milliseconds, so
//                        that the program is in the background meanwhile
//   driver hold          uses the desktop until its standard input ends: Wine closes
//                        a desktop (and ends its explorer) once no process uses it
//
// TITLE and CLASS are compared whole; "\xHH" in them and in typed text stands for
// the byte HH, so callers never depend on the locale that converts the command line.
// KEY is a key name with optional modifiers ("enter", "alt+c", "ctrl+shift+f6",
// "a") or "text=..." to type characters. Output escapes CR, LF, backslash and every
// byte outside printable ASCII as \r, \n, \\ and \xHH. Exit code 0 on success,
// 1 when the window was not found in time, 2 on bad usage, 3 when focusing failed.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

namespace {

struct Target {
  std::string title;
  std::string windowClass;
  bool anyTitle = true;
  bool anyClass = true;
  int waitMs = 0;
};

std::string unescape(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (p[0] == '\\' && p[1] == 'x' && std::isxdigit((unsigned char)p[2]) &&
        std::isxdigit((unsigned char)p[3])) {
      char hex[3] = {p[2], p[3], 0};
      out += (char)std::strtoul(hex, nullptr, 16);
      p += 3;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string escape(const std::string& text) {
  std::string out;
  char buffer[8];
  for (unsigned char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c >= 0x7f) {
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
    } else {
      out += (char)c;
    }
  }
  return out;
}

std::string windowClassOf(HWND window) {
  char buffer[256] = {};
  GetClassNameA(window, buffer, sizeof buffer);
  return buffer;
}

// Text through WM_GETTEXT, which Windows copies across processes; GetWindowText
// would not ask a control of another process for its current text.
std::string windowTextOf(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length))
    return "";
  std::vector<char> buffer(length + 2, 0);
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, buffer.size(), (LPARAM)buffer.data(), SMTO_ABORTIFHUNG,
                           2000, &copied))
    return "";
  return std::string(buffer.data(), std::min<size_t>(copied, buffer.size() - 1));
}

struct FindState {
  const Target* target;
  HWND found;
};

BOOL CALLBACK findProc(HWND window, LPARAM param) {
  FindState* state = (FindState*)param;
  if (!IsWindowVisible(window)) return TRUE;
  if (!state->target->anyClass && windowClassOf(window) != state->target->windowClass) return TRUE;
  if (!state->target->anyTitle) {
    char title[512] = {};
    GetWindowTextA(window, title, sizeof title);
    if (state->target->title != title) return TRUE;
  }
  state->found = window;
  return FALSE;
}

HWND findWindow(const Target& target) {
  FindState state = {&target, nullptr};
  EnumWindows(findProc, (LPARAM)&state);
  return state.found;
}

HWND waitWindow(const Target& target) {
  DWORD start = GetTickCount();
  for (;;) {
    HWND window = findWindow(target);
    if (window) return window;
    if ((int)(GetTickCount() - start) >= target.waitMs) return nullptr;
    Sleep(50);
  }
}

BOOL CALLBACK listProc(HWND window, LPARAM) {
  char title[512] = {};
  GetWindowTextA(window, title, sizeof title);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  std::printf("%p\t%lu\t%d\t%s\t%s\n", (void*)window, (unsigned long)pid, IsWindowVisible(window) ? 1 : 0,
              escape(windowClassOf(window)).c_str(), escape(title).c_str());
  return TRUE;
}

void printItems(HWND control, const std::string& cls) {
  bool listBox = cls == "ListBox" || cls == "LISTBOX";
  bool comboBox = cls == "ComboBox" || cls == "COMBOBOX";
  if (!listBox && !comboBox) return;
  UINT getCount = listBox ? LB_GETCOUNT : CB_GETCOUNT;
  UINT getLength = listBox ? LB_GETTEXTLEN : CB_GETLBTEXTLEN;
  UINT getText = listBox ? LB_GETTEXT : CB_GETLBTEXT;
  UINT getSelection = listBox ? LB_GETCURSEL : CB_GETCURSEL;
  DWORD_PTR count = 0, selection = 0;
  if (!SendMessageTimeoutA(control, getCount, 0, 0, SMTO_ABORTIFHUNG, 2000, &count)) return;
  SendMessageTimeoutA(control, getSelection, 0, 0, SMTO_ABORTIFHUNG, 2000, &selection);
  // The item texts are asked for in UTF-16: Wine marshals the ANSI forms of these
  // messages between processes as wide text, which overruns a byte-sized buffer.
  for (DWORD_PTR i = 0; i < count && i < 10000; ++i) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(control, getLength, i, 0, SMTO_ABORTIFHUNG, 2000, &length)) break;
    if ((LRESULT)length < 0) break;
    std::vector<wchar_t> wide(length + 2, 0);
    SendMessageTimeoutW(control, getText, i, (LPARAM)wide.data(), SMTO_ABORTIFHUNG, 2000, nullptr);
    wide.back() = 0;
    std::vector<char> buffer(wide.size() * 2 + 1, 0);
    WideCharToMultiByte(1252, 0, wide.data(), -1, buffer.data(), (int)buffer.size() - 1, nullptr, nullptr);
    std::printf("item\t%d\t%d\t%s\n", GetDlgCtrlID(control), (int)(i == selection),
                escape(buffer.data()).c_str());
  }
}

BOOL CALLBACK textsProc(HWND control, LPARAM) {
  std::string cls = windowClassOf(control);
  std::printf("control\t%d\t%s\t%d\t%s\n", GetDlgCtrlID(control), escape(cls).c_str(),
              IsWindowVisible(control) ? 1 : 0, escape(windowTextOf(control)).c_str());
  printItems(control, cls);
  return TRUE;
}

// SetForegroundWindow alone may leave the focus elsewhere for a moment; the keys
// must reach the window's own thread, so wait until it is really in front.
bool bringToFront(HWND window) {
  for (int attempt = 0; attempt < 40; ++attempt) {
    SetForegroundWindow(window);
    HWND front = GetForegroundWindow();
    if (front == window) return true;
    Sleep(50);
  }
  return false;
}

struct KeyName {
  const char* name;
  WORD vk;
};

const KeyName keyNames[] = {
    {"enter", VK_RETURN}, {"return", VK_RETURN}, {"escape", VK_ESCAPE}, {"esc", VK_ESCAPE},
    {"tab", VK_TAB},      {"space", VK_SPACE},   {"backspace", VK_BACK}, {"delete", VK_DELETE},
    {"insert", VK_INSERT}, {"home", VK_HOME},    {"end", VK_END},       {"pageup", VK_PRIOR},
    {"pagedown", VK_NEXT}, {"up", VK_UP},        {"down", VK_DOWN},     {"left", VK_LEFT},
    {"right", VK_RIGHT},  {"apps", VK_APPS},     {"f1", VK_F1},         {"f2", VK_F2},
    {"f3", VK_F3},        {"f4", VK_F4},         {"f5", VK_F5},         {"f6", VK_F6},
    {"f7", VK_F7},        {"f8", VK_F8},         {"f9", VK_F9},         {"f10", VK_F10},
    {"f11", VK_F11},      {"f12", VK_F12},
};

bool isExtended(WORD vk) {
  switch (vk) {
    case VK_INSERT: case VK_DELETE: case VK_HOME: case VK_END: case VK_PRIOR: case VK_NEXT:
    case VK_UP: case VK_DOWN: case VK_LEFT: case VK_RIGHT: case VK_APPS:
      return true;
    default:
      return false;
  }
}

INPUT keyInput(WORD vk, bool up) {
  INPUT input = {};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.wScan = (WORD)MapVirtualKeyA(vk, MAPVK_VK_TO_VSC);
  input.ki.dwFlags = (up ? KEYEVENTF_KEYUP : 0) | (isExtended(vk) ? KEYEVENTF_EXTENDEDKEY : 0);
  return input;
}

// Sends the inputs one by one with a pause, so that the program sees each key
// state change before the next key arrives.
void sendInputs(const std::vector<INPUT>& inputs) {
  for (const INPUT& input : inputs) {
    INPUT copy = input;
    SendInput(1, &copy, sizeof(INPUT));
    Sleep(15);
  }
}

void addChord(std::vector<INPUT>& inputs, WORD vk, bool shift, bool ctrl, bool alt) {
  if (ctrl) inputs.push_back(keyInput(VK_CONTROL, false));
  if (alt) inputs.push_back(keyInput(VK_MENU, false));
  if (shift) inputs.push_back(keyInput(VK_SHIFT, false));
  inputs.push_back(keyInput(vk, false));
  inputs.push_back(keyInput(vk, true));
  if (shift) inputs.push_back(keyInput(VK_SHIFT, true));
  if (alt) inputs.push_back(keyInput(VK_MENU, true));
  if (ctrl) inputs.push_back(keyInput(VK_CONTROL, true));
}

// Characters the keyboard layout has go through their keys (so key states and
// WM_KEYDOWN look real); others (accented letters on a US layout) as Unicode input.
void addText(std::vector<INPUT>& inputs, const std::string& text) {
  for (unsigned char c : text) {
    SHORT scan = VkKeyScanA((char)c);
    if (scan != -1 && c < 0x80) {
      addChord(inputs, LOBYTE(scan), (HIBYTE(scan) & 1) != 0, (HIBYTE(scan) & 2) != 0,
               (HIBYTE(scan) & 4) != 0);
      continue;
    }
    wchar_t wide = 0;
    char narrow = (char)c;
    if (MultiByteToWideChar(1252, 0, &narrow, 1, &wide, 1) != 1) continue;
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = wide;
    input.ki.dwFlags = KEYEVENTF_UNICODE;
    inputs.push_back(input);
    input.ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
    inputs.push_back(input);
  }
}

bool addKey(std::vector<INPUT>& inputs, const std::string& spec) {
  if (spec.compare(0, 5, "text=") == 0) {
    addText(inputs, unescape(spec.c_str() + 5));
    return true;
  }
  bool shift = false, ctrl = false, alt = false;
  std::string rest = spec;
  for (;;) {
    size_t plus = rest.find('+');
    if (plus == std::string::npos || plus + 1 == rest.size()) break;
    std::string modifier = rest.substr(0, plus);
    if (modifier == "shift") shift = true;
    else if (modifier == "ctrl") ctrl = true;
    else if (modifier == "alt") alt = true;
    else return false;
    rest = rest.substr(plus + 1);
  }
  for (const KeyName& key : keyNames) {
    if (rest == key.name) {
      addChord(inputs, key.vk, shift, ctrl, alt);
      return true;
    }
  }
  if (rest.size() == 1 && std::isalnum((unsigned char)rest[0])) {
    addChord(inputs, (WORD)std::toupper((unsigned char)rest[0]), shift, ctrl, alt);
    return true;
  }
  return false;
}

LRESULT CALLBACK coverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER) PostQuitMessage(0);
  return DefWindowProcA(window, message, wParam, lParam);
}

int cover(int milliseconds) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = coverProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "DriverCover";
  windowClass.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, "DriverCover", "Couverture", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100,
                                300, 200, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (!window) return 1;
  bool front = bringToFront(window);
  std::printf("%s\n", front ? "front" : "not in front");
  std::fflush(stdout);
  SetTimer(window, 1, milliseconds, nullptr);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  DestroyWindow(window);
  return front ? 0 : 3;
}

int usage() {
  std::fprintf(stderr,
               "usage: driver list | foreground | cover MS | (wait|gone|texts|focus) [-t TITLE] [-c CLASS] [-w MS]\n"
               "       | keys [-t TITLE] [-c CLASS] [-w MS] KEY... | click [-t ...] CONTROL-ID\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "list") {
    EnumWindows(listProc, 0);
    return 0;
  }
  if (command == "foreground") {
    HWND front = GetForegroundWindow();
    if (front) listProc(front, 0);
    return 0;
  }

  if (command == "cover") return argc == 3 ? cover(std::atoi(argv[2])) : usage();
  if (command == "hold") {
    GetDesktopWindow();
    char buffer[64];
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read > 0) {
    }
    return 0;
  }

  Target target;
  std::vector<std::string> rest;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "-t" || arg == "-c" || arg == "-w") && i + 1 < argc) {
      std::string value = argv[++i];
      if (arg == "-t") {
        target.title = unescape(value.c_str());
        target.anyTitle = false;
      } else if (arg == "-c") {
        target.windowClass = unescape(value.c_str());
        target.anyClass = false;
      } else {
        target.waitMs = std::atoi(value.c_str());
      }
    } else {
      rest.push_back(arg);
    }
  }

  if (command == "gone") {
    DWORD start = GetTickCount();
    while (findWindow(target)) {
      if ((int)(GetTickCount() - start) >= target.waitMs) return 1;
      Sleep(50);
    }
    return 0;
  }

  HWND window = waitWindow(target);
  if (!window) {
    std::fprintf(stderr, "driver: no window titled \"%s\" of class \"%s\"\n", escape(target.title).c_str(),
                 escape(target.windowClass).c_str());
    return 1;
  }
  if (command == "wait") {
    std::printf("%p\n", (void*)window);
    return 0;
  }
  if (command == "texts") {
    char title[512] = {};
    GetWindowTextA(window, title, sizeof title);
    std::printf("window\t0\t%s\t1\t%s\n", escape(windowClassOf(window)).c_str(), escape(title).c_str());
    EnumChildWindows(window, textsProc, 0);
    return 0;
  }
  if (command == "focus") return bringToFront(window) ? 0 : 3;
  if (command == "keys") {
    std::vector<INPUT> inputs;
    for (const std::string& spec : rest) {
      if (!addKey(inputs, spec)) {
        std::fprintf(stderr, "driver: unknown key \"%s\"\n", spec.c_str());
        return 2;
      }
    }
    if (!bringToFront(window)) {
      std::fprintf(stderr, "driver: could not bring the window to the front\n");
      return 3;
    }
    sendInputs(inputs);
    return 0;
  }
  if (command == "click") {
    if (rest.size() != 1) return usage();
    HWND control = GetDlgItem(window, std::atoi(rest[0].c_str()));
    if (!control) return 1;
    PostMessageA(control, BM_CLICK, 0, 0);
    return 0;
  }
  return usage();
}
