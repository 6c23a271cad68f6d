// The four-in-a-row player: the bitboard search beside the plain search it must
// agree with, on an empty and a mid-game board at depths 6, 8 and 10. Compare the
// two times of one row (the speed-up) and their "nodes/s".
#include <benchmark/benchmark.h>

#include <string>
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

void BM_FourInRowPlain(benchmark::State& state) {
  std::vector<int> board = readBoard((int)state.range(0), (int)state.range(1));
  int column = -1;
  fourInRowNodes = 0;
  for (auto _ : state) {
    column = -1;
    fourInRowSearch(board.data(), (int)state.range(1), 0, -1000000000, 1000000000, &column);
    benchmark::DoNotOptimize(column);
  }
  report(state, fourInRowNodes, column);
}

void BM_FourInRowFast(benchmark::State& state) {
  const std::vector<int> board = readBoard((int)state.range(0), (int)state.range(1));
  int column = -1;
  fourInRowNodes = 0;
  for (auto _ : state) {
    column = fourInRowChooseColumn(board.data(), (int)state.range(1), 0);
    benchmark::DoNotOptimize(column);
  }
  report(state, fourInRowNodes, column);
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
