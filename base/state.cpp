#include "base/state.h"

AppState appState;

std::shared_ptr<Connection> currentConnection() {
  std::lock_guard<std::mutex> guard(appState.connectionLock);
  return appState.connection;
}

void setCurrentConnection(std::shared_ptr<Connection> connection) {
  std::lock_guard<std::mutex> guard(appState.connectionLock);
  appState.connection = std::move(connection);
}
