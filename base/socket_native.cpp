// POSIX sockets behind the socket seam, for the native build.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

#include "base/socket.h"

// Implements the socket seam with POSIX calls. A handle is the file descriptor itself, kept off 0
// because the seam reads 0 as no socket. socketConnect blocks, then applies the fixed send limit
// and send buffer. socketConnectWithin connects without blocking and polls in slices so that a
// cancel flag is seen, then switches back to blocking and sets the caller's limits through
// setLimit. The waits, sends and receives retry on EINTR, and send uses MSG_NOSIGNAL, so signals
// and vanished peers turn into retries or -1; startup and cleanup have nothing to do.
void socketStartup() {}
void socketCleanup() {}

bool socketResolve(const char* host, uint32_t* address) {
  // getaddrinfo rather than gethostbyname: several threads may resolve at once.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A non-zero result and an empty list both count as unresolved; *address is left untouched then.
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
  bool ok = false;
  // Only the first IPv4 entry is taken, even when the host has several addresses.
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addr) {
      *address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
      ok = true;
      break;
    }
  }
  freeaddrinfo(found);
  return ok;
}

SocketHandle socketConnect(uint32_t address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // Descriptor 0 is only handed out when standard input is closed. The duplicate takes the lowest
  // free number from 1 up and keeps close-on-exec, and the original is closed.
  if (fd == 0) {
    // 0 means "no socket" to the callers, so the socket must live elsewhere.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    close(fd);
    if (moved < 0) return 0;
    fd = moved;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((uint16_t)port);
  to.sin_addr.s_addr = address;
  int result;
  do {
    result = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    close(fd);
    return 0;
  }
  // 30000 ms splits into 30 seconds and 0 microseconds; a failing setsockopt is ignored and leaves
  // the system's default.
  timeval sendLimit{SOCKET_SEND_LIMIT_MS / 1000, (SOCKET_SEND_LIMIT_MS % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
  const int sendBuffer = SOCKET_SEND_BUFFER;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  return fd;
}

namespace {
// Zero or negative leaves the option as it was, which is how socketConnectWithin reads 0 as no
// limit; 1500 ms becomes 1 s and 500000 µs.
void setLimit(int fd, int option, int milliseconds) {
  if (milliseconds <= 0) return;
  timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit);
}
}  // namespace

SocketHandle socketConnectWithin(uint32_t address, int port, int limitMs, const std::atomic<bool>* cancelled,
                                 int sendLimitMs, int receiveLimitMs) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // 0 means "no socket" to the callers; it is only handed out with standard input
  // closed, which the tests never do.
  if (fd <= 0) {
    // A negative result has nothing to close; descriptor 0 is closed and counted as a failure
    // rather than moved.
    if (fd == 0) close(fd);
    return 0;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((uint16_t)port);
  to.sin_addr.s_addr = address;
  bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  // EINPROGRESS is the usual answer of a non-blocking connect; any other error skips the wait and
  // fails below.
  if (!connected && errno == EINPROGRESS) {
    // In slices, so that a cancel from another thread is seen.
    for (int waited = 0; waited < limitMs && !(cancelled && *cancelled); waited += SOCKET_POLL_SLICE_MS) {
      pollfd waiting{fd, POLLOUT, 0};
      // Each wait is at most one slice and never runs past limitMs: with limitMs 250 the waits are
      // 100, 100 and 50 ms.
      const int ready = poll(&waiting, 1, std::min(SOCKET_POLL_SLICE_MS, limitMs - waited));
      // An interrupted poll still counts a whole slice towards the limit, through the loop's step.
      if (ready < 0 && errno == EINTR) continue;
      if (ready != 0) {
        int error = 0;
        socklen_t size = sizeof error;
        // A poll error fails at once. A ready descriptor counts as connected only when SO_ERROR
        // holds 0, since poll also reports a refused connect as ready.
        connected = ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        break;
      }
    }
  }
  // A cancel seen after the connect succeeded still closes the socket, so a cancelled caller never
  // gets a handle.
  if (!connected || (cancelled && *cancelled)) {
    close(fd);
    return 0;
  }
  // Back to blocking, so sends and receives wait up to the limits set next instead of failing with
  // EAGAIN.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  setLimit(fd, SO_SNDTIMEO, sendLimitMs);
  setLimit(fd, SO_RCVTIMEO, receiveLimitMs);
  return (SocketHandle)fd;
}

// Raised to at least 1 ms because setLimit ignores 0 and below, which would leave the earlier
// limit in force.
void socketSetSendLimit(SocketHandle s, int limitMs) { setLimit((int)s, SO_SNDTIMEO, std::max(1, limitMs)); }

int socketWaitReadable(SocketHandle s, int milliseconds) {
  pollfd waiting{(int)s, POLLIN, 0};
  int ready;
  do {
    ready = poll(&waiting, 1, milliseconds);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return -1;
  // POLLIN also reports the peer's end of stream, so 1 may be followed by a receive that returns
  // 0.
  return ready > 0 ? 1 : 0;
}

int socketSend(SocketHandle s, const char* data, int length) {
  ssize_t n;
  // MSG_NOSIGNAL: a peer that has gone away must give an error, not SIGPIPE.
  do {
    n = send((int)s, data, (size_t)length, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : (int)n;
}

int socketReceive(SocketHandle s, char* buffer, int length) {
  ssize_t n;
  do {
    n = recv((int)s, buffer, (size_t)length, 0);
  } while (n < 0 && errno == EINTR);
  // 0 from recv is the end of the stream and passes through unchanged; only -1 marks an error.
  return n < 0 ? -1 : (int)n;
}

void socketShutdown(SocketHandle s) {
  // Handle 0 is skipped: the seam reads it as no socket, and descriptor 0 may be standard input.
  if (s) shutdown((int)s, SHUT_RDWR);
}

void socketClose(SocketHandle s) {
  if (!s) return;
  // The shutdown comes before close so that a receive blocked in another thread wakes, which close
  // alone may not do.
  shutdown((int)s, SHUT_RDWR);
  close((int)s);
}
