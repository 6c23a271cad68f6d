// The built-in four-in-a-row player: board reading, run scores, the search and its
// faster twin.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "modules/connect4.h"

namespace {

// A board drawn as six rows from the top: "." empty, "X" player 0, "O" player 1.
std::vector<int> board(const std::vector<std::string>& rowsFromTop) {
  std::vector<int> cells(FOUR_CELLS, FOUR_EMPTY);
  for (int r = 0; r < FOUR_ROWS; ++r) {
    const std::string& line = rowsFromTop[(size_t)(FOUR_ROWS - 1 - r)];
    for (int c = 0; c < FOUR_COLUMNS; ++c)
      cells[(size_t)(c + FOUR_COLUMNS * r)] = line[(size_t)c] == 'X' ? 0 : line[(size_t)c] == 'O' ? 1 : FOUR_EMPTY;
  }
  return cells;
}

// The same board as the query spells it: "0" empty, "1" player 0, "2" player 1.
std::string token(const std::vector<int>& cells) {
  std::string text;
  for (int v : cells) text += (char)('1' + v);
  return text;
}

const std::vector<std::string> emptyRows = {".......", ".......", ".......", ".......", ".......", "......."};

int plainChoice(std::vector<int> cells, int depth, int player) {
  int chosen = -1;
  fourInRowSearch(cells.data(), depth, player, -1000000000, 1000000000, &chosen);
  return chosen;
}

// A full board on which no four stand (columns of pairs, the middle one turned).
const char fullDrawnBoard[] = "111211111121112221222222122211121111112111";

}  // namespace

TEST(FourInRowEvaluate, RunScores) {
  struct Case {
    const char* label;
    std::vector<std::string> rows;
    int player;
    int expected;
  } cases[] = {
      {"empty board", emptyRows, 0, 0},
      {"one piece: four runs of 1", {".......", ".......", ".......", ".......", ".......", "X......"}, 0, 4},
      {"one piece of the other player", {".......", ".......", ".......", ".......", ".......", "X......"}, 1, -4},
      {"two in a row: 10+3 and 4", {".......", ".......", ".......", ".......", ".......", "XX....."}, 0, 17},
      {"three in a row: 250+3, 10+3, 4", {".......", ".......", ".......", ".......", ".......", "XXX...."}, 0, 270},
      {"four in a row", {".......", ".......", ".......", ".......", ".......", "XXXX..."}, 0, 10273},
      {"five in a row: the score stops at 10000", {".......", ".......", ".......", ".......", ".......", "XXXXX.."}, 0,
       20276},
      {"three upwards of the other player", {".......", ".......", ".......", "O......", "O......", "O......"}, 0, -270},
      {"three up-right", {".......", ".......", ".......", "..X....", ".X.....", "X......"}, 0, 270},
      {"three up-left", {".......", ".......", ".......", "X......", ".X.....", "..X...."}, 0, 270},
      {"a gap breaks the run", {".......", ".......", ".......", ".......", ".......", "XX.X..."}, 0, 21},
      {"mixed colours", {".......", ".......", ".......", ".......", ".......", "XXO...."}, 0, 17 - 4},
  };
  for (const Case& c : cases) {
    std::vector<int> cells = board(c.rows);
    EXPECT_EQ(fourInRowEvaluate(cells.data(), c.player), c.expected) << c.label;
  }
}

TEST(FourInRowSearch, ChoicesOfTheDefinedSearch) {
  struct Case {
    const char* label;
    std::vector<std::string> rows;
    int depth;
    int player;
    int expected;
  } cases[] = {
      {"three at the bottom, depth 1", {".......", ".......", ".......", ".......", ".......", "XXX...."}, 1, 0, 3},
      {"three at the bottom, depth 2", {".......", ".......", ".......", ".......", ".......", "XXX...."}, 2, 0, 3},
      {"three at the bottom, depth 3", {".......", ".......", ".......", ".......", ".......", "XXX...."}, 3, 0, 3},
      {"empty board, depth 1", emptyRows, 1, 0, 0},
      {"empty board, depth 2", emptyRows, 2, 0, 0},
      {"empty board, depth 3", emptyRows, 3, 0, 0},
      {"empty board, depth 4", emptyRows, 4, 0, 0},
      {"depth 0 chooses nothing", {".......", ".......", ".......", ".......", ".......", "XXX...."}, 0, 0, -1},
      {"four already stand", {".......", ".......", ".......", ".......", ".......", "OOOO..."}, 3, 0, -1},
      {"wins upwards in column 4", {".......", ".......", ".......", "....X..", "O...X..", "OO..X.."}, 2, 0, 4},
      {"blocks the other's three in column 5", {".......", ".......", ".......", ".....O.", "X....O.", "X.X..O."}, 2, 0, 5},
      {"player 1 wins in column 6", {".......", ".......", ".......", "......O", "X.....O", "XX....O"}, 2, 1, 6},
  };
  for (const Case& c : cases) {
    std::vector<int> cells = board(c.rows);
    const std::vector<int> before = cells;
    EXPECT_EQ(plainChoice(cells, c.depth, c.player), c.expected) << c.label;
    EXPECT_EQ(fourInRowChooseColumn(cells.data(), c.depth, c.player), c.expected) << c.label << " (fast)";
    EXPECT_EQ(cells, before) << c.label << ": the board must come back unchanged";
  }
}

TEST(FourInRowSearch, FullBoardAndFourOnTheBoardValues) {
  int player = 0;
  int depth = 0;
  int cells[FOUR_CELLS];
  const std::string query = std::string("0 0 5 ") + fullDrawnBoard;
  ASSERT_TRUE(fourInRowReadQuery(query.c_str(), &player, &depth, cells));
  int chosen = 77;
  EXPECT_EQ(fourInRowSearch(cells, 5, 0, -1000000000, 1000000000, &chosen), FOUR_FULL_BOARD);
  EXPECT_EQ(chosen, 77) << "no column is tried on a full board";
  EXPECT_EQ(fourInRowChooseColumn(cells, 5, 0), -1);

  std::vector<int> four = board({".......", ".......", ".......", ".......", ".......", "XXXX..."});
  EXPECT_EQ(fourInRowSearch(four.data(), 1, 1, -1000000000, 1000000000, nullptr), FOUR_GAME_OVER);
  // At depth 0 the board is only evaluated, four or not.
  EXPECT_EQ(fourInRowSearch(four.data(), 0, 0, -1000000000, 1000000000, nullptr), 10273);
}

TEST(FourInRowSearch, TiesKeepTheLowestColumn) {
  // Beside the piece (columns 2 and 4) or on it (column 3) all make a pair worth
  // the same; the other columns are worth less.
  std::vector<int> cells = board({".......", ".......", ".......", ".......", ".......", "...X..."});
  EXPECT_EQ(plainChoice(cells, 1, 0), 2);
  EXPECT_EQ(fourInRowChooseColumn(cells.data(), 1, 0), 2);
}

namespace {

// Whether four in a row stand anywhere on the board.
bool hasFour(const std::vector<int>& cells) {
  const int steps[4][2] = {{1, 0}, {0, 1}, {1, 1}, {-1, 1}};
  for (int row = 0; row < FOUR_ROWS; ++row)
    for (int column = 0; column < FOUR_COLUMNS; ++column)
      for (const auto& step : steps) {
        const int value = cells[(size_t)(column + FOUR_COLUMNS * row)];
        int length = 0;
        for (int c = column, r = row; value != FOUR_EMPTY && c >= 0 && c < FOUR_COLUMNS && r < FOUR_ROWS &&
                                       cells[(size_t)(c + FOUR_COLUMNS * r)] == value;
             c += step[0], r += step[1])
          ++length;
        if (length >= 4) return true;
      }
  return false;
}

// A board with up to `pieces` pieces: kind 0 a game, kind 1 pieces scattered with
// holes under them, both mostly without four in a row so that deep searches meet
// live positions; kind 2 a game played on through fours.
std::vector<int> randomPosition(std::mt19937& random, int kind, int pieces) {
  std::vector<int> cells(FOUR_CELLS, FOUR_EMPTY);
  // One board in eight of the first two kinds may make four along the way.
  bool fourAllowed = kind == 2 || random() % 8 == 0;
  int placed = 0;
  for (int tries = 0; placed < pieces && tries < 400; ++tries) {
    size_t cell = random() % FOUR_CELLS;
    if (kind == 1) {
      if (cells[cell] != FOUR_EMPTY) continue;
    } else {
      cell %= FOUR_COLUMNS;
      while (cell < FOUR_CELLS && cells[cell] != FOUR_EMPTY) cell += FOUR_COLUMNS;
      if (cell >= FOUR_CELLS) continue;
    }
    cells[cell] = kind == 1 ? (int)(random() % 2) : placed % 2;
    if (!fourAllowed && hasFour(cells)) {
      cells[cell] = FOUR_EMPTY;
      continue;
    }
    ++placed;
  }
  return cells;
}

// The answer of one search: the chosen column and the value.
struct Answer {
  int column;
  int value;
  bool operator==(const Answer&) const = default;
};

Answer plainAnswer(std::vector<int> cells, int depth, int player) {
  Answer answer{-1, 0};
  answer.value = fourInRowSearch(cells.data(), depth, player, -1000000000, 1000000000, &answer.column);
  return answer;
}

Answer fastAnswer(const std::vector<int>& cells, int depth, int player) {
  Answer answer{-1, 0};
  answer.value = fourInRowFastSearch(cells.data(), depth, player, &answer.column);
  return answer;
}

}  // namespace

// The fast search must answer what the defined search answers (column and value)
// everywhere: every depth from 1 to 10, positions of all three kinds. Deeper
// searches get fuller boards so that the defined search stays quick.
TEST(FourInRowSearch, FastSearchAgreesWithTheDefinedSearchOnRandomPositions) {
  const int fewestPieces[11] = {0, 0, 0, 2, 6, 10, 16, 20, 24, 26, 28};
  std::mt19937 random(20240607);
  struct Seen {
    int positions = 0, gameOver = 0, won = 0, lost = 0, fullBoard = 0, noColumn = 0;
    unsigned long long plainNodes = 0;
  } seen[11];
  for (int i = 0; i < 2000; ++i) {
    const int depth = 1 + i % 10;
    const int kind = (i / 10) % 5 < 3 ? 0 : (i / 10) % 5 == 3 ? 1 : 2;
    const int pieces = fewestPieces[depth] + (int)(random() % (unsigned)(FOUR_CELLS + 1 - fewestPieces[depth]));
    const std::vector<int> cells = randomPosition(random, kind, pieces);
    const int player = (int)(random() % 2);
    const Answer fast = fastAnswer(cells, depth, player);
    fourInRowNodes = 0;
    const Answer plain = plainAnswer(cells, depth, player);
    seen[depth].plainNodes += fourInRowNodes;
    ASSERT_EQ(fast, plain) << "position " << i << " " << token(cells) << " depth " << depth << " player " << player
                           << ": fast column " << fast.column << " value " << fast.value << ", defined column "
                           << plain.column << " value " << plain.value;
    Seen& s = seen[depth];
    ++s.positions;
    s.gameOver += plain.value == FOUR_GAME_OVER && plain.column == -1;
    s.won += plain.value == -FOUR_GAME_OVER;
    s.lost += plain.value == FOUR_GAME_OVER && plain.column != -1;
    s.fullBoard += plain.value == -FOUR_FULL_BOARD || plain.value == FOUR_FULL_BOARD;
    s.noColumn += plain.column == -1;
  }
  for (int depth = 1; depth <= 10; ++depth) {
    const Seen& s = seen[depth];
    std::printf(
        "depth %2d: %d positions, %d with four standing, %d won, %d lost, %d full-board values, %d without a column; "
        "%llu positions visited by the defined search\n",
        depth, s.positions, s.gameOver, s.won, s.lost, s.fullBoard, s.noColumn, s.plainNodes);
  }
}

// Boards near the end, where a full board (worth -FOUR_FULL_BOARD to the player
// who filled it) can outweigh four in a row (-FOUR_GAME_OVER) and ties and forced
// moves meet: at every depth from 1 to 12, for both players, the fast search
// answers what the defined search answers.
TEST(FourInRowSearch, FastSearchAgreesNearTheEnd) {
  struct Case {
    const char* label;
    std::vector<std::string> rows;
  } cases[] = {
      // Whoever moves, each line fills the board without four: from depth 3 on
      // every column is worth the full-board value, so none is chosen.
      {"two cells left, every line fills the board",
       {"..XOXXX", "XXXOXXX", "OOOXOOO", "OOOXOOO", "XXXOXXX", "XXXOXXX"}},
      // O makes four diagonally in column 0; X only fills the board.
      {"one column left, four for O", {".XXOXXX", ".XXOXXX", "OOOXOOO", "OOOXOOO", "XXXOXXX", "XXXOXXX"}},
      // O makes four at once in column 3, yet a line that leaves X a full board
      // is worth more at depth 6.
      {"a win at once for O, a full board worth more", {"OXO.X..", "OOO.XO.", "XXXOXXX", "XOXOOOX", "XOOOXXO", "OXOXOXX"}},
      {"the same for O at depth 8", {"...XOOO", "X..XOXX", "OX.OOXO", "OO.XXOX", "XXXOXOX", "OOXOXOX"}},
      {"the same for O at depth 10", {".OX....", ".XXO.XX", "OOOX.OO", "OXOX.OX", "OOXOXOX", "XXOXXXO"}},
      // X makes four at once in column 1; leaving O a full board is worth more
      // at depth 8 (a board on which the two searches once differed).
      {"a win at once for X, a full board worth more", {"X.XOOX.", "O.OXOX.", "O.XXOX.", "X.OOXOO", "XOXOOOX", "XXOXOXX"}},
      // Pieces over holes: a drop lands in the lowest hole of its column.
      {"holes under pieces", {"OXXOXOO", "OX.OOX.", "..O.OX.", "XXXOO.X", ".X..X..", "..OOXOO"}},
  };
  for (const Case& c : cases) {
    const std::vector<int> cells = board(c.rows);
    for (int player : {0, 1}) {
      std::string observed;
      for (int depth = 1; depth <= 12; ++depth) {
        const Answer plain = plainAnswer(cells, depth, player);
        const Answer fast = fastAnswer(cells, depth, player);
        EXPECT_EQ(fast, plain) << c.label << ", player " << player << ", depth " << depth << ": fast column "
                               << fast.column << " value " << fast.value << ", defined column " << plain.column
                               << " value " << plain.value;
        observed += " " + std::to_string(depth) + ":" + std::to_string(fast.column) + "/" + std::to_string(fast.value);
      }
      std::printf("%s, player %d, depth:column/value%s\n", c.label, player, observed.c_str());
    }
  }
  // The rows above hold the cases they are named for.
  const std::vector<int> twoCells = board(cases[0].rows);
  for (int player : {0, 1}) EXPECT_EQ(plainAnswer(twoCells, 3, player), (Answer{-1, FOUR_FULL_BOARD})) << player;
  EXPECT_EQ(plainAnswer(board(cases[1].rows), 2, 1), (Answer{0, -FOUR_GAME_OVER}));
  const struct {
    int index, depth, player;
  } fullBoardBeatsFour[] = {{2, 6, 1}, {3, 8, 1}, {4, 10, 1}, {5, 8, 0}};
  for (const auto& [index, depth, player] : fullBoardBeatsFour) {
    std::vector<int> cells = board(cases[index].rows);
    EXPECT_EQ(plainAnswer(cells, depth, player).value, -FOUR_FULL_BOARD) << cases[index].label;
    bool winAtOnce = false;
    for (int column = 0; column < FOUR_COLUMNS; ++column) {
      int cell = column;
      while (cell < FOUR_CELLS && cells[(size_t)cell] != FOUR_EMPTY) cell += FOUR_COLUMNS;
      if (cell >= FOUR_CELLS) continue;
      cells[(size_t)cell] = player;
      winAtOnce = winAtOnce || hasFour(cells);
      cells[(size_t)cell] = FOUR_EMPTY;
    }
    EXPECT_TRUE(winAtOnce) << cases[index].label;
  }
}

// The boards of the benchmark, searched as deep as the defined search stays quick
// here: middle-game values without four or full boards in reach.
TEST(FourInRowSearch, FastSearchAgreesOnTheBenchmarkBoards) {
  const struct {
    const char* label;
    const char* token;
    int player;
    int deepest;
  } cases[] = {
      {"empty board", "000000000000000000000000000000000000000000", 0, 8},
      {"mid-game board", "121210021120001200000210000000000000000000", 0, 9},
      {"mid-game board", "121210021120001200000210000000000000000000", 1, 8},
  };
  for (const auto& c : cases) {
    int player = 0;
    int depth = 0;
    std::vector<int> cells(FOUR_CELLS);
    ASSERT_TRUE(fourInRowReadQuery((std::string("0 0 1 ") + c.token).c_str(), &player, &depth, cells.data()));
    std::string observed;
    for (depth = 1; depth <= c.deepest; ++depth) {
      const Answer plain = plainAnswer(cells, depth, c.player);
      const Answer fast = fastAnswer(cells, depth, c.player);
      EXPECT_EQ(fast, plain) << c.label << ", player " << c.player << ", depth " << depth << ": fast column "
                             << fast.column << " value " << fast.value << ", defined column " << plain.column
                             << " value " << plain.value;
      observed += " " + std::to_string(depth) + ":" + std::to_string(fast.column) + "/" + std::to_string(fast.value);
    }
    std::printf("%s, player %d, depth:column/value%s\n", c.label, c.player, observed.c_str());
  }
}

// Searches share nothing: the same queries in another order, each after a
// different search, give the same answers.
TEST(FourInRowSearch, AnswersDoNotDependOnEarlierQueries) {
  std::mt19937 random(7);
  struct Query {
    std::vector<int> cells;
    int depth;
    int player;
  };
  std::vector<Query> queries;
  for (int i = 0; i < 40; ++i) {
    const int depth = 4 + i % 5;
    queries.push_back({randomPosition(random, i % 3, (int)(random() % 30)), depth, (int)(random() % 2)});
  }
  queries.push_back({board(emptyRows), 8, 0});
  queries.push_back({board(emptyRows), 7, 1});
  std::vector<Answer> first;
  for (const Query& q : queries) first.push_back(fastAnswer(q.cells, q.depth, q.player));
  int repeated = 0;
  for (size_t i = queries.size(); i-- > 0;) {
    const Query& q = queries[i];
    ASSERT_EQ(fastAnswer(q.cells, q.depth, q.player), first[i]) << "query " << i << " backwards";
    // The same board searched just before at another depth, and for the other
    // player.
    fastAnswer(q.cells, q.depth + 1, q.player);
    fastAnswer(q.cells, q.depth, 1 - q.player);
    ASSERT_EQ(fastAnswer(q.cells, q.depth, q.player), first[i]) << "query " << i << " after its neighbours";
    ++repeated;
  }
  std::printf("%d queries repeated in reverse order and after searches of the same board\n", repeated);
}

TEST(FourInRowQuery, ReadsTheBoard) {
  int player = -5;
  int depth = -5;
  int cells[FOUR_CELLS];
  std::string text = "1 99 4 ";
  std::string boardToken(FOUR_CELLS, '0');
  boardToken[0] = '1';
  boardToken[1] = '2';
  boardToken[2] = '9';
  boardToken[3] = '/';
  boardToken[4] = '\xff';
  boardToken[5] = '\x80';
  boardToken[41] = '\x7f';
  text += boardToken + "  trailing words";
  ASSERT_TRUE(fourInRowReadQuery(text.c_str(), &player, &depth, cells));
  EXPECT_EQ(player, 1);
  EXPECT_EQ(depth, 4);
  const int expected[][2] = {{0, 0}, {1, 1}, {2, 8}, {3, 47}, {4, -1}, {5, -128}, {6, -1}, {41, 78}};
  for (const auto& e : expected) EXPECT_EQ(cells[e[0]], e[1]) << "cell " << e[0];
}

TEST(FourInRowQuery, RefusedQueries) {
  const std::string ok(FOUR_CELLS, '0');
  struct Case {
    const char* label;
    std::string text;
  } cases[] = {
      {"board of 41 characters", "0 0 3 " + ok.substr(1)},
      {"board of 43 characters", "0 0 3 " + ok + "0"},
      {"no board", "0 0 3"},
      {"no depth", "0 0 " + ok},
      {"empty text", ""},
  };
  for (const Case& c : cases) {
    int player = 0;
    int depth = 0;
    int cells[FOUR_CELLS];
    EXPECT_FALSE(fourInRowReadQuery(c.text.c_str(), &player, &depth, cells)) << c.label;
    EXPECT_EQ(fourInRowAnswer(c.text.c_str()), "") << c.label;
  }
  EXPECT_EQ(fourInRowAnswer(nullptr), "");
}

TEST(FourInRowQuery, PlayersOtherThanZeroAndOneAreSearchedAsSpecified) {
  const std::string board = "112" + std::string(FOUR_CELLS - 3, '0');
  for (int player : {2, -1, 7}) {
    SCOPED_TRACE(player);
    int cells[FOUR_CELLS];
    int readPlayer = 0;
    int depth = 0;
    const std::string text = std::to_string(player) + " 0 3 " + board;
    ASSERT_TRUE(fourInRowReadQuery(text.c_str(), &readPlayer, &depth, cells));
    EXPECT_EQ(readPlayer, player);
    int chosen = -1;
    fourInRowSearch(cells, 3, player, -1000000000, 1000000000, &chosen);
    EXPECT_EQ(fourInRowAnswer(text.c_str()), "input 28|" + std::to_string(chosen) + "\n");
  }
}

TEST(FourInRowQuery, AnswerLines) {
  const std::string bottom012 = "111" + std::string(FOUR_CELLS - 3, '0');
  struct Case {
    const char* label;
    std::string text;
    const char* expected;
  } cases[] = {
      {"bottom row 0,1,2 of player 0", "0 0 3 " + bottom012, "input 28|3\n"},
      {"empty board", "0 0 4 " + std::string(FOUR_CELLS, '0'), "input 28|0\n"},
      {"depth 0", "0 0 0 " + bottom012, "input 28|-1\n"},
      {"four on the board", "1 0 2 " + std::string("1111") + std::string(FOUR_CELLS - 4, '0'), "input 28|-1\n"},
      {"full board", std::string("0 0 3 ") + fullDrawnBoard, "input 28|-1\n"},
      {"tabs between fields", "0\t0\t3\t" + bottom012, "input 28|3\n"},
      // Numbers are the decimal ints their tokens start with.
      {"depth with trailing letters", "0 0 3x " + bottom012, "input 28|3\n"},
      {"player with trailing letters", "0x 0 3 " + bottom012, "input 28|3\n"},
      {"depth not a number reads 0", "0 0 x " + bottom012, "input 28|-1\n"},
      {"unused field not a number", "0 ? 3 " + bottom012, "input 28|3\n"},
      {"signed depth", "0 0 +3 " + bottom012, "input 28|3\n"},
      {"negative depth", "0 0 -3 " + bottom012, "input 28|-1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(fourInRowAnswer(c.text.c_str()), c.expected) << c.label;
}
