// The built-in four-in-a-row player that the executable offers as a game module.
// Board: 42 cells, index = column + 7 * row, columns 0..6 from the left, rows 0..5
// from the bottom; a cell holds -1 (empty), 0 or 1 (a piece of that player) or,
// on boards the server spelled with other characters, some other value.
#pragma once
#include <string>

constexpr int FOUR_COLUMNS = 7;
constexpr int FOUR_ROWS = 6;
constexpr int FOUR_CELLS = 42;
constexpr int FOUR_EMPTY = -1;
// Result of a search when four in a row already stands on the board.
constexpr int FOUR_GAME_OVER = -999999999;
// Result of a search when no column is free: the best value it starts from.
constexpr int FOUR_FULL_BOARD = -1000000001;

// Positions visited by the searches so far (statistics for tests and benchmarks;
// written by whichever thread searches). The fast search visits far fewer and
// counts the positions it scores without searching them too.
extern unsigned long long fourInRowNodes;

// Sum of the run scores of every cell: added for cells of `player`, subtracted for
// all others.
int fourInRowEvaluate(const int* board, int player);

// Negamax with alpha-beta pruning, columns tried from 0 to 6, as the answer is
// defined. `board` is changed during the search and restored. When
// `chosenColumn` is given it receives the best column (ties keep the lowest; it is
// left alone when no column is tried).
int fourInRowSearch(int* board, int depth, int player, int alpha, int beta, int* chosenColumn);

// fourInRowSearch over the full window (alpha -1000000000, beta 1000000000): the
// same value and the same choice. When the board holds only -1, 0 and 1 and
// `player` is 0 or 1 it searches bitboards, columns nearest the middle first,
// with a table of the positions met in this search alone (up to 64K entries of
// 24 bytes, freed on return). `board` is not changed.
int fourInRowFastSearch(const int* board, int depth, int player, int* chosenColumn);
// The column that search chooses, or -1.
int fourInRowChooseColumn(const int* board, int depth, int player);

// Reads "player unused depth board": three decimal integers and a 42-character
// board token separated by white space. Board characters from "0" to byte 127
// become their code minus 49 ("0" empty, "1" player 0, "2" player 1); other bytes
// keep their (signed) code. False when a field is missing or malformed, the player
// is not 0 or 1, or the board token is not 42 characters long.
bool fourInRowReadQuery(const char* text, int* player, int* depth, int* board);

// The answer line "input 28|<column>\n" for a query, or empty when it is refused.
std::string fourInRowAnswer(const char* text);
