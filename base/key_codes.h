// Keys as the keyboard messages of Windows number them (virtual-key codes), under our
// own names so that the portable code, the Windows code and the tests compare keys
// without <windows.h>. The server receives these same numbers in key reports.
#pragma once

constexpr int KEY_TAB = 9;
constexpr int KEY_RETURN = 13;
// The modifier keys as the key messages report them: the side-less code, or the
// left and right keys.
constexpr int KEY_SHIFT = 16;
constexpr int KEY_CONTROL = 17;
constexpr int KEY_ALT = 18;
constexpr int KEY_ESCAPE = 27;
constexpr int KEY_SPACE = 32;
constexpr int KEY_PAGE_UP = 33;
constexpr int KEY_PAGE_DOWN = 34;
constexpr int KEY_END = 35;
constexpr int KEY_HOME = 36;
constexpr int KEY_LEFT = 37;
constexpr int KEY_UP = 38;
constexpr int KEY_RIGHT = 39;
constexpr int KEY_DOWN = 40;
constexpr int KEY_INSERT = 45;
constexpr int KEY_DELETE = 46;
// Digits and letters have the code of their character ("0"-"9", upper-case "A"-"Z").
constexpr int KEY_0 = 48;
constexpr int KEY_9 = 57;
constexpr int KEY_A = 65;
constexpr int KEY_Z = 90;
// The Applications (context menu) key.
constexpr int KEY_APPS = 93;
// Numeric keypad 0-9 and its operators run from KEY_NUMPAD_0 to 111, then F1-F24.
constexpr int KEY_NUMPAD_0 = 96;
constexpr int KEY_F1 = 112;
constexpr int KEY_F2 = 113;
constexpr int KEY_F3 = 114;
constexpr int KEY_F4 = 115;
constexpr int KEY_F5 = 116;
constexpr int KEY_F6 = 117;
constexpr int KEY_F7 = 118;
constexpr int KEY_F8 = 119;
constexpr int KEY_F9 = 120;
constexpr int KEY_F10 = 121;
constexpr int KEY_F11 = 122;
constexpr int KEY_F12 = 123;
constexpr int KEY_F24 = 135;
constexpr int KEY_LEFT_SHIFT = 160;
constexpr int KEY_RIGHT_SHIFT = 161;
constexpr int KEY_LEFT_CONTROL = 162;
constexpr int KEY_RIGHT_CONTROL = 163;
constexpr int KEY_LEFT_ALT = 164;
constexpr int KEY_RIGHT_ALT = 165;
// Virtual-key codes are below this; the per-key tables have one entry for each.
constexpr int KEY_CODE_COUNT = 256;

// The code of the digit key 0-9.
constexpr int keyOfDigit(int digit) { return KEY_0 + digit; }

// A key report adds these bits to the key code for each modifier held; the key
// routing uses the same bits for the modifiers it tracks.
constexpr int KEY_MOD_SHIFT = 0x100;
constexpr int KEY_MOD_CTRL = 0x200;
constexpr int KEY_MOD_ALT = 0x400;
constexpr int KEY_MODS_ALL = KEY_MOD_SHIFT | KEY_MOD_CTRL | KEY_MOD_ALT;
