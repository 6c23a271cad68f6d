// The entry points of the fuzz targets: each takes one input of arbitrary bytes and
// runs it through a parser that reads outside input. The libFuzzer targets
// (fuzz/fuzz_<name>.cpp) and the regression replay (tests/unit) share them, so a kept
// crash input replays through exactly the code that found it.
//
// Every entry brings the process-wide state it touches back to a small known form
// before and after the input, so inputs stay independent and memory stays bounded.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/config.h"
#include "app/protocol.h"
#include "app/ui_native.h"
#include "base/props.h"
#include "base/recorder.h"
#include "base/state.h"
#include "download/download.h"
#include "menu/menu.h"
#include "modules/connect4.h"
#include "modules/modules.h"
#include "net/connection.h"
#include "net/diskid2.h"
#include "sound/sound.h"
#include "tests/unit/paired_connection.h"

#include "fuzz/entries_vorbis.h"

namespace fuzzentry {

// Aborts with a message: an entry found the parser breaking one of its promises.
inline void expect(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

inline std::vector<char> terminated(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  return text;
}

inline void noSleep(int) {}

// Empties the sound cache and the window properties that hold it.
inline void resetSoundCache() {
  for (const auto& [name, value] : windowPropList()) windowPropRemove(name.c_str());
  appState.soundCache = SoundCache{};
}

inline void resetDispatchState() {
  clearRecordedCalls();
  fakeUiReset();
  menuClose(1000000);
  appState.messageHistory.clear();
  appState.chatRecall.clear();
  resetSoundCache();
  appState.liveStreams.assign(1, 0);
  appState.modalBoxOpen = 0;
  // Downloads the lines ask for go to a local port nothing listens on, so they
  // fail at once and write no file.
  appState.serverList.clear();
  ServerEntry entry = defaultServerEntry();
  entry.host = "127.0.0.1";
  entry.downloadHost = "127.0.0.1";
  appState.serverList.push_back(entry);
  appState.serverIndex = 0;
  appState.streamsAllowed = 0;
  downloadPort = 9;
  downloadConnectTimeoutMs = 200;
  downloadSilenceTimeoutMs = 200;
  downloadSleepMs = noSleep;
}

// Server lines: the input is cut at "\n" like the receive loop does, and each line
// goes through the dispatcher with the recording backends and the UI stand-ins.
inline void dispatchInput(const uint8_t* data, size_t size) {
  // The current connection: replies go to a socket pair whose far end is drained
  // after every line, so they never fill it and block.
  static testsupport::PairedConnection* sink = new testsupport::PairedConnection();
  resetDispatchState();
  setCurrentConnection(sink->connection);
  Connection source;
  std::vector<char> text = terminated(data, size);
  char* start = text.data();
  char* end = start + size;
  while (start <= end) {
    char* newline = (char*)std::memchr(start, '\n', (size_t)(end - start));
    if (newline) *newline = '\0';
    dispatchServerLine(source, start);
    sink->received();
    if (!newline) break;
    start = newline + 1;
  }
  setCurrentConnection(nullptr);
  resetDispatchState();
}

// The line cutter: the first bytes choose the sizes of the receives, the rest is
// the stream. Every line handed over must be terminated, hold no "\n" and lie in
// the buffer; the bytes handed over plus the kept tail must be the stream.
struct LineCheck {
  const LineReader* reader;
  std::string seen;
};

inline void takeLine(void* context, char* line) {
  LineCheck* check = (LineCheck*)context;
  const char* begin = check->reader->buffer.data();
  expect(line >= begin && line < begin + RECEIVE_BUFFER_SIZE + 1, "line outside the buffer");
  size_t length = std::strlen(line);
  expect(line + length < begin + RECEIVE_BUFFER_SIZE + 1, "line not terminated in the buffer");
  check->seen.append(line, length);
  check->seen += '\n';
}

inline void lineReaderInput(const uint8_t* data, size_t size) {
  if (size < 4) return;
  static LineReader* reader = new LineReader();
  lineReaderInit(*reader);
  // Receive sizes cycle through the first four bytes (0 means a receive of 0).
  uint8_t pieces[4] = {data[0], data[1], data[2], data[3]};
  if ((pieces[0] | pieces[1] | pieces[2] | pieces[3]) == 0) pieces[0] = 1;
  data += 4;
  size -= 4;
  LineCheck check{reader, {}};
  std::string expected;
  size_t offset = 0;
  for (int turn = 0; offset < size; ++turn) {
    size_t piece = std::min<size_t>(pieces[turn % 4], size - offset);
    int room = RECEIVE_BUFFER_SIZE - reader->fill;
    if (room <= 0) break;
    piece = std::min<size_t>(piece, (size_t)room);
    std::memcpy(reader->buffer.data() + reader->fill, data + offset, piece);
    lineReaderTake(*reader, (int)piece, takeLine, &check);
    offset += piece;
  }
  expect(reader->fill >= 0 && reader->fill <= RECEIVE_BUFFER_SIZE, "fill out of range");
  expect(reader->buffer[(size_t)reader->fill] == '\0', "tail not terminated");
  // Lines lose what follows a NUL byte; compare the stream read the same way.
  std::string stream((const char*)data, offset);
  size_t lineStart = 0;
  for (size_t i = 0; i < stream.size(); ++i) {
    if (stream[i] != '\n') continue;
    expected.append(stream.c_str() + lineStart, strnlen(stream.c_str() + lineStart, i - lineStart));
    expected += '\n';
    lineStart = i + 1;
  }
  expect(check.seen == expected, "lines differ from the stream");
  expect((size_t)reader->fill == stream.size() - lineStart, "kept tail differs from the stream");
}

inline std::string scratchPath(const char* name) {
  return "/tmp/tovra-fuzz-" + std::to_string(getpid()) + "-" + name;
}

// config.ini: loads the bytes as a file, makes the server list valid as start-up
// does, saves and loads the result again.
inline void configInput(const uint8_t* data, size_t size) {
  static const std::string path = scratchPath("config.ini");
  static const std::string again = scratchPath("config2.ini");
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  appState.serverList.clear();
  loadConfig(path.c_str());
  ensureValidServer();
  expect(!appState.serverList.empty(), "empty server list after ensureValidServer");
  expect(appState.serverIndex >= 0 && (size_t)appState.serverIndex < appState.serverList.size(),
         "server index outside the list");
  expect(appState.language.size() <= 2, "language longer than two characters");
  forgetCredentialsUnlessRemembered();
  saveConfig(again.c_str());
  appState.serverList.clear();
  loadConfig(again.c_str());
  ensureValidServer();
  appState.serverList.clear();
  std::remove(path.c_str());
  std::remove(again.c_str());
}

// HTTP answers and the names a server gives downloads.
inline void httpInput(const uint8_t* data, size_t size) {
  int status = -12345;
  size_t bodyStart = 0;
  bool read = readHttpResponse((const char*)data, size, &status, &bodyStart);
  expect(bodyStart <= size + 1, "body start past the answer");
  if (bodyStart <= size) {
    expect(bodyStart >= 4, "body before the header end");
    expect(std::memcmp(data + bodyStart - 4, "\r\n\r\n", 4) == 0, "body not after a blank line");
  }
  if (!read) expect(status == -12345, "status written for an answer without a status line");
  uint64_t announced = 0;
  readContentLength((const char*)data, std::min(bodyStart, size), &announced);
  std::vector<char> name = terminated(data, size);
  if (isSafeDownloadName(name.data())) {
    const char* n = name.data();
    expect(n[0] != '/' && n[0] != '\\', "absolute name accepted");
    expect(std::strchr(n, ':') == nullptr, "drive or stream name accepted");
    std::string part;
    for (const char* p = n;; ++p) {
      if (*p == '/' || *p == '\\' || *p == '\0') {
        expect(part != ".." && part != ". ." , "parent folder accepted");
        if (!*p) break;
        part.clear();
      } else {
        part += *p;
      }
    }
  }
  uint64_t fileTime = 0;
  std::memcpy(&fileTime, data, std::min(size, sizeof fileTime));
  expect(fileTimeToUnixSeconds(fileTime) >= 1, "file time read as missing");
}

// The whole download path against a host that answers with the input: whatever
// the answer, a file is stored only for a complete 200 answer, and then holds
// exactly its body; another status is reported as it is.
inline void serveOnce(int listener, const uint8_t* data, size_t size) {
  int client = accept(listener, nullptr, nullptr);
  if (client < 0) return;
  // The request is read whole first: closing with unread bytes would reset the
  // connection and lose the answer.
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, (size_t)n);
  }
  for (size_t sent = 0; sent < size;) {
    ssize_t n = send(client, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += (size_t)n;
  }
  shutdown(client, SHUT_WR);
  while (recv(client, buffer, sizeof buffer, 0) > 0) {
  }
  close(client);
}

inline void downloadInput(const uint8_t* data, size_t size) {
  static int listener = -1;
  static int port = 0;
  if (listener < 0) {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, (sockaddr*)&address, sizeof address) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, (sockaddr*)&address, &length) != 0) {
      std::fprintf(stderr, "download entry: no local listener\n");
      std::abort();
    }
    port = ntohs(address.sin_port);
  }
  const int savedPort = downloadPort;
  const int savedConnect = downloadConnectTimeoutMs;
  const int savedSilence = downloadSilenceTimeoutMs;
  downloadPort = port;
  downloadConnectTimeoutMs = 2000;
  downloadSilenceTimeoutMs = 2000;
  static const std::string name = "tovra-fuzz-" + std::to_string(getpid()) + ".bin";
  std::remove(name.c_str());
  std::thread host(serveOnce, listener, data, size);
  const int result = downloadFile(name.c_str(), "127.0.0.1", "/chemin");
  host.join();
  downloadPort = savedPort;
  downloadConnectTimeoutMs = savedConnect;
  downloadSilenceTimeoutMs = savedSilence;

  int status = 0;
  size_t bodyStart = 0;
  const bool read = readHttpResponse((const char*)data, size, &status, &bodyStart);
  FILE* file = std::fopen(name.c_str(), "rb");
  if (result == DOWNLOAD_OK) {
    expect(read && status == DOWNLOAD_OK && bodyStart <= size, "stored without a complete 200 answer");
    expect(file != nullptr, "200 reported without a file");
    std::string stored;
    char buffer[4096];
    size_t n;
    while (file && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) stored.append(buffer, n);
    size_t length = size - bodyStart;
    uint64_t announced = 0;
    if (readContentLength((const char*)data, bodyStart, &announced)) {
      expect(announced <= length, "stored a body shorter than its announced length");
      length = std::min<size_t>(length, (size_t)announced);
    }
    expect(stored == std::string((const char*)data + bodyStart, length), "stored file is not the body");
  } else {
    expect(file == nullptr, "a file was left for a failed download");
    if (read && status != DOWNLOAD_OK) expect(result == status, "status not reported as sent");
  }
  if (file) std::fclose(file);
  std::remove(name.c_str());
}

// The four-in-a-row player: every answer it sends must be "input 28|<column>\n"
// with a column 1..7.
inline std::vector<std::string>& connect4Answers() {
  static std::vector<std::string>* answers = new std::vector<std::string>();
  return *answers;
}

// Takes `const void*`: the native module seam calls every entry and callback through
// int (*)(const void*), and UBSan's function-type check holds it to that.
extern "C" inline int MODULE_STDCALL connect4Collect(const void* text) {
  connect4Answers().push_back(text ? (const char*)text : "(null)");
  return 1;
}

inline void connect4Input(const uint8_t* data, size_t size) {
  connect4Answers().clear();
  gamenestInit((void*)&connect4Collect);
  std::vector<char> text = terminated(data, size);
  int player = 0, depth = 0, board[FOUR_CELLS];
  bool valid = fourInRowReadQuery(text.data(), &player, &depth, board);
  // The search time grows as 7^depth: the server chooses it, and deep searches are
  // the documented cost of a query, not a fault the fuzzer should time out on.
  if (valid && depth > 5) return;
  gamenestQuery(text.data());
  expect(connect4Answers().size() == (valid ? 1u : 0u), "one answer per valid query");
  for (const std::string& answer : connect4Answers()) {
    // A column 0..6 with a free cell, or -1.
    int column = -2;
    expect(std::sscanf(answer.c_str(), "input 28|%d\n", &column) == 1 && answer.back() == '\n',
           "answer not in the input 28 form");
    expect(column >= -1 && column <= 6, "column outside -1..6");
    if (column >= 0 && depth > 0) {
      bool free = false;
      for (int row = 0; row < 6; ++row) free = free || board[column + 7 * row] == -1;
      expect(free, "chosen column is full");
    }
  }
}

// Storage identity: descriptor strings, a STORAGE_DEVICE_DESCRIPTOR answer and the
// old driver's result block, all from a device the program does not control.
inline void diskInput(const uint8_t* data, size_t size) {
  if (size < 6) return;
  long offset = (long)((uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 |
                       (uint32_t)data[3] << 24);
  if (data[4] & 0x80) offset = -offset;
  bool swap = data[4] & 1;
  const char* body = (const char*)data + 5;
  size_t length = size - 5;
  std::string decoded = decodeDescriptorString(body, length, offset, swap);
  expect(decoded.size() <= length + 1, "decoded string longer than the descriptor");
  diskIdentity = DiskIdentity{};
  offerStorageDescriptor(body, length);
  expect(diskIdentity.diskSerial.size() <= 1023 && diskIdentity.diskModel.size() <= 1023,
         "identity string over 1,023 characters");
  diskIdentity = DiskIdentity{};
  offerDriverBlock((const uint8_t*)body, length);
  expect(diskIdentity.diskSerial.size() <= 1023 && diskIdentity.diskModel.size() <= 1023,
         "identity string over 1,023 characters");
  if (length >= IDENTIFY_DATA_SIZE) {
    diskIdentity = DiskIdentity{};
    offerIdentifyBytes(data[4] >> 1 & 7, (const uint8_t*)body);
  }
  diskPart(diskIdentity.diskSerial, diskIdentity.diskModel);
  adapterPart((const uint8_t*)body, (unsigned)std::min<size_t>(length, 64));
  diskIdentity = DiskIdentity{};
}

// The menu wire form: "menu ", "uitem ", "umenu " and "movem" texts in turn, the
// first byte of each line choosing the command (its value modulo 5: 0 "menu ", 1
// "uitem ", 2 "umenu ", 3 "movem", otherwise "close menu").
inline void menuInput(const uint8_t* data, size_t size) {
  clearRecordedCalls();
  fakeUiReset();
  menuClose(1000000);
  std::vector<char> text = terminated(data, size);
  char* start = text.data();
  char* end = start + size;
  while (start < end) {
    char* newline = (char*)std::memchr(start, '\n', (size_t)(end - start));
    if (newline) *newline = '\0';
    char command = *start ? *start++ : 'm';
    switch (command % 5) {
      case 0: menuOpen(start); break;
      case 1: menuUpdateItem(start); break;
      case 2: menuUpdate(start); break;
      case 3: menuMoveTo(start); break;
      default: menuClose(1); break;
    }
    expect(appState.menuStack.size() <= MENU_STACK_LIMIT, "menu stack over its limit");
    if (appState.currentMenu) {
      // Reading the current menu as the keys do must stay inside it.
      int id = 0, selected = 0;
      std::string value;
      currentMenuKeyed(&id, &selected, &value);
      moveMenuSelection(1, 0, 0);
      moveMenuSelection(-1, 0, 0);
    }
    clearRecordedCalls();
    if (!newline) break;
    start = newline + 1;
  }
  menuClose(1000000);
  clearRecordedCalls();
}

// Sound specifications of "play": name, volume, pan, pitch and the rest, with
// each of the three ways a server can send one.
inline void soundInput(const uint8_t* data, size_t size) {
  if (size < 1) return;
  clearRecordedCalls();
  appState.streamsAllowed = 0;
  std::vector<char> text = terminated(data + 1, size - 1);
  playSoundSpec(text.data(), data[0] % 3);
  std::vector<char> list = terminated(data + 1, size - 1);
  preloadSounds(list.data());
  appState.liveStreams.assign(1, 0);
  freeCachedSamples();
  resetSoundCache();
  clearRecordedCalls();
}

// "preload", "play", "soundstate" and an output-device change with streams
// allowed, through the recording audio backend. Each line's first byte chooses:
// 0 "preload" of the rest, 1 "play" (flags from the second byte), 2 "soundstate",
// 3 the options dialog confirmed (samples freed), 4 streams forbidden or allowed
// again, 5 "preload" of as many numbered names, local and URL, as the second byte
// times 9 (the cache's bound is reached within one input; one such line an input,
// later ones count as 0). After every line the
// cache must be within its bounds, its index and order must agree, and no entry
// may stand for a failed load.
inline void checkSoundCache() {
  const SoundCache& cache = appState.soundCache;
  expect(cache.entries.size() == cache.index.size(), "cache order and index differ");
  expect(cache.entries.size() <= SOUND_CACHE_LIMIT, "cache over its entry limit");
  size_t bytes = 0;
  for (const SoundCacheEntry& entry : cache.entries) bytes += entry.name.size();
  expect(bytes == cache.nameBytes, "cache name bytes miscounted");
  expect(cache.entries.size() <= 1 || bytes <= SOUND_CACHE_NAME_BYTES, "cache over its name bytes");
  for (const SoundCacheEntry& entry : cache.entries)
    if (entry.name.size() > PROP_NAME_LIMIT) expect(entry.handle != 0, "entry kept for a failed load");
  for (const auto& [name, value] : windowPropList()) expect(value != 0, "property kept for a failed load");
  expect(windowPropList().size() <= cache.entries.size(), "a property outside the cache");
}

inline void streamsInput(const uint8_t* data, size_t size) {
  // Files the local names can find: "ding", "a" and "b".
  static const std::string folder = [] {
    std::string path = scratchPath("sounds");
    mkdir(path.c_str(), 0755);
    mkdir((path + "/sounds").c_str(), 0755);
    for (const char* name : {"ding", "a", "b"}) {
      FILE* f = std::fopen((path + "/sounds/" + name + ".ogg").c_str(), "wb");
      if (f) std::fclose(f);
    }
    return path;
  }();
  char previous[4096];
  if (!getcwd(previous, sizeof previous) || chdir(folder.c_str()) != 0) return;
  resetSoundCache();
  clearRecordedCalls();
  appState.streamsAllowed = 1;
  appState.liveStreams.assign(1, 0);
  std::vector<char> text = terminated(data, size);
  char* start = text.data();
  char* end = start + size;
  bool flooded = false;
  while (start < end) {
    char* newline = (char*)std::memchr(start, '\n', (size_t)(end - start));
    if (newline) *newline = '\0';
    uint8_t command = (uint8_t)*start;
    if (command % 6 == 5 && flooded) command = 0;
    char* rest = *start ? start + 1 : start;
    uint8_t extra = (uint8_t)*rest;
    switch (command % 6) {
      case 0: preloadSounds(rest); break;
      case 1: playSound(rest + (extra ? 1 : 0), extra % 4); break;
      case 2: {
        int ready = isSoundReady(rest);
        expect(ready == 0 || ready == 1, "soundstate outside 0 and 1");
        break;
      }
      case 3: applyOutputDevice(1); break;
      case 4: appState.streamsAllowed ^= 1; break;
      default: {
        flooded = true;
        std::string stem(rest + (extra ? 1 : 0));
        std::string list;
        for (int i = 0; i < extra * 9; ++i) {
          list += (i % 2 ? "http://h/" : "") + stem + std::to_string(i) + " ";
          if (i % 64 == 0) list += "a ";
        }
        preloadSounds(list.data());
        break;
      }
    }
    checkSoundCache();
    clearRecordedCalls();
    if (!newline) break;
    start = newline + 1;
  }
  appState.liveStreams.assign(1, 0);
  appState.streamsAllowed = 0;
  freeCachedSamples();
  resetSoundCache();
  clearRecordedCalls();
  if (chdir(previous) != 0) std::abort();
}

struct Target {
  const char* name;
  void (*run)(const uint8_t* data, size_t size);
  // Runs the audio engine behind BASS_* (sound/engine.cpp); the others run over the
  // recording backend. A program links one of the two.
  bool audioEngine = false;
};

inline const std::vector<Target>& targets() {
  static const std::vector<Target> all = {
      {"dispatch", dispatchInput}, {"linereader", lineReaderInput}, {"config", configInput},
      {"http", httpInput},         {"download", downloadInput}, {"connect4", connect4Input},     {"disk", diskInput},
      {"menu", menuInput},         {"sound", soundInput},
      {"vorbis_file", vorbisFileInput, true}, {"vorbis_push", vorbisPushInput},
      {"streams", streamsInput},
  };
  return all;
}

}  // namespace fuzzentry
