#include "modules/modules.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// The single request slot and the worker that takes it. Loading modules and
// running their queries arrive with the module subsystem.
namespace {
std::mutex requestLock;
std::condition_variable moduleEvent;
std::string moduleRequest;
bool requestPending = false;

void moduleWorker() {
  for (;;) {
    std::string request;
    {
      std::unique_lock<std::mutex> lock(requestLock);
      moduleEvent.wait(lock, [] { return requestPending; });
      requestPending = false;
      request.swap(moduleRequest);
    }
  }
}
}

void queueModuleQuery(const char* text) {
  {
    std::lock_guard<std::mutex> guard(requestLock);
    moduleRequest = text;
    requestPending = true;
  }
  moduleEvent.notify_one();
}

void startModuleWorker() { std::thread(moduleWorker).detach(); }
