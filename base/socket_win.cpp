// Winsock 2.0 behind the socket seam.
#include <winsock2.h>

#include <algorithm>
#include <cstring>

#include "base/socket.h"

// Implements the socket seam over Winsock, casting each SOCKET to the seam's integer handle and
// reading 0 as no socket. socketConnect blocks, then applies the fixed send limit and send buffer.
// socketConnectWithin connects in non-blocking mode, waits with select in slices so that a cancel
// is seen, then restores blocking mode and sets the caller's limits. Winsock takes these limits as
// a DWORD of milliseconds; only select needs a timeval. socketStartup must run before any other
// call here, and socketCleanup after the last one.
void socketStartup() {
  WSADATA data;
  // 0x0002 asks for version 2.0 (major in the low byte); the result is ignored, so a failed start
  // shows only as later calls failing.
  WSAStartup(0x0002, &data);
}

void socketCleanup() { WSACleanup(); }

bool socketResolve(const char* host, uint32_t* address) {
  // Winsock keeps the host entry per thread, so concurrent resolvers do not clash.
  hostent* entry = gethostbyname(host);
  // Only an IPv4 entry with four-byte addresses is accepted, and only its first address is used.
  if (!entry || entry->h_addrtype != AF_INET || entry->h_length != 4 || !entry->h_addr_list ||
      !entry->h_addr_list[0])
    return false;
  std::memcpy(address, entry->h_addr_list[0], 4);
  return true;
}

SocketHandle socketConnect(uint32_t address, int port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  // A socket numbered 0 counts as a failure, since the seam reads 0 as no socket.
  if (s == INVALID_SOCKET || s == 0) return 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((u_short)port);
  to.sin_addr.s_addr = address;
  if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == SOCKET_ERROR) {
    closesocket(s);
    return 0;
  }
  // SO_SNDTIMEO takes the milliseconds as they are; both options are set after the connect, and a
  // failure of either is ignored.
  const DWORD sendLimit = SOCKET_SEND_LIMIT_MS;
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendLimit), sizeof sendLimit);
  const int sendBuffer = SOCKET_SEND_BUFFER;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBuffer), sizeof sendBuffer);
  return (SocketHandle)s;
}

SocketHandle socketConnectWithin(uint32_t address, int port, int limitMs, const std::atomic<bool>* cancelled,
                                 int sendLimitMs, int receiveLimitMs) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return 0;
  // 0 means "no socket" to the callers.
  if (s == 0) {
    closesocket(s);
    return 0;
  }
  u_long nonBlocking = 1;
  // Non-blocking, so the connect returns at once with WSAEWOULDBLOCK and the wait below can be cut
  // into slices.
  ioctlsocket(s, FIONBIO, &nonBlocking);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((u_short)port);
  to.sin_addr.s_addr = address;
  bool connected = connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
    // In slices, so that a cancel from another thread is seen.
    for (int waited = 0; waited < limitMs && !(cancelled && *cancelled); waited += SOCKET_POLL_SLICE_MS) {
      fd_set writable;
      fd_set failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      // With limitMs 250 the slices are 100, 100 and 50 ms; the microsecond field carries the part
      // below a second.
      const int slice = std::min(SOCKET_POLL_SLICE_MS, limitMs - waited);
      timeval limit{slice / 1000, (slice % 1000) * 1000};
      // Winsock ignores the first argument. A failed connect is reported in the exception set
      // rather than as writable, which is why both sets are watched.
      const int ready = select(0, nullptr, &writable, &failed, &limit);
      if (ready != 0) {
        int error = 0;
        int size = sizeof error;
        // Success needs the socket writable with SO_ERROR at 0; a select error, or a socket only
        // in the failed set, ends the wait as a failure.
        connected = ready > 0 && FD_ISSET(s, &writable) &&
                    getsockopt(s, SOL_SOCKET, SO_ERROR, (char*)&error, &size) == 0 && error == 0;
        break;
      }
    }
  }
  // A cancel that arrives after the connect completed still discards the socket.
  if (!connected || (cancelled && *cancelled)) {
    closesocket(s);
    return 0;
  }
  nonBlocking = 0;
  // Blocking again, so the limits set next govern each send and receive.
  ioctlsocket(s, FIONBIO, &nonBlocking);
  // Only positive limits are set; 0 keeps Winsock's default of waiting without end.
  if (sendLimitMs > 0) {
    const DWORD limit = (DWORD)sendLimitMs;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  }
  if (receiveLimitMs > 0) {
    const DWORD limit = (DWORD)receiveLimitMs;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  }
  return (SocketHandle)s;
}

int socketWaitReadable(SocketHandle s, int milliseconds) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET((SOCKET)s, &readable);
  // 2500 ms becomes 2 s and 500000 µs.
  timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  const int ready = select(0, &readable, nullptr, nullptr, &limit);
  if (ready == SOCKET_ERROR) return -1;
  return ready > 0 ? 1 : 0;
}

void socketSetSendLimit(SocketHandle s, int limitMs) {
  // Raised to at least 1 ms because a Winsock send timeout of 0 means no limit at all.
  const DWORD limit = (DWORD)std::max(1, limitMs);
  setsockopt((SOCKET)s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
}

int socketSend(SocketHandle s, const char* data, int length) {
  int n = send((SOCKET)s, data, length, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

int socketReceive(SocketHandle s, char* buffer, int length) {
  int n = recv((SOCKET)s, buffer, length, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void socketShutdown(SocketHandle s) {
  if (s) shutdown((SOCKET)s, SD_BOTH);
}

void socketClose(SocketHandle s) {
  if (!s) return;
  // The socket is shut down both ways before it is closed, so the server sees the end of the
  // stream.
  shutdown((SOCKET)s, SD_BOTH);
  closesocket((SOCKET)s);
}
