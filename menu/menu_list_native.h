// Controls of the native list-box stand-in, for unit tests. Selecting a line is
// recorded as "ui listSelect <line>" so that tests see it among the sound and
// speech calls.
#pragma once
#include <string>
#include <vector>

void fakeMenuListReset();
std::vector<std::string> fakeMenuListLines();
int fakeMenuListSelection();
// The list box's own selection change (a click or its first-letter search): the
// line becomes selected without any record.
void fakeMenuListClick(int line);
// The next insertion at `line` (during a rebuild) answers `answer` instead.
void fakeMenuListFailInsert(int line, int answer);
// The next append or deletion fails (answers -1) and leaves the lines alone.
void fakeMenuListFailNextChange();
