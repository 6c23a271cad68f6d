// Winsock 2.0 behind the socket seam.
#include <winsock2.h>

#include <cstring>

#include "net/socket.h"

// Puts the socket seam on Winsock: socketStartup asks for Winsock 2.0 and must precede every other
// call, socketCleanup follows the last, resolution gives one IPv4 address in network byte order,
// and socketConnect returns a handle where 0 means failure. Send and receive turn SOCKET_ERROR
// into -1, while shutdown and close ignore handle 0.
void socketStartup() {
  WSADATA data;
  WSAStartup(0x0002, &data);
}

void socketCleanup() { WSACleanup(); }

bool socketResolve(const char* host, uint32_t* address) {
  // Winsock keeps the host entry per thread, so concurrent resolvers do not clash.
  hostent* entry = gethostbyname(host);
  if (!entry || entry->h_addrtype != AF_INET || entry->h_length != 4 || !entry->h_addr_list ||
      !entry->h_addr_list[0])
    return false;
  std::memcpy(address, entry->h_addr_list[0], 4);
  return true;
}

SocketHandle socketConnect(uint32_t address, int port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  // Callers read 0 as "no socket", so a socket numbered 0 is refused along with INVALID_SOCKET.
  if (s == INVALID_SOCKET || s == 0) return 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((u_short)port);
  to.sin_addr.s_addr = address;
  if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == SOCKET_ERROR) {
    closesocket(s);
    return 0;
  }
  // Winsock takes the send timeout as a DWORD of milliseconds.
  const DWORD sendLimit = SOCKET_SEND_LIMIT_MS;
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendLimit), sizeof sendLimit);
  return (SocketHandle)s;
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
  shutdown((SOCKET)s, SD_BOTH);
  closesocket((SOCKET)s);
}
