// The TCP connection to the game server: login, line transport, loss and
// reconnection, and the login error messages.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/state.h"

constexpr int PROTOCOL_VERSION = 65549;
constexpr int RECEIVE_BUFFER_SIZE = 524288;

// What the receiving thread does with each line (without its "\n", modifiable):
// the command dispatcher, which sits above the connection and is handed down at
// start-up. Until it is set, lines are dropped.
using ServerLineHandler = void (*)(Connection& connection, char* line);
void setServerLineHandler(ServerLineHandler handler);

void networkStartup();
void networkCleanup();

// One series of connection attempts for the selected server; sound on success,
// error box otherwise. Returns 0.
int establishConnection();
// Up to four connectToServer calls after the 1, 3, 5 and 11 s delays.
int connectWithRetries();
// Opens, logs in and on success stores the new connection in `slot`. Returns the
// login status (>= 1), 0 when the host is not resolved, -1 when the connect or
// the login line fails (or the connection ends before the login completes), or the
// server's negative status.
int connectToServer(std::shared_ptr<Connection>* slot, const char* host, int port,
                    const char* userName, const char* password);
// Sends one complete line (with its "\n"); 1 sent, 0 not sent.
int sendLine(Connection* connection, const char* text);
void disconnect(Connection* connection, bool byUser);
void receiveLoop(std::shared_ptr<Connection> connection);
// Receiving threads still running (each ends once its socket is closed and its
// loss has been handled); shutdown and tests can wait for 0.
int receiveThreadCount();
void getConnectionStats(int64_t* elapsedSeconds, int* received, int* sent);
// The connection statistics text (Ctrl+F12) for the counters of getConnectionStats.
std::string connectionStatisticsText(int64_t elapsedSeconds, int received, int sent);
void showLoginError(int code);

// The 56-bit login hash over challenge, user name and password.
uint64_t loginHash(const char* challenge, const char* userName, const char* password);
// "login %s|%s|%d|%s|%s|%s\n"
std::string formatLoginLine(const char* userName, const char* password, const char* machineId,
                            const char* challenge);

// Text of the box shown for a failed series, or empty when none is shown.
std::string loginErrorText(int code);

// Delay hook: the connection series sleeps through it (tests shorten it).
extern void (*connectionSleepMs)(int milliseconds);

// The receive buffer of one connection and its line cutter. Bytes are received at
// buffer + fill (at most RECEIVE_BUFFER_SIZE - fill of them); lineReaderTake then
// hands every complete line, "\n" replaced by a terminator, to `onLine`, and keeps
// the incomplete tail. Only bytes not scanned before are searched for "\n".
struct LineReader {
  std::vector<char> buffer;  // RECEIVE_BUFFER_SIZE + 1 bytes
  int fill = 0;
  int scanned = 0;
};
void lineReaderInit(LineReader& reader);
void lineReaderTake(LineReader& reader, int received, void (*onLine)(void* context, char* line),
                    void* context);
