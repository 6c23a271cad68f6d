#include "modules/modules.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/paths.h"
#include "base/props.h"
#include "base/state.h"
#include "base/ui.h"
#include "download/download.h"
#include "modules/connect4.h"
#include "modules/library.h"
#include "net/connection.h"

namespace {

// The request slot and moduleEvent (an auto-reset event: a wait consumes the
// signal). Written by the receiving thread, emptied by the module worker. The lock
// and the condition are never destroyed: the worker waits on them until the
// process ends, and destroying a condition that has a waiter blocks the exit. The
// request text outlives the exit too: the worker may still be taking it while the
// exiting thread runs the destructors of globals.
std::mutex& requestLock = *new std::mutex;
std::condition_variable& requestSignal = *new std::condition_variable;
bool moduleEventSignalled = false;
bool requestPending = false;
std::string& moduleRequest = *new std::string;

// The callback of the built-in module; set by gamenestInit on the module worker,
// read by gamenestQuery.
std::atomic<void*> builtinCallback{nullptr};


// Takes the pending request, if any, and empties the slot.
bool takeModuleRequest(std::string* text) {
  std::lock_guard<std::mutex> guard(requestLock);
  if (!requestPending) return false;
  text->swap(moduleRequest);
  moduleRequest.clear();
  requestPending = false;
  return true;
}

}  // namespace

void queueModuleQuery(const char* text) {
  {
    std::lock_guard<std::mutex> guard(requestLock);
    moduleRequest = text ? text : "";
    requestPending = true;
    moduleEventSignalled = true;
  }
  requestSignal.notify_one();
}

void moduleWorker() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(requestLock);
      requestSignal.wait(lock, [] { return moduleEventSignalled; });
      moduleEventSignalled = false;
    }
    // Taken out of the slot before it runs: a request that arrives meanwhile waits
    // in the slot, with the event signalled, instead of being dropped with this one.
    std::string request;
    if (takeModuleRequest(&request)) runModuleQuery(request.c_str());
  }
}

void startModuleWorker() { std::thread(moduleWorker).detach(); }

std::string moduleTableKey(const char* fileName) { return std::string(moduleKeyPrefix) + fileName; }

// The table lives in the main window's properties, which the UI thread owns; the
// sound cache reads and writes them there too.
ModuleEntry moduleTableGet(const char* key) {
  ModuleEntry entry = 0;
  runOnUiThread([&] { entry = windowPropGet(key); });
  return entry;
}

void moduleTableSet(const char* key, ModuleEntry entry) {
  runOnUiThread([&] { windowPropSet(key, entry); });
}

void runModuleQuery(const char* text) {
  if (!text) return;
  while (*text == ' ') ++text;
  const char* blank = std::strchr(text, ' ');
  if (!blank || blank == text || !blank[1]) return;
  const std::string fileName(text, blank);
  const char* query = blank + 1;
  if (fileName.size() > (size_t)MODULE_NAME_MAX) return;
  // Only a library inside the client's folder, as "checkfile " can place it: an
  // absolute, drive or network path ("\\\\host\\share\\x.dll") would let the
  // server run code from anywhere without even a download.
  if (!isSafeDownloadName(fileName.c_str())) return;
  // One library, one key: "./x.dll", ".\x.dll" and "x.dll" must not initialise it
  // three times.
  const std::string normal = normalizeRelativePath(fileName.c_str());
  if (normal.empty()) return;

  const std::string key = moduleTableKey(normal.c_str());
  if (ModuleEntry recorded = moduleTableGet(key.c_str())) {
    moduleCallEntry(recorded, query);
    return;
  }
  // By full path, never through the system's library search (the system folders,
  // the current folder, PATH).
  void* library = moduleLoadLibrary(programPath(normal).c_str());
  if (!library) return;
  const ModuleEntry init = moduleFindEntry(library, "gamenestInit");
  const ModuleEntry queryEntry = moduleFindEntry(library, "gamenestQuery");
  if (init && queryEntry) {
    moduleCallEntry(init, reinterpret_cast<const void*>(&moduleSendCallback));
    moduleTableSet(key.c_str(), queryEntry);
  }
  if (queryEntry) moduleCallEntry(queryEntry, query);
}

extern "C" int MODULE_STDCALL moduleSendCallback(const char* text) {
  if (!text) return 0;
  std::shared_ptr<Connection> connection = currentConnection();
  if (!connection) return 0;
  return sendLine(connection.get(), text);
}

extern "C" MODULE_EXPORT void* gamenestInit(void* sendCallback) {
  builtinCallback = sendCallback;
  return sendCallback;
}

extern "C" MODULE_EXPORT int gamenestQuery(const char* text) {
  void* callback = builtinCallback;
  if (!callback) return 0;
  const std::string answer = fourInRowAnswer(text);
  if (answer.empty()) return 0;
  // Called like any module entry: whoever initialised the module may have handed
  // over a callback of either argument-removal convention.
  return moduleCallEntry(reinterpret_cast<ModuleEntry>(callback), answer.c_str());
}
