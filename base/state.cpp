/*
 * Defines the single AppState and the two guarded ways into it that other threads use. The
 * selected server is copied on the UI thread, which owns the list, and the current connection is
 * read and replaced under connectionLock.
 */
#include "base/state.h"

#include "base/ui.h"

AppState appState;

bool copySelectedServer(ServerEntry* entry) {
  bool selected = false;
  runOnUiThread([&] {
    const int index = appState.serverIndex;
    if (index < 0 || index >= (int)appState.serverList.size()) return;
    *entry = appState.serverList[(size_t)index];
    selected = true;
  });
  return selected;
}

std::shared_ptr<Connection> currentConnection() {
  std::lock_guard<std::mutex> guard(appState.connectionLock);
  // Returns a copy of the shared pointer, so the caller keeps the connection alive even if a login
  // replaces it meanwhile.
  return appState.connection;
}

void setCurrentConnection(std::shared_ptr<Connection> connection) {
  std::lock_guard<std::mutex> guard(appState.connectionLock);
  appState.connection = std::move(connection);
}
