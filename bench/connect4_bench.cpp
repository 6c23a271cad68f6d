// The four-in-a-row player: the fast search beside the plain search it must agree
// with, on an empty and a mid-game board at depths 6, 8 and 10. Each fast row
// carries its speed-up over the plain row of the same board and depth, measured
// in the same run ("speedup" on wall time, "speedupCPU" on processor time); run
// the plain rows too, or the fast rows have none. "nodes/s" counts the positions
// each search visits, far fewer for the fast one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "modules/connect4.h"

namespace {

// Board tokens as the server sends them: "0" empty, "1" player 0, "2" player 1.
const char* const positions[] = {
    "000000000000000000000000000000000000000000",  // empty board
    "121210021120001200000210000000000000000000",  // mid-game, 13 pieces
};

std::vector<int> readBoard(int position, int depth) {
  int player = 0;
  int readDepth = 0;
  std::vector<int> board(FOUR_CELLS);
  const std::string query = "0 0 " + std::to_string(depth) + " " + positions[position];
  fourInRowReadQuery(query.c_str(), &player, &readDepth, board.data());
  return board;
}

void report(benchmark::State& state, unsigned long long nodes, int column) {
  state.counters["nodes/s"] = benchmark::Counter((double)nodes, benchmark::Counter::kIsRate);
  state.counters["column"] = column;
}

// Wall and processor time of one search, by board and depth, from the last run of
// the plain rows.
struct SearchTime {
  double wall;
  double processor;
};
std::map<std::pair<int, int>, SearchTime> plainTimes;

// Times the loop of a benchmark; `finish` gives the time of one search.
class LoopTimer {
 public:
  LoopTimer() : wall_(std::chrono::steady_clock::now()), processor_(std::clock()) {}
  SearchTime finish(const benchmark::State& state) const {
    const double iterations = state.iterations() ? (double)state.iterations() : 1.0;
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count() / iterations,
            (double)(std::clock() - processor_) / CLOCKS_PER_SEC / iterations};
  }

 private:
  std::chrono::steady_clock::time_point wall_;
  std::clock_t processor_;
};

void BM_FourInRowPlain(benchmark::State& state) {
  std::vector<int> board = readBoard((int)state.range(0), (int)state.range(1));
  int column = -1;
  fourInRowNodes = 0;
  const LoopTimer timer;
  for (auto _ : state) {
    column = -1;
    fourInRowSearch(board.data(), (int)state.range(1), 0, -1000000000, 1000000000, &column);
    benchmark::DoNotOptimize(column);
  }
  plainTimes[{(int)state.range(0), (int)state.range(1)}] = timer.finish(state);
  report(state, fourInRowNodes, column);
}

// Whether the fast search answers what the plain search answers (column and
// value) on a board at a depth; checked once per pair, outside the timed loops.
bool answersAgree(const std::vector<int>& board, int depth) {
  static std::map<std::pair<std::vector<int>, int>, bool> checked;
  const auto known = checked.find({board, depth});
  if (known != checked.end()) return known->second;
  std::vector<int> copy = board;
  int plainColumn = -1;
  const int plainValue = fourInRowSearch(copy.data(), depth, 0, -1000000000, 1000000000, &plainColumn);
  int fastColumn = -1;
  const int fastValue = fourInRowFastSearch(board.data(), depth, 0, &fastColumn);
  const bool agree = plainColumn == fastColumn && plainValue == fastValue;
  checked[{board, depth}] = agree;
  return agree;
}

void BM_FourInRowFast(benchmark::State& state) {
  const std::vector<int> board = readBoard((int)state.range(0), (int)state.range(1));
  if (!answersAgree(board, (int)state.range(1))) {
    state.SkipWithError("the fast search answers otherwise than the plain search");
    return;
  }
  int column = -1;
  fourInRowNodes = 0;
  const LoopTimer timer;
  for (auto _ : state) {
    column = fourInRowChooseColumn(board.data(), (int)state.range(1), 0);
    benchmark::DoNotOptimize(column);
  }
  const SearchTime fast = timer.finish(state);
  report(state, fourInRowNodes, column);
  const auto plain = plainTimes.find({(int)state.range(0), (int)state.range(1)});
  if (plain != plainTimes.end() && fast.wall > 0 && fast.processor > 0) {
    state.counters["speedup"] = plain->second.wall / fast.wall;
    state.counters["speedupCPU"] = plain->second.processor / fast.processor;
  }
}

// Arguments: position (0 empty, 1 mid-game), depth.
void depthsAndPositions(benchmark::internal::Benchmark* b) {
  for (int position : {0, 1})
    for (int depth : {6, 8, 10}) b->Args({position, depth});
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_FourInRowPlain)->Apply(depthsAndPositions);
BENCHMARK(BM_FourInRowFast)->Apply(depthsAndPositions);
