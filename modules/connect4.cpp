#include "modules/connect4.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.h"

namespace {

constexpr int runScore[9] = {0, 1, 10, 250, 10000, 10000, 10000, 10000, 10000};
constexpr int searchFloor = -1000000001;

// The four directions a run follows: right, up, up-right, up-left.
constexpr int directionColumn[4] = {1, 0, 1, -1};
constexpr int directionRow[4] = {0, 1, 1, 1};

int runLength(const int* board, int column, int row, int direction) {
  const int value = board[column + FOUR_COLUMNS * row];
  if (value == FOUR_EMPTY) return 0;
  int length = 1;
  int c = column + directionColumn[direction];
  int r = row + directionRow[direction];
  while (c >= 0 && c < FOUR_COLUMNS && r < FOUR_ROWS && board[c + FOUR_COLUMNS * r] == value) {
    ++length;
    c += directionColumn[direction];
    r += directionRow[direction];
  }
  return length;
}

bool fourStands(const int* board) {
  for (int row = 0; row < FOUR_ROWS; ++row)
    for (int column = 0; column < FOUR_COLUMNS; ++column)
      for (int direction = 0; direction < 4; ++direction)
        if (runLength(board, column, row, direction) > 3) return true;
  return false;
}

// Lowest empty cell of the column, or -1 when it is full.
int dropCell(const int* board, int column) {
  for (int row = 0; row < FOUR_ROWS; ++row)
    if (board[column + FOUR_COLUMNS * row] == FOUR_EMPTY) return column + FOUR_COLUMNS * row;
  return -1;
}

// ----- Bitboards: bit (7 * column + row); row 6 of every column stays empty so
// that no shift carries a run from one column into the next.
constexpr uint64_t columnMask(int column) { return (uint64_t)0x3F << (7 * column); }
constexpr uint64_t boardMask = columnMask(0) | columnMask(1) | columnMask(2) | columnMask(3) |
                               columnMask(4) | columnMask(5) | columnMask(6);

// Bit c of the result is set when cell c + step * direction holds a piece of
// `pieces`. Steps: right +7, up +1, up-right +8, up-left -6.
template <int Step>
uint64_t following(uint64_t pieces, int times) {
  if constexpr (Step > 0)
    return pieces >> (Step * times);
  else
    return pieces << (-Step * times);
}

// Run scores summed over one player's cells in one direction. With R_k the cells
// whose run is at least k long, the sum of score[run] is the sum over k of
// |R_k| * (score[k] - score[k - 1]); the score stops growing after 4.
template <int Step>
int directionScore(uint64_t pieces) {
  const uint64_t atLeast2 = pieces & following<Step>(pieces, 1);
  const uint64_t atLeast3 = atLeast2 & following<Step>(pieces, 2);
  const uint64_t atLeast4 = atLeast3 & following<Step>(pieces, 3);
  return std::popcount(pieces) + 9 * std::popcount(atLeast2) + 240 * std::popcount(atLeast3) +
         9750 * std::popcount(atLeast4);
}

int bitsScore(uint64_t pieces) {
  return directionScore<7>(pieces) + directionScore<1>(pieces) + directionScore<8>(pieces) +
         directionScore<-6>(pieces);
}

template <int Step>
bool hasFourInDirection(uint64_t pieces) {
  return (pieces & following<Step>(pieces, 1) & following<Step>(pieces, 2) & following<Step>(pieces, 3)) != 0;
}

bool bitsHaveFour(uint64_t pieces) {
  return hasFourInDirection<7>(pieces) || hasFourInDirection<1>(pieces) || hasFourInDirection<8>(pieces) ||
         hasFourInDirection<-6>(pieces);
}

// The same search as fourInRowSearch, move for move, on the pieces of the player
// to move (`mine`) and of the other (`theirs`).
int bitsSearch(uint64_t mine, uint64_t theirs, int depth, int alpha, int beta, int* chosenColumn) {
  ++fourInRowNodes;
  if (depth <= 0) return bitsScore(mine) - bitsScore(theirs);
  if (bitsHaveFour(mine) || bitsHaveFour(theirs)) return FOUR_GAME_OVER;
  const uint64_t empty = boardMask & ~(mine | theirs);
  int best = searchFloor;
  for (int column = 0; column < FOUR_COLUMNS; ++column) {
    const uint64_t free = empty & columnMask(column);
    if (!free) continue;
    const uint64_t drop = free & (~free + 1);
    const int value = -bitsSearch(theirs, mine | drop, depth - 1, -beta, -alpha, nullptr);
    if (value > best) {
      best = value;
      if (chosenColumn) *chosenColumn = column;
    }
    if (value > alpha) alpha = value;
    if (alpha >= beta) return alpha;
  }
  return best;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The next white-space separated token after *cursor; false when none is left.
bool nextToken(const char** cursor, const char** token, size_t* length) {
  const char* p = *cursor;
  while (*p && isBlank(*p)) ++p;
  if (!*p) return false;
  const char* start = p;
  while (*p && !isBlank(*p)) ++p;
  *token = start;
  *length = (size_t)(p - start);
  *cursor = p;
  return true;
}

}  // namespace

unsigned long long fourInRowNodes = 0;

int fourInRowEvaluate(const int* board, int player) {
  int total = 0;
  for (int row = 0; row < FOUR_ROWS; ++row) {
    for (int column = 0; column < FOUR_COLUMNS; ++column) {
      int cellScore = 0;
      for (int direction = 0; direction < 4; ++direction)
        cellScore += runScore[runLength(board, column, row, direction)];
      total += board[column + FOUR_COLUMNS * row] == player ? cellScore : -cellScore;
    }
  }
  return total;
}

int fourInRowSearch(int* board, int depth, int player, int alpha, int beta, int* chosenColumn) {
  ++fourInRowNodes;
  if (depth <= 0) return fourInRowEvaluate(board, player);
  if (fourStands(board)) return FOUR_GAME_OVER;
  int best = searchFloor;
  for (int column = 0; column < FOUR_COLUMNS; ++column) {
    const int cell = dropCell(board, column);
    if (cell < 0) continue;
    board[cell] = player;
    const int value = -fourInRowSearch(board, depth - 1, 1 - player, -beta, -alpha, nullptr);
    board[cell] = FOUR_EMPTY;
    if (value > best) {
      best = value;
      if (chosenColumn) *chosenColumn = column;
    }
    if (value > alpha) alpha = value;
    if (alpha >= beta) return alpha;
  }
  return best;
}

int fourInRowFastSearch(const int* board, int depth, int player, int* chosenColumn) {
  uint64_t pieces[2] = {0, 0};
  bool plain = player != 0 && player != 1;
  for (int cell = 0; cell < FOUR_CELLS && !plain; ++cell) {
    const int value = board[cell];
    if (value == 0 || value == 1)
      pieces[value] |= (uint64_t)1 << (7 * (cell % FOUR_COLUMNS) + cell / FOUR_COLUMNS);
    else if (value != FOUR_EMPTY)
      plain = true;
  }
  if (plain) {
    int copy[FOUR_CELLS];
    std::memcpy(copy, board, sizeof copy);
    return fourInRowSearch(copy, depth, player, -1000000000, 1000000000, chosenColumn);
  }
  return bitsSearch(pieces[player], pieces[1 - player], depth, -1000000000, 1000000000, chosenColumn);
}

int fourInRowChooseColumn(const int* board, int depth, int player) {
  int chosen = -1;
  fourInRowFastSearch(board, depth, player, &chosen);
  return chosen;
}

bool fourInRowReadQuery(const char* text, int* player, int* depth, int* board) {
  if (!text) return false;
  const char* cursor = text;
  const char* token = nullptr;
  size_t length = 0;
  int fields[3] = {};
  // Each number is the decimal int its token starts with ("3x" reads 3, "x" 0),
  // clamped to the int range; any player number is searched for.
  for (int& field : fields) {
    if (!nextToken(&cursor, &token, &length)) return false;
    field = parseInt(token);
  }
  // A board of another length has no defined cells: the one query refused.
  if (!nextToken(&cursor, &token, &length) || length != FOUR_CELLS) return false;
  for (int cell = 0; cell < FOUR_CELLS; ++cell) {
    // Bytes are read as the signed characters the board was defined with, so byte
    // 0xFF reads as -1, an empty cell.
    const int code = (signed char)token[cell];
    board[cell] = (code >= 48 && code <= 127) ? code - 49 : code;
  }
  *player = fields[0];
  *depth = fields[2];
  return true;
}

std::string fourInRowAnswer(const char* text) {
  int player = 0;
  int depth = 0;
  int board[FOUR_CELLS];
  if (!fourInRowReadQuery(text, &player, &depth, board)) return {};
  char line[29];
  std::snprintf(line, sizeof line, "input 28|%d\n", fourInRowChooseColumn(board, depth, player));
  return line;
}
