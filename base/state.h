// The one process-wide state record. Every subsystem keeps its fields here; each
// group says which thread writes it and which threads read it.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/socket.h"

// Window, font and module handles as the portable core sees them (HWND, HFONT, ...).
using WindowHandle = void*;

// One known game server (kept in config.ini, in this field order in memory).
struct ServerEntry {
  std::string name;
  std::string host;
  std::string userName;
  std::string password;
  std::string registerUrl;
  std::string lostPasswordUrl;
  std::string aboutUrl;
  std::string downloadHost;
  std::string downloadPath;
  int port = 0;
};

// One TCP connection to the game server. Shared between the thread that logs in,
// its receiving thread and every sender, so it lives as long as any of them holds it.
struct Connection {
  // Written under sendLock by sendLine/disconnect; 0 once closed. Read by all.
  std::atomic<intptr_t> socket{0};
  // Login status; written by the receiving thread ("status "), read by all.
  std::atomic<int> status{0};
  // Set by the receiving thread ("challenge"), polled by the login.
  std::mutex challengeLock;
  std::string challenge;
  std::atomic<bool> hasChallenge{false};
  // Set by the receiving thread when the stream has ended; ends the login waits.
  std::atomic<bool> receiveEnded{false};
  // Set by the first disconnect: the loss is announced and handled once.
  std::atomic<bool> lossHandled{false};
  // Set by the receiving thread once the server has reported a login (status >= 1).
  // Only such a connection announces its loss: attempts that never logged in end
  // quietly instead of saying "disconnected" to a player who never was connected.
  std::atomic<bool> loggedIn{false};
  // How long one line may take to go out whole (sendLine). The socket's own limit on
  // each send, set when it connected, is the same.
  int sendLimitMs = SOCKET_SEND_LIMIT_MS;
};

// One entry of a server menu; each text may be absent.
struct MenuItem {
  std::optional<std::string> text;
  std::optional<std::string> value;
  std::optional<std::string> sound;
};

// One server menu (menu/menu.h); `items` holds exactly `count` entries.
struct Menu {
  std::vector<MenuItem> items;
  int id = 0;
  int count = 0;
  int columns = 0;
  int selected = 0;
  uint32_t flags = 0;
};

// The sound cache (sound/sound.h): its entries, the most recently used first, and
// an index by name with ASCII letters in lower case. An entry whose name has at
// most 255 characters has its handle in the main window's properties, where it is
// read; a longer name keeps its handle here.
struct SoundCacheEntry {
  std::string name;
  uint32_t handle = 0;
};
struct SoundCache {
  std::list<SoundCacheEntry> entries;
  std::unordered_map<std::string, std::list<SoundCacheEntry>::iterator> index;
  size_t nameBytes = 0;  // the names' lengths added up
};

// The settings config.ini keeps, with the values they hold before the file is
// read. Read at start-up and owned by the UI thread: it alone changes them, and
// other threads take copies through runOnUiThread (the connecting thread its
// server, the receiving thread the download location).
struct Settings {
  float soundVolume = 1.0f;
  float streamVolume = 0.25f;
  int outputDevice = -1;
  std::string language = "fr";
  int serverIndex = 0;
  int logEnabled = 0;
  int rememberPasswords = 1;
  int confirmOnExit = 1;
  int streamsAllowed = 1;
  // Both -1 and 0 mean automatic detection; a missing file writes 0 back.
  int screenReader = -1;
  std::vector<ServerEntry> serverList;
};
constexpr int SCREEN_READER_WITHOUT_FILE = 0;

struct AppState : Settings {
  // Start-up (UI thread, written once before other threads use them).
  WindowHandle mainWindow = nullptr;
  WindowHandle historyEdit = nullptr;
  WindowHandle menuList = nullptr;
  WindowHandle chatLabel = nullptr;
  WindowHandle chatEdit = nullptr;
  void* uiFont = nullptr;
  void* instance = nullptr;
  std::string configPath;   // at most 299 characters
  std::string appDataPath;
  std::string dataFolder;   // "%APPDATA%\KorvelanTovra\"
  // Base 36, at most 63 characters. Written once, by the first login
  // (loginMachineId); read by the logins only.
  std::string machineId;

  // Connection. `connection` is replaced by a successful login (connecting thread)
  // and read by every sender: use currentConnection()/setCurrentConnection().
  std::mutex connectionLock;
  std::shared_ptr<Connection> connection;
  std::atomic<int> bytesSent{0};       // under sendLock
  std::atomic<int> bytesReceived{0};   // receiving thread
  std::atomic<int64_t> loginTime{0};
  std::atomic<int64_t> lastAttemptTime{0};
  std::atomic<uint32_t> connectingChannel{0};
  std::recursive_mutex sendLock;

  // Set by the thread that shows a message box or modal dialog of the client.
  std::atomic<int> modalBoxOpen{0};

  // Keyboard state (UI thread only).
  uint8_t keyForwardTable[256] = {};
  int shiftDown = 0;
  int ctrlDown = 0;
  int altDown = 0;
  int listClickButton = 0;

  // Chat history, log and chat recall (UI thread only).
  std::vector<std::string> messageHistory;
  size_t messageHistoryCapacity = 16;
  FILE* logFile = nullptr;
  std::vector<std::string> chatRecall;
  int chatRecallIndex = 0;
  int historyPosition = -1;

  // Live URL streams (UI thread only); starts with one empty slot.
  std::vector<uint32_t> liveStreams{0};
  // The sound cache's order and index (UI thread only).
  SoundCache soundCache;

  // Menu stack, oldest first, at most 16 (UI thread only: the menu commands run
  // there too). `currentMenu` is the top one, or null.
  std::vector<std::unique_ptr<Menu>> menuStack;
  Menu* currentMenu = nullptr;
};

extern AppState appState;

// A copy of the selected server's entry, taken on the UI thread, which owns the
// list; false when the index names no entry. For the threads that connect and
// download.
bool copySelectedServer(ServerEntry* entry);

std::shared_ptr<Connection> currentConnection();
void setCurrentConnection(std::shared_ptr<Connection> connection);
