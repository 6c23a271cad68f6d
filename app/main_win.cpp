// The program's entry point: start-up, the message loop and shutdown.
#include <windows.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/config.h"
#include "app/dialogs.h"
#include "app/keys.h"
#include "app/protocol.h"
#include "app/window_win.h"
#include "base/state.h"
#include "base/ui.h"
#include "chat/history.h"
#include "modules/modules.h"
#include "net/connection.h"
#include "sound/sound.h"
#include "speech/settings.h"

namespace {

LPTOP_LEVEL_EXCEPTION_FILTER previousExceptionFilter = nullptr;

// Faults of the processor that end a process, in this program or in a game module
// it runs: without the box, the client would vanish without a word.
bool isFatalFault(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_STACK_OVERFLOW:
      return true;
    default:
      return false;
  }
}

void showFatalError(HWND owner) {
  Beep(600, 600);
  MessageBoxA(owner,
              "Une erreur fatale est survenue et l'application doit fermer.\r\nVeuillez nous excuser pour le "
              "désagrément encouru.",
              "Erreur fatale", MB_ICONERROR | (owner ? 0 : MB_SETFOREGROUND));
  TerminateProcess(GetCurrentProcess(), 1);
}

DWORD WINAPI fatalErrorThread(void* owner) {
  showFatalError((HWND)owner);
  return 0;
}

// Ends the process after a fatal fault of the calling thread. A thread that
// overflowed its stack has too little left for the box, so the box is then shown
// from a thread of its own; it has no owner when the overflowing thread is the
// main window's, which waits here and could not answer the messages an owned box
// sends its owner.
void endAfterFault(DWORD code) {
  HWND owner = (HWND)appState.mainWindow;
  if (code != EXCEPTION_STACK_OVERFLOW) showFatalError(owner);
  if (owner && GetWindowThreadProcessId(owner, nullptr) == GetCurrentThreadId()) owner = nullptr;
  HANDLE thread = CreateThread(nullptr, 0, fatalErrorThread, owner, 0, nullptr);
  if (thread) WaitForSingleObject(thread, INFINITE);
  TerminateProcess(GetCurrentProcess(), 1);
}

// Routes an unhandled fatal fault of any thread, also one raised inside a system
// library, to the box.
LONG WINAPI fatalExceptionFilter(EXCEPTION_POINTERS* info) {
  const DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
  if (isFatalFault(code)) endAfterFault(code);
  return previousExceptionFilter ? previousExceptionFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

// The bounds of this executable's image in memory.
bool inOwnImage(const void* address) {
  const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const auto* at = static_cast<const unsigned char*>(address);
  return at >= base && at < base + nt->OptionalHeader.SizeOfImage;
}

// The system swallows exceptions raised inside window procedures that it calls
// (every message handler of the UI thread, WM_UICALL included), so they never
// reach the unhandled-exception filter. Nothing in this program provokes an
// access violation on purpose, so one raised by its own code is fatal at once,
// wherever it happens.
LONG CALLBACK fatalVectoredHandler(EXCEPTION_POINTERS* info) {
  if (info && info->ExceptionRecord && info->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
      inOwnImage(info->ExceptionRecord->ExceptionAddress))
    onFatalSignal(SIGSEGV);
  return EXCEPTION_CONTINUE_SEARCH;
}

bool isDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void setFontOf(HWND window) { SendMessageA(window, WM_SETFONT, (WPARAM)appState.uiFont, TRUE); }

}  // namespace

void onFatalSignal(int) { showFatalError((HWND)appState.mainWindow); }

HFONT createUiFont(HWND window, const char* faceName, int points) {
  HDC device = GetDC(window);
  const int height = MulDiv(points, GetDeviceCaps(device, LOGPIXELSY), 72);
  ReleaseDC(window, device);
  return CreateFontA(height, 0, 0, 0, 0, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0,
                     VARIABLE_PITCH | FF_SWISS, faceName);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // Libraries loaded by name (the system's codecs, UI Automation) are never
  // looked for in the current folder, wherever a dialog has moved it.
  SetDllDirectoryA("");
  std::signal(SIGSEGV, onFatalSignal);
  previousExceptionFilter = SetUnhandledExceptionFilter(fatalExceptionFilter);
  AddVectoredExceptionHandler(1, fatalVectoredHandler);
  uiRecordThread();
  appState.instance = instance;

  char executable[MAX_PATH + 1] = "";
  GetModuleFileNameA(nullptr, executable, MAX_PATH);

  if (char* lastSlash = std::strrchr(executable, '\\')) {
    *lastSlash = '\0';
    SetCurrentDirectoryA(executable);
  }

  fillKeyForwardTable();
  appState.messageHistory.clear();
  appState.messageHistoryCapacity = 16;
  appState.messageHistory.reserve(appState.messageHistoryCapacity);
  appState.historyPosition = -1;
  appState.chatRecall.clear();
  appState.chatRecall.reserve(32);
  appState.chatRecallIndex = 0;
  appState.liveStreams.assign(1, 0);

  setServerLineHandler(dispatchServerLine);
  networkStartup();

  // An empty APPDATA is treated as missing: it would put the data folder at the
  // root of the current drive.
  const char* appData = std::getenv("APPDATA");
  if (!appData || !*appData) {
    MessageBeep(MB_ICONHAND);
    return -1;
  }
  appState.appDataPath = appData;

  // A path too long for config.ini leaves both paths empty: the program then runs
  // on the built-in settings and writes no file.
  buildConfigPaths(appData, &appState.dataFolder, &appState.configPath);
  if (!appState.dataFolder.empty() && !isDirectory(appState.dataFolder))
    CreateDirectoryA(appState.dataFolder.c_str(), nullptr);
  loadConfig(appState.configPath.c_str());
  ensureValidServer();

  if (appState.soundVolume < 0 || appState.soundVolume > 1) appState.soundVolume = 1;
  applyScreenReader();
  if (appState.logEnabled) openLog();

  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = mainWindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconA(nullptr, (LPCSTR)IDI_APPLICATION);
  windowClass.hIconSm = LoadIconA(nullptr, (LPCSTR)IDI_APPLICATION);
  windowClass.hCursor = LoadCursorA(nullptr, (LPCSTR)IDC_ARROW);
  windowClass.hbrBackground = (HBRUSH)(COLOR_SCROLLBAR + 1);
  windowClass.lpszClassName = "ZOZClient1";
  if (!RegisterClassExA(&windowClass)) {
    MessageBoxA(nullptr, "Couldn't register window class", "Fatal error", MB_ICONERROR);
    return 1;
  }

  HWND mainWindow = CreateWindowExA(WS_EX_CONTROLPARENT, "ZOZClient1", "Le Tovra", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                    instance, nullptr);
  appState.mainWindow = mainWindow;
  // The output opens (device list, audio stack, output thread) while the controls
  // are made and laid out: each takes tens of milliseconds under Wine. Not sooner:
  // the audio libraries' start-up holds the loader lock, and the first window
  // loads the display driver and theming, which would wait for it. The engine
  // does not use the window handle it is given.
  bool audioOpened = false;
  std::thread audioOpening([&audioOpened] { audioOpened = openAudio(nullptr); });
  auto createChild = [&](const char* className, const char* text, DWORD style) {
    return CreateWindowExA(0, className, text, WS_CHILD | WS_VISIBLE | style, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, mainWindow, nullptr, instance, nullptr);
  };
  HWND historyEdit = createChild("EDIT", "", WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY);
  appState.historyEdit = historyEdit;
  HWND menuList = createChild("LISTBOX", "Hello world !", WS_TABSTOP | WS_HSCROLL | LBS_NOTIFY | LBS_USETABSTOPS);
  appState.menuList = menuList;
  HWND chatLabel = createChild("STATIC", "&Chat: ", 0);
  appState.chatLabel = chatLabel;
  HWND chatEdit = createChild("EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL);
  appState.chatEdit = chatEdit;

  appState.uiFont = createUiFont(mainWindow, "Arial", 14);
  setFontOf(mainWindow);
  setFontOf(historyEdit);
  setFontOf(chatEdit);
  setFontOf(chatLabel);
  setFontOf(menuList);

  SendMessageA(menuList, LB_SETHORIZONTALEXTENT, 2000, 0);
  SendMessageA(historyEdit, EM_SETLIMITTEXT, 0xFFFFFF, 0);
  SendMessageA(chatEdit, EM_SETLIMITTEXT, 3999, 0);

  subclassControl(historyEdit, editProc);
  subclassControl(chatEdit, editProc);
  subclassControl(menuList, menuListProc);

  HACCEL accelerators = LoadAcceleratorsA(instance, "accel");
  ShowWindow(mainWindow, SW_SHOW);
  SendMessageA(mainWindow, WM_SIZE, 0, 0);

  audioOpening.join();
  if (!audioOpened) {
    MessageBoxA(nullptr, "Unable to open audio device", "Fatal error", MB_ICONERROR);
    return 2;
  }
  playFeedbackSound("welcome", 0.11);

  showConnectDialog();
  // Only the game modules that the server asks for after a login need the worker;
  // a request queued before it runs waits in its slot.
  startModuleWorker();
  SetFocus(menuList);

  MSG message = {};
  int result;
  while ((result = GetMessageA(&message, nullptr, 0, 0)) != 0) {
    if (result == -1) break;
    TranslateAcceleratorA(mainWindow, accelerators, &message);
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  uiCloseBridge();

  closeLog();
  forgetCredentialsUnlessRemembered();
  saveConfig(appState.configPath.c_str());
  if (std::shared_ptr<Connection> connection = currentConnection()) disconnect(connection.get(), true);
  closeAudio();
  networkCleanup();
  return result == 0 ? (int)message.wParam : 0;
}
