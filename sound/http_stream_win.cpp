// Winsock side of the sound streams' sockets: a connect that can be given up and a
// wait for bytes to read.
#include <winsock2.h>

#include <algorithm>

#include "sound/http_stream.h"

SocketHandle httpConnect(uint32_t address, int port, int limitMs, const std::atomic<bool>& cancelled) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return 0;
  // 0 means "no socket" to the callers.
  if (s == 0) {
    closesocket(s);
    return 0;
  }
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((u_short)port);
  to.sin_addr.s_addr = address;
  bool connected = connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
    for (int waited = 0; waited < limitMs && !cancelled; waited += HTTP_POLL_MS) {
      fd_set writable;
      fd_set failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      int slice = std::min(HTTP_POLL_MS, limitMs - waited);
      timeval limit{slice / 1000, (slice % 1000) * 1000};
      int ready = select(0, nullptr, &writable, &failed, &limit);
      if (ready != 0) {
        int error = 0;
        int size = sizeof error;
        connected = ready > 0 && FD_ISSET(s, &writable) &&
                    getsockopt(s, SOL_SOCKET, SO_ERROR, (char*)&error, &size) == 0 && error == 0;
        break;
      }
    }
  }
  if (!connected || cancelled) {
    closesocket(s);
    return 0;
  }
  nonBlocking = 0;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  // The request is a few hundred bytes; a peer that does not take them is dropped.
  const DWORD sendLimit = HTTP_CONNECT_LIMIT_MS;
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendLimit), sizeof sendLimit);
  return (SocketHandle)s;
}

int httpWaitReadable(SocketHandle s, int milliseconds) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET((SOCKET)s, &readable);
  timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  int ready = select(0, &readable, nullptr, nullptr, &limit);
  if (ready == SOCKET_ERROR) return -1;
  return ready > 0 ? 1 : 0;
}
