// Server lines through the line cutter and the dispatcher, beside a baseline that
// only finds the line ends in the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/protocol.h"
#include "app/ui_native.h"
#include "base/recorder.h"
#include "base/state.h"
#include "net/connection.h"

namespace {

// Every benchmark here feeds its bytes in pieces of this size, so lines are cut at arbitrary
// points and the cutter must keep partial lines between pieces, and the byte rates of the rows
// compare.
constexpr int pieceSize = 1400;  // one Ethernet-sized segment

// A realistic stretch of a game: sounds and speech dominate, menus come and go.
std::string serverTraffic(int* lineCount) {
  const char* const mix[] = {
      "play menumove 0.5 0 1",
      "say Alice a rejoint la table 3.",
      "playurg ding",
      "ping",
      "menu 12|1|0|8|Partie rapide|quick|menuclick|Classement|rank|null|Options|opt|null|Quitter|quit|null",
      "uitem 12|2|Classement (3 nouveaux)|rank|null",
      "sayi \x01\x02Votre tour.",
      "play cards/deal 0.8 -0.5 1.1",
      "umenu 12|1|0|8|Partie rapide|quick|null|Classement|rank|null",
      "status 1",
      "close menu",
      "playow notify 1",
      "saynh Bob joue le 7 de coeur.",
      "movem 12|2",
      "preload cards/deal cards/shuffle",
  };
  constexpr int mixCount = (int)(sizeof mix / sizeof mix[0]);
  std::string traffic;
  int lines = 0;
  // Each of the 80 rounds appends the 15 lines, each ended by '\n', so lineCount is 1200 and
  // equals the newline count that the memchr baseline finds.
  for (int round = 0; round < 80; ++round) {
    for (int i = 0; i < mixCount; ++i) {
      traffic += mix[i];
      traffic += '\n';
      ++lines;
    }
  }
  *lineCount = lines;
  return traffic;
}

// One connection serves as the dispatch context for both dispatching benchmarks, so whatever state
// dispatching leaves in it carries over between iterations.
Connection benchConnection;

// Has the (context, line) shape that lineReaderTake calls back; ClobberMemory keeps the compiler
// from discarding the dispatcher's writes as unused.
void dispatchLine(void* context, char* line) {
  dispatchServerLine(*static_cast<Connection*>(context), line);
  benchmark::ClobberMemory();
}

// Ignores the line text and only bumps the int behind context, so the CutOnly row times the cutter
// without any dispatch cost.
void countLine(void* context, char*) { ++*static_cast<int*>(context); }

// Delivers `traffic` in pieces the way receiveLoop does.
void deliver(LineReader& reader, const std::string& traffic, void (*onLine)(void*, char*), void* context) {
  for (size_t at = 0; at < traffic.size(); at += pieceSize) {
    size_t n = std::min((size_t)pieceSize, traffic.size() - at);
    // Appends after reader.fill, behind any partial line still pending from the previous piece;
    // memcpy does no bounds check, so reader.buffer must have room for fill plus n bytes.
    std::memcpy(reader.buffer.data() + reader.fill, traffic.data() + at, n);
    lineReaderTake(reader, (int)n, onLine, context);
  }
}

// Keeps the recording stand-ins from growing without bound between iterations.
void resetRecorders(benchmark::State& state) {
  // Clearing the recorders is paused out of the timing, so the row counts only cutting and
  // dispatching.
  state.PauseTiming();
  clearRecordedCalls();
  appState.messageHistory.clear();
  fakeUiReset();
  state.ResumeTiming();
}

void BM_ServerLines_CutAndDispatch(benchmark::State& state) {
  int lines = 0;
  const std::string traffic = serverTraffic(&lines);
  LineReader reader;
  lineReaderInit(reader);
  setCurrentConnection(nullptr);  // replies (pong, ...) are formatted and dropped
  for (auto _ : state) {
    deliver(reader, traffic, dispatchLine, &benchConnection);
    resetRecorders(state);
  }
  // Items are lines and bytes are traffic bytes per iteration, so the counters report lines per
  // second and bytes per second.
  state.SetItemsProcessed(state.iterations() * lines);
  state.SetBytesProcessed(state.iterations() * (int64_t)traffic.size());
}
BENCHMARK(BM_ServerLines_CutAndDispatch);

void BM_ServerLines_CutOnly(benchmark::State& state) {
  int lines = 0;
  const std::string traffic = serverTraffic(&lines);
  LineReader reader;
  lineReaderInit(reader);
  for (auto _ : state) {
    int seen = 0;
    deliver(reader, traffic, countLine, &seen);
    benchmark::DoNotOptimize(seen);
  }
  state.SetItemsProcessed(state.iterations() * lines);
  state.SetBytesProcessed(state.iterations() * (int64_t)traffic.size());
}
BENCHMARK(BM_ServerLines_CutOnly);

void BM_ServerLines_BaselineMemchr(benchmark::State& state) {
  int lines = 0;
  const std::string traffic = serverTraffic(&lines);
  for (auto _ : state) {
    int seen = 0;
    for (size_t at = 0; at < traffic.size(); at += pieceSize) {
      size_t n = std::min((size_t)pieceSize, traffic.size() - at);
      const char* p = traffic.data() + at;
      const char* end = p + n;
      // Pieces do not overlap and each search restarts just past the last newline found, so every
      // newline is counted exactly once, with no copying and no pending-line state: the floor for
      // finding line ends.
      while ((p = (const char*)std::memchr(p, '\n', (size_t)(end - p))) != nullptr) {
        ++seen;
        ++p;
      }
    }
    benchmark::DoNotOptimize(seen);
  }
  state.SetItemsProcessed(state.iterations() * lines);
  state.SetBytesProcessed(state.iterations() * (int64_t)traffic.size());
}
BENCHMARK(BM_ServerLines_BaselineMemchr);

// 512000 'x' plus a newline make 512001 bytes, which arrive as 365 full pieces and a last piece of
// 1001 bytes; only that last piece holds the newline.
std::string longLine() { return std::string(500 * 1024, 'x') + "\n"; }

void BM_LongLine_CutAndDispatch(benchmark::State& state) {
  const std::string line = longLine();
  LineReader reader;
  lineReaderInit(reader);
  for (auto _ : state) deliver(reader, line, dispatchLine, &benchConnection);
  state.SetBytesProcessed(state.iterations() * (int64_t)line.size());
}
BENCHMARK(BM_LongLine_CutAndDispatch);

// What the cutter would cost if it searched the whole pending line after every piece.
void BM_LongLine_RescanEveryPiece(benchmark::State& state) {
  const std::string line = longLine();
  std::vector<char> buffer(line.size() + 1);
  for (auto _ : state) {
    size_t fill = 0;
    int seen = 0;
    for (size_t at = 0; at < line.size(); at += pieceSize) {
      size_t n = std::min((size_t)pieceSize, line.size() - at);
      std::memcpy(buffer.data() + fill, line.data() + at, n);
      fill += n;
      // Searches from the buffer's start each time, so piece k rescans about 1400·k bytes; over
      // 366 pieces that totals roughly 94 million bytes scanned for a 512001-byte line.
      if (std::memchr(buffer.data(), '\n', fill)) {
        ++seen;
        fill = 0;
      }
    }
    benchmark::DoNotOptimize(seen);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)line.size());
}
BENCHMARK(BM_LongLine_RescanEveryPiece);

void BM_LongLine_BaselineMemchr(benchmark::State& state) {
  const std::string line = longLine();
  // The buffer holds the whole line because its only newline comes at the end, so fill never
  // resets within an iteration.
  std::vector<char> buffer(line.size() + 1);
  for (auto _ : state) {
    size_t fill = 0;
    int seen = 0;
    for (size_t at = 0; at < line.size(); at += pieceSize) {
      size_t n = std::min((size_t)pieceSize, line.size() - at);
      std::memcpy(buffer.data() + fill, line.data() + at, n);
      // Searches only the n bytes just copied, so the bytes scanned total the line's size once.
      if (std::memchr(buffer.data() + fill, '\n', n)) ++seen;
      fill += n;
    }
    benchmark::DoNotOptimize(seen);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)line.size());
}
BENCHMARK(BM_LongLine_BaselineMemchr);

}  // namespace
