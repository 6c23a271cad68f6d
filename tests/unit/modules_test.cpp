// Game modules: the request slot and its worker, loading and the module table, the
// send callback and the executable's own entry points. Libraries are the native
// stand-ins of modules/library_native.cpp, registered by each test.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/protocol.h"
#include "base/paths_native.h"
#include "base/props.h"
#include "base/state.h"
#include "modules/connect4.h"
#include "modules/library.h"
#include "modules/library_native.h"
#include "modules/modules.h"
#include "sound/sound.h"

namespace {

// What the fake modules were called with. Never destroyed: the module worker may
// still be in a fake module while the test program runs the destructors of globals.
std::mutex& fakeCallsLock = *new std::mutex;
std::condition_variable& fakeCallsChanged = *new std::condition_variable;
std::vector<std::string>& fakeCalls = *new std::vector<std::string>;
bool releaseBlockedQuery = false;

void noteCall(const std::string& call) {
  {
    std::lock_guard<std::mutex> guard(fakeCallsLock);
    fakeCalls.push_back(call);
  }
  fakeCallsChanged.notify_all();
}

std::vector<std::string> takeFakeCalls() {
  std::lock_guard<std::mutex> guard(fakeCallsLock);
  std::vector<std::string> calls;
  calls.swap(fakeCalls);
  return calls;
}

bool waitForFakeCalls(size_t count) {
  std::unique_lock<std::mutex> lock(fakeCallsLock);
  return fakeCallsChanged.wait_for(lock, std::chrono::seconds(20), [&] { return fakeCalls.size() >= count; });
}

int fakeInit(const void* callback) {
  noteCall(std::string("init ") +
           (callback == reinterpret_cast<const void*>(&moduleSendCallback) ? "moduleSendCallback" : "other"));
  return 0;
}

int fakeQuery(const void* text) {
  noteCall(std::string("query ") + static_cast<const char*>(text));
  return 0;
}

// A query that holds the worker until the test lets it go.
int blockingQuery(const void* text) {
  const std::string query = static_cast<const char*>(text);
  noteCall("query " + query);
  if (query == "block") {
    std::unique_lock<std::mutex> lock(fakeCallsLock);
    fakeCallsChanged.wait(lock, [] { return releaseBlockedQuery; });
  }
  return 0;
}

uintptr_t address(int (*function)(const void*)) { return reinterpret_cast<uintptr_t>(function); }

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeModuleReset();
    takeFakeCalls();
  }
  void TearDown() override {
    setCurrentConnection(nullptr);
    for (int fd : sockets) close(fd);
    fakeModuleReset();
  }

  // A current connection whose far end the test reads.
  int connectPeer() {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    sockets.push_back(pair[0]);
    sockets.push_back(pair[1]);
    auto connection = std::make_shared<Connection>();
    connection->socket = pair[0];
    setCurrentConnection(connection);
    return pair[1];
  }

  static std::string readPeer(int fd) {
    char buffer[256];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return std::string(buffer, n > 0 ? (size_t)n : 0);
  }

  std::vector<int> sockets;
};

}  // namespace

TEST_F(ModuleTest, LoadsAndInitialisesOnceThenQueriesFromTheTable) {
  fakeModuleRegister("game.dll", address(fakeInit), address(fakeQuery));
  runModuleQuery("game.dll first");
  runModuleQuery("GAME.DLL second");
  runModuleQuery("Game.Dll third");
  EXPECT_EQ(takeFakeCalls(), (std::vector<std::string>{"init moduleSendCallback", "query first", "query second",
                                                         "query third"}));
  EXPECT_EQ(fakeModuleLoadCount("game.dll"), 1);
  EXPECT_EQ(moduleTableGet(moduleTableKey("GaMe.dll").c_str()), address(fakeQuery));
}

TEST_F(ModuleTest, OneLibraryUnderEveryWayOfWritingItsName) {
  fakeModuleRegister("game.dll", address(fakeInit), address(fakeQuery));
  fakeModuleRegister("jeux/four.dll", address(fakeInit), address(fakeQuery));
  for (const char* text : {"./game.dll a", ".\\game.dll b", "././game.dll c", "game.dll d", ".//GAME.dll e",
                           "jeux/four.dll f", "jeux\\.\\four.dll g", "./jeux//four.dll h"})
    runModuleQuery(text);
  EXPECT_EQ(takeFakeCalls(), (std::vector<std::string>{"init moduleSendCallback", "query a", "query b", "query c",
                                                         "query d", "query e", "init moduleSendCallback",
                                                         "query f", "query g", "query h"}));
  EXPECT_EQ(fakeModuleLoadCount("game.dll"), 1);
  EXPECT_EQ(fakeModuleLoadCount("jeux\\four.dll"), 1);
}

TEST_F(ModuleTest, LibrariesAreLoadedByFullPathFromTheProgramFolderOnly) {
  pathsSetProgramFolder("C:\\Jeux\\Tovra\\");
  // Registered by bare name only: what the system's library search would find in
  // the current folder, System32 or along the PATH.
  fakeModuleRegister("systeme.dll", address(fakeInit), address(fakeQuery));
  fakeModuleRegister("C:\\Jeux\\Tovra\\game.dll", address(fakeInit), address(fakeQuery));
  runModuleQuery("systeme.dll a");
  runModuleQuery("./game.dll b");
  runModuleQuery("x.dll. c");
  runModuleQuery("com1 d");
  pathsSetProgramFolder("");
  EXPECT_EQ(takeFakeCalls(), (std::vector<std::string>{"init moduleSendCallback", "query b"}));
  EXPECT_EQ(fakeModuleLoadCount("systeme.dll"), 0);
  EXPECT_EQ(fakeModuleLoadCount("C:\\Jeux\\Tovra\\systeme.dll"), 1);
  EXPECT_EQ(fakeModuleLoadCount("C:\\Jeux\\Tovra\\x.dll"), 0);
  EXPECT_EQ(fakeModuleLoadCount("C:\\Jeux\\Tovra\\x.dll."), 0);
  EXPECT_EQ(fakeModuleLoadCount("C:\\Jeux\\Tovra\\com1"), 0);
}

TEST_F(ModuleTest, SplitsFileNameAndQuery) {
  fakeModuleRegister("game.dll", address(fakeInit), address(fakeQuery));
  struct Case {
    const char* label;
    const char* text;
    const char* expectedQuery;  // null: nothing reaches the module
  } cases[] = {
      {"inner spaces kept", "game.dll a  b c ", "a  b c "},
      {"leading spaces of the query kept", "game.dll  x", " x"},
      {"leading spaces before the name", "  game.dll y", "y"},
      {"no query", "game.dll", nullptr},
      {"empty query", "game.dll ", nullptr},
      {"empty text", "", nullptr},
      {"blanks only", "   ", nullptr},
  };
  for (const Case& c : cases) {
    takeFakeCalls();
    runModuleQuery(c.text);
    std::vector<std::string> calls = takeFakeCalls();
    if (!calls.empty() && calls[0].rfind("init", 0) == 0) calls.erase(calls.begin());
    if (c.expectedQuery)
      EXPECT_EQ(calls, std::vector<std::string>{std::string("query ") + c.expectedQuery}) << c.label;
    else
      EXPECT_TRUE(calls.empty()) << c.label;
  }
}

TEST_F(ModuleTest, ModulesWithMissingEntryPoints) {
  fakeModuleRegister("noinit.dll", 0, address(fakeQuery));
  fakeModuleRegister("noquery.dll", address(fakeInit), 0);
  runModuleQuery("noinit.dll a");
  runModuleQuery("noinit.dll b");
  runModuleQuery("noquery.dll c");
  runModuleQuery("absent.dll d");
  // Without gamenestInit the module is queried but not recorded: it is looked up
  // again next time. Without gamenestQuery nothing is called at all.
  EXPECT_EQ(takeFakeCalls(), (std::vector<std::string>{"query a", "query b"}));
  EXPECT_EQ(fakeModuleLoadCount("noinit.dll"), 2);
  EXPECT_EQ(moduleTableGet(moduleTableKey("noinit.dll").c_str()), 0u);
  EXPECT_EQ(moduleTableGet(moduleTableKey("noquery.dll").c_str()), 0u);
  EXPECT_EQ(fakeModuleLoadCount("absent.dll"), 1);
}

TEST_F(ModuleTest, FileNameLengthLimit) {
  const std::string longest(MODULE_NAME_MAX, 'm');
  const std::string tooLong(MODULE_NAME_MAX + 1, 'm');
  fakeModuleRegister(longest, address(fakeInit), address(fakeQuery));
  fakeModuleRegister(tooLong, address(fakeInit), address(fakeQuery));
  runModuleQuery((longest + " q").c_str());
  runModuleQuery((tooLong + " q").c_str());
  EXPECT_EQ(takeFakeCalls(), (std::vector<std::string>{"init moduleSendCallback", "query q"}));
  EXPECT_EQ(fakeModuleLoadCount(tooLong), 0);
  EXPECT_LE(moduleTableKey(longest.c_str()).size(), 255u);
}

// The sound cache keeps sample handles in the same properties, keyed by sound
// name; such an entry must never be taken for a module and called.
TEST_F(ModuleTest, ASoundEntryUnderTheSameNameIsNotCalled) {
  moduleTableSet("game.dll", 0x1234);
  fakeModuleRegister("game.dll", address(fakeInit), address(fakeQuery));
  runModuleQuery("game.dll q");
  EXPECT_EQ(takeFakeCalls(), (std::vector<std::string>{"init moduleSendCallback", "query q"}));
  EXPECT_EQ(moduleTableGet("game.dll"), 0x1234u);
}

TEST_F(ModuleTest, SendCallbackSendsTheTextUnchanged) {
  EXPECT_EQ(moduleSendCallback("input 5|x\n"), 0) << "no connection";
  const int peer = connectPeer();
  EXPECT_EQ(moduleSendCallback("input 5|a b\x01\n"), 1);
  EXPECT_EQ(moduleSendCallback(nullptr), 0);
  EXPECT_EQ(readPeer(peer), "input 5|a b\x01\n");
}

TEST_F(ModuleTest, BuiltInPlayerAnswersThroughTheCallback) {
  const int peer = connectPeer();
  // Before gamenestInit there is nowhere to send the answer.
  gamenestInit(nullptr);
  const std::string query = "0 0 3 111" + std::string(FOUR_CELLS - 3, '0');
  EXPECT_EQ(gamenestQuery(query.c_str()), 0);
  EXPECT_EQ(readPeer(peer), "");

  // The executable loaded as a module by its own file name.
  fakeModuleRegister("tovra.exe", reinterpret_cast<uintptr_t>(&gamenestInit),
                     reinterpret_cast<uintptr_t>(&gamenestQuery));
  runModuleQuery(("tovra.exe " + query).c_str());
  EXPECT_EQ(readPeer(peer), "input 28|3\n");
  EXPECT_EQ(gamenestQuery(("0 0 0 " + std::string(FOUR_CELLS, '0')).c_str()), 1);
  EXPECT_EQ(readPeer(peer), "input 28|-1\n");
  // The CR of a line ended by CR LF is read as the end of the board.
  EXPECT_EQ(gamenestQuery((query + "\r").c_str()), 1);
  EXPECT_EQ(readPeer(peer), "input 28|3\n");
  // A refused board sends nothing.
  EXPECT_EQ(gamenestQuery("0 0 3 111"), 0);
  EXPECT_EQ(readPeer(peer), "");
  EXPECT_EQ(gamenestInit(reinterpret_cast<void*>(&moduleSendCallback)),
            reinterpret_cast<void*>(&moduleSendCallback));
}

// The worker takes one request at a time: requests that pile up while a query
// runs collapse into the latest, which still runs afterwards.
TEST_F(ModuleTest, WorkerRunsTheLatestPendingRequest) {
  fakeModuleRegister("slow.dll", address(fakeInit), address(blockingQuery));
  static std::once_flag started;
  std::call_once(started, startModuleWorker);
  {
    std::lock_guard<std::mutex> guard(fakeCallsLock);
    releaseBlockedQuery = false;
  }
  char line[] = "dllq slow.dll block";
  Connection connection;
  dispatchServerLine(connection, line);
  ASSERT_TRUE(waitForFakeCalls(2)) << "the worker did not start the query";
  queueModuleQuery("slow.dll dropped");
  queueModuleQuery("slow.dll latest");
  {
    std::lock_guard<std::mutex> guard(fakeCallsLock);
    releaseBlockedQuery = true;
  }
  fakeCallsChanged.notify_all();
  ASSERT_TRUE(waitForFakeCalls(3));
  queueModuleQuery("slow.dll after");
  ASSERT_TRUE(waitForFakeCalls(4));
  // The module's text is its own: a line ended by CR LF reaches it with the CR.
  char crLine[] = "dllq slow.dll tail\r";
  dispatchServerLine(connection, crLine);
  ASSERT_TRUE(waitForFakeCalls(5));
  EXPECT_EQ(takeFakeCalls(), (std::vector<std::string>{"init moduleSendCallback", "query block", "query latest",
                                                         "query after", "query tail\r"}));
}

// The sound cache and the module table share the main window's properties. A sound
// and a module of the same name keep apart: the worker never takes a sample handle
// for a module's entry (it would call it as code), nor the cache a module's entry
// for a sample.
TEST_F(ModuleTest, SoundsAndModulesOfTheSameNameNeverMeet) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tovra-modules-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder / "sounds");
  // The client names sounds "sounds\\<name>.ogg"; here the backslash is a plain
  // character of the file name, so both spellings exist.
  for (const char* name : {"game.dll", "<module>game.dll"}) {
    for (const std::filesystem::path& path :
         {folder / "sounds" / (std::string(name) + ".ogg"), folder / ("sounds\\" + std::string(name) + ".ogg")}) {
      FILE* file = std::fopen(path.c_str(), "wb");
      ASSERT_NE(file, nullptr);
      std::fputs("OggS", file);
      std::fclose(file);
    }
  }
  pathsSetProgramFolder(folder.string() + "/");
  // Modules are loaded by their full path in the program's folder.
  fakeModuleRegister(folder.string() + "/game.dll", address(fakeInit), address(fakeQuery));

  playSound("game.dll", PLAY_URGENT);
  const uintptr_t sample = windowPropGet("game.dll");
  ASSERT_NE(sample, 0u) << "the sound was not cached";
  // A sound named like a module key is never cached under it.
  playSound("<module>game.dll", PLAY_URGENT);
  EXPECT_EQ(windowPropGet("<module>game.dll"), 0u);

  runModuleQuery("game.dll first");
  runModuleQuery("game.dll second");
  EXPECT_EQ(takeFakeCalls(), (std::vector<std::string>{"init moduleSendCallback", "query first", "query second"}));
  EXPECT_EQ(moduleTableGet(moduleTableKey("game.dll").c_str()), address(fakeQuery));
  EXPECT_EQ(windowPropGet("game.dll"), sample);
  EXPECT_EQ(isSoundReady("GAME.DLL"), 1);

  pathsSetProgramFolder("");
  for (const auto& [name, value] : windowPropList()) windowPropRemove(name.c_str());
  appState.soundCache = SoundCache{};
  std::filesystem::remove_all(folder);
}
