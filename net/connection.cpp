#include "net/connection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "base/socket.h"
#include "base/text.h"
#include "base/ui.h"
#include "net/diskid2.h"
#include "sound/sound.h"
#include "speech/screenreader.h"

namespace {

void realSleepMs(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Written by connectToServer and receiveLoop; read by receiveThreadCount.
std::atomic<int> liveReceiveThreads{0};
// Set by networkCleanup (UI thread, at shutdown); read by the receiving threads.
std::atomic<bool> networkClosing{false};

int64_t nowSeconds() { return (int64_t)std::time(nullptr); }

// Takes the socket away from the senders. Under sendLock, so no send is still
// running on the handle once this returns.
SocketHandle detachSocket(Connection* connection) {
  std::lock_guard<std::recursive_mutex> guard(appState.sendLock);
  return connection->socket.exchange(0);
}

// Polls every millisecond until `done` holds or the receiving thread has ended.
template <typename Done>
void waitForServer(Connection& connection, Done done) {
  while (!done() && !connection.receiveEnded) realSleepMs(1);
}

// Set once at start-up, before the first connection; read by every receiving
// thread.
std::atomic<ServerLineHandler> serverLineHandler{nullptr};

void dispatchToConnection(void* context, char* line) {
  if (ServerLineHandler handler = serverLineHandler) handler(*static_cast<Connection*>(context), line);
}

// The machine identity the login line carries, in base 36. Read from the drives and
// the adapter list by the first login (slow under Wine, so not at start-up); never
// empty afterwards, as the identity is never 0.
std::string loginMachineId() {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  if (appState.machineId.empty()) appState.machineId = toBase36(computeMachineIdentity());
  return appState.machineId;
}

}  // namespace

void (*connectionSleepMs)(int milliseconds) = realSleepMs;

void setServerLineHandler(ServerLineHandler handler) { serverLineHandler = handler; }

void networkStartup() {
  networkClosing = false;
  socketStartup();
}

void networkCleanup() {
  networkClosing = true;
  // A receiving thread whose socket was shut down ends once the server answers
  // with its own close (Winsock does not wake a blocked receive on shutdown). Give
  // it a moment, so that it is not still running while the process tears down.
  for (int waited = 0; liveReceiveThreads > 0 && waited < 1000; waited += 5) realSleepMs(5);
  socketCleanup();
}

int receiveThreadCount() { return liveReceiveThreads; }

uint64_t loginHash(const char* challenge, const char* userName, const char* password) {
  uint64_t h = 0;
  for (const char* text : {challenge, userName, password}) {
    for (const unsigned char* p = (const unsigned char*)orEmpty(text); *p; ++p)
      h ^= (h << 5) ^ (uint64_t)(11u * *p + 19u);
  }
  return h & ((uint64_t(1) << 56) - 1);
}

std::string formatLoginLine(const char* userName, const char* password, const char* machineId,
                            const char* challenge) {
  // Built whole: a long user name or password is sent as typed rather than cut.
  std::string line = "login ";
  line += orEmpty(userName);
  line += '|';
  line += orEmpty(password);
  line += '|';
  line += std::to_string(PROTOCOL_VERSION);
  line += "|fr|";
  line += orEmpty(machineId);
  line += '|';
  line += toBase36(loginHash(challenge, userName, password));
  line += '\n';
  return line;
}

std::string loginErrorText(int code) {
  switch (code) {
    case -1:
    case -2:
      return "Impossible de se connecter sur le serveur.\r\nLE serveur est injoignable.\r\n"
             "Cela peut être dû à plusieurs facteurs que nous vous prions de vérifier:\r\n"
             "* Soit Votre connexion à Internet pose problème;\r\n"
             "* Soit vos anti-virus ou pare-feux n'autorisent pas la connexion au serveur;\r\n"
             "* Soit le serveur est temporairement indisponible à cause d'un problème technique "
             "ou d'une opération de maintenance.";
    case -3:
      return "Impossible de se connecter sur le serveur.\r\nVos identifiants sont incorrects.\r\n"
             "Veuillez vérifier votre nom d'utilisateur et votre mot de passe, puis réessayez.\r\n"
             "Si vous n'avez pas encore de compte, vous devez d'abord en créer un en utilisant le "
             "bouton « créer un compte » disponible sur l'écran de connexion.\r\n"
             "Si vous avez créé votre compte récemment, vérifiez qu'il a correctement été validé "
             "avant de réessayer.";
    case -4:
      return "Impossible de se connecter sur le serveur.\r\nVous avez été banni du serveur.";
    case -5:
    case -6:
      return "";
    default: {
      char text[160];
      std::snprintf(text, sizeof text,
                    "Impossible de se connecter sur le serveur.\r\n"
                    "Connexion échouée pour une raison inconnue.\r\nCode d'erreur: %d.",
                    code);
      return text;
    }
  }
}

void showLoginError(int code) {
  runOnUiThread([code] {
    if (code == -1 || code == -2) playFeedbackSound("welcomerror", 0.1);
    std::string text = loginErrorText(code);
    if (text.empty()) return;
    uiMessageBox(appState.mainWindow, text.c_str(), "Erreur", MB_ICONERROR_);
    uiPostQuit(0);
  });
}

int establishConnection() {
  if (appState.connectingChannel == 0) {
    AudioHandle channel = playFeedbackSound("connecting", 0.25);
    if (channel) {
      appState.connectingChannel = channel;
      runOnUiThread([channel] { BASS_ChannelFlags(channel, BASS_SAMPLE_LOOP, BASS_SAMPLE_LOOP); });
    }
  }
  int result = -1;
  int64_t now = nowSeconds();
  if (now - appState.lastAttemptTime > 22) result = connectWithRetries();
  appState.lastAttemptTime = now;
  if (AudioHandle channel = appState.connectingChannel.exchange(0))
    runOnUiThread([channel] { BASS_ChannelStop(channel); });
  if (result >= 1)
    playFeedbackSound("connected", 0.1875);
  else
    showLoginError(result);
  return 0;
}

int connectWithRetries() {
  static const int delays[4] = {1000, 3000, 5000, 11000};
  // A copy, taken on the UI thread: the list is that thread's (it forgets the
  // credentials at shutdown, maybe while an attempt starts), and the attempts last
  // seconds.
  ServerEntry entry;
  if (!copySelectedServer(&entry)) return 0;
  int result = -1;
  for (int delay : delays) {
    connectionSleepMs(delay);
    result = connectToServer(&appState.connection, entry.host.c_str(), entry.port,
                             entry.userName.c_str(), entry.password.c_str());
    if (result != -1) break;
  }
  return result;
}

int connectToServer(std::shared_ptr<Connection>* slot, const char* host, int port,
                    const char* userName, const char* password) {
  uint32_t address = 0;
  if (!socketResolve(orEmpty(host), &address)) return 0;
  SocketHandle s = socketConnect(address, port);
  if (!s) return -1;

  auto connection = std::make_shared<Connection>();
  connection->socket = s;
  // The receiving thread keeps its own reference: a refused or abandoned record
  // stays valid for as long as the thread still reads from it.
  liveReceiveThreads++;
  std::thread(receiveLoop, connection).detach();

  waitForServer(*connection, [&] { return connection->hasChallenge.load(); });
  if (!connection->hasChallenge) return -1;
  std::string challenge;
  {
    std::lock_guard<std::mutex> guard(connection->challengeLock);
    challenge = connection->challenge;
  }
  std::string line = formatLoginLine(userName, password, loginMachineId().c_str(), challenge.c_str());
  if (!sendLine(connection.get(), line.c_str())) return -1;

  waitForServer(*connection, [&] { return connection->status != 0; });
  int status = connection->status;
  if (status == 0) return -1;  // the stream ended before the server answered
  if (status < 0) return status;
  appState.loginTime = nowSeconds();
  {
    std::lock_guard<std::mutex> guard(appState.connectionLock);
    *slot = connection;
  }
  return status;
}

int sendLine(Connection* connection, const char* text) {
  if (!connection || !text) return 0;
  bool failed = false;
  {
    std::lock_guard<std::recursive_mutex> guard(appState.sendLock);
    SocketHandle s = connection->socket;
    if (!s) return 0;
    size_t length = std::strlen(text);
    size_t sent = 0;
    // The whole line goes out within the limit, or the send fails: a peer that lets
    // a few bytes through now and then (a send cut by the socket's limit returns
    // what it sent) would otherwise make every piece wait a limit of its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connection->sendLimitMs);
    bool shortened = false;
    while (sent < length) {
      if (sent > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
          failed = true;
          break;
        }
        socketSetSendLimit(s, (int)left);
        shortened = true;
      }
      int piece = (int)std::min(length - sent, (size_t)INT_MAX);
      int n = socketSend(s, text + sent, piece);
      if (n < 0) {
        failed = true;
        break;
      }
      sent += (size_t)n;
      if (connection->socket == 0 || n == 0) break;
    }
    if (shortened && !failed) socketSetSendLimit(s, connection->sendLimitMs);
    if (!failed) appState.bytesSent += (int)length;
  }
  // Outside the lock: the loss handling may run a whole reconnection, during which
  // other threads must still be able to send (and fail quickly) instead of waiting.
  if (failed) disconnect(connection, false);
  return failed ? 0 : 1;
}

void disconnect(Connection* connection, bool byUser) {
  if (!connection) return;
  // A send error and the end of the stream may both report the same loss; only
  // the first speaks and may reconnect (a second series within 22 s would end the
  // application). Claimed before the shutdown below, which wakes the receiving
  // thread: the user's disconnect must not lose the race to the end of stream
  // it causes, or closing the application would reconnect.
  bool first = !connection->lossHandled.exchange(true);
  // Shut down only: the receiving thread owns the handle and closes it when its
  // receive returns, so the handle's number cannot be reused while it may still
  // be handed to recv.
  socketShutdown(detachSocket(connection));
  if (!first) return;
  int status = connection->status;
  if (connection->loggedIn) {
    sayStringA("Vous avez été déconnecté du serveur", 1);
    appState.loginTime = 0;
    appState.bytesSent = 0;
    appState.bytesReceived = 0;
  }
  if (!byUser && status >= 1) {
    // The attempts sleep and poll for seconds; the UI thread must keep serving the
    // calls that the new connection's lines hand to it.
    if (uiIsUiThread())
      std::thread(establishConnection).detach();
    else
      establishConnection();
  }
  if (status == -7) uiPostQuit(0);
}

void receiveLoop(std::shared_ptr<Connection> connection) {
  SocketHandle s = connection->socket;
  LineReader reader;
  lineReaderInit(reader);
  for (;;) {
    int room = RECEIVE_BUFFER_SIZE - reader.fill;
    // A full buffer without a line end ends the connection like a close.
    if (room <= 0) break;
    int n = socketReceive(s, reader.buffer.data() + reader.fill, room);
    if (n <= 0) break;
    appState.bytesReceived += n;
    lineReaderTake(reader, n, dispatchToConnection, connection.get());
  }
  connection->receiveEnded = true;
  // Past networkCleanup the stream ended because the application is closing: no
  // notice, no reconnection, and the sockets are already gone.
  if (!networkClosing) {
    detachSocket(connection.get());
    socketClose(s);
    disconnect(connection.get(), false);
  }
  liveReceiveThreads--;
}

void getConnectionStats(int64_t* elapsedSeconds, int* received, int* sent) {
  if (elapsedSeconds) *elapsedSeconds = nowSeconds() - appState.loginTime;
  if (received) *received = appState.bytesReceived;
  if (sent) *sent = appState.bytesSent;
}

std::string connectionStatisticsText(int64_t elapsedSeconds, int received, int sent) {
  // In the first second after a login no whole second has passed yet; counting it
  // as one keeps the rates finite and close to the truth.
  const int64_t elapsed = elapsedSeconds < 1 ? 1 : elapsedSeconds;
  const double seconds = (double)elapsed;
  // 64-bit so that byte counts past 256 MiB do not overflow when turned into bits.
  const long long receivedBits = (long long)received * 8 / elapsed;
  const long long sentBits = (long long)sent * 8 / elapsed;
  char text[1024];
  std::snprintf(text, sizeof text,
                "Statistiques de connexion:\r\nTéléchargement: %.2f Ko/s (%lldbps) (%.2f Ko téléchargés au "
                "total).\r\nEnvoi: %.2f Ko/s (%lldbps) (%.2f Ko envoyés au total).\r\n",
                received / seconds / 1024, receivedBits, received / 1024.0, sent / seconds / 1024, sentBits,
                sent / 1024.0);
  return text;
}

void lineReaderInit(LineReader& reader) {
  reader.buffer.assign(RECEIVE_BUFFER_SIZE + 1, 0);
  reader.fill = 0;
  reader.scanned = 0;
}

void lineReaderTake(LineReader& reader, int received, void (*onLine)(void* context, char* line),
                    void* context) {
  char* buffer = reader.buffer.data();
  if (received < 0) received = 0;
  if (received > RECEIVE_BUFFER_SIZE - reader.fill) received = RECEIVE_BUFFER_SIZE - reader.fill;
  reader.fill += received;
  buffer[reader.fill] = '\0';
  int lineStart = 0;
  // Bytes before `scanned` are known to hold no line end: a long line arriving in
  // small pieces is searched once, not once per piece.
  int searchFrom = reader.scanned;
  while (searchFrom < reader.fill) {
    char* end = (char*)std::memchr(buffer + searchFrom, '\n', (size_t)(reader.fill - searchFrom));
    if (!end) break;
    *end = '\0';
    // A NUL byte inside the line ends the text the handlers see; the framing
    // still follows the "\n".
    onLine(context, buffer + lineStart);
    lineStart = searchFrom = (int)(end - buffer) + 1;
  }
  int tail = reader.fill - lineStart;
  if (lineStart > 0 && tail > 0) std::memmove(buffer, buffer + lineStart, (size_t)tail);
  reader.fill = tail;
  reader.scanned = tail;
  buffer[tail] = '\0';
}
