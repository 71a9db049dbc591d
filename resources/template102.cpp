#include <string>
#include <vector>

#include "resources/file_protocols.h"
#include "resources/resource.h"
#include "resources/resources.h"
#include "serial/line_settings.h"
#include "terminal/send_text.h"

namespace res {

using fw::ControlKind;

namespace {
// The line-setting lists are filled from the tables the serial layer encodes, in their
// order, so that an entry's index is its row there.
template <class Row, std::size_t N>
std::vector<std::string> Labels(const Row (&table)[N]) {
  // The row count N is deduced from the array's type, so a table must be passed as a real array; a
  // pointer to its first row would not compile.
  std::vector<std::string> labels;
  for (const Row& row : table) labels.emplace_back(row.label);
  return labels;
}

// The baud list: the coded rates, then the faster ones that SerialSetRate takes
// (serial::WindowBaudRate gives an entry's row).
std::vector<std::string> BaudLabels() {
  std::vector<std::string> labels;
  for (int i = 0; i < serial::kWindowBaudCount; ++i)
    labels.emplace_back(serial::WindowBaudRate(i).label);
  return labels;
}
// How the controls follow a window made larger: the three text boxes take the room, a third
// of the added height each, and the right-hand column and the prompt box the added width;
// every other control keeps its place in its group (the buttons under a box stay under it,
// those at its right end stay there). The settings and the IAP group stay as written.
constexpr fw::Anchors kReceiveBox{0, 0, 100, 33};
constexpr fw::Anchors kUnderReceiveLeft{0, 33, 0, 33};
constexpr fw::Anchors kUnderReceiveRight{100, 33, 100, 33};
constexpr fw::Anchors kSendBox{0, 33, 100, 67};
constexpr fw::Anchors kUnderSendLeft{0, 67, 0, 67};
constexpr fw::Anchors kUnderSendRight{100, 67, 100, 67};
constexpr fw::Anchors kUnderSendWide{0, 67, 100, 67};  // the history's list: long texts
constexpr fw::Anchors kPromptBox{0, 67, 100, 100};
constexpr fw::Anchors kBesidePrompt{100, 67, 100, 67};
// The status line stays at the bottom; its message takes the added width.
constexpr fw::Anchors kStatusLeft{0, 100, 0, 100};
constexpr fw::Anchors kStatusWide{0, 100, 100, 100};
// The auto log's row and the saved commands' stand over the prompt log, which says what becomes of
// it; its path takes the added width.
constexpr fw::Anchors kOverPrompt{0, 67, 0, 67};
constexpr fw::Anchors kOverPromptWide{0, 67, 100, 67};

std::vector<std::string> FileProtocolLabels() {
  std::vector<std::string> labels;
  for (const FileProtocolRow& row : kFileProtocols) labels.emplace_back(row.label);
  return labels;
}

std::vector<std::string> LineEndLabels() {
  std::vector<std::string> labels;
  for (const term::LineEndRow& row : term::kLineEnds) labels.emplace_back(row.label);
  return labels;
}
}  // namespace

const fw::DialogTemplate& MainDialogTemplate() {
  static const fw::DialogTemplate tmpl{
      IDD_TARVO_DIALOG,
      "Tarvo",
      315,
      348,
      "MS Shell Dlg",
      9,
      {
          // id, kind, text, x, y, w, h, read-only, disabled, smooth, static edge, anchors
          // The settings' rows stand 14 units apart, so that flow control has one of its own
          // in the group.
          {-1, ControlKind::Label, "串口选择", 22, 16, 31, 8},
          {-1, ControlKind::Label, "波特率", 22, 30, 28, 8},
          {-1, ControlKind::Label, "停止位", 22, 44, 22, 8},
          {-1, ControlKind::Label, "数据位", 22, 58, 22, 8},
          {-1, ControlKind::Label, "奇偶校验", 22, 72, 28, 8},
          {-1, ControlKind::Label, "流控", 22, 86, 28, 8},
          {-1, ControlKind::Label, "串口操作", 22, 101, 28, 8},
          {IDC_PORT, ControlKind::DropDownList, "", 59, 14, 48, 69},
          {IDC_BAUD, ControlKind::DropDownList, "", 59, 28, 48, 78},
          {IDC_STOP_BITS, ControlKind::DropDownList, "", 59, 42, 48, 67},
          {IDC_DATA_BITS, ControlKind::DropDownList, "", 59, 56, 48, 60},
          {IDC_PARITY, ControlKind::DropDownList, "", 59, 70, 48, 54},
          {IDC_FLOW, ControlKind::DropDownList, "", 59, 84, 48, 54},
          {IDC_OPEN_PORT, ControlKind::PushButton, "打开串口", 58, 99, 48, 14, false, true},
          {-1, ControlKind::GroupBox, "通讯设定", 12, 5, 105, 112},
          // The box is shorter than written by the two rows of its options under it.
          {IDC_RECEIVED, ControlKind::MultiLineEdit, "", 134, 15, 174, 58, true, false, false, true,
           kReceiveBox},
          {IDC_HEX_VIEW, ControlKind::CheckBox, "十六进制显示", 134, 76, 60, 10, false, false,
           false, false, kUnderReceiveLeft},
          {IDC_TIME_STAMPS, ControlKind::CheckBox, "时间戳", 198, 76, 38, 10, false, false, false,
           false, kUnderReceiveLeft},
          {IDC_COLOURS, ControlKind::CheckBox, "ANSI颜色", 240, 76, 50, 10, false, false, false,
           false, kUnderReceiveLeft},
          {-1, ControlKind::Label, "编码", 136, 89, 18, 8, false, false, false, false,
           kUnderReceiveLeft},
          {IDC_ENCODING, ControlKind::DropDownList, "", 156, 87, 44, 54, false, false, false, false,
           kUnderReceiveLeft},
          {IDC_CLEAR_RECEIVED, ControlKind::PushButton, "显示清空", 250, 100, 50, 14, false, false,
           false, false, kUnderReceiveRight},
          {IDC_SAVE_RECEIVED, ControlKind::PushButton, "显示保存", 145, 100, 50, 14, false, false,
           false, false, kUnderReceiveLeft},
          {IDC_SAVE_SHOWN, ControlKind::PushButton, "保存显示内容", 197, 100, 51, 14, false, false,
           false, false, kUnderReceiveLeft},
          {-1, ControlKind::GroupBox, "数据显示界面", 127, 5, 185, 112, false, false, false, false,
           kReceiveBox},
          // The box gives a row of its height to the file protocols under it.
          {IDC_SEND_TEXT_BOX, ControlKind::MultiLineEdit, "", 133, 129, 174, 31, false, false,
           false, true, kSendBox},
          // Files by a protocol: what 发送文件 speaks (原始, its written raw send, first) and
          // the receive by the same choice.
          {-1, ControlKind::Label, "文件协议", 136, 164, 34, 8, false, false, false, false,
           kUnderSendLeft},
          {IDC_FILE_PROTOCOL, ControlKind::DropDownList, "", 172, 162, 60, 70, false, false, false,
           false, kUnderSendLeft},
          {IDC_RECEIVE_FILE, ControlKind::PushButton, "接收文件", 249, 161, 50, 14, false, false,
           false, false, kUnderSendRight},
          // The send box's options, under it: all off, as a plain send is.
          {IDC_SEND_HEX, ControlKind::CheckBox, "十六进制发送", 134, 177, 60, 12, false, false,
           false, false, kUnderSendLeft},
          {IDC_SEND_ON_ENTER, ControlKind::CheckBox, "Enter 发送", 196, 177, 46, 12, false, false,
           false, false, kUnderSendLeft},
          {-1, ControlKind::Label, "行尾", 244, 179, 18, 8, false, false, false, false,
           kUnderSendLeft},
          {IDC_LINE_END, ControlKind::DropDownList, "", 262, 177, 45, 60, false, false, false,
           false, kUnderSendLeft},
          {IDC_TIMED_SEND, ControlKind::CheckBox, "定时发送", 134, 194, 44, 12, false, false, false,
           false, kUnderSendLeft},
          {IDC_TIMED_SEND_PERIOD, ControlKind::Edit, "", 179, 194, 30, 12, false, false, false,
           false, kUnderSendLeft},
          {-1, ControlKind::Label, "毫秒", 211, 196, 18, 8, false, false, false, false,
           kUnderSendLeft},
          {-1, ControlKind::Label, "历史", 232, 196, 18, 8, false, false, false, false,
           kUnderSendLeft},
          {IDC_SEND_HISTORY, ControlKind::DropDownList, "", 250, 194, 57, 120, false, false, false,
           false, kUnderSendWide},
          {-1, ControlKind::GroupBox, "发送数据", 127, 119, 185, 112, false, false, false, false,
           kSendBox},
          {IDC_SEND_TEXT, ControlKind::PushButton, "发送数据", 249, 213, 50, 14, false, false,
           false, false, kUnderSendRight},
          {IDC_CLEAR_SEND_TEXT, ControlKind::PushButton, "清空数据", 193, 213, 50, 14, false, false,
           false, false, kUnderSendRight},
          {IDC_SEND_FILE, ControlKind::PushButton, "发送文件", 137, 213, 50, 14, false, false,
           false, false, kUnderSendLeft},
          {IDC_CHOOSE_FIRMWARE, ControlKind::PushButton, "IAP文件选择", 13, 128, 50, 14},
          {IDC_FIRMWARE_PATH, ControlKind::Edit, "", 10, 147, 109, 14, true},
          {IDC_JUMP_TO_IAP, ControlKind::PushButton, "APP跳转到IAP", 14, 164, 80, 14},
          {IDC_START_DOWNLOAD, ControlKind::PushButton, "IAP启动下载", 14, 181, 80, 14},
          {IDC_PROGRESS, ControlKind::ProgressBar, "", 14, 198, 80, 14, false, false, true},
          {IDC_JUMP_TO_APP, ControlKind::PushButton, "IAP跳转到APP", 14, 215, 80, 14},
          {-1, ControlKind::GroupBox, "IAP控制组", 7, 117, 115, 116},
          {IDC_AUTO_LOG, ControlKind::CheckBox, "自动记录", 9, 239, 48, 10, false, false, false,
           false, kOverPrompt},
          {IDC_AUTO_LOG_STAMPS, ControlKind::CheckBox, "记录时间戳", 60, 239, 56, 10, false, false,
           false, false, kOverPrompt},
          {IDC_CHOOSE_AUTO_LOG, ControlKind::PushButton, "记录文件", 119, 237, 50, 13, false, false,
           false, false, kOverPrompt},
          {IDC_AUTO_LOG_PATH, ControlKind::Edit, "", 172, 237, 83, 13, true, false, false, false,
           kOverPromptWide},
          // The saved commands: chosen in the list, each sent with its own hex and line end.
          {-1, ControlKind::Label, "命令", 7, 254, 16, 8, false, false, false, false, kOverPrompt},
          {IDC_COMMANDS, ControlKind::DropDownList, "", 24, 252, 52, 150, false, false, false,
           false, kOverPrompt},
          {IDC_COMMAND_NAME, ControlKind::Edit, "", 78, 252, 40, 12, false, false, false, false,
           kOverPrompt},
          {IDC_SEND_COMMAND, ControlKind::PushButton, "发送", 120, 252, 20, 12, false, false, false,
           false, kOverPrompt},
          {IDC_ADD_COMMAND, ControlKind::PushButton, "添加", 141, 252, 20, 12, false, false, false,
           false, kOverPrompt},
          {IDC_CHANGE_COMMAND, ControlKind::PushButton, "修改", 162, 252, 20, 12, false, false,
           false, false, kOverPrompt},
          {IDC_REMOVE_COMMAND, ControlKind::PushButton, "删除", 183, 252, 20, 12, false, false,
           false, false, kOverPrompt},
          {IDC_COMMAND_UP, ControlKind::PushButton, "上移", 204, 252, 20, 12, false, false, false,
           false, kOverPrompt},
          {IDC_COMMAND_DOWN, ControlKind::PushButton, "下移", 225, 252, 20, 12, false, false, false,
           false, kOverPrompt},
          {IDC_PROMPT, ControlKind::MultiLineEdit, "", 7, 266, 248, 50, false, false, false, true,
           kPromptBox},
          {IDC_CLEAR_PROMPT, ControlKind::PushButton, "清除提示框", 257, 240, 57, 25, false, false,
           false, false, kBesidePrompt},
          {IDC_SET_APP_FLAG, ControlKind::PushButton, "写入APP固化配置", 257, 273, 57, 25, false,
           false, false, false, kBesidePrompt},
          {IDC_CLEAR_APP_FLAG, ControlKind::PushButton, "清除APP固化配置", 257, 306, 57, 25, false,
           false, false, false, kBesidePrompt},
          // The line's row: reopening by itself, the two output lines, a break and the four
          // input lines' lamps. The outputs start dropped, as an open leaves them; the line's
          // controls wait for an open port.
          {IDC_AUTO_RECONNECT, ControlKind::CheckBox, "自动重连", 7, 318, 44, 12, false, false,
           false, false, kStatusLeft},
          {IDC_DTR, ControlKind::CheckBox, "DTR", 54, 318, 28, 12, false, true, false, false,
           kStatusLeft},
          {IDC_RTS, ControlKind::CheckBox, "RTS", 84, 318, 28, 12, false, true, false, false,
           kStatusLeft},
          {IDC_SEND_BREAK, ControlKind::PushButton, "Break", 114, 318, 30, 12, false, true, false,
           false, kStatusLeft},
          {IDC_CTS_LAMP, ControlKind::Lamp, "CTS", 150, 320, 22, 8, false, true, false, false,
           kStatusLeft},
          {IDC_DSR_LAMP, ControlKind::Lamp, "DSR", 174, 320, 22, 8, false, true, false, false,
           kStatusLeft},
          {IDC_DCD_LAMP, ControlKind::Lamp, "DCD", 198, 320, 22, 8, false, true, false, false,
           kStatusLeft},
          {IDC_RI_LAMP, ControlKind::Lamp, "RI", 222, 320, 22, 8, false, true, false, false,
           kStatusLeft},
          // The status line: the counters since the port opened, and what the last action did.
          {IDC_COUNTERS, ControlKind::Edit, "", 7, 332, 118, 12, true, false, false, false,
           kStatusLeft},
          {IDC_RESET_COUNTERS, ControlKind::PushButton, "计数清零", 127, 332, 36, 12, false, false,
           false, false, kStatusLeft},
          {IDC_STATUS, ControlKind::Edit, "", 165, 332, 90, 12, true, false, false, false,
           kStatusWide},
      },
      {
          {IDC_BAUD, BaudLabels()},
          {IDC_STOP_BITS, Labels(serial::kStopBits)},
          {IDC_DATA_BITS, Labels(serial::kDataBits)},
          {IDC_PARITY, Labels(serial::kParities)},
          {IDC_FLOW, Labels(serial::kFlows)},
          {IDC_ENCODING, {"GBK", "UTF-8", "原始"}},
          {IDC_LINE_END, LineEndLabels()},
          {IDC_FILE_PROTOCOL, FileProtocolLabels()},
      },
  };
  return tmpl;
}

}  // namespace res
