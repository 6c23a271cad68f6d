// Native side of the downloads: POSIX connect with a time limit, file times from
// stat, rename for the replacement, and recorded stand-ins for named streams,
// the shell and the main window.
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/recorder.h"
#include "download/download.h"

SocketHandle downloadConnect(uint32_t address, int port, int connectTimeoutMs, int silenceTimeoutMs) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // 0 means "no socket" to the callers; it is only handed out with standard input
  // closed, which the tests never do.
  if (fd <= 0) {
    if (fd == 0) close(fd);
    return 0;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((uint16_t)port);
  to.sin_addr.s_addr = address;
  bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd waiting{fd, POLLOUT, 0};
    int ready;
    do {
      ready = poll(&waiting, 1, connectTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t size = sizeof error;
    connected = ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  if (!connected) {
    close(fd);
    return 0;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  timeval silence{};
  silence.tv_sec = silenceTimeoutMs / 1000;
  silence.tv_usec = (silenceTimeoutMs % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &silence, sizeof silence);
  return fd;
}

uint64_t fileTimeSeconds(const char* path, int which) {
  struct stat info {};
  if (!path || stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  // No creation time here: the status-change time stands in for it.
  const time_t seconds = which == 0 ? info.st_ctime : which == 1 ? info.st_atime : info.st_mtime;
  return std::max<int64_t>(1, (int64_t)seconds);
}

void downloadOpenFile(const char* path) { recordCall("download open " + recordText(path)); }

bool downloadReplaceFile(const char* temporary, const char* target) { return std::rename(temporary, target) == 0; }

// Recorded under "file": the marks are checked apart from what the player hears.
void downloadWriteStream(const char* path, const char* stream, const char* text) {
  recordCall("file writeStream " + recordText(path) + " " + recordText(stream) + " " + recordText(text));
}

void downloadCloseClient() { recordCall("download closeClient"); }
