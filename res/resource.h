// Identifiers of the resources of tovra.exe.
#pragma once

// Connection dialog "conndlg".
#define IDC_CONN_SERVER 1000
#define IDC_CONN_USER 1001
#define IDC_CONN_PASSWORD 1002
#define IDC_CONN_REMEMBER 1003
#define IDC_CONN_REGISTER 2001
#define IDC_CONN_LOSTPASSWORD 2002
#define IDC_CONN_ABOUT 2003
#define IDC_CONN_OPTIONS 2004

// Options dialog "optionsdlg".
#define IDC_OPT_READER 1000
#define IDC_OPT_DEVICE 1001
#define IDC_OPT_SOUNDVOLUME 1002
#define IDC_OPT_LOG 1003
#define IDC_OPT_CONFIRMEXIT 1004
#define IDC_OPT_STREAMVOLUME 1005
#define IDC_OPT_NOSTREAMS 1006

// Input dialog "input".
#define IDC_INPUT_PROMPT 1001
#define IDC_INPUT_TEXT 1002

// Commands of the accelerator table "accel".
#define CMD_HISTORY_SAVE 1002
#define CMD_SOUND_LOUDER 1003
#define CMD_SOUND_SOFTER 1004
#define CMD_STREAM_LOUDER 1005
#define CMD_STREAM_SOFTER 1006
#define CMD_SAPI_TOGGLE 1008
#define CMD_RATE_FASTER 1009
#define CMD_RATE_SLOWER 1010
#define CMD_STATISTICS 1011
#define CMD_OPTIONS 1012
#define CMD_FOCUS_CHAT 2020
#define CMD_FOCUS_HISTORY 2021
#define CMD_FOCUS_MENU 2022
#define CMD_FATAL 3001
