// Sound streams over plain HTTP (http:// only), read through the socket seam.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/socket.h"

struct HttpUrl {
  std::string host;
  int port = 80;
  std::string path;  // begins with "/"
};

// Splits "http://host[:port][/path]"; false for anything else.
bool httpParseUrl(const char* url, HttpUrl& parsed);

// Longest wait for a connection to be accepted.
constexpr int HTTP_CONNECT_LIMIT_MS = 5000;
// A receive fails after this long without a byte.
constexpr int HTTP_SILENCE_LIMIT_MS = 15000;
// How often a waiting receive looks at the cancel flag: a cancel is obeyed within
// this time whatever the platform does with a socket shut down under a receive.
constexpr int HTTP_POLL_MS = SOCKET_POLL_SLICE_MS;

// Lets another thread end a transfer: the socket in use is kept here while open.
struct HttpTransfer {
  std::mutex lock;            // guards `socket` against a close racing a shutdown
  SocketHandle socket = 0;
  std::atomic<bool> cancelled{false};
  // Written and read by the thread that reads: every receive and connect fails
  // after this point in time.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// Sends an HTTP/1.0 GET for `url` and reads the response head, following up to three
// redirects to other http:// addresses. On success the transfer's socket is connected,
// positioned in the body, and the first body bytes already received are in `body`.
bool httpOpenStream(HttpTransfer& transfer, const char* url, std::vector<uint8_t>& body);
// Receives body bytes; 0 at the end of the body or after a cancel, -1 on error,
// after HTTP_SILENCE_LIMIT_MS without a byte or past the transfer's deadline.
int httpReceive(HttpTransfer& transfer, char* buffer, int size);
// Ends the transfer from any thread: a receive or connect waiting returns within
// HTTP_POLL_MS.
void httpCancel(HttpTransfer& transfer);
// Closes the transfer's socket (the thread that reads).
void httpClose(HttpTransfer& transfer);
