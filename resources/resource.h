// Resource and control ids.
#pragma once

// The ids of the dialog template and the icons are numbered apart from the control ids, which
// start at 1000.
inline constexpr int IDD_TARVO_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDI_SMALL = 130;

// Template 102 uses these ids twice: on a control's row, and to say which drop list an initial
// label list belongs to. Two controls must not share a value.
inline constexpr int IDC_PORT = 1000;
inline constexpr int IDC_BAUD = 1001;
inline constexpr int IDC_STOP_BITS = 1002;
inline constexpr int IDC_DATA_BITS = 1003;
inline constexpr int IDC_PARITY = 1004;
inline constexpr int IDC_OPEN_PORT = 1005;
inline constexpr int IDC_RECEIVED = 1006;
inline constexpr int IDC_CLEAR_RECEIVED = 1007;
inline constexpr int IDC_SAVE_RECEIVED = 1008;
// The edit box; IDC_SEND_TEXT is the button beside it.
inline constexpr int IDC_SEND_TEXT_BOX = 1009;
inline constexpr int IDC_SEND_TEXT = 1010;
inline constexpr int IDC_CLEAR_SEND_TEXT = 1011;
inline constexpr int IDC_SEND_FILE = 1012;
inline constexpr int IDC_CHOOSE_FIRMWARE = 1013;
inline constexpr int IDC_FIRMWARE_PATH = 1014;
inline constexpr int IDC_JUMP_TO_IAP = 1015;
inline constexpr int IDC_START_DOWNLOAD = 1016;
inline constexpr int IDC_PROGRESS = 1017;
inline constexpr int IDC_JUMP_TO_APP = 1018;
inline constexpr int IDC_PROMPT = 1019;
// 1020 is not assigned, so the control ids do not form an unbroken range to loop over.
inline constexpr int IDC_CLEAR_PROMPT = 1021;
inline constexpr int IDC_SET_APP_FLAG = 1022;
inline constexpr int IDC_CLEAR_APP_FLAG = 1023;

// How the receive box shows what arrives (1100-1149), beside the written controls.
inline constexpr int IDC_HEX_VIEW = 1100;
inline constexpr int IDC_TIME_STAMPS = 1101;
inline constexpr int IDC_ENCODING = 1102;
inline constexpr int IDC_COLOURS = 1103;
inline constexpr int IDC_SAVE_SHOWN = 1104;

// The log that follows every received byte into a file of the user's.
inline constexpr int IDC_AUTO_LOG = 1200;
inline constexpr int IDC_AUTO_LOG_STAMPS = 1201;
inline constexpr int IDC_CHOOSE_AUTO_LOG = 1202;
inline constexpr int IDC_AUTO_LOG_PATH = 1203;

// The line beyond the written settings: flow control, the modem lines and their lamps, and
// reopening a lost port by itself (1250-1299).
inline constexpr int IDC_FLOW = 1250;
inline constexpr int IDC_AUTO_RECONNECT = 1251;
inline constexpr int IDC_DTR = 1260;
inline constexpr int IDC_RTS = 1261;
inline constexpr int IDC_SEND_BREAK = 1262;
inline constexpr int IDC_CTS_LAMP = 1263;
inline constexpr int IDC_DSR_LAMP = 1264;
inline constexpr int IDC_DCD_LAMP = 1265;
inline constexpr int IDC_RI_LAMP = 1266;

// Files by a protocol: the send's choice beside 发送文件, and the receive (1300-1319).
inline constexpr int IDC_FILE_PROTOCOL = 1300;
inline constexpr int IDC_RECEIVE_FILE = 1301;

// Items of the window's own menu (a multiple of 16 below 0xF000, as system menus need).
inline constexpr int IDM_ACK_PACE = 0x0110;
inline constexpr int IDM_ADD_NET_PORT = 0x0120;
inline constexpr int IDM_REMOVE_NET_PORT = 0x0130;

// The send box's options, its saved commands and the status line under the boxes.
inline constexpr int IDC_SEND_HEX = 1150;
inline constexpr int IDC_SEND_ON_ENTER = 1151;
inline constexpr int IDC_LINE_END = 1152;
inline constexpr int IDC_TIMED_SEND = 1153;
inline constexpr int IDC_TIMED_SEND_PERIOD = 1154;
inline constexpr int IDC_SEND_HISTORY = 1155;
inline constexpr int IDC_COMMANDS = 1156;
inline constexpr int IDC_COMMAND_NAME = 1157;
inline constexpr int IDC_SEND_COMMAND = 1158;
inline constexpr int IDC_ADD_COMMAND = 1159;
inline constexpr int IDC_CHANGE_COMMAND = 1160;
inline constexpr int IDC_REMOVE_COMMAND = 1161;
inline constexpr int IDC_COMMAND_UP = 1162;
inline constexpr int IDC_COMMAND_DOWN = 1163;
inline constexpr int IDC_COUNTERS = 1164;
inline constexpr int IDC_RESET_COUNTERS = 1165;
inline constexpr int IDC_STATUS = 1166;
