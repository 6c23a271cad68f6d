#include "download/download.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "base/state.h"
#include "base/text.h"
#include "base/ui.h"
#include "chat/history.h"
#include "speech/screenreader.h"

namespace {

void sleepMilliseconds(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// 100-nanosecond units from 1601-01-01 to 1970-01-01 (UTC).
constexpr uint64_t fileTimeOf1970 = 116444736000000000ull;
constexpr int IDYES_ = 6;

// The download location of the selected server (empty when there is none).
void currentDownloadLocation(std::string* host, std::string* path) {
  ServerEntry entry;
  if (!copySelectedServer(&entry)) return;
  *host = entry.downloadHost;
  *path = entry.downloadPath;
}

// Receives until the server closes. False when a receive fails (an error or the
// silence limit), when a whole silence period brings less than the minimum
// progress (a host that sends a byte now and then would otherwise hold the
// receiving thread for ever), or when the response grows past its cap: a body cut
// short must never be stored as if it were whole. A host that fails or goes
// silent only after the whole announced body has arrived (one that resets the
// connection once it has sent everything) has sent the file.
// True when what has arrived holds a whole header that announces the body's
// length and at least that many bytes of body: a connection that fails after
// that has lost nothing of the file.
bool announcedBodyArrived(const std::vector<char>& buffer, size_t fill) {
  int status = 0;
  size_t bodyStart = 0;
  uint64_t announced = 0;
  if (!readHttpResponse(buffer.data(), fill, &status, &bodyStart) || bodyStart > fill) return false;
  return readContentLength(buffer.data(), bodyStart, &announced) && announced <= fill - bodyStart;
}

bool receiveResponse(SocketHandle s, std::vector<char>* buffer, size_t* fill) {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::milliseconds(downloadSilenceTimeoutMs);
  auto periodStart = Clock::now();
  size_t periodStartFill = 0;
  *fill = 0;
  for (;;) {
    const auto now = Clock::now();
    if (now - periodStart >= period) {
      if (*fill - periodStartFill < downloadMinimumProgress) return announcedBodyArrived(*buffer, *fill);
      periodStart = now;
      periodStartFill = *fill;
    }
    if (*fill == buffer->size()) {
      if (buffer->size() >= downloadResponseMax) return false;
      buffer->resize(std::min(nextDownloadBufferSize(buffer->size()), downloadResponseMax));
    }
    const size_t room = std::min(buffer->size() - *fill, (size_t)INT_MAX);
    const int received = socketReceive(s, buffer->data() + *fill, (int)room);
    if (received == 0) return true;
    if (received < 0) return announcedBodyArrived(*buffer, *fill);
    *fill += (size_t)received;
  }
}

// Suffix of the file a body is written to before it replaces the player's copy.
constexpr char temporarySuffix[] = ".tovra-part";

// Writes the body whole to a file beside `file` and moves it over `file` only
// then: a full disk or a failed write leaves the player's copy as it was, and no
// partly written file that the next age check would take as present.
int storeBody(const char* file, const char* body, size_t length) {
  const std::string temporary = std::string(file) + temporarySuffix;
  FILE* out = std::fopen(temporary.c_str(), "wb");
  if (!out) return DOWNLOAD_LOCAL_FAILURE;
  size_t written = 0;
  while (written < length) {
    const size_t n = std::fwrite(body + written, 1, length - written, out);
    if (n == 0) break;
    written += n;
  }
  const bool closed = std::fclose(out) == 0;
  if (written != length || !closed || !downloadReplaceFile(temporary.c_str(), file)) {
    std::remove(temporary.c_str());
    return DOWNLOAD_LOCAL_FAILURE;
  }
  // After the move: the mark belongs to the file the player's programs will open.
  downloadWriteStream(file, DOWNLOAD_ZONE_STREAM, DOWNLOAD_ZONE_MARK);
  return DOWNLOAD_OK;
}

// Stores the body of a 200 answer. When the header announces the body's length, a
// connection that ended before that many bytes arrived cut the file short: nothing
// is stored and the download fails. Bytes past the announced length are not part
// of the file.
int storeReceivedBody(const char* file, const char* response, size_t bodyStart, size_t fill) {
  size_t length = fill - bodyStart;
  uint64_t announced = 0;
  if (readContentLength(response, bodyStart, &announced)) {
    if (announced > length) return DOWNLOAD_NO_ANSWER;
    length = (size_t)announced;
  }
  return storeBody(file, response + bodyStart, length);
}

// The number after "+", saturating; digits only.
uint64_t readThreshold(const char* text) {
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    const uint64_t digit = (uint64_t)(*text - '0');
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

int downloadPort = 80;
size_t downloadResponseMax = (size_t)128 * 1024 * 1024;
int downloadConnectTimeoutMs = 15000;
int downloadSilenceTimeoutMs = 60000;
size_t downloadMinimumProgress = 4096;
void (*downloadSleepMs)(int milliseconds) = sleepMilliseconds;

bool isSafeDownloadName(const char* name) {
  if (!name) return false;
  // Control characters would also end the request line and add header lines.
  for (const char* p = name; *p; ++p) {
    const unsigned char c = (unsigned char)*p;
    if (c < 0x20 || c == 0x7f) return false;
  }
  return isSafeRelativePath(name);
}

size_t nextDownloadBufferSize(size_t capacity) { return capacity * 3 / 2 + 1; }

bool readHttpResponse(const char* data, size_t length, int* status, size_t* bodyStart) {
  const char* end = data + length;
  const char* lineEnd = std::find(data, end, '\n');
  const char* blank = std::find(data, lineEnd, ' ');
  *bodyStart = length + 1;
  static const char separator[] = "\r\n\r\n";
  const char* headerEnd = std::search(data, end, separator, separator + 4);
  if (headerEnd != end) *bodyStart = (size_t)(headerEnd - data) + 4;
  if (blank == lineEnd) return false;
  // The response is not terminated: the number is read from a bounded copy.
  char number[16] = {};
  std::memcpy(number, blank + 1, std::min((size_t)(end - blank - 1), sizeof number - 1));
  *status = parseInt(number);
  return true;
}

bool readContentLength(const char* data, size_t headerLength, uint64_t* length) {
  static const char name[] = "content-length:";
  const size_t nameLength = sizeof name - 1;
  const char* end = data + headerLength;
  // Field lines start after a line end; the status line is never one.
  for (const char* line = std::find(data, end, '\n'); line != end; line = std::find(line, end, '\n')) {
    ++line;
    if ((size_t)(end - line) < nameLength || !equalsIgnoringCase(std::string_view(line, nameLength), name))
      continue;
    const char* p = line + nameLength;
    while (p != end && (*p == ' ' || *p == '\t')) ++p;
    uint64_t value = 0;
    const char* digits = p;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
      const uint64_t digit = (uint64_t)(*p - '0');
      if (value > (UINT64_MAX - digit) / 10) return false;
      value = value * 10 + digit;
    }
    while (p != end && (*p == ' ' || *p == '\t')) ++p;
    if (p == digits || (p != end && *p != '\r' && *p != '\n')) return false;
    *length = value;
    return true;
  }
  return false;
}

uint64_t fileTimeToUnixSeconds(uint64_t fileTime) {
  if (fileTime < fileTimeOf1970) return 1;
  return std::max<uint64_t>(1, (fileTime - fileTimeOf1970) / 10000 / 1000);
}

int downloadFile(const char* file, const char* host, const char* basePath) {
  file = orEmpty(file);
  host = orEmpty(host);
  basePath = orEmpty(basePath);
  if (!isSafeDownloadName(file)) return DOWNLOAD_LOCAL_FAILURE;
  std::vector<char> buffer(DOWNLOAD_BUFFER_START);
  const int requestLength =
      std::snprintf(buffer.data(), buffer.size(),
                    "GET %s/%s HTTP/1.0\r\nHost:%s\r\nUser-Agent:Korvelan Audiogame client\r\n\r\n",
                    basePath, file, host);
  if (requestLength < 0 || (size_t)requestLength >= buffer.size()) return DOWNLOAD_LOCAL_FAILURE;

  uint32_t address = 0;
  if (!socketResolve(host, &address)) return DOWNLOAD_NO_ANSWER;
  const SocketHandle s =
      socketConnectWithin(address, downloadPort, downloadConnectTimeoutMs, nullptr, 0, downloadSilenceTimeoutMs);
  if (!s) return DOWNLOAD_NO_ANSWER;
  int result = DOWNLOAD_NO_ANSWER;
  size_t fill = 0;
  if (socketSend(s, buffer.data(), requestLength) == requestLength && receiveResponse(s, &buffer, &fill)) {
    int status = 0;
    size_t bodyStart = 0;
    if (readHttpResponse(buffer.data(), fill, &status, &bodyStart)) {
      if (status != DOWNLOAD_OK)
        result = status;
      else if (bodyStart <= fill)
        result = storeReceivedBody(programPath(file).c_str(), buffer.data(), bodyStart, fill);
    }
  }
  socketClose(s);
  return result;
}

void checkFiles(char* list) {
  if (!list) return;
  std::string host;
  std::string path;
  currentDownloadLocation(&host, &path);
  uint64_t threshold = 1;
  char* p = list;
  for (;;) {
    while (*p == ' ') ++p;
    if (!*p) break;
    char* token = p;
    while (*p && *p != ' ') ++p;
    if (*p) *p++ = '\0';
    if (token[0] == '+') {
      threshold = readThreshold(token + 1);
      continue;
    }
    // A refused name is never looked at on disk; its download reports the refusal.
    const uint64_t age = isSafeDownloadName(token) ? fileTimeSeconds(programPath(token).c_str(), 2) : 0;
    if (age < threshold) {
      char text[512];
      std::snprintf(text, sizeof text, "Téléchargement de %s...", token);
      addChatMessage(text, SAY_SPEAK);
      const int result = downloadFile(token, host.c_str(), path.c_str());
      if (result == DOWNLOAD_OK)
        std::snprintf(text, sizeof text, "Téléchargement de %s terminé.", token);
      else
        std::snprintf(text, sizeof text, "Téléchargement de %s échoué: erreur %d.", token, result);
      addChatMessage(text, SAY_SPEAK);
    }
    threshold = 1;
  }
}

void offerUpdate(const char* file, bool mandatory) {
  file = orEmpty(file);
  const char* question =
      mandatory ? "Une nouvelle version du client est disponible.\r\nCette mise à jour est obligatoire pour "
                  "pouvoir continuer à jouer.\r\nVoulez-vous la télécharger et l'installer maintenant ?"
                : "Une nouvelle version du client est disponible.\r\nVoulez-vous la télécharger et "
                  "l'installer maintenant ?";
  appState.modalBoxOpen = 1;
  const bool yes = uiMessageBox(appState.mainWindow, question, "Nouvelle version", MB_YESNO_ | MB_ICONWARNING_) ==
                   IDYES_;
  appState.modalBoxOpen = 0;
  if (yes) {
    sayStringA("Téléchargement du programme d'installation en cours...", 1);
    std::string host;
    std::string path;
    currentDownloadLocation(&host, &path);
    downloadFile(file, host.c_str(), path.c_str());
    sayStringA("Téléchargement terminé", 1);
    // A refused name must not reach the shell either: it would open whatever it
    // names outside the client's folder.
    if (isSafeDownloadName(file)) downloadOpenFile(programPath(file).c_str());
  }
  if (yes || mandatory) {
    downloadSleepMs(1000);
    uiBeep(131, 60);
    downloadCloseClient();
  }
}
