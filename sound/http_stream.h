// Sound streams over plain HTTP (http:// only), read through the socket seam.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "net/socket.h"

struct HttpUrl {
  std::string host;
  int port = 80;
  std::string path;  // begins with "/"
};

// Splits "http://host[:port][/path]"; false for anything else.
bool httpParseUrl(const char* url, HttpUrl& parsed);

// Lets another thread end a transfer: the socket in use is kept here while open.
struct HttpTransfer {
  std::mutex lock;            // guards `socket` against a close racing a shutdown
  SocketHandle socket = 0;
  std::atomic<bool> cancelled{false};
};

// Sends an HTTP/1.0 GET for `url` and reads the response head, following up to three
// redirects to other http:// addresses. On success the transfer's socket is connected,
// positioned in the body, and the first body bytes already received are in `body`.
bool httpOpenStream(HttpTransfer& transfer, const char* url, std::vector<uint8_t>& body);
// Receives body bytes; 0 at the end of the body or after a cancel, -1 on error.
int httpReceive(HttpTransfer& transfer, char* buffer, int size);
// Ends the transfer from any thread: a receive waiting for data returns.
void httpCancel(HttpTransfer& transfer);
// Closes the transfer's socket (the thread that reads).
void httpClose(HttpTransfer& transfer);
