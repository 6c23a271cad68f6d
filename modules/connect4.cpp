#include "modules/connect4.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/text.h"

namespace {

constexpr int runScore[9] = {0, 1, 10, 250, 10000, 10000, 10000, 10000, 10000};
constexpr int searchFloor = FOUR_FULL_BOARD;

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

// ----- What one more piece adds to a player's score. In one direction a piece
// on an empty cell joins the a pieces behind it (runs a, a-1, ..., 1 before) to
// the b pieces ahead of it (runs unchanged): the cell itself scores b + 1 and the
// piece i cells behind grows from run i to run i + 1 + b. Runs from 4 on score
// alike, so a and b count at most 3.
constexpr int cappedScore(int run) { return runScore[run < 4 ? run : 4]; }

struct GainTable {
  int byRuns[16];  // index: cells behind (a) + 4 * cells ahead (b)
  constexpr GainTable() : byRuns() {
    for (int behind = 0; behind < 4; ++behind) {
      for (int ahead = 0; ahead < 4; ++ahead) {
        int gain = cappedScore(1 + ahead);
        for (int i = 1; i <= behind; ++i) gain += cappedScore(i + 1 + ahead) - cappedScore(i);
        byRuns[behind + 4 * ahead] = gain;
      }
    }
  }
};
constexpr GainTable gainTable;

// A gain this large only comes with four in a row through the new piece: without
// one, each direction adds at most 259.
constexpr int fourGain = 10000;

// For each direction, the cells behind (a) and ahead (b) of every cell as bit
// planes: bit 0 and bit 1 of a, then of b.
struct Runs {
  uint64_t planes[4][4];

  explicit Runs(uint64_t pieces) {
    fill<7>(pieces, planes[0]);
    fill<1>(pieces, planes[1]);
    fill<8>(pieces, planes[2]);
    fill<-6>(pieces, planes[3]);
  }

  // Score of the pieces with one more on `cell` (empty) minus their score.
  int gain(uint64_t cell) const {
    const int at = std::countr_zero(cell);
    int total = 0;
    for (const auto& p : planes) {
      const int index = (int)((p[0] >> at) & 1) | (int)((p[1] >> at) & 1) << 1 | (int)((p[2] >> at) & 1) << 2 |
                        (int)((p[3] >> at) & 1) << 3;
      total += gainTable.byRuns[index];
    }
    return total;
  }

 private:
  template <int Step>
  static void fill(uint64_t pieces, uint64_t* out) {
    const uint64_t behind1 = following<-Step>(pieces, 1);
    const uint64_t behind2 = behind1 & following<-Step>(pieces, 2);
    const uint64_t behind3 = behind2 & following<-Step>(pieces, 3);
    const uint64_t ahead1 = following<Step>(pieces, 1);
    const uint64_t ahead2 = ahead1 & following<Step>(pieces, 2);
    const uint64_t ahead3 = ahead2 & following<Step>(pieces, 3);
    out[0] = behind1 ^ behind2 ^ behind3;
    out[1] = behind2;
    out[2] = ahead1 ^ ahead2 ^ ahead3;
    out[3] = ahead2;
  }
};

// Values beyond the evaluations: four on the board (the player to move has lost)
// and a full board, which the defined search reports as its starting best.
constexpr int gameOverValue = FOUR_GAME_OVER;  // -999999999
constexpr int winValue = -FOUR_GAME_OVER;      // 999999999
constexpr int fullValue = searchFloor;         // -1000000001
// Wider than every value, so that a window bounded by it cuts nothing off.
constexpr int beyondAll = 1000000002;

// Where a piece dropped into each column lands (0 when the column is full); the
// number of columns with room.
int dropCells(uint64_t empty, uint64_t cells[FOUR_COLUMNS]) {
  int count = 0;
  for (int column = 0; column < FOUR_COLUMNS; ++column) {
    const uint64_t free = empty & columnMask(column);
    cells[column] = free & (~free + 1);
    count += cells[column] != 0;
  }
  return count;
}

// A table of searched positions. The key holds both players' pieces and the
// depth, so an entry states a fact about that position at that depth, whoever
// stored it; each search still starts with a table of its own.
struct Entry {
  uint64_t mine;
  uint64_t theirs;
  int value;
  int8_t depth;
  uint8_t bound;
  int8_t move;
};
enum : uint8_t { boundNone, boundExact, boundLower, boundUpper };

// Columns nearest the middle first: more runs pass through them.
constexpr int middleFirst[FOUR_COLUMNS] = {3, 2, 4, 1, 5, 0, 6};

// The defined search's answer, found with fewer positions. Neither side of a
// position handed to `search` has four in a row, and both players' scores come
// along, updated by the gain of each piece dropped.
class Searcher {
 public:
  explicit Searcher(int depth) : table_(depth >= 5 ? tableSize(depth) : 0) {}

  // At the top the defined search answers with the highest value of a column and
  // the lowest column reaching it (no column when each reaches only the
  // full-board value). Columns are tried in a better order, each with a window
  // that tells exactly whether it beats the best so far, or ties with it from a
  // lower column.
  int root(uint64_t mine, uint64_t theirs, int depth, int* chosenColumn) {
    ++fourInRowNodes;
    const int myScore = bitsScore(mine);
    const int theirScore = bitsScore(theirs);
    if (depth <= 0) return myScore - theirScore;
    if (bitsHaveFour(mine) || bitsHaveFour(theirs)) return gameOverValue;
    uint64_t drops[FOUR_COLUMNS];
    const uint64_t empty = boardMask & ~(mine | theirs);
    if (dropCells(empty, drops) == 0) return fullValue;
    // Past the number of empty cells every line ends on a full board or four in
    // a row, the same at any greater depth.
    const int emptyCells = std::popcount(empty);
    if (depth > emptyCells + 1) depth = emptyCells + 1;
    // Each ply fills one cell and takes one from the depth, so the whole tree
    // either reaches a full board before the depth runs out or never does.
    fullBoardAhead_ = depth > emptyCells;
    const Runs myRuns(mine);
    int best = fullValue;
    int bestColumn = -1;
    for (int column : middleFirst) {
      if (!drops[column]) continue;
      const int needed = bestColumn >= 0 && column < bestColumn ? best - 1 : best;
      const int gain = myRuns.gain(drops[column]);
      const int value = gain >= fourGain && depth > 1
                            ? winValue
                            : -search(theirs, mine | drops[column], theirScore, myScore + gain, depth - 1,
                                      -beyondAll, -needed);
      if (value > needed) {
        best = value;
        bestColumn = column;
      }
    }
    if (bestColumn >= 0 && chosenColumn) *chosenColumn = bestColumn;
    return best;
  }

 private:
  static size_t tableSize(int depth) { return (size_t)1 << (depth < 9 ? 12 : depth < 11 ? 14 : 16); }

  // Negamax failing soft: a value at or below alpha bounds the position's value
  // from above, one at or above beta from below, one between is exact. Every
  // value returned is the value of some position of the tree.
  int search(uint64_t mine, uint64_t theirs, int myScore, int theirScore, int depth, int alpha, int beta) {
    ++fourInRowNodes;
    if (depth <= 0) return myScore - theirScore;
    uint64_t drops[FOUR_COLUMNS];
    const int moves = dropCells(boardMask & ~(mine | theirs), drops);
    if (moves == 0) return fullValue;
    const Runs myRuns(mine);
    int myGain[FOUR_COLUMNS];
    int bestGain = INT32_MIN;
    for (int column = 0; column < FOUR_COLUMNS; ++column) {
      if (!drops[column]) continue;
      myGain[column] = myRuns.gain(drops[column]);
      if (myGain[column] > bestGain) bestGain = myGain[column];
    }
    // One ply: the best score reached with one more piece.
    if (depth == 1) return myScore + bestGain - theirScore;
    // Four made here stands on the board of the next ply, which still searches:
    // worth winValue. Only a line that leaves the other a full board is worth
    // more.
    if (bestGain >= fourGain && !fullBoardAhead_) return winValue;
    const Runs theirRuns(theirs);
    if (depth == 2) return twoPlies(mine, theirs, myScore, theirScore, drops, myGain, theirRuns);

    Entry* entry = nullptr;
    int hint = -1;
    if (!table_.empty()) {
      const uint64_t hash =
          (mine * (uint64_t)0x9E3779B97F4A7C15) ^ (theirs * (uint64_t)0xC2B2AE3D27D4EB4F) ^ (uint64_t)depth;
      entry = &table_[(size_t)(hash >> (64 - std::countr_zero(table_.size())))];
      if (entry->bound != boundNone && entry->mine == mine && entry->theirs == theirs && entry->depth == depth) {
        if (entry->bound == boundExact) return entry->value;
        if (entry->bound == boundLower && entry->value >= beta) return entry->value;
        if (entry->bound == boundUpper && entry->value <= alpha) return entry->value;
        hint = entry->move;
      }
    }

    int best = fullValue;
    int order[FOUR_COLUMNS];
    int count = 0;
    if (fullBoardAhead_) {
      // Near the end, where a full board outweighs four in a row, every move is
      // searched; a move that makes four is worth winValue.
      for (int column : middleFirst) {
        if (!drops[column]) continue;
        if (myGain[column] >= fourGain)
          best = winValue;
        else
          order[count++] = column;
      }
    } else {
      // A drop where the other would make four must be taken: after any other
      // move the other makes it at once, worth winValue to them.
      int threatColumn = -1;
      int threats = 0;
      for (int column = 0; column < FOUR_COLUMNS; ++column) {
        if (drops[column] && theirRuns.gain(drops[column]) >= fourGain) {
          ++threats;
          threatColumn = column;
        }
      }
      if (threats >= 2) return gameOverValue;
      if (threats == 1) {
        // No line reaches a full board, so nothing is worth less.
        best = gameOverValue;
        order[count++] = threatColumn;
      } else {
        if (hint >= 0 && drops[hint]) order[count++] = hint;
        for (int column : middleFirst)
          if (drops[column] && column != hint) order[count++] = column;
      }
    }

    const int alphaIn = alpha;
    if (best > alpha) alpha = best;
    int bestMove = -1;
    for (int i = 0; i < count && alpha < beta; ++i) {
      const int column = order[i];
      const int value =
          -search(theirs, mine | drops[column], theirScore, myScore + myGain[column], depth - 1, -beta, -alpha);
      if (value > best) {
        best = value;
        bestMove = column;
      }
      if (value > alpha) alpha = value;
    }
    if (entry) {
      *entry = {mine, theirs, best, (int8_t)depth,
                (uint8_t)(best <= alphaIn ? boundUpper : best >= beta ? boundLower : boundExact), (int8_t)bestMove};
    }
    return best;
  }

  // The exact value two plies deep. After `mine` drops into a column the other
  // scores its best reply; the other's score depends only on which cells are
  // free, and those differ from this position's drops in that column alone.
  int twoPlies(uint64_t mine, uint64_t theirs, int myScore, int theirScore, const uint64_t drops[FOUR_COLUMNS],
               const int myGain[FOUR_COLUMNS], const Runs& theirRuns) {
    const uint64_t empty = boardMask & ~(mine | theirs);
    int replyAbove[FOUR_COLUMNS];  // the other's gain in the column once `mine` took its drop
    int replyHere[FOUR_COLUMNS];
    int bestReply = INT32_MIN;
    int secondReply = INT32_MIN;
    int bestReplyColumn = -1;
    for (int column = 0; column < FOUR_COLUMNS; ++column) {
      if (!drops[column]) continue;
      fourInRowNodes += 2;
      replyHere[column] = theirRuns.gain(drops[column]);
      const uint64_t above = empty & columnMask(column) & ~drops[column];
      replyAbove[column] = above ? theirRuns.gain(above & (~above + 1)) : INT32_MIN;
      if (replyHere[column] > bestReply) {
        secondReply = bestReply;
        bestReply = replyHere[column];
        bestReplyColumn = column;
      } else if (replyHere[column] > secondReply) {
        secondReply = replyHere[column];
      }
    }
    int value = INT32_MIN;
    for (int column = 0; column < FOUR_COLUMNS; ++column) {
      if (!drops[column]) continue;
      const int elsewhere = column == bestReplyColumn ? secondReply : bestReply;
      const int reply = elsewhere > replyAbove[column] ? elsewhere : replyAbove[column];
      // Four made: it stands on the next board. No reply left: the other faces a
      // full board.
      const int columnValue = myGain[column] >= fourGain ? winValue
                              : reply == INT32_MIN      ? -fullValue
                                                        : myScore + myGain[column] - (theirScore + reply);
      if (columnValue > value) value = columnValue;
    }
    return value;
  }

  std::vector<Entry> table_;
  bool fullBoardAhead_ = false;
};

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
  Searcher searcher(depth);
  return searcher.root(pieces[player], pieces[1 - player], depth, chosenColumn);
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
