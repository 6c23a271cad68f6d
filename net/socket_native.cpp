// POSIX sockets behind the socket seam, for the native build.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "net/socket.h"

void socketStartup() {}
void socketCleanup() {}

bool socketResolve(const char* host, uint32_t* address) {
  // getaddrinfo rather than gethostbyname: several threads may resolve at once.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
  bool ok = false;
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
  timeval sendLimit{SOCKET_SEND_LIMIT_MS / 1000, (SOCKET_SEND_LIMIT_MS % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
  return fd;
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
  return n < 0 ? -1 : (int)n;
}

void socketShutdown(SocketHandle s) {
  if (s) shutdown((int)s, SHUT_RDWR);
}

void socketClose(SocketHandle s) {
  if (!s) return;
  shutdown((int)s, SHUT_RDWR);
  close((int)s);
}
