#include "sound/http_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/text.h"

namespace {
// The size is checked before each append, so a head may reach one buffer (4096 bytes) past this
// before it fails.
constexpr size_t MAX_HEAD = 16384;
constexpr int MAX_REDIRECTS = 3;

// Only the text is lowered, so the prefix must be given in lowercase: "Location: /x" matches
// "location:".
bool startsWithNoCase(const std::string& text, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Trailing '\r' is also removed, so "  /a\r" gives "/a"; an all-blank line gives "".
std::string trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  size_t end = text.find_last_not_of(" \t\r");
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// Milliseconds left before the transfer's deadline, at least 0.
int remainingMs(const HttpTransfer& transfer) {
  auto now = std::chrono::steady_clock::now();
  if (transfer.deadline <= now) return 0;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(transfer.deadline - now).count();
  return left > INT32_MAX ? INT32_MAX : (int)left;
}

// One request: the status code, the Location header and the body's first bytes.
bool request(HttpTransfer& transfer, const HttpUrl& url, int& status, std::string& location,
             std::vector<uint8_t>& body) {
  uint32_t address = 0;
  // Resolving may block, so cancelled is checked again after it.
  if (!socketResolve(url.host.c_str(), &address) || transfer.cancelled) return false;
  // The request is a few hundred bytes; a peer that does not take them is dropped.
  SocketHandle s = socketConnectWithin(address, url.port, std::min(HTTP_CONNECT_LIMIT_MS, remainingMs(transfer)),
                                       &transfer.cancelled, HTTP_CONNECT_LIMIT_MS, 0);
  if (!s) return false;
  {
    std::lock_guard<std::mutex> guard(transfer.lock);
    // The socket is published under the lock so that httpCancel can shut it down.
    transfer.socket = s;
  }
  // A cancel that came before the socket was published found no socket to shut down, so it is
  // checked here.
  if (transfer.cancelled) {
    httpClose(transfer);
    return false;
  }
  std::string head = "GET ";
  head += url.path;
  head += " HTTP/1.0\r\nHost: ";
  head += url.host;
  // The Host header carries the port only when it is not 80.
  if (url.port != 80) {
    head += ':';
    head += std::to_string(url.port);
  }
  head += "\r\nUser-Agent: Tovra\r\nAccept: */*\r\nIcy-MetaData: 0\r\nConnection: close\r\n\r\n";
  if (socketSend(s, head.data(), (int)head.size()) != (int)head.size()) {
    httpClose(transfer);
    return false;
  }
  std::string received;
  size_t headEnd = std::string::npos;
  char buffer[4096];
  while (headEnd == std::string::npos) {
    int n = httpReceive(transfer, buffer, sizeof buffer);
    // A closed peer, a silence, the deadline or a cancel all end the read here.
    if (n <= 0 || received.size() > MAX_HEAD) {
      httpClose(transfer);
      return false;
    }
    received.append(buffer, (size_t)n);
    headEnd = received.find("\r\n\r\n");
  }
  // Bytes read past the blank line already belong to the body.
  body.assign(received.begin() + (ptrdiff_t)headEnd + 4, received.end());
  size_t lineEnd = received.find("\r\n");
  std::string statusLine = received.substr(0, lineEnd);
  if (!startsWith(statusLine.c_str(), "HTTP/1.") && !startsWith(statusLine.c_str(), "ICY ")) {
    httpClose(transfer);
    return false;
  }
  size_t space = statusLine.find(' ');
  // For "HTTP/1.1 302 Found" the number after the first space is read, giving 302; a line with no
  // space gives 0.
  status = space == std::string::npos ? 0 : parseInt(statusLine.c_str() + space + 1);
  location.clear();
  for (size_t at = lineEnd + 2; at < headEnd;) {
    size_t next = received.find("\r\n", at);
    std::string line = received.substr(at, next - at);
    // When several Location lines are present, the last one wins.
    if (startsWithNoCase(line, "location:")) location = trimmed(line.substr(9));
    at = next + 2;
  }
  return true;
}
}  // namespace

bool httpParseUrl(const char* url, HttpUrl& parsed) {
  if (!url || !startsWith(url, "http://")) return false;
  std::string rest = url + 7;
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  parsed.path = slash == std::string::npos ? "/" : rest.substr(slash);
  for (char c : parsed.path)
    if ((unsigned char)c <= ' ') return false;
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  size_t colon = authority.find(':');
  parsed.port = 80;
  if (colon != std::string::npos) {
    std::string port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    parsed.port = parseInt(port.c_str());
    authority = authority.substr(0, colon);
  }
  parsed.host = authority;
  return !parsed.host.empty() && parsed.port > 0 && parsed.port < 65536;
}

bool httpOpenStream(HttpTransfer& transfer, const char* url, std::vector<uint8_t>& body) {
  std::string current = url ? url : "";
  for (int redirects = 0; redirects <= MAX_REDIRECTS; ++redirects) {
    HttpUrl parsed;
    if (!httpParseUrl(current.c_str(), parsed)) return false;
    int status = 0;
    std::string location;
    if (!request(transfer, parsed, status, location, body)) return false;
    // On 200 the socket stays open for httpReceive; a redirect closes it before the next request.
    if (status == 200) return true;
    httpClose(transfer);
    bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!redirect || location.empty()) return false;
    current = location;
  }
  return false;
}

// Returns 0 with no socket or on cancel, -1 on error, deadline or HTTP_SILENCE_LIMIT_MS without
// data, otherwise what socketReceive returns.
int httpReceive(HttpTransfer& transfer, char* buffer, int size) {
  SocketHandle s;
  {
    std::lock_guard<std::mutex> guard(transfer.lock);
    s = transfer.socket;
  }
  if (!s) return 0;
  // Waiting in slices keeps a cancel effective on every platform: Winsock does not
  // wake a receive blocked on a socket that another thread shut down.
  for (int silent = 0; silent < HTTP_SILENCE_LIMIT_MS; silent += HTTP_POLL_MS) {
    if (transfer.cancelled) return 0;
    int left = remainingMs(transfer);
    if (left == 0) return -1;
    int ready = socketWaitReadable(s, std::min(HTTP_POLL_MS, left));
    if (ready < 0) return -1;
    if (ready > 0) return transfer.cancelled ? 0 : socketReceive(s, buffer, size);
  }
  return -1;
}

void httpCancel(HttpTransfer& transfer) {
  // The flag is set before the lock is taken, so request sees it even when the socket was
  // published after this point.
  transfer.cancelled = true;
  std::lock_guard<std::mutex> guard(transfer.lock);
  if (transfer.socket) socketShutdown(transfer.socket);
}

void httpClose(HttpTransfer& transfer) {
  std::lock_guard<std::mutex> guard(transfer.lock);
  if (transfer.socket) socketClose(transfer.socket);
  // Zeroing the socket makes a later httpReceive return 0.
  transfer.socket = 0;
}
