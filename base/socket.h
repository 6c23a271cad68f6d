// Thin TCP seam: Winsock in base/socket_win.cpp, POSIX sockets in
// base/socket_native.cpp. A socket value of 0 means "no socket".
#pragma once
#include <atomic>
#include <cstdint>

using SocketHandle = intptr_t;

void socketStartup();   // WSAStartup(2.0); nothing natively
void socketCleanup();   // WSACleanup
// Resolves `host` (gethostbyname) to an IPv4 address in network byte order.
bool socketResolve(const char* host, uint32_t* address);
// Creates a TCP socket and connects it; returns the socket or 0 on failure. Its
// sends fail once they have waited SOCKET_SEND_LIMIT_MS without progress: a peer
// that stops reading would otherwise hold the send lock, and with it every thread
// that sends (the window included), for as long as it likes. Its send buffer holds
// SOCKET_SEND_BUFFER bytes: lines are short, and a buffer the system lets grow to
// megabytes would take every line a stalled peer leaves unread for minutes (under
// Wine, where each send is a round trip to its server) before the limit could run.
SocketHandle socketConnect(uint32_t address, int port);
constexpr int SOCKET_SEND_LIMIT_MS = 30000;
constexpr int SOCKET_SEND_BUFFER = 65536;
// Sets how long each send on `s` may wait (milliseconds, at least 1).
void socketSetSendLimit(SocketHandle s, int limitMs);
// A TCP connection made within `limitMs`, given up within SOCKET_POLL_SLICE_MS
// once `*cancelled` is set (nullptr: never); 0 on failure. The socket blocks; its
// sends fail after `sendLimitMs` without progress and its receives after
// `receiveLimitMs` without a byte (0: no limit).
SocketHandle socketConnectWithin(uint32_t address, int port, int limitMs, const std::atomic<bool>* cancelled,
                                 int sendLimitMs, int receiveLimitMs);
constexpr int SOCKET_POLL_SLICE_MS = 100;
// Waits up to `milliseconds` for the socket to have bytes or its end to read: 1
// then, 0 when the time ran out, -1 on error.
int socketWaitReadable(SocketHandle s, int milliseconds);
// send()/recv() without flags; -1 on error.
int socketSend(SocketHandle s, const char* data, int length);
int socketReceive(SocketHandle s, char* buffer, int length);
// Shuts the socket down both ways: later sends fail and the server sees the end of
// the stream, but the handle stays valid (its number stays taken) until
// socketClose. A receive blocked on it wakes at once with POSIX sockets; Winsock
// wakes it only when the server answers with its own close.
void socketShutdown(SocketHandle s);
// Shuts the socket down both ways (waking a blocked receive) and closes it.
void socketClose(SocketHandle s);
