// Key routing of the main window's controls, without a current menu.
#include <gtest/gtest.h>

#include <string>

#include "app/history.h"
#include "app/keys.h"
#include "app/ui.h"
#include "app/ui_native.h"
#include "base/recorder.h"

namespace {
WindowHandle const kList = (WindowHandle)0x10;
WindowHandle const kHistory = (WindowHandle)0x20;
WindowHandle const kChat = (WindowHandle)0x30;

class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appState.menuList = kList;
    appState.historyEdit = kHistory;
    appState.chatEdit = kChat;
    appState.shiftDown = appState.ctrlDown = appState.altDown = 0;
    appState.chatRecall.clear();
    appState.chatRecallIndex = 0;
    fillKeyForwardTable();
    fakeUiReset();
    clearRecordedCalls();
  }
  bool recorded(const std::string& needle) {
    for (const std::string& line : recordedCalls())
      if (line.find(needle) != std::string::npos) return true;
    return false;
  }
};

TEST_F(KeysTest, ForwardTableHoldsReportableKeysOnly) {
  struct Case { int key; bool set; } cases[] = {
      {13, true}, {32, true}, {46, true}, {48, true}, {57, true}, {65, true}, {90, true},
      {93, true}, {96, true}, {112, true}, {114, true}, {115, false}, {119, false}, {120, true},
      {123, false}, {135, true}, {9, false}, {27, false}, {37, false}, {16, false}, {136, false}};
  for (const Case& c : cases)
    EXPECT_EQ(appState.keyForwardTable[c.key] != 0, c.set) << "key " << c.key;
}

TEST_F(KeysTest, TabMovesFocusInBothDirections) {
  struct Case { WindowHandle from; int shift; WindowHandle to; bool speaks; } cases[] = {
      {kHistory, 0, kList, false}, {kList, 0, kChat, false}, {kChat, 0, kHistory, true},
      {kChat, 1, kList, false}, {kHistory, 1, kChat, false}, {kList, 1, kHistory, true}};
  for (const Case& c : cases) {
    clearRecordedCalls();
    appState.shiftDown = c.shift;
    EXPECT_EQ(handleKeyDown(9, c.from), 1);
    EXPECT_EQ(handleKeyUp(9, c.from), 1);
    EXPECT_TRUE(recorded("ui setFocus " + std::to_string((uintptr_t)c.to)))
        << "from " << c.from << " shift " << c.shift;
    EXPECT_EQ(recorded("speech sayStringA 1 Historique"), c.speaks) << "from " << c.from;
  }
}

TEST_F(KeysTest, ModifiersFollowKeysAndAltReleaseClearsCtrl) {
  handleKeyDown(17, kList);
  handleKeyDown(18, kList);
  EXPECT_EQ(appState.ctrlDown, 1);
  EXPECT_EQ(appState.altDown, 1);
  handleKeyUp(18, kList);
  EXPECT_EQ(appState.ctrlDown, 0);
  EXPECT_EQ(appState.altDown, 0);
  handleKeyDown(160, kChat);
  EXPECT_EQ(appState.shiftDown, 1);
  handleKeyUp(161, kChat);
  EXPECT_EQ(appState.shiftDown, 0);
}

TEST_F(KeysTest, ResultsOfKeysWithoutAMenu) {
  struct Case { const char* label; int key; WindowHandle control; int down; int up; } cases[] = {
      {"escape in chat", 27, kChat, 1, 0},
      {"escape in list", 27, kList, 1, 0},
      {"letter in chat types", 65, kChat, 0, 0},
      {"arrow in history", 38, kHistory, 0, 0},
      {"arrow in list without menu", 40, kList, 0, 1},
      {"home in chat", 36, kChat, 0, 0},
      {"page up in history", 33, kHistory, 0, 0},
      {"page up in list", 33, kList, 1, 1},
      {"left in chat", 37, kChat, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(handleKeyDown(c.key, c.control), c.down) << c.label;
    EXPECT_EQ(handleKeyUp(c.key, c.control), c.up) << c.label;
  }
}

TEST_F(KeysTest, ChatRecallKeepsOnePrefixWordAndSelectsTheMessage) {
  uiSetText(kChat, "@Bob salut");
  sendChatInput();
  uiSetText(kChat, "@bob ça va");
  sendChatInput();
  uiSetText(kChat, "bonjour");
  sendChatInput();
  ASSERT_EQ(appState.chatRecall.size(), 1u);
  EXPECT_EQ(appState.chatRecall[0], "@Bob salut");
  EXPECT_EQ(uiGetText(kChat, 3999), "");
  EXPECT_EQ(appState.chatRecallIndex, -1);

  clearRecordedCalls();
  EXPECT_EQ(handleKeyDown(38, kChat), 1);
  EXPECT_EQ(uiGetText(kChat, 3999), "@Bob salut");
  EXPECT_TRUE(recorded("ui select " + std::to_string((uintptr_t)kChat) + " 5 -1"));
  EXPECT_EQ(handleKeyDown(40, kChat), 1);
  EXPECT_EQ(uiGetText(kChat, 3999), "");
  EXPECT_EQ(handleKeyDown(40, kChat), 1);
  EXPECT_EQ(appState.chatRecallIndex, -1);
}

TEST_F(KeysTest, ChatRecallDropsTheOldestOfThirtyThreeLines) {
  for (int i = 0; i < 33; ++i) {
    std::string line = "@p" + std::to_string(i) + " x";
    uiSetText(kChat, line.c_str());
    sendChatInput();
  }
  ASSERT_EQ(appState.chatRecall.size(), 32u);
  EXPECT_EQ(appState.chatRecall.front(), "@p32 x");
  EXPECT_EQ(appState.chatRecall.back(), "@p1 x");
}

TEST_F(KeysTest, EmptyChatFieldSendsNothingAndKeepsRecallIndex) {
  appState.chatRecallIndex = 0;
  uiSetText(kChat, "");
  sendChatInput();
  EXPECT_EQ(appState.chatRecallIndex, 0);
}
}
