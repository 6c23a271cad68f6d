// Downloads against a real HTTP server thread on the loopback interface, in a
// folder of the test's own: request bytes, status and body handling, the growing
// buffer, time limits, refused names, "checkfile " and "newVersion".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ui_native.h"
#include "base/paths_native.h"
#include "base/recorder.h"
#include "base/state.h"
#include "download/download.h"

namespace {

namespace fs = std::filesystem;

// Answers one connection: gets the request bytes, writes to the socket.
using Responder = std::function<void(int fd, const std::string& request)>;

// Sends in pieces of at most `piece` bytes so a test can dribble a response. MSG_NOSIGNAL turns a
// write to a closed client into an error return instead of SIGPIPE, and any error or zero result
// ends the loop silently.
void sendAll(int fd, const std::string& data, size_t piece = 1 << 20) {
  for (size_t offset = 0; offset < data.size();) {
    const ssize_t n = send(fd, data.data() + offset, std::min(piece, data.size() - offset), MSG_NOSIGNAL);
    if (n <= 0) return;
    offset += (size_t)n;
  }
}

// Reads until the peer closes (the client giving up on a silent server).
void drainUntilClosed(int fd) {
  char buffer[512];
  while (recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
}

// An HTTP server on 127.0.0.1 that hands each connection's request to the
// responder of the test and keeps the requests it saw.
class TestHttpServer {
 public:
  // The zeroed address has port 0, so bind takes a free port, which getsockname reads back; the
  // serving thread starts last, once the port is known.
  explicit TestHttpServer(Responder responder) : responder_(std::move(responder)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // shutdown makes the blocked accept fail, so serve returns and join can finish; the listener is
  // closed only after the thread is gone.
  ~TestHttpServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  // Returns a copy under the lock, since the serving thread appends while tests read.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }

 private:
  // Connections are handled one at a time on this thread. Each request is read up to its blank
  // line or until the peer stops, stored, passed to the responder, and the connection is then
  // closed.
  void serve() {
    while (!stopping_) {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string request;
      char buffer[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, (size_t)n);
      }
      {
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(request);
      }
      responder_(fd, request);
      close(fd);
    }
  }

  Responder responder_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> requests_;
};

// The responder captures the response by value because it runs later on the server thread.
Responder answer(const std::string& response, size_t piece = 1 << 20) {
  return [response, piece](int fd, const std::string&) { sendAll(fd, response, piece); };
}

// Serves files by request path: 200 with the body, 404 for others.
Responder serveFiles(const std::map<std::string, std::string>& files) {
  // The path is the text between the first and second blanks of the request line. Found files are
  // sent without Content-Length, so their body ends when the connection closes.
  return [files](int fd, const std::string& request) {
    const size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    auto found = files.find(path);
    if (found == files.end())
      sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
    else
      sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + found->second);
  };
}

std::string binaryBody(size_t size) {
  std::string body(size, '\0');
  // Covers every byte value, zeros and CR/LF included, and drifts every 251 bytes, so a lost,
  // doubled or shifted chunk changes the content.
  for (size_t i = 0; i < size; ++i) body[i] = (char)((i * 7 + i / 251) & 0xff);
  return body;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& data, time_t modified = 0) {
  std::ofstream(path, std::ios::binary) << data;
  // A non-zero `modified` sets access and modification times through utime, for the time checks of
  // checkFiles.
  if (modified) {
    utimbuf times{modified, modified};
    utime(path.c_str(), &times);
  }
}

// Recorded calls without their time stamps.
std::vector<std::string> calls() {
  std::vector<std::string> out;
  // With no blank in a line, find gives npos, and npos + 1 wraps to 0, keeping the whole line.
  for (const std::string& line : recordedCalls()) out.push_back(line.substr(line.find(' ') + 1));
  return out;
}

// Keeps only speech, UI, download actions and sleeps, the calls whose order the tests compare.
std::vector<std::string> spokenAndShown() {
  std::vector<std::string> out;
  for (const std::string& call : calls())
    if (call.rfind("speech ", 0) == 0 || call.rfind("ui ", 0) == 0 || call.rfind("download ", 0) == 0 ||
        call.rfind("sleep ", 0) == 0)
      out.push_back(call);
  return out;
}

std::string requestFor(const std::string& target, const std::string& host = "127.0.0.1") {
  // The exact request the client must send: HTTP/1.0, with Host and User-Agent fields that have no
  // blank after the colon, ended by an empty line.
  return "GET " + target + " HTTP/1.0\r\nHost:" + host + "\r\nUser-Agent:Korvelan Audiogame client\r\n\r\n";
}

// Stands in the place of sleeping, so that waits show as recorded lines and cost no time.
void recordSleep(int milliseconds) { recordCall("sleep " + std::to_string(milliseconds)); }

class DownloadTest : public ::testing::Test {
 protected:
  // Each test runs in a fresh folder made by mkdtemp and made current, since downloads write
  // relative to it. The time limits are generous here and shortened by the tests that need them.
  void SetUp() override {
    previous_ = fs::current_path();
    char folder[] = "/tmp/download_test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    fs::current_path(folder_);
    fs::create_directory("sounds");
    downloadConnectTimeoutMs = 5000;
    downloadSilenceTimeoutMs = 5000;
    downloadMinimumProgress = 4096;
    downloadResponseMax = (size_t)128 * 1024 * 1024;
    downloadSleepMs = recordSleep;
    fakeUiReset();
    clearRecordedCalls();
    appState.serverList.assign(1, ServerEntry{});
    appState.serverList[0].downloadHost = "127.0.0.1";
    appState.serverList[0].downloadPath = "/autodl";
    appState.serverIndex = 0;
  }
  // Resets the program folder and the port, which are global, and leaves the folder before
  // removing it.
  void TearDown() override {
    pathsSetProgramFolder("");
    fs::current_path(previous_);
    fs::remove_all(folder_);
    downloadPort = 80;
  }

  // Starting a new server replaces the previous one, whose destructor stops its thread, and points
  // downloadPort at the new port.
  void serve(Responder responder) {
    server_ = std::make_unique<TestHttpServer>(std::move(responder));
    downloadPort = server_->port();
  }

  std::unique_ptr<TestHttpServer> server_;
  fs::path previous_;
  fs::path folder_;
};

}  // namespace

// Refused are names that are empty, absolute, drive- or UNC-rooted, or that hold a colon, a
// control character or DEL. Also refused are names with a ".." part, a part made only of dots and
// blanks other than ".", a part ending in a dot or blank, or a reserved device name with or
// without an extension. Two dots inside a name and doubled slashes stay allowed.
TEST(DownloadNames, SafeAndRefusedNames) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"sounds/a.ogg", true},
      {"a.ogg", true},
      {"sounds\\a.ogg", true},
      {"./a.ogg", true},
      {"sounds/./a.ogg", true},
      {"setup.exe", true},
      {"a..b.ogg", true},
      {"..hidden", true},
      {"sounds//a.ogg", true},
      {"", false},
      {"/etc/passwd", false},
      {"\\windows\\x.dll", false},
      {"\\\\server\\share\\x.exe", false},
      {"C:\\x.exe", false},
      {"C:x.exe", false},
      {"a.ogg:stream", false},
      {"..", false},
      {"../a.ogg", false},
      {"sounds/../../a.ogg", false},
      {"sounds\\..\\..\\a.ogg", false},
      {"sounds/..", false},
      {".. /a.ogg", false},
      {"sounds/.../a.ogg", false},
      {"sounds/. ./a.ogg", false},
      {"a.ogg\r\nHost:evil", false},
      {"a\tb", false},
      {"a\x7f", false},
      {"x.dll.", false},
      {"sounds/a.ogg ", false},
      {"sounds./a.ogg", false},
      {"com3", false},
      {"sounds/nul.ogg", false},
      {"LPT1.dll", false},
      {"con .txt", false},
      {"a.ogg:Zone.Identifier", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isSafeDownloadName(c.name), c.safe) << c.name;
  // A null name is refused.
  EXPECT_FALSE(isSafeDownloadName(nullptr));
}

// Each step adds half, rounded down, plus one: 6145 + 3072 + 1 = 9218 and 9218 + 4609 + 1 = 13828.
TEST(DownloadBuffer, GrowsByHalfPlusOne) {
  size_t capacity = DOWNLOAD_BUFFER_START;
  const size_t expected[] = {6145, 9218, 13828};
  for (size_t next : expected) {
    capacity = nextDownloadBufferSize(capacity);
    EXPECT_EQ(capacity, next);
  }
}

// The status is the number after the first blank of the first line, saturating at INT_MAX.
// bodyStart is the index after the first empty line: 17 + 11 + 2 = 30 in the first case. Without a
// blank in the first line the response is not read, yet the body position is still found.
TEST(DownloadResponse, StatusAndBody) {
  struct Case {
    const char* label;
    std::string response;
    bool read;
    int status;
    size_t bodyStart;  // 0: none
  } cases[] = {
      {"200 with body", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nbody", true, 200, 30},
      {"404", "HTTP/1.1 404 Not Found\r\n\r\n", true, 404, 26},
      {"200 without blank line", "HTTP/1.0 200 OK\r\nServer: x\r\n", true, 200, 0},
      {"first line without a space", "HTTP/1.0\r\nServer: x\r\n\r\n", false, 0, 23},
      {"nothing", "", false, 0, 0},
      {"number at the very end", "HTTP/1.0 20", true, 20, 0},
      {"huge number saturates", "HTTP/1.0 99999999999999999999 x\r\n\r\n", true, 2147483647, 35},
      {"blank line inside the body", "HTTP/1.0 200 OK\r\n\r\na\r\n\r\nb", true, 200, 19},
  };
  for (const Case& c : cases) {
    int status = 0;
    size_t bodyStart = 0;
    // Copied without a terminator, so that reading past the end shows under ASan.
    std::vector<char> data(c.response.begin(), c.response.end());
    EXPECT_EQ(readHttpResponse(data.data(), data.size(), &status, &bodyStart), c.read) << c.label;
    if (c.read) {
      EXPECT_EQ(status, c.status) << c.label;
    }
    // When no empty line is found bodyStart is set to size + 1, one past any valid start, so "no
    // body" stays distinct from an empty body at the end.
    EXPECT_EQ(bodyStart, c.bodyStart ? c.bodyStart : data.size() + 1) << c.label;
  }
}

// Only header lines after the status line count. The name is matched in any case and must be
// followed by a colon; blanks and tabs around the digits are allowed, and the first such field
// wins. A sign, letters, an empty value or a value above UINT64_MAX all mean not found and leave
// the output at 777.
TEST(DownloadResponse, ContentLength) {
  struct Case {
    const char* label;
    std::string header;
    bool found;
    uint64_t length;
  } cases[] = {
      {"plain", "HTTP/1.0 200 OK\r\nContent-Length: 16\r\n\r\n", true, 16},
      {"any case, no blank, after other fields", "HTTP/1.0 200 OK\r\nServer: x\r\ncontent-LENGTH:0\r\n\r\n", true, 0},
      {"tab and trailing blanks", "HTTP/1.0 200 OK\r\nContent-Length:\t42  \r\n\r\n", true, 42},
      {"the first of two", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 9\r\n\r\n", true, 5},
      {"absent", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n", false, 0},
      {"status line is not a field", "Content-Length: 3\r\n\r\n", false, 0},
      {"a field whose name only starts alike", "HTTP/1.0 200 OK\r\nContent-Lengthy: 3\r\n\r\n", false, 0},
      {"negative", "HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", false, 0},
      {"not a number", "HTTP/1.0 200 OK\r\nContent-Length: 12abc\r\n\r\n", false, 0},
      {"empty", "HTTP/1.0 200 OK\r\nContent-Length: \r\n\r\n", false, 0},
      {"past 64 bits", "HTTP/1.0 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n", false, 0},
      {"largest 64-bit value", "HTTP/1.0 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\n", true,
       UINT64_MAX},
      {"name cut by the end", "HTTP/1.0 200 OK\r\nContent-Len", false, 0},
  };
  for (const Case& c : cases) {
    std::vector<char> data(c.header.begin(), c.header.end());
    uint64_t length = 777;
    EXPECT_EQ(readContentLength(data.data(), data.size(), &length), c.found) << c.label;
    EXPECT_EQ(length, c.found ? c.length : 777u) << c.label;
  }
}

// Windows file times count 100 ns ticks from 1601, and `epoch` is 1970 in those ticks. Whole
// seconds are taken by truncation, and results of 0 or from before 1970 become 1, so an existing
// file never reports the 0 kept for missing files.
TEST(DownloadFileTimes, WindowsFileTimesToSeconds) {
  const uint64_t epoch = 116444736000000000ull;
  struct Case {
    const char* label;
    uint64_t fileTime;
    uint64_t seconds;
  } cases[] = {
      {"1970 itself counts as existing", epoch, 1},
      {"before 1970", epoch - 10000000, 1},
      {"0", 0, 1},
      {"one second after", epoch + 10000000, 1},
      {"truncated, not rounded", epoch + 2 * 10000000 - 1, 1},
      {"2023-11-14", epoch + 1700000000ull * 10000000, 1700000000},
  };
  for (const Case& c : cases) EXPECT_EQ(fileTimeToUnixSeconds(c.fileTime), c.seconds) << c.label;
}

// A regular file reports its modification time; a missing file and a folder both report 0, which
// checkFiles treats as absent.
TEST_F(DownloadTest, FileTimesOfFilesFoldersAndMissingFiles) {
  writeFile("sounds/a.ogg", "x", 1600000000);
  EXPECT_EQ(fileTimeSeconds("sounds/a.ogg", 2), 1600000000u);
  EXPECT_EQ(fileTimeSeconds("sounds/missing.ogg", 2), 0u);
  EXPECT_EQ(fileTimeSeconds("sounds", 2), 0u);
}

// The body holds a zero byte, CR/LF and a blank line of its own, and Content-Length 16 covers it
// exactly, so the blank line inside must not be taken for the header's end. The request path is
// the download path and the name joined with a slash.
TEST_F(DownloadTest, SendsTheRequestAndWritesTheBodyByteForByte) {
  const std::string body = std::string("OggS\0\r\n\x01\xff", 9) + "\r\n\r\nend";
  serve(answer("HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n" + body));
  EXPECT_EQ(downloadFile("sounds/a.ogg", "127.0.0.1", "/autodl"), 200);
  EXPECT_EQ(readFile("sounds/a.ogg"), body);
  EXPECT_EQ(server_->requests(), std::vector<std::string>{requestFor("/autodl/sounds/a.ogg")});
}

// Sent in 1000-byte pieces without a length, 100000 bytes outgrow the starting buffer many times.
// An empty download path still yields a leading slash, and the host goes into Host as given.
TEST_F(DownloadTest, BodyLargerThanTheFirstBufferArrivesWhole) {
  const std::string body = binaryBody(100000);
  serve(answer("HTTP/1.0 200 OK\r\n\r\n" + body, 1000));
  EXPECT_EQ(downloadFile("big.bin", "localhost", ""), 200);
  EXPECT_EQ(readFile("big.bin"), body);
  EXPECT_EQ(server_->requests(), std::vector<std::string>{requestFor("/big.bin", "localhost")});
}

// A status other than 200 is returned but writes nothing. A missing header end, a first line
// without a blank or an empty answer return 0. In every case the existing file keeps its contents.
TEST_F(DownloadTest, OtherAnswersWriteNothing) {
  struct Case {
    const char* label;
    std::string response;
    int expected;
  } cases[] = {
      {"404", "HTTP/1.1 404 Not Found\r\n\r\nnot here", 404},
      {"500", "HTTP/1.0 500 Oops\r\n\r\n", 500},
      {"200 without the end of the header", "HTTP/1.0 200 OK\r\nServer: x", 0},
      {"no space in the first line", "garbage\r\n\r\nbody", 0},
      {"closed without a byte", "", 0},
  };
  for (const Case& c : cases) {
    writeFile("sounds/old.ogg", "old contents");
    serve(answer(c.response));
    EXPECT_EQ(downloadFile("sounds/old.ogg", "127.0.0.1", "/autodl"), c.expected) << c.label;
    EXPECT_EQ(readFile("sounds/old.ogg"), "old contents") << c.label;
    server_.reset();
  }
}

// Where the announced length is, it decides where the file ends, also when the
// host resets the connection instead of closing it once it has sent everything.
TEST_F(DownloadTest, AnnouncedLengthDecidesWhereTheBodyEnds) {
  struct Case {
    const char* label;
    std::string response;
    bool reset;  // the host resets the connection after the response
    int expected;
    const char* stored;  // nullptr: the old file stays
  } cases[] = {
      {"closed before the announced end", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nhalf", false, 0, nullptr},
      {"header without the body", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n", false, 0, nullptr},
      {"bytes past the announced end", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbodyEXTRA", false, 200, "body"},
      {"announced length 0", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false, 200, ""},
      {"no length: the body ends with the connection", "HTTP/1.0 200 OK\r\n\r\nall of it", false, 200,
       "all of it"},
      {"a 404 cut short is still a 404", "HTTP/1.0 404 Not Found\r\nContent-Length: 50\r\n\r\nno", false, 404,
       nullptr},
      {"reset after the whole announced body", "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nall of it", true, 200,
       "all of it"},
      {"reset after more than announced", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nall of it", true, 200,
       "all"},
      {"reset after half of the announced body", "HTTP/1.0 200 OK\r\nContent-Length: 90\r\n\r\nall of it", true,
       0, nullptr},
      {"reset without an announced length", "HTTP/1.0 200 OK\r\n\r\nall of it", true, 0, nullptr},
      {"reset after a malformed length", "HTTP/1.0 200 OK\r\nContent-Length: 9x\r\n\r\nall of it", true, 0,
       nullptr},
  };
  // The file is rewritten before each case, so "old contents" afterwards shows that nothing was
  // stored. Fewer bytes than announced fail with 0, extra bytes are cut off, and a reset after
  // enough bytes still succeeds. Without a valid length a reset counts as failure, since the
  // body's end is unknown.
  for (const Case& c : cases) {
    writeFile("sounds/old.ogg", "old contents");
    const std::string response = c.response;
    if (c.reset)
      serve([response](int fd, const std::string&) {
        sendAll(fd, response);
        // Wait until the client has read it all, then reset instead of closing.
        usleep(200 * 1000);
        // A linger of zero seconds makes the close after the responder send a reset instead of an
        // orderly end.
        linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      });
    else
      serve(answer(response));
    EXPECT_EQ(downloadFile("sounds/old.ogg", "127.0.0.1", "/autodl"), c.expected) << c.label;
    EXPECT_EQ(readFile("sounds/old.ogg"), c.stored ? c.stored : "old contents") << c.label;
    server_.reset();
  }
}

// A host that holds the connection open after the announced body: the silence
// limit ends the wait and the file is kept.
TEST_F(DownloadTest, HostHoldingTheConnectionAfterTheAnnouncedBodyHasSentTheFile) {
  // The short silence limit ends the wait once the announced 4 bytes are in, and the server drains
  // until the client closes, so neither side hangs.
  downloadSilenceTimeoutMs = 200;
  serve([](int fd, const std::string&) {
    sendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody");
    drainUntilClosed(fd);
  });
  EXPECT_EQ(downloadFile("sounds/old.ogg", "127.0.0.1", "/autodl"), 200);
  EXPECT_EQ(readFile("sounds/old.ogg"), "body");
}

// Without a length, silence past the limit is a failure, and the partial body must not leave a
// file.
TEST_F(DownloadTest, SilentServerFailsAfterTheSilenceLimit) {
  downloadSilenceTimeoutMs = 200;
  serve([](int fd, const std::string&) {
    // Half a body, then nothing until the client gives up.
    sendAll(fd, "HTTP/1.0 200 OK\r\n\r\nhalf a bo");
    drainUntilClosed(fd);
  });
  EXPECT_EQ(downloadFile("sounds/a.ogg", "127.0.0.1", "/autodl"), 0);
  EXPECT_FALSE(fs::exists("sounds/a.ogg")) << "a body cut short must not be stored";
}

// Each 300 ms silence period must bring at least 64 bytes; at one byte per 50 ms only about six
// arrive per period, so the download fails.
TEST_F(DownloadTest, HostThatDripsBytesFailsAfterAPeriodWithoutProgress) {
  downloadSilenceTimeoutMs = 300;
  downloadMinimumProgress = 64;
  std::atomic<int> sent{0};
  serve([&sent](int fd, const std::string&) {
    // A byte every 50 ms: no receive ever waits out the silence limit.
    sendAll(fd, "HTTP/1.0 200 OK\r\n\r\n");
    for (int i = 0; i < 200; ++i) {
      if (send(fd, "z", 1, MSG_NOSIGNAL) != 1) break;
      sent = i + 1;
      usleep(50 * 1000);
    }
  });
  EXPECT_EQ(downloadFile("sounds/a.ogg", "127.0.0.1", "/autodl"), 0);
  EXPECT_FALSE(fs::exists("sounds/a.ogg"));
  // Given up within two periods of 300 ms, far from the 200 bytes' 10 s.
  EXPECT_LT(sent.load(), 40);
  server_.reset();
  // The same pace is enough when the minimum is lower.
  downloadMinimumProgress = 2;
  // With a minimum of 2, twenty bytes sent one per write complete normally.
  serve(answer("HTTP/1.0 200 OK\r\n\r\n" + std::string(20, 'q'), 1));
  EXPECT_EQ(downloadFile("sounds/a.ogg", "127.0.0.1", "/autodl"), 200);
  EXPECT_EQ(readFile("sounds/a.ogg"), std::string(20, 'q'));
}

// The cap counts the whole response: 19 header bytes plus 30000 pass 20000 and fail with no file,
// while 19 plus 19000 stay under it.
TEST_F(DownloadTest, ResponseLargerThanTheCapFails) {
  downloadResponseMax = 20000;
  serve(answer("HTTP/1.0 200 OK\r\n\r\n" + binaryBody(30000)));
  EXPECT_EQ(downloadFile("sounds/a.ogg", "127.0.0.1", "/autodl"), 0);
  EXPECT_FALSE(fs::exists("sounds/a.ogg"));
  server_.reset();
  serve(answer("HTTP/1.0 200 OK\r\n\r\n" + binaryBody(19000)));
  EXPECT_EQ(downloadFile("sounds/a.ogg", "127.0.0.1", "/autodl"), 200);
  EXPECT_EQ(readFile("sounds/a.ogg"), binaryBody(19000));
}

// The freed port has no listener, so the connection is refused, and a name under .invalid does not
// resolve; both return 0 and write no file.
TEST_F(DownloadTest, UnreachableHosts) {
  serve(answer(""));
  const int port = downloadPort;
  server_.reset();
  downloadPort = port;  // nobody listens there any more
  EXPECT_EQ(downloadFile("sounds/a.ogg", "127.0.0.1", "/autodl"), 0);
  EXPECT_EQ(downloadFile("sounds/a.ogg", "no-such-host.invalid", "/autodl"), 0);
  EXPECT_FALSE(fs::exists("sounds/a.ogg"));
}

// The request goes out first, and only then does creating the file fail for lack of its folder,
// giving the local error 499.
TEST_F(DownloadTest, LocalFileThatCannotBeCreated) {
  serve(answer("HTTP/1.0 200 OK\r\n\r\nbody"));
  EXPECT_EQ(downloadFile("nofolder/a.ogg", "127.0.0.1", "/autodl"), 499);
  EXPECT_EQ(server_->requests().size(), 1u);
}

// The part of the recorded calls that marks files as coming from the internet.
std::vector<std::string> internetMarks() {
  std::vector<std::string> out;
  for (const std::string& call : calls())
    if (call.rfind("file writeStream ", 0) == 0) out.push_back(call);
  return out;
}

// A write that fails half-way, as on a full disk: the process may write no file
// past a few bytes (the kernel then fails the write with EFBIG).
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored first, since its default action ends the process. Only the soft limit is
  // lowered, and the destructor restores the limit and then the handler.
  explicit FileSizeLimit(rlim_t bytes) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

// With the 4096-byte limit, writing the 64 KiB body fails part way and 499 is returned. The old
// file stays intact and is the only file in the folder, so no part file is left, and no internet
// mark is written.
TEST_F(DownloadTest, FailedWriteKeepsThePlayersCopyAndLeavesNoPart) {
  writeFile("sounds/old.ogg", "old contents");
  serve(answer("HTTP/1.0 200 OK\r\n\r\n" + binaryBody(64 * 1024)));
  {
    FileSizeLimit full(4096);
    EXPECT_EQ(downloadFile("sounds/old.ogg", "127.0.0.1", "/autodl"), 499);
  }
  EXPECT_EQ(readFile("sounds/old.ogg"), "old contents");
  EXPECT_EQ(std::distance(fs::directory_iterator("sounds"), fs::directory_iterator()), 1);
  EXPECT_TRUE(internetMarks().empty());
}

TEST_F(DownloadTest, TemporaryFileThatCannotBeCreatedKeepsThePlayersCopy) {
  writeFile("sounds/old.ogg", "old contents");
  // A folder with the part file's name makes its creation fail, returning 499 while the old copy
  // is left alone.
  fs::create_directory("sounds/old.ogg.tovra-part");
  serve(answer("HTTP/1.0 200 OK\r\n\r\nnew contents"));
  EXPECT_EQ(downloadFile("sounds/old.ogg", "127.0.0.1", "/autodl"), 499);
  EXPECT_EQ(readFile("sounds/old.ogg"), "old contents");
}

// The body goes into "<name>.tovra-part" and replaces the old file only once complete; then the
// Zone.Identifier stream is written to mark the file as from the internet. A 404 writes no mark.
TEST_F(DownloadTest, CompleteFileReplacesTheCopyAndIsMarkedAsFromTheInternet) {
  writeFile("sounds/old.ogg", "old contents");
  serve(answer("HTTP/1.0 200 OK\r\n\r\nnew contents"));
  EXPECT_EQ(downloadFile("sounds/old.ogg", "127.0.0.1", "/autodl"), 200);
  EXPECT_EQ(readFile("sounds/old.ogg"), "new contents");
  EXPECT_FALSE(fs::exists("sounds/old.ogg.tovra-part"));
  EXPECT_EQ(internetMarks(), std::vector<std::string>{
                                 "file writeStream sounds/old.ogg :Zone.Identifier [ZoneTransfer]\\r\\nZoneId=3\\r\\n"});
  server_.reset();
  clearRecordedCalls();
  serve(answer("HTTP/1.0 404 Not Found\r\n\r\n"));
  EXPECT_EQ(downloadFile("sounds/old.ogg", "127.0.0.1", "/autodl"), 404);
  EXPECT_TRUE(internetMarks().empty());
}

// With the program folder set and the current folder elsewhere, checkFiles and offerUpdate look
// up, store and open files under the program folder. The opened path is built from the folder as
// given, trailing slash included. Index 3 is the open call, after the question and the two spoken
// lines.
TEST_F(DownloadTest, FilesAreStoredCheckedAndOpenedInTheProgramFolder) {
  fs::create_directories("programme/sounds");
  fs::create_directories("ailleurs/sounds");
  pathsSetProgramFolder((folder_ / "programme").string() + "/");
  fs::current_path("ailleurs");
  serve(serveFiles({{"/autodl/sounds/a.ogg", "nouveau"}, {"/autodl/setup.exe", "installeur"}}));
  writeFile("../programme/sounds/present.ogg", "ici");
  char list[] = "sounds/a.ogg sounds/present.ogg";
  checkFiles(list);
  EXPECT_EQ(readFile("../programme/sounds/a.ogg"), "nouveau");
  EXPECT_FALSE(fs::exists("sounds/a.ogg"));
  EXPECT_EQ(server_->requests(), std::vector<std::string>{requestFor("/autodl/sounds/a.ogg")});
  fakeUiSetMessageBoxAnswer(6);
  clearRecordedCalls();
  offerUpdate("setup.exe", false);
  EXPECT_EQ(readFile("../programme/setup.exe"), "installeur");
  const std::string opened = "download open " + (folder_ / "programme").string() + "/setup.exe";
  EXPECT_EQ(spokenAndShown()[3], opened);
}

TEST_F(DownloadTest, WindowsNamesThatAreNotTheFileAskedForAreRefusedUnfetched) {
  serve(answer("HTTP/1.0 200 OK\r\n\r\nbody"));
  // These names are refused before any request is made, so the server sees nothing and no file
  // with a trimmed name appears.
  for (const char* name : {"x.dll.", "sounds/com3.ogg", "NUL", "lpt1.txt", "x.dll ", "a.ogg:Zone.Identifier"})
    EXPECT_EQ(downloadFile(name, "127.0.0.1", "/autodl"), 499) << name;
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_FALSE(fs::exists("x.dll"));
}

TEST_F(DownloadTest, RefusedNamesAndOverlongRequestsNeverReachTheServer) {
  serve(answer("HTTP/1.0 200 OK\r\n\r\nbody"));
  EXPECT_EQ(downloadFile("../escaped.ogg", "127.0.0.1", "/autodl"), 499);
  EXPECT_EQ(downloadFile("sounds/../../escaped.ogg", "127.0.0.1", "/autodl"), 499);
  EXPECT_EQ(downloadFile("/tmp/escaped.ogg", "127.0.0.1", "/autodl"), 499);
  // The request must fit in the 4096-byte buffer with its terminator.
  const std::string fitting(4095 - requestFor("/autodl/").size(), 'n');
  // One character more than fits makes the request 4096 bytes, which is refused before sending.
  EXPECT_EQ(downloadFile((fitting + "x").c_str(), "127.0.0.1", "/autodl"), 499);
  EXPECT_TRUE(server_->requests().empty());
  // The fitting request of exactly 4095 bytes is sent, but a file name of several thousand
  // characters cannot be created, so the result is still 499.
  EXPECT_EQ(downloadFile(fitting.c_str(), "127.0.0.1", "/autodl"), 499) << "too long a name for the disk";
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(server_->requests()[0].size(), 4095u);
  EXPECT_FALSE(fs::exists("../escaped.ogg"));
}

// The present file is kept even though old, since no threshold was given. The doubled blank in the
// list is skipped, and the two missing names are fetched in order. Each fetch speaks a start line
// and an end line, success or the error status, and both go into the history, which begins with a
// line break.
TEST_F(DownloadTest, CheckFilesFetchesMissingFilesWithProgressTexts) {
  const std::string body = binaryBody(5000);
  serve(serveFiles({{"/autodl/sounds/a.ogg", body}}));
  writeFile("sounds/present.ogg", "kept", 1600000000);
  char list[] = "sounds/present.ogg sounds/a.ogg  sounds/gone.ogg";
  checkFiles(list);
  EXPECT_EQ(readFile("sounds/a.ogg"), body);
  EXPECT_EQ(readFile("sounds/present.ogg"), "kept");
  EXPECT_FALSE(fs::exists("sounds/gone.ogg"));
  EXPECT_EQ(server_->requests(), (std::vector<std::string>{requestFor("/autodl/sounds/a.ogg"),
                                                           requestFor("/autodl/sounds/gone.ogg")}));
  const std::vector<std::string> expected = {
      "speech sayStringA 0 Téléchargement de sounds/a.ogg...",
      "speech sayStringA 0 Téléchargement de sounds/a.ogg terminé.",
      "speech sayStringA 0 Téléchargement de sounds/gone.ogg...",
      "speech sayStringA 0 Téléchargement de sounds/gone.ogg échoué: erreur 404.",
  };
  EXPECT_EQ(spokenAndShown(), expected);
  EXPECT_EQ(fakeUiHistoryText(),
            "\r\nTéléchargement de sounds/a.ogg...\r\nTéléchargement de sounds/a.ogg terminé.\r\n"
            "Téléchargement de sounds/gone.ogg...\r\nTéléchargement de sounds/gone.ogg échoué: erreur 404.");
}

TEST_F(DownloadTest, CheckFilesThresholdsApplyToTheNextNameOnly) {
  serve(serveFiles({{"/files/a.ogg", "new a"}, {"/files/b.ogg", "new b"}, {"/files/c.ogg", "new c"},
                    {"/files/d.ogg", "new d"}}));
  appState.serverList[0].downloadPath = "/files";
  writeFile("a.ogg", "old a", 1600000000);
  writeFile("b.ogg", "old b", 1600000000);
  writeFile("c.ogg", "old c", 1800000000);
  writeFile("d.ogg", "old d", 1600000000);
  // A "+N" item sets the threshold for the next name only. A file is fetched when its time, 0 when
  // missing, is below the threshold, which is otherwise 1.
  char list[] = "+1700000000 a.ogg b.ogg +1700000000 c.ogg d.ogg +0 e.ogg";
  checkFiles(list);
  // a is older than its threshold; b and d exist (the threshold is back to 1); c
  // is newer than its threshold; e is missing but nothing is below 0.
  EXPECT_EQ(readFile("a.ogg"), "new a");
  EXPECT_EQ(readFile("b.ogg"), "old b");
  EXPECT_EQ(readFile("c.ogg"), "old c");
  EXPECT_EQ(readFile("d.ogg"), "old d");
  EXPECT_FALSE(fs::exists("e.ogg"));
  EXPECT_EQ(server_->requests(), std::vector<std::string>{requestFor("/files/a.ogg")});
}

// A file that exists is neither fetched nor spoken of nor added to the history.
TEST_F(DownloadTest, CheckFilesPresentFilesSayNothing) {
  serve(serveFiles({}));
  writeFile("sounds/a.ogg", "here");
  char list[] = "sounds/a.ogg";
  checkFiles(list);
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_TRUE(spokenAndShown().empty());
  EXPECT_EQ(fakeUiHistoryText(), "");
}

// A refused name still gets its start and failure lines, with 499 as the error, but no request is
// sent.
TEST_F(DownloadTest, CheckFilesReportsRefusedNamesWithoutFetching) {
  serve(serveFiles({{"/autodl/../outside.txt", "x"}}));
  char list[] = "../outside.txt";
  checkFiles(list);
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_EQ(spokenAndShown(), (std::vector<std::string>{
                                  "speech sayStringA 0 Téléchargement de ../outside.txt...",
                                  "speech sayStringA 0 Téléchargement de ../outside.txt échoué: erreur 499.",
                              }));
}

TEST_F(DownloadTest, CheckFilesLongNamesAreCutInTheText) {
  serve(serveFiles({}));
  const std::string name(600, 'n');
  std::vector<char> list(name.begin(), name.end());
  list.push_back('\0');
  checkFiles(list.data());
  const std::vector<std::string> said = spokenAndShown();
  ASSERT_EQ(said.size(), 2u);
  const std::string prefix = "Téléchargement de ";
  // The spoken text is cut to 511 bytes, so the name keeps 511 minus the prefix's byte length, and
  // the accented letters take more than one byte each; the second line is the failure.
  EXPECT_EQ(said[0], "speech sayStringA 0 " + prefix + name.substr(0, 511 - prefix.size()));
}

// Answer 6 is the yes of the case labels and 7 the no. Yes fetches setup.exe, speaks the start and
// end, opens it, waits, beeps and closes the client. No to a mandatory update closes without
// fetching; no to an optional one does nothing more. modalBoxOpen must be back at 0 once the box
// is gone.
TEST_F(DownloadTest, OfferUpdateAnswers) {
  const std::string mandatoryText =
      "Une nouvelle version du client est disponible.\\r\\nCette mise à jour est obligatoire pour pouvoir "
      "continuer à jouer.\\r\\nVoulez-vous la télécharger et l'installer maintenant ?";
  const std::string optionalText =
      "Une nouvelle version du client est disponible.\\r\\nVoulez-vous la télécharger et l'installer maintenant ?";
  const std::vector<std::string> installAndClose = {
      "speech sayStringA 1 Téléchargement du programme d'installation en cours...",
      "speech sayStringA 1 Téléchargement terminé",
      "download open setup.exe",
      "sleep 1000",
      "ui beep 131 60",
      "download closeClient",
  };
  const std::vector<std::string> closeOnly = {"sleep 1000", "ui beep 131 60", "download closeClient"};
  struct Case {
    const char* label;
    bool mandatory;
    int answer;
    const std::string& question;
    std::vector<std::string> after;
  } cases[] = {
      {"mandatory, yes", true, 6, mandatoryText, installAndClose},
      {"mandatory, no", true, 7, mandatoryText, closeOnly},
      {"optional, yes", false, 6, optionalText, installAndClose},
      {"optional, no", false, 7, optionalText, {}},
  };
  for (const Case& c : cases) {
    serve(serveFiles({{"/autodl/setup.exe", "MZ installer"}}));
    fs::remove("setup.exe");
    clearRecordedCalls();
    fakeUiSetMessageBoxAnswer(c.answer);
    offerUpdate("setup.exe", c.mandatory);
    std::vector<std::string> expected = {"ui messageBox 52 Nouvelle version | " + c.question};
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(spokenAndShown(), expected) << c.label;
    const bool fetched = c.answer == 6;
    EXPECT_EQ(fs::exists("setup.exe"), fetched) << c.label;
    EXPECT_EQ(server_->requests().size(), fetched ? 1u : 0u) << c.label;
    if (fetched) {
      EXPECT_EQ(readFile("setup.exe"), "MZ installer") << c.label;
    }
    EXPECT_EQ(appState.modalBoxOpen.load(), 0) << c.label;
    server_.reset();
  }
}

// An unknown file gives a 404, yet the installer is still opened and the client closed, making
// seven calls. A refused name skips the download lines and the open, leaving six, and the request
// count stays at the first offer's one.
TEST_F(DownloadTest, OfferUpdateOpensAndClosesWhateverTheDownloadGave) {
  serve(serveFiles({}));
  fakeUiSetMessageBoxAnswer(6);
  offerUpdate("setup.exe", false);
  std::vector<std::string> said = spokenAndShown();
  ASSERT_EQ(said.size(), 7u);
  EXPECT_EQ(said[3], "download open setup.exe");
  EXPECT_EQ(said[6], "download closeClient");

  // A refused name is neither fetched nor opened, but the client still closes.
  clearRecordedCalls();
  offerUpdate("..\\setup.exe", true);
  said = spokenAndShown();
  ASSERT_EQ(said.size(), 6u);
  EXPECT_EQ(said[3], "sleep 1000");
  EXPECT_EQ(said[5], "download closeClient");
  EXPECT_EQ(server_->requests().size(), 1u);
}
