// The connection to the game server over real loopback sockets: a small scripted
// server thread plays the game server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/config.h"
#include "app/protocol.h"
#include "app/ui_native.h"
#include "base/recorder.h"
#include "base/state.h"
#include "base/text.h"
#include "base/ui.h"
#include "net/connection.h"

namespace {

// The spoken notice a lost connection leaves in the recorder, compared with whole recorded lines
// once `calls()` has removed their time stamps; the tests count it to learn whether, and how
// often, a loss was announced.
const char* const lossNotice = "speech sayStringA 1 Vous avez été déconnecté du serveur";

// Waits for a condition; the deadline only keeps a broken build from hanging.
bool waitFor(const std::function<bool()>& condition) {
  // Polls every millisecond for up to 20 seconds, then returns false, so a failing condition
  // becomes a reported EXPECT or ASSERT failure instead of a hung test run.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Recorded calls without their time stamps.
std::vector<std::string> calls() {
  // Each recorded line begins with a time stamp and a space, and the copy keeps only what follows
  // the first space. A line with no space keeps all of it, because npos + 1 wraps to 0.
  std::vector<std::string> out;
  for (const std::string& line : recordedCalls()) out.push_back(line.substr(line.find(' ') + 1));
  return out;
}

// Only whole lines that are exactly equal count, so a line with extra text around `wanted` is not
// counted; `hasCallContaining` is for those.
int countCalls(const std::string& wanted) {
  int n = 0;
  for (const std::string& line : calls()) n += line == wanted;
  return n;
}

// Matches part of a line, for calls whose full text is not fixed, such as sound calls that carry a
// file path and a handle.
bool hasCallContaining(const std::string& part) {
  for (const std::string& line : calls())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// `recordSleep` stands in for the connection's sleep hook and may run on the connecting thread,
// the receiving thread or the test thread. The mutex guards the list, and the list's length and
// values show how many waits a series made and how long each was.
std::mutex sleepLock;
std::vector<int> sleeps;
void recordSleep(int milliseconds) {
  std::lock_guard<std::mutex> guard(sleepLock);
  sleeps.push_back(milliseconds);
}
// Returns a copy taken under the lock, so callers can compare it without holding the mutex.
std::vector<int> recordedSleeps() {
  std::lock_guard<std::mutex> guard(sleepLock);
  return sleeps;
}

// One accepted client connection, seen from the server's side.
struct Peer {
  // -1 means no socket is open; `closeNow` sets it back to -1 so the destructor never closes a
  // descriptor twice.
  int fd = -1;
  // Bytes already received but not yet returned by `readLine`: the start of the next line, or
  // several lines at once.
  std::string pending;

  ~Peer() {
    if (fd >= 0) close(fd);
  }
  void send(const std::string& text) {
    // `::send` may write only part of the text, so the loop resumes after what was taken.
    // MSG_NOSIGNAL turns a write to a closed client into an error return instead of SIGPIPE, and
    // on that error the rest is dropped without a report.
    size_t sent = 0;
    while (sent < text.size()) {
      ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += (size_t)n;
    }
  }
  // The next line without its "\n", "<closed>" when the client closed first.
  std::string readLine() {
    // Lines already in `pending` are served before reading. Otherwise the loop waits up to 20
    // seconds and reads at most 4096 bytes at a time. A "\r" before the "\n" stays in the returned
    // line.
    for (;;) {
      size_t end = pending.find('\n');
      if (end != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        return line;
      }
      pollfd p{fd, POLLIN, 0};
      // A poll result of 0 (the 20 s passed) and one of -1 (an error) are both reported as
      // "<timeout>".
      if (poll(&p, 1, 20000) <= 0) return "<timeout>";
      char buffer[4096];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      // recv returns 0 when the client closed in order and -1 on error; both give "<closed>", and
      // any partial line in `pending` stays there.
      if (n <= 0) return "<closed>";
      pending.append(buffer, (size_t)n);
    }
  }
  // True once the client has closed its side (anything it still sends is skipped).
  bool waitClosed() {
    // Reads and discards until recv reports the end or an error. It returns false if 20 seconds
    // pass with nothing to read, meaning the client is still connected.
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return false;
      char buffer[4096];
      if (recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
    }
  }
  void closeNow() {
    close(fd);
    fd = -1;
  }
  // Closes with a reset, so that the client's next send fails.
  void reset() {
    // Lingering on with a timeout of zero makes `close` send a reset instead of an orderly end, so
    // the client's next send fails instead of landing in a buffer.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    closeNow();
  }
};

// A listening socket on the loopback address for one test, played by scripted threads through
// `accept` and `serveLogin`.
struct FakeServer {
  int listenFd = -1;
  int port = 0;

  FakeServer() {
    listenFd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves port 0, so the kernel picks a free port; `getsockname` reads it
    // back into `port` for the fixture's server entry.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listenFd, (sockaddr*)&a, sizeof a);
    listen(listenFd, 4);
    socklen_t length = sizeof a;
    getsockname(listenFd, (sockaddr*)&a, &length);
    port = ntohs(a.sin_port);
  }
  ~FakeServer() { close(listenFd); }
  // Waits up to 20 seconds for a client. On timeout it returns false and leaves `peer.fd` as it
  // was; on a failed accept `peer.fd` is -1.
  bool accept(Peer& peer) {
    pollfd p{listenFd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return false;
    peer.fd = ::accept(listenFd, nullptr, nullptr);
    return peer.fd >= 0;
  }
  // True when a client is waiting to be accepted.
  bool hasPendingClient() {
    // A poll with a zero timeout checks without waiting. The tests use it after a loss to show
    // that no reconnection reached the listener.
    pollfd p{listenFd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  // Accepts a client and logs it in with `status`; returns the login line.
  std::string serveLogin(Peer& peer, const char* challenge, const char* status) {
    // Keeps the protocol order: the challenge goes out first, then the login line is read, then
    // the status is sent. The status value is what the login tests expect `connectToServer` to
    // return, for example "1" gives 1.
    if (!accept(peer)) return "<no client>";
    peer.send(std::string("challenge ") + challenge + "\n");
    std::string login = peer.readLine();
    peer.send(std::string("status ") + status + "\n");
    return login;
  }
};

// A port on which nothing listens.
int closedPort() {
  // The probe's listener closes when `probe` goes out of scope, so nothing listens on the port it
  // was given and connecting there is refused.
  FakeServer probe;
  return probe.port;
}

std::string unreachableBox() {
  // The message box expected after a failed series, spelled the way the recorder writes it: the
  // unreachable-server text for code -1, passed through `recordText`.
  return "ui messageBox 16 Erreur | " + recordText(loginErrorText(-1).c_str());
}

class ServerConnectionTest : public ::testing::Test {
 protected:
  // Constructed before `SetUp`, so its port is known when the server entry is filled in.
  FakeServer server;
  // Outlive TearDown, whose disconnect by the user ends the logged-in connection
  // without a reconnection (a peer closing first would start one).
  Peer first, second;
  std::filesystem::path oldDirectory;
  std::filesystem::path soundDirectory;

  void SetUp() override {
    // Each test starts from the same shared state: empty recordings, a reset fake UI, no sleeps,
    // no current connection and zeroed counters.
    clearRecordedCalls();
    fakeUiReset();
    {
      std::lock_guard<std::mutex> guard(sleepLock);
      sleeps.clear();
    }
    // Retries call this hook instead of really sleeping, so a whole series takes no wall-clock
    // time and its waits are recorded.
    connectionSleepMs = recordSleep;
    // Sends received server lines to the real dispatcher, which is what answers "ping" with
    // "pong".
    setServerLineHandler(dispatchServerLine);
    setCurrentConnection(nullptr);
    // A last attempt at time 0 lies far in the past, so the rule that series must be more than 22
    // seconds apart never holds back a test's first series.
    appState.lastAttemptTime = 0;
    appState.connectingChannel = 0;
    appState.loginTime = 0;
    appState.bytesSent = 0;
    appState.bytesReceived = 0;
    // The machine id that appears as the fifth field of every expected login line.
    appState.machineId = "MID";
    ServerEntry entry;
    entry.host = "127.0.0.1";
    entry.port = server.port;
    entry.userName = "bob";
    entry.password = "secret";
    // A single entry at index 0 that points at this test's fake server with known credentials.
    appState.serverList = {entry};
    appState.serverIndex = 0;
    // The feedback sounds exist, so their channels are real handles.
    oldDirectory = std::filesystem::current_path();
    // Named after the process and the test, so concurrent runs and consecutive tests never share a
    // directory.
    soundDirectory = std::filesystem::temp_directory_path() /
                     ("tovra-net-" + std::to_string(getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(soundDirectory / "sounds");
    // Each sound is written both as a file whose name holds a backslash and inside a "sounds"
    // directory, so it is found whichever separator the sound path uses.
    for (const char* name : {"connecting", "connected", "welcomerror"}) {
      std::ofstream(soundDirectory / (std::string("sounds\\") + name + ".ogg")) << "ogg";
      std::ofstream(soundDirectory / "sounds" / (std::string(name) + ".ogg")) << "ogg";
    }
    // The sound paths are relative, so they resolve inside this directory.
    std::filesystem::current_path(soundDirectory);
  }

  void TearDown() override {
    // As at shutdown: the user's disconnect never reconnects.
    if (std::shared_ptr<Connection> connection = currentConnection()) disconnect(connection.get(), true);
    // Receiving threads touch `appState` and the recorder, so the next test may start only after
    // all of them have ended.
    EXPECT_TRUE(waitFor([] { return receiveThreadCount() == 0; }));
    setCurrentConnection(nullptr);
    // Restores the hook in case the test installed `gatedSleep`.
    connectionSleepMs = recordSleep;
    // The working directory is moved out before the directory is removed.
    std::filesystem::current_path(oldDirectory);
    std::filesystem::remove_all(soundDirectory);
  }

  // Logs in through connectToServer (no series, no sleeps) and returns the connection.
  std::shared_ptr<Connection> logIn(Peer& peer) {
    std::string login;
    // The script thread plays the server while this thread blocks in `connectToServer`; `join`
    // makes the captured login line safe to read.
    std::thread script([&] { login = server.serveLogin(peer, "x7Kq2", "1"); });
    // On success `connectToServer` stores the connection in `appState.connection`, which
    // `currentConnection()` then returns.
    int result = connectToServer(&appState.connection, "127.0.0.1", server.port, "bob", "secret");
    script.join();
    EXPECT_EQ(result, 1);
    return currentConnection();
  }
};

}  // namespace

TEST(LoginHashTest, KnownValues) {
  struct Case {
    const char* label;
    const char* challenge;
    const char* userName;
    const char* password;
    uint64_t hash;
    const char* base36;
  };
  // Worked out independently of this code; all but the first two overflow 56 bits.
  const Case cases[] = {
      {"worked example", "abc", "", "", 1078531, "n477"},
      {"nothing at all", "", "", "", 0, "0"},
      {"plain login", "x7Kq2", "bob", "secret", 0x77fede4becb2eULL, "ksa4x27xgu"},
      {"bytes above 127 and a bar", "\xe9t\xe9", "Andr\xe9", "p|w", 0xfcf879ad3e52f8ULL, "jh411gnoans"},
      {"long challenge", "abcdefghijklmnopqrstuvwxyz", "", "", 0xca0e65f0a048fULL, "z005raqutr"},
  };
  // Checks the hash and its base-36 text. For example, 1078531 = 23·36³ + 4·36² + 7·36 + 7, with
  // digits n, 4, 7, 7, gives "n477", and a hash of 0 gives "0".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(loginHash(c.challenge, c.userName, c.password), c.hash);
    EXPECT_EQ(toBase36(loginHash(c.challenge, c.userName, c.password)), c.base36);
  }
}

TEST(LoginLineTest, FieldsInOrderAndUnescaped) {
  // The fields are name, password, a fixed number, "fr", machine id and base-36 hash, joined by
  // "|" with no escaping. A "|" inside the password is sent as it is.
  EXPECT_EQ(formatLoginLine("bob", "secret", "MID", "x7Kq2"), "login bob|secret|65549|fr|MID|ksa4x27xgu\n");
  EXPECT_EQ(formatLoginLine("Andr\xe9", "p|w", "1z", "\xe9t\xe9"),
            "login Andr\xe9|p|w|65549|fr|1z|jh411gnoans\n");
  // A 2000-byte name shows that the line is not cut to a length.
  std::string longName(2000, 'u');
  EXPECT_EQ(formatLoginLine(longName.c_str(), "", "M", "abc"), "login " + longName + "||65549|fr|M|" +
                                                                   toBase36(loginHash("abc", longName.c_str(), "")) +
                                                                   "\n");
}

TEST(LoginErrorTextTest, TextPerCode) {
  const std::string start = "Impossible de se connecter sur le serveur.\r\n";
  const std::string unreachable =
      start +
      "LE serveur est injoignable.\r\nCela peut être dû à plusieurs facteurs que nous vous prions de "
      "vérifier:\r\n* Soit Votre connexion à Internet pose problème;\r\n* Soit vos anti-virus ou pare-feux "
      "n'autorisent pas la connexion au serveur;\r\n* Soit le serveur est temporairement indisponible à "
      "cause d'un problème technique ou d'une opération de maintenance.";
  const std::string refused =
      start +
      "Vos identifiants sont incorrects.\r\nVeuillez vérifier votre nom d'utilisateur et votre mot de passe, "
      "puis réessayez.\r\nSi vous n'avez pas encore de compte, vous devez d'abord en créer un en utilisant le "
      "bouton « créer un compte » disponible sur l'écran de connexion.\r\nSi vous avez créé votre compte "
      "récemment, vérifiez qu'il a correctement été validé avant de réessayer.";
  const std::string unknown = start + "Connexion échouée pour une raison inconnue.\r\nCode d'erreur: ";
  struct Case {
    int code;
    std::string text;
  };
  // Codes -1 and -2 share the unreachable text, -5 and -6 give no text, and every other code gets
  // the unknown text with the code itself, including the lowest int.
  const Case cases[] = {
      {-1, unreachable},
      {-2, unreachable},
      {-3, refused},
      {-4, start + "Vous avez été banni du serveur."},
      {-5, ""},
      {-6, ""},
      {0, unknown + "0."},
      {-7, unknown + "-7."},
      {-2147483647 - 1, unknown + "-2147483648."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(loginErrorText(c.code), c.text);
  }
}

namespace {
// Line callback for `lineReaderTake`; `context` is the vector that collects the lines. The string
// is built from a char pointer, so it stops at the first NUL.
void collectLine(void* context, char* line) { static_cast<std::vector<std::string>*>(context)->push_back(line); }

// Copies each chunk into the reader's buffer after `fill`, as a receive would, and then hands over
// its length. The chunks must fit in the space left in the buffer.
std::vector<std::string> feed(LineReader& reader, const std::vector<std::string>& chunks) {
  std::vector<std::string> lines;
  for (const std::string& chunk : chunks) {
    std::memcpy(reader.buffer.data() + reader.fill, chunk.data(), chunk.size());
    lineReaderTake(reader, (int)chunk.size(), collectLine, &lines);
  }
  return lines;
}

// One-byte chunks, so every line is completed only across many takes.
std::vector<std::string> bytewise(const std::string& text) {
  std::vector<std::string> out;
  for (char c : text) out.push_back(std::string(1, c));
  return out;
}
}  // namespace

TEST(LineReaderTest, CutsLines) {
  struct Case {
    const char* label;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::string tail;
  };
  const Case cases[] = {
      {"several lines in one chunk", {"say a\nplay b\nping\n"}, {"say a", "play b", "ping"}, ""},
      {"line split across receives", {"pi", "ng\nsa", "y x\n"}, {"ping", "say x"}, ""},
      {"one byte per receive", bytewise("say x\nping\n"), {"say x", "ping"}, ""},
      {"carriage return kept", {"ping\r\n"}, {"ping\r"}, ""},
      {"empty line", {"a\n\nb\n"}, {"a", "", "b"}, ""},
      {"incomplete tail kept", {"a\nbc", "d"}, {"a"}, "bcd"},
      {"tail completed later", {"a\nbc", "d\n"}, {"a", "bcd"}, ""},
      {"NUL ends the handled text, not the line", {std::string("ab\0cd\nef\n", 9)}, {"ab", "ef"}, ""},
      {"nothing but line ends", {"\n\n"}, {"", ""}, ""},
  };
  // After all chunks, any unfinished tail must sit at the buffer's start with `fill` equal to its
  // length and a NUL right after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LineReader reader;
    lineReaderInit(reader);
    EXPECT_EQ(feed(reader, c.chunks), c.lines);
    EXPECT_EQ(std::string(reader.buffer.data(), (size_t)reader.fill), c.tail);
    EXPECT_EQ(reader.buffer[(size_t)reader.fill], '\0');
  }
}

// A 500 KiB line arrives in 1400-byte pieces. `scanned` equal to `fill` after each take shows that
// only the new bytes were searched, instead of the whole pending line again each time.
TEST(LineReaderTest, LongLineInSmallPiecesIsSearchedOnce) {
  LineReader reader;
  lineReaderInit(reader);
  const std::string line(500 * 1024, 'x');
  std::vector<std::string> lines;
  for (size_t at = 0; at < line.size(); at += 1400) {
    std::string piece = line.substr(at, 1400);
    std::memcpy(reader.buffer.data() + reader.fill, piece.data(), piece.size());
    lineReaderTake(reader, (int)piece.size(), collectLine, &lines);
    ASSERT_EQ(reader.scanned, reader.fill) << "bytes left unsearched at " << at;
  }
  EXPECT_TRUE(lines.empty());
  // The newline is written at `fill` as a receive would write it, and a take of 1 byte delivers
  // the whole line and empties the buffer.
  reader.buffer[(size_t)reader.fill] = '\n';
  lineReaderTake(reader, 1, collectLine, &lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], line);
  EXPECT_EQ(reader.fill, 0);
}

// "abc" is scanned without finding a line end. The newline planted afterwards lies before
// `scanned` and is skipped, so "abcd" stays pending with a fill of 4.
TEST(LineReaderTest, SearchesOnlyBytesNotSearchedBefore) {
  LineReader reader;
  lineReaderInit(reader);
  std::vector<std::string> lines = feed(reader, {"abc"});
  // A line end planted where the reader has already looked is not looked at again.
  reader.buffer[1] = '\n';
  std::vector<std::string> more = feed(reader, {"d"});
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(more.empty());
  EXPECT_EQ(reader.fill, 4);
}

// A line of RECEIVE_BUFFER_SIZE − 1 bytes plus its newline exactly fills the buffer and is still
// delivered. RECEIVE_BUFFER_SIZE bytes without a newline leave the buffer full, and the NUL is
// then written one place past it.
TEST(LineReaderTest, LongestLineFitsAndLongerFillsTheBuffer) {
  {
    SCOPED_TRACE("524,287 bytes and the line end");
    LineReader reader;
    lineReaderInit(reader);
    std::vector<std::string> lines =
        feed(reader, {std::string(RECEIVE_BUFFER_SIZE - 1, 'a'), std::string("\n")});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), (size_t)RECEIVE_BUFFER_SIZE - 1);
    EXPECT_EQ(reader.fill, 0);
  }
  {
    SCOPED_TRACE("524,288 bytes without a line end");
    LineReader reader;
    lineReaderInit(reader);
    std::vector<std::string> lines = feed(reader, {std::string(RECEIVE_BUFFER_SIZE, 'a')});
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(reader.fill, RECEIVE_BUFFER_SIZE);
    EXPECT_EQ(reader.buffer[RECEIVE_BUFFER_SIZE], '\0');
  }
}

TEST_F(ServerConnectionTest, LoginSendsTheLoginLineAndAnswersPings) {
  Peer& peer = first;
  std::string login;
  std::thread script([&] { login = server.serveLogin(peer, "x7Kq2", "1"); });
  // `before` and `after` bracket the login, so `loginTime` must fall between them.
  int64_t before = std::time(nullptr);
  int result = connectToServer(&appState.connection, "127.0.0.1", server.port, "bob", "secret");
  int64_t after = std::time(nullptr);
  script.join();

  EXPECT_EQ(result, 1);
  EXPECT_EQ(login, "login bob|secret|65549|fr|MID|ksa4x27xgu");
  std::shared_ptr<Connection> connection = currentConnection();
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->status.load(), 1);
  EXPECT_GE(appState.loginTime.load(), before);
  EXPECT_LE(appState.loginTime.load(), after);

  // The pong is written by the receiving thread through the app's dispatcher.
  peer.send("ping\r\n");
  EXPECT_EQ(peer.readLine(), "pong");
  // The login line without its newline is 40 bytes, so the count sent is 40 + 1 + 5 ("pong\n") =
  // 46. The count received is 16 + 9 + 6 = 31 bytes of challenge, status and ping.
  const int sent = (int)login.size() + 1 + 5;
  const int received = (int)(strlen("challenge x7Kq2\n") + strlen("status 1\n") + strlen("ping\r\n"));
  // The sent counter may be updated after the peer has read the pong, so the test waits for it.
  ASSERT_TRUE(waitFor([&] { return appState.bytesSent == sent; }));
  int64_t elapsed = -1;
  int statsReceived = -1, statsSent = -1;
  getConnectionStats(&elapsed, &statsReceived, &statsSent);
  EXPECT_GE(elapsed, 0);
  EXPECT_LE(elapsed, std::time(nullptr) - before);
  EXPECT_EQ(statsReceived, received);
  EXPECT_EQ(statsSent, sent);
}

TEST_F(ServerConnectionTest, LoginOutcomes) {
  struct Step {
    enum Kind { Send, ReadLine, Close } kind;
    std::string text;
  };
  struct Case {
    const char* label;
    std::vector<Step> script;
    int result;
    bool stored;
  };
  // The result is the status, except when the server closes before a status of 1 or more. Lines
  // before the challenge are skipped, and a "status 0" among them does not count.
  const Case cases[] = {
      {"refused", {{Step::Send, "challenge c\n"}, {Step::ReadLine, ""}, {Step::Send, "status -3\n"}, {Step::Close, ""}},
       -3, false},
      {"closed before the challenge", {{Step::Close, ""}}, -1, false},
      {"closed before the status", {{Step::Send, "challenge c\n"}, {Step::ReadLine, ""}, {Step::Close, ""}}, -1, false},
      {"status 0 then closed",
       {{Step::Send, "challenge c\n"}, {Step::ReadLine, ""}, {Step::Send, "status 0\n"}, {Step::Close, ""}},
       -1, false},
      {"lines before the challenge",
       {{Step::Send, "say bonjour\nstatus 0\nchallenge c\r\n"}, {Step::ReadLine, ""}, {Step::Send, "status 3\n"}},
       3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    clearRecordedCalls();
    // A local slot, not `appState.connection`; only the case that logs in stores a connection in
    // it.
    std::shared_ptr<Connection> slot;
    Peer peer;
    std::thread script([&] {
      if (!server.accept(peer)) return;
      for (const Step& step : c.script) {
        if (step.kind == Step::Send) peer.send(step.text);
        else if (step.kind == Step::ReadLine) peer.readLine();
        else peer.closeNow();
      }
    });
    int result = connectToServer(&slot, "127.0.0.1", server.port, "bob", "secret");
    script.join();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ((bool)slot, c.stored);
    if (slot) {
      // A stored connection with a status >= 1 would reconnect when lost.
      slot->status = 0;
      peer.closeNow();
    }
    // Every attempt must end its receiving thread, and none may leave a current connection behind.
    EXPECT_TRUE(waitFor([] { return receiveThreadCount() == 0; }));
    EXPECT_EQ(currentConnection(), nullptr);
    // Only a connection that logged in says that it was lost.
    EXPECT_EQ(countCalls(lossNotice), c.stored ? 1 : 0);
  }
  // `connectToServer` alone never sleeps; waits belong to the retrying callers.
  EXPECT_TRUE(recordedSleeps().empty());
}

// A server that ends its lines with CR LF: its challenge is the text before the
// CR, and that is what the hash must be made from for the login to succeed.
TEST_F(ServerConnectionTest, ChallengeOfALineEndedByCrLfIsHashedWithoutTheCr) {
  std::string login;
  std::thread script([&] { login = server.serveLogin(first, "abc\r", "1\r"); });
  // The status line "1\r" is still read as a successful status of 1.
  EXPECT_EQ(connectToServer(&appState.connection, "127.0.0.1", server.port, "", ""), 1);
  script.join();
  EXPECT_EQ(login, "login ||65549|fr|MID|" + toBase36(loginHash("abc", "", "")));
}

// The server list is the UI thread's: it forgets the credentials at shutdown, maybe
// while an attempt starts on the connecting thread, which copies its server through
// the UI thread (a race ThreadSanitizer reports otherwise).
TEST_F(ServerConnectionTest, AttemptsCopyTheirServerOnTheUiThread) {
  // The port is closed, so every attempt fails fast with -1. The loop runs until both 200 UI
  // changes and 20 attempts are done, so the two threads overlap many times.
  appState.serverList[0].port = closedPort();
  // With passwords not remembered, `forgetCredentialsUnlessRemembered` clears the password, which
  // is why it must end up empty.
  appState.rememberPasswords = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> forgotten{0};
  std::thread ui([&] {
    for (int i = 0; !stop; ++i) {
      runOnUiThread([&] {
        appState.serverList[0].userName = "bob" + std::to_string(i);
        appState.serverList[0].password = "a much longer secret than before, " + std::to_string(i);
        forgetCredentialsUnlessRemembered();
      });
      ++forgotten;
    }
  });
  // Attempts go on while the UI thread keeps changing the entry.
  int attempts = 0;
  while (forgotten < 200 || attempts < 20) {
    EXPECT_EQ(connectWithRetries(), -1);
    ++attempts;
  }
  stop = true;
  ui.join();
  appState.rememberPasswords = 1;
  EXPECT_TRUE(appState.serverList[0].password.empty());
}

TEST_F(ServerConnectionTest, UnknownHostGivesZeroWithoutRetrying) {
  // Names under ".invalid" never resolve. An unknown host gives 0 at once, and the series stops
  // after its first wait of 1000 ms.
  appState.serverList[0].host = "host.invalid";
  EXPECT_EQ(connectToServer(&appState.connection, "host.invalid", 1, "bob", "secret"), 0);
  EXPECT_EQ(connectWithRetries(), 0);
  EXPECT_EQ(recordedSleeps(), std::vector<int>{1000});
}

TEST_F(ServerConnectionTest, RefusedConnectIsRetriedThenReported) {
  appState.serverList[0].port = closedPort();
  int64_t before = std::time(nullptr);
  // Four failed attempts record waits of 1000, 3000, 5000 and 11000 ms. The series then reports
  // the failure once, stops the connecting sound (channel 0), plays the error sound and posts a
  // quit.
  EXPECT_EQ(establishConnection(), 0);
  EXPECT_EQ(recordedSleeps(), (std::vector<int>{1000, 3000, 5000, 11000}));
  EXPECT_GE(appState.lastAttemptTime.load(), before);
  EXPECT_EQ(appState.connectingChannel.load(), 0u);
  EXPECT_TRUE(hasCallContaining("welcomerror.ogg"));
  EXPECT_EQ(countCalls(unreachableBox()), 1);
  EXPECT_EQ(countCalls("ui postQuit 0"), 1);
  EXPECT_EQ(currentConnection(), nullptr);
}

TEST_F(ServerConnectionTest, ConnectingSoundLoopsDuringTheSeriesAndStops) {
  std::thread script([&] { server.serveLogin(first, "c", "1"); });
  EXPECT_EQ(establishConnection(), 0);
  script.join();
  std::vector<std::string> log = calls();
  // The "connecting" channel: created, looped, stopped, in that order; then "connected".
  std::string channel;
  // `log.size()` stands for "not found", so the ASSERT fails if the sound was never created.
  size_t created = log.size(), looped = log.size(), stopped = log.size(), connected = log.size();
  for (size_t i = 0; i < log.size(); ++i) {
    const std::string& line = log[i];
    if (line.find("BASS_StreamCreateFile") != std::string::npos && line.find("connecting.ogg") != std::string::npos) {
      created = i;
      // The handle is the token after the call name; a value other than "0" shows that the stream
      // was really opened from the file.
      channel = line.substr(strlen("audio BASS_StreamCreateFile "));
      channel = channel.substr(0, channel.find(' '));
    }
    if (!channel.empty() && line == "audio BASS_ChannelFlags " + channel + " 4 4") looped = i;
    if (!channel.empty() && line == "audio BASS_ChannelStop " + channel) stopped = i;
    if (line.find("BASS_StreamCreateFile") != std::string::npos && line.find("connected.ogg") != std::string::npos)
      connected = i;
  }
  ASSERT_LT(created, log.size());
  EXPECT_NE(channel, "0");
  EXPECT_LT(created, looped);
  EXPECT_LT(looped, stopped);
  EXPECT_LT(stopped, connected);
  EXPECT_LT(connected, log.size());
  EXPECT_EQ(appState.connectingChannel.load(), 0u);
  // Even a series that succeeds at once waits 1000 ms before its first attempt.
  EXPECT_EQ(recordedSleeps(), std::vector<int>{1000});
  EXPECT_EQ(countCalls("ui postQuit 0"), 0);
}

TEST_F(ServerConnectionTest, SeriesNeedMoreThan22SecondsBetweenThem) {
  struct Case {
    const char* label;
    int64_t secondsSincePrevious;
    bool attempted;
  };
  // Away from 22 by more than a clock tick on either side.
  const Case cases[] = {{"10 s", 10, false}, {"21 s", 21, false}, {"24 s", 24, true}};
  appState.serverList[0].port = closedPort();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    clearRecordedCalls();
    {
      std::lock_guard<std::mutex> guard(sleepLock);
      sleeps.clear();
    }
    int64_t now = std::time(nullptr);
    appState.lastAttemptTime = now - c.secondsSincePrevious;
    establishConnection();
    EXPECT_EQ(recordedSleeps().size(), c.attempted ? 4u : 0u);
    EXPECT_GE(appState.lastAttemptTime.load(), now);
    EXPECT_EQ(countCalls(unreachableBox()), 1);
    EXPECT_EQ(countCalls("ui postQuit 0"), 1);
  }
}

TEST_F(ServerConnectionTest, LossIsAnnouncedAndTheConnectionComesBack) {
  std::shared_ptr<Connection> lost;
  std::mutex step;
  std::condition_variable stepChanged;
  bool closeFirst = false;
  std::string secondLogin, pong;
  std::thread script([&] {
    // The script logs in the first client, waits until the test has read the connection, and drops
    // it only then. After that it serves the reconnection and sends a ping.
    server.serveLogin(first, "one", "1");
    {
      std::unique_lock<std::mutex> lock(step);
      stepChanged.wait(lock, [&] { return closeFirst; });
    }
    first.closeNow();
    secondLogin = server.serveLogin(second, "two", "1");
    // Replies are dropped until the new connection has become the current one.
    waitFor([&] {
      std::shared_ptr<Connection> current = currentConnection();
      return current && current != lost;
    });
    second.send("ping\n");
    pong = second.readLine();
  });
  establishConnection();
  {
    std::lock_guard<std::mutex> lock(step);
    // Written under the same lock the script waits on, so the script sees `lost` before it
    // compares the current connection with it.
    lost = currentConnection();
  }
  ASSERT_TRUE(lost);
  EXPECT_EQ(countCalls(lossNotice), 0);
  // Set high so that a value below 1000 later shows that the reconnection reset the counter.
  appState.bytesSent = 1000;
  // Long enough after the first series for the reconnection to be allowed.
  appState.lastAttemptTime = std::time(nullptr) - 30;
  {
    std::lock_guard<std::mutex> lock(step);
    closeFirst = true;
  }
  stepChanged.notify_all();
  script.join();

  EXPECT_EQ(secondLogin, "login bob|secret|65549|fr|MID|" + toBase36(loginHash("two", "bob", "secret")));
  EXPECT_EQ(pong, "pong");
  std::shared_ptr<Connection> current = currentConnection();
  ASSERT_TRUE(current);
  EXPECT_NE(current, lost);
  // A socket value of 0 marks the lost connection as closed.
  EXPECT_EQ(lost->socket.load(), 0);
  EXPECT_EQ(countCalls(lossNotice), 1);
  // One wait of 1000 ms per series: the first login and the reconnection.
  EXPECT_EQ(recordedSleeps(), (std::vector<int>{1000, 1000}));
  EXPECT_LT(appState.bytesSent.load(), 1000);
  EXPECT_EQ(countCalls("ui postQuit 0"), 0);
}

TEST_F(ServerConnectionTest, LastStatusDecidesWhatALossDoes) {
  struct Case {
    const char* label;
    const char* statusLine;
    bool quits;
  };
  const Case cases[] = {{"status -7 ends the application", "status -7\n", true},
                        {"status 0 makes the loss final", "status 0\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    clearRecordedCalls();
    Peer peer;
    // After a status of -7 or 0 the loss must not reconnect: no waits, no client at the listener,
    // and the login time reset to 0.
    std::shared_ptr<Connection> connection = logIn(peer);
    ASSERT_TRUE(connection);
    peer.send(c.statusLine);
    peer.closeNow();
    ASSERT_TRUE(waitFor([] { return receiveThreadCount() == 0; }));
    EXPECT_EQ(countCalls(lossNotice), 1);
    EXPECT_EQ(countCalls("ui postQuit 0"), c.quits ? 1 : 0);
    EXPECT_TRUE(recordedSleeps().empty());
    EXPECT_FALSE(server.hasPendingClient());
    EXPECT_EQ(appState.loginTime.load(), 0);
  }
}

TEST_F(ServerConnectionTest, SecondDisconnectOfTheSameConnectionDoesNothing) {
  std::shared_ptr<Connection> lost = logIn(first);
  ASSERT_TRUE(lost);
  appState.lastAttemptTime = 0;
  std::thread script([&] { server.serveLogin(second, "two", "1"); });
  // From a thread other than the UI thread the reconnection runs on the caller.
  disconnect(lost.get(), false);
  script.join();
  // The second call on the already-lost connection must not announce it again or start another
  // series, so only the new connection's receiving thread remains.
  disconnect(lost.get(), false);
  ASSERT_TRUE(waitFor([] { return receiveThreadCount() == 1; }));

  EXPECT_NE(currentConnection(), lost);
  EXPECT_EQ(countCalls(lossNotice), 1);
  EXPECT_EQ(recordedSleeps(), std::vector<int>{1000});
  EXPECT_EQ(countCalls(unreachableBox()), 0);
  EXPECT_FALSE(server.hasPendingClient());
}

TEST_F(ServerConnectionTest, SendErrorAndEndOfStreamStartOneSeries) {
  std::shared_ptr<Connection> lost = logIn(first);
  ASSERT_TRUE(lost);
  appState.lastAttemptTime = 0;
  std::thread script([&] { server.serveLogin(second, "two", "1"); });
  // The reset makes the client's sends fail. The loop sends until `sendLine` stops returning 1,
  // with a cap of 100000 sends, and the next send must return 0.
  first.reset();
  // Both the receiving thread and this sender see the loss; whichever is first
  // handles it.
  int sends = 0;
  while (sendLine(lost.get(), "key 13\n") == 1 && sends < 100000) ++sends;
  EXPECT_EQ(sendLine(lost.get(), "key 13\n"), 0);
  script.join();
  ASSERT_TRUE(waitFor([&] {
    std::shared_ptr<Connection> current = currentConnection();
    return current && current != lost && receiveThreadCount() == 1;
  }));
  // Two threads see the loss, yet there is one notice, one wait and one new client.
  EXPECT_EQ(countCalls(lossNotice), 1);
  EXPECT_EQ(recordedSleeps(), std::vector<int>{1000});
  EXPECT_FALSE(server.hasPendingClient());
}

TEST_F(ServerConnectionTest, LineNotSentWholeWithinTheSendLimitFails) {
  std::shared_ptr<Connection> slow = logIn(first);
  ASSERT_TRUE(slow);
  // A peer that reads a little at a time: each send of the line makes some progress
  // before the socket's limit cuts it, and none can finish a line of megabytes.
  int small = 4096;
  // Small buffers on both ends leave most of the 4 MiB line unsent. At most 1024 bytes are read
  // every 50 ms, about 20 KB per second, so the line cannot finish within 300 ms.
  setsockopt(first.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  setsockopt((int)slow->socket.load(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  slow->sendLimitMs = 300;
  socketSetSendLimit(slow->socket.load(), 300);
  appState.lastAttemptTime = 0;
  // -1 means `sendLine` has not returned yet; it must end with 0.
  std::atomic<int> result{-1};
  const std::string line = std::string(4 << 20, 'x') + "\n";
  std::thread sender([&] { result = sendLine(slow.get(), line.c_str()); });
  // Read slowly until the client gives the line up and closes, or for 20 s, many
  // times the limit.
  bool closedByClient = false;
  size_t received = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!closedByClient && std::chrono::steady_clock::now() < until) {
    pollfd p{first.fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[1024];
    ssize_t n = recv(first.fd, buffer, sizeof buffer, 0);
    if (n <= 0)
      closedByClient = true;
    else
      received += (size_t)n;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A client still sending fails now, so that the threads end; the loss's
  // reconnection (on the sending thread) waits for this login.
  if (!closedByClient) first.reset();
  // Blocks until the reconnection, which runs on the sending thread, logs in, so `sender` can be
  // joined afterwards.
  server.serveLogin(second, "two", "1");
  sender.join();
  EXPECT_TRUE(closedByClient) << "still sending 20 s later, " << received << " bytes received";
  EXPECT_GT(received, 0u);
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(countCalls(lossNotice), 1);
  ASSERT_TRUE(waitFor([&] {
    std::shared_ptr<Connection> current = currentConnection();
    return current && current != slow && receiveThreadCount() == 1;
  }));
}

namespace {
// Shared between the test thread and whichever thread makes the reconnection's first wait.
std::mutex gateLock;
std::condition_variable gateChanged;
bool gateOpen = false;
bool gateEntered = false;
std::thread::id gateThread;
// Records the wait, notes which thread entered it, and holds that thread until the test opens the
// gate or 20 seconds pass.
void gatedSleep(int milliseconds) {
  recordSleep(milliseconds);
  std::unique_lock<std::mutex> lock(gateLock);
  gateEntered = true;
  gateThread = std::this_thread::get_id();
  gateChanged.notify_all();
  gateChanged.wait_for(lock, std::chrono::seconds(20), [] { return gateOpen; });
}
}  // namespace

TEST_F(ServerConnectionTest, ReconnectionNeverRunsOnTheUiThread) {
  std::shared_ptr<Connection> lost = logIn(first);
  ASSERT_TRUE(lost);
  appState.lastAttemptTime = 0;
  // The gate is reset before the hook is installed; `TearDown` puts `recordSleep` back.
  gateOpen = false;
  gateEntered = false;
  connectionSleepMs = gatedSleep;
  std::thread script([&] { server.serveLogin(second, "two", "1"); });
  bool returned = false;
  // `disconnect` must return without entering the gated wait; the wait has to happen on another
  // thread.
  runOnUiThread([&] {
    disconnect(lost.get(), false);
    returned = true;
  });
  EXPECT_TRUE(returned);
  {
    std::unique_lock<std::mutex> lock(gateLock);
    EXPECT_TRUE(gateChanged.wait_for(lock, std::chrono::seconds(20), [] { return gateEntered; }));
    // The thread held in the wait must differ from this one, which called `runOnUiThread`.
    EXPECT_NE(gateThread, std::this_thread::get_id());
    gateOpen = true;
  }
  gateChanged.notify_all();
  script.join();
  ASSERT_TRUE(waitFor([&] {
    std::shared_ptr<Connection> current = currentConnection();
    return current && current != lost && current->status == 1;
  }));
  EXPECT_EQ(countCalls(lossNotice), 1);
}

TEST_F(ServerConnectionTest, LongLinesAtTheBufferLimit) {
  Peer& peer = first;
  std::shared_ptr<Connection> connection = logIn(peer);
  ASSERT_TRUE(connection);
  // The loss at the end is final, so no reconnection starts.
  peer.send("status 0\n");
  // A line of RECEIVE_BUFFER_SIZE − 1 bytes plus its newline is accepted, as the following pong
  // shows. A full buffer without a newline then makes the client close the connection.
  peer.send(std::string(RECEIVE_BUFFER_SIZE - 1, 'a') + "\nping\n");
  EXPECT_EQ(peer.readLine(), "pong");
  peer.send(std::string(RECEIVE_BUFFER_SIZE, 'b'));
  EXPECT_TRUE(peer.waitClosed());
  ASSERT_TRUE(waitFor([] { return receiveThreadCount() == 0; }));
  EXPECT_EQ(connection->socket.load(), 0);
  EXPECT_EQ(countCalls(lossNotice), 1);
}

TEST_F(ServerConnectionTest, NetworkCleanupWaitsForTheReceivingThread) {
  std::shared_ptr<Connection> connection = logIn(first);
  ASSERT_TRUE(connection);
  // A user disconnect starts no reconnection. `networkCleanup` returns only after the receiving
  // thread has ended, so the count is 0 without waiting. `networkStartup` restores networking for
  // the tests that follow.
  disconnect(connection.get(), true);
  networkCleanup();
  EXPECT_EQ(receiveThreadCount(), 0);
  networkStartup();
  EXPECT_EQ(countCalls(lossNotice), 1);
  EXPECT_TRUE(recordedSleeps().empty());
}

TEST_F(ServerConnectionTest, SendLineOnAClosedConnectionSendsNothing) {
  int pair[2];
  // A connected socket pair stands in for a server, so `sendLine` can be checked without logging
  // in.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Connection connection;
  connection.socket = pair[0];
  EXPECT_EQ(sendLine(&connection, "key 13\n"), 1);
  EXPECT_EQ(appState.bytesSent.load(), 7);
  // 0 marks the connection as closed: sending fails, nothing is written and the byte counter stays
  // at 7.
  connection.socket = 0;
  EXPECT_EQ(sendLine(&connection, "key 14\n"), 0);
  EXPECT_EQ(sendLine(nullptr, "key 15\n"), 0);
  EXPECT_EQ(appState.bytesSent.load(), 7);
  char buffer[64];
  // MSG_DONTWAIT keeps recv from blocking. A result of 0 or less builds an empty string instead of
  // passing a negative size.
  ssize_t n = recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT);
  EXPECT_EQ(std::string(buffer, n > 0 ? (size_t)n : 0), "key 13\n");
  EXPECT_EQ(countCalls(lossNotice), 0);
  close(pair[0]);
  close(pair[1]);
}

TEST_F(ServerConnectionTest, StatisticsWithoutAConnectionCountFrom1970) {
  // With no login the login time is 0, so the elapsed time equals the current time and is at least
  // `before`. Null pointers are skipped.
  appState.bytesReceived = 7;
  appState.bytesSent = 9;
  int64_t elapsed = 0;
  int received = 0, sent = 0;
  int64_t before = std::time(nullptr);
  getConnectionStats(&elapsed, &received, &sent);
  EXPECT_GE(elapsed, before);
  EXPECT_EQ(received, 7);
  EXPECT_EQ(sent, 9);
  getConnectionStats(nullptr, nullptr, &sent);
  EXPECT_EQ(sent, 9);
}

// The Ctrl+F12 text: rates per elapsed second, bits per second truncated, totals
// in Ko of 1,024 bytes.
TEST(ConnectionStatisticsTest, TextForTheCounters) {
  struct Case {
    int64_t elapsed;
    int received;
    int sent;
    const char* download;
    const char* upload;
  };
  // For example, 1000 bytes over 3 s is 333.3 B/s, which is 0.33 Ko/s, and 8000/3 bps truncates to
  // 2666. Likewise INT_MAX bytes times 8 gives 17179869176 bits, which needs 64 bits.
  const Case cases[] = {
      {10, 20480, 1024, "2.00 Ko/s (16384bps) (20.00 Ko", "0.10 Ko/s (819bps) (1.00 Ko"},
      {3, 1000, 1, "0.33 Ko/s (2666bps) (0.98 Ko", "0.00 Ko/s (2bps) (0.00 Ko"},
      // The first second after a login counts as one, never as a division by zero.
      {0, 2048, 512, "2.00 Ko/s (16384bps) (2.00 Ko", "0.50 Ko/s (4096bps) (0.50 Ko"},
      {-5, 2048, 512, "2.00 Ko/s (16384bps) (2.00 Ko", "0.50 Ko/s (4096bps) (0.50 Ko"},
      // Counts whose bits pass 32 bits.
      {1, INT_MAX, INT_MAX, "2097152.00 Ko/s (17179869176bps) (2097152.00 Ko",
       "2097152.00 Ko/s (17179869176bps) (2097152.00 Ko"},
      // Before any login the elapsed time counts from 1970: rates of practically zero.
      {1765000000, 4096, 4096, "0.00 Ko/s (0bps) (4.00 Ko", "0.00 Ko/s (0bps) (4.00 Ko"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed);
    // Both lines share one frame: a heading, then download and upload, each followed by its
    // running total and CR LF.
    EXPECT_EQ(connectionStatisticsText(c.elapsed, c.received, c.sent),
              std::string("Statistiques de connexion:\r\nTéléchargement: ") + c.download +
                  " téléchargés au total).\r\nEnvoi: " + c.upload + " envoyés au total).\r\n");
  }
}
