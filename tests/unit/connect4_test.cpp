// The built-in four-in-a-row player: board reading, run scores, the search and its
// faster twin.
#include <gtest/gtest.h>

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
  EXPECT_EQ(fourInRowSearch(cells, 5, 0, -1000000000, 1000000000, &chosen), -1000000001);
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

// The bitboard search must choose what the defined search chooses, everywhere:
// positions of random games (some already won) and boards of scattered pieces with
// holes under them.
TEST(FourInRowSearch, FastSearchAgreesWithTheDefinedSearchOnRandomPositions) {
  std::mt19937 random(20240607);
  int compared = 0;
  for (int i = 0; i < 600; ++i) {
    std::vector<int> cells(FOUR_CELLS, FOUR_EMPTY);
    if (i % 3 == 2) {
      for (int& cell : cells) cell = (int)(random() % 3) - 1;
    } else {
      const int moves = (int)(random() % 36);
      for (int m = 0; m < moves; ++m) {
        const int column = (int)(random() % FOUR_COLUMNS);
        for (int r = 0; r < FOUR_ROWS; ++r) {
          if (cells[(size_t)(column + FOUR_COLUMNS * r)] == FOUR_EMPTY) {
            cells[(size_t)(column + FOUR_COLUMNS * r)] = m % 2;
            break;
          }
        }
      }
    }
    const int depth = (int)(random() % 6);
    const int player = (int)(random() % 2);
    int fastColumn = -1;
    fourInRowNodes = 0;
    const int fastValue = fourInRowFastSearch(cells.data(), depth, player, &fastColumn);
    const unsigned long long fastNodes = fourInRowNodes;
    int plainColumn = -1;
    fourInRowNodes = 0;
    std::vector<int> plainCells = cells;
    const int plainValue = fourInRowSearch(plainCells.data(), depth, player, -1000000000, 1000000000, &plainColumn);
    const std::string where = "position " + std::to_string(i) + " " + token(cells) + " depth " +
                              std::to_string(depth) + " player " + std::to_string(player);
    ASSERT_EQ(fastColumn, plainColumn) << where;
    ASSERT_EQ(fastValue, plainValue) << where;
    // The same positions visited: the pruning followed the same values.
    ASSERT_EQ(fastNodes, fourInRowNodes) << where;
    ++compared;
  }
  EXPECT_EQ(compared, 600);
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
