// Helper of the speech and history black-box tests, run under Wine beside the program.
//
//   speechprobe window CLASS TITLE MS
//                               makes a hidden top-level window of that class and
//                               title for MS milliseconds (the window by which a
//                               screen reader is seen to run); prints "ready" once
//                               it exists
//   speechprobe nvdawindow MS   the same with NVDA's own class and title
//   speechprobe history         prints the history control's state:
//                               "<selection start> <end> <first visible line> <lines> <focus>"
//                               (focus: history, chat, list, other or none)
//   speechprobe chat [START END HEX]
//                               prints the chat input's state:
//                               "<selection start> <end> <focus> <text>", the text
//                               as hexadecimal bytes ("-" when empty); with
//                               arguments, first sets its content to the bytes HEX
//                               ("-" for none) and its selection to START-END
//   speechprobe close           posts the main window the close command of its
//                               system menu (what its close button and Alt+F4 do)
//   speechprobe url FILE ARG... appends the arguments, space-separated, as one line to
//                               FILE: registered as the web browser of the test prefix
//   speechprobe screenreader [1|0]
//                               sets the system's screen-reader flag for the session
//                               (saved in the prefix's user registry, change sent to
//                               the windows), then prints the value this process reads
//                               back, "1" or "0"; without an argument only prints it.
//                               Wine 8 reads the flag once per process, at its first
//                               request: a process that already read it keeps that
//                               value whatever another process sets afterwards
//
// Exit code 0 on success, 1 when the main window or the control is missing, does not
// answer, or the system refused the flag, 2 on bad use.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

LRESULT CALLBACK readerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER) PostQuitMessage(0);
  return DefWindowProcA(window, message, wParam, lParam);
}

int readerWindow(const char* className, const char* title, int milliseconds) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = readerWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = className;
  RegisterClassA(&windowClass);
  HWND window = CreateWindowA(className, title, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                              windowClass.hInstance, nullptr);
  if (!window) return 1;
  SetTimer(window, 1, (UINT)milliseconds, nullptr);
  std::printf("ready\n");
  std::fflush(stdout);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  DestroyWindow(window);
  return 0;
}

struct Controls {
  HWND history = nullptr;
  HWND chat = nullptr;
  HWND list = nullptr;
};

BOOL CALLBACK collectControl(HWND child, LPARAM data) {
  Controls* controls = (Controls*)data;
  char windowClass[32] = "";
  GetClassNameA(child, windowClass, sizeof windowClass);
  const LONG style = GetWindowLongA(child, GWL_STYLE);
  if (lstrcmpiA(windowClass, "EDIT") == 0) {
    if (style & ES_READONLY) controls->history = child;
    else controls->chat = child;
  } else if (lstrcmpiA(windowClass, "LISTBOX") == 0) {
    controls->list = child;
  }
  return TRUE;
}

const char* focusName(HWND main, const Controls& controls) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info) || !info.hwndFocus) return "none";
  if (info.hwndFocus == controls.history) return "history";
  if (info.hwndFocus == controls.chat) return "chat";
  if (info.hwndFocus == controls.list) return "list";
  return "other";
}

int history() {
  HWND main = FindWindowA("ZOZClient1", nullptr);
  if (!main) return 1;
  Controls controls;
  EnumChildWindows(main, collectControl, (LPARAM)&controls);
  if (!controls.history) return 1;
  // Packed result: both positions fit in 16 bits for these tests' short histories.
  DWORD start = 0, end = 0;
  const LRESULT packed = SendMessageA(controls.history, EM_GETSEL, 0, 0);
  start = LOWORD(packed);
  end = HIWORD(packed);
  const LRESULT first = SendMessageA(controls.history, EM_GETFIRSTVISIBLELINE, 0, 0);
  const LRESULT lines = SendMessageA(controls.history, EM_GETLINECOUNT, 0, 0);
  std::printf("%lu %lu %ld %ld %s\n", start, end, (long)first, (long)lines, focusName(main, controls));
  return 0;
}

// Hexadecimal keeps the bytes clear of the code-page conversions of the command line
// and of the console.
bool decodeHex(const char* hex, char* out, size_t size) {
  if (std::strcmp(hex, "-") == 0) {
    out[0] = 0;
    return true;
  }
  const size_t length = std::strlen(hex);
  if (length % 2 != 0 || length / 2 >= size) return false;
  for (size_t i = 0; i < length / 2; ++i) {
    char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
    char* end = nullptr;
    out[i] = (char)std::strtoul(pair, &end, 16);
    if (*end) return false;
  }
  out[length / 2] = 0;
  return true;
}

// A time-out rather than SendMessage: a client whose UI thread is stuck must fail the
// probe, not hang it.
bool sendTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR* result) {
  return SendMessageTimeoutA(window, message, wParam, lParam, SMTO_ABORTIFHUNG, 10000, result) != 0;
}

int chat(int argc, char** argv) {
  HWND main = FindWindowA("ZOZClient1", nullptr);
  if (!main) return 1;
  Controls controls;
  EnumChildWindows(main, collectControl, (LPARAM)&controls);
  if (!controls.chat) return 1;
  DWORD_PTR result = 0;
  if (argc == 5) {
    static char wanted[8192];
    if (!decodeHex(argv[4], wanted, sizeof wanted)) return 2;
    if (!sendTo(controls.chat, WM_SETTEXT, 0, (LPARAM)wanted, &result)) return 1;
    if (!sendTo(controls.chat, EM_SETSEL, (WPARAM)std::atoi(argv[2]), (LPARAM)std::atoi(argv[3]), &result))
      return 1;
  }
  // The field holds at most a few thousand characters: both positions fit the packed
  // 16-bit halves of the result.
  if (!sendTo(controls.chat, EM_GETSEL, 0, 0, &result)) return 1;
  const unsigned start = LOWORD(result), end = HIWORD(result);
  static char text[8192];
  DWORD_PTR length = 0;
  if (!sendTo(controls.chat, WM_GETTEXT, sizeof text, (LPARAM)text, &length)) return 1;
  std::printf("%u %u %s ", start, end, focusName(main, controls));
  if (length == 0) std::printf("-");
  for (DWORD_PTR i = 0; i < length; ++i) std::printf("%02x", (unsigned char)text[i]);
  std::printf("\n");
  return 0;
}

int closeMain() {
  HWND main = FindWindowA("ZOZClient1", nullptr);
  if (!main) return 1;
  return PostMessageA(main, WM_SYSCOMMAND, SC_CLOSE, 0) ? 0 : 1;
}

int recordUrl(int argc, char** argv) {
  FILE* file = std::fopen(argv[2], "ab");
  if (!file) return 1;
  for (int i = 3; i < argc; ++i) std::fprintf(file, "%s%s", i > 3 ? " " : "", argv[i]);
  std::fputc('\n', file);
  std::fclose(file);
  return 0;
}

int screenReaderFlag(int argc, char** argv) {
  if (argc == 3) {
    if (std::strcmp(argv[2], "1") != 0 && std::strcmp(argv[2], "0") != 0) return 2;
    const UINT on = argv[2][0] == '1' ? TRUE : FALSE;
    if (!SystemParametersInfoW(SPI_SETSCREENREADER, on, nullptr, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE))
      return 1;
  }
  BOOL on = FALSE;
  if (!SystemParametersInfoW(SPI_GETSCREENREADER, 0, &on, 0)) return 1;
  std::printf("%d\n", on ? 1 : 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "window") == 0) return readerWindow(argv[2], argv[3], std::atoi(argv[4]));
  if (argc == 3 && std::strcmp(argv[1], "nvdawindow") == 0)
    return readerWindow("wxWindowNR", "NVDA", std::atoi(argv[2]));
  if (argc == 2 && std::strcmp(argv[1], "history") == 0) return history();
  if ((argc == 2 || argc == 5) && std::strcmp(argv[1], "chat") == 0) return chat(argc, argv);
  if (argc == 2 && std::strcmp(argv[1], "close") == 0) return closeMain();
  if (argc >= 3 && std::strcmp(argv[1], "url") == 0) return recordUrl(argc, argv);
  if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "screenreader") == 0) {
    const int result = screenReaderFlag(argc, argv);
    if (result != 2) return result;
  }
  std::fprintf(stderr,
               "usage: speechprobe window CLASS TITLE MS | nvdawindow MS | history | chat [START END HEX] | "
               "close | url FILE ARG... | screenreader [1|0]\n");
  return 2;
}
