// The line settings a user may choose, in one table per setting: each row is one entry of
// the window's list (in the list's order), one choice of the command line, and the code
// that SerialSetParams takes. The window's lists, the command line's choices and the
// platform backends all read these tables.
// Errors: lookups return -1 (or nullopt) for a value the tables do not offer.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace serial {

struct BaudRate {
  int baud;
  int code;  // 8 and 11 are not used
  std::string_view label;
};
inline constexpr BaudRate kBaudRates[] = {
    {1200, 7, "1200"},    {2400, 9, "2400"},      {4800, 10, "4800"},
    {9600, 12, "9600"},   {19200, 13, "19200"},   {38400, 14, "38400"},
    {57600, 15, "57600"}, {115200, 16, "115200"}, {230400, 17, "230400"}};

// Rates that no code names, which the serial layer takes through SerialSetRate: the window
// lists these after kBaudRates (fast boards' consoles and bootloaders run at them); the
// command line takes any rate from kMinBaud to kMaxBaud, and the system and the adapter
// have the last word.
inline constexpr int kNoBaudCode = -1;
inline constexpr BaudRate kFastBaudRates[] = {{460800, kNoBaudCode, "460800"},
                                              {921600, kNoBaudCode, "921600"},
                                              {1000000, kNoBaudCode, "1000000"},
                                              {1500000, kNoBaudCode, "1500000"},
                                              {2000000, kNoBaudCode, "2000000"}};
inline constexpr int kMinBaud = 50;
inline constexpr int kMaxBaud = 4000000;

// The window's baud list: kBaudRates, then kFastBaudRates.
inline constexpr int kWindowBaudCount =
    static_cast<int>(std::size(kBaudRates) + std::size(kFastBaudRates));
constexpr const BaudRate& WindowBaudRate(int index) {
  constexpr int kCoded = static_cast<int>(std::size(kBaudRates));
  return index < kCoded ? kBaudRates[index] : kFastBaudRates[index - kCoded];
}

// The mode value of SerialSetParams is data bits | stop bits | parity | flow control. The
// first row of each table, and the codes of the written rows, are those SerialSetParams has
// always taken; the rows after them are the settings adapters offer beyond those, whose bits
// the written codes never use, so an old mode value means what it always meant.
struct DataBits {
  int bits;
  int code;
  std::string_view label;
};
inline constexpr DataBits kDataBits[] = {{5, 0, "5"}, {6, 1, "6"}, {7, 2, "7"}, {8, 3, "8"}};

// 1.5 stop bits have no whole number: they go by a value of their own. A UART sends them only
// with 5 data bits, and the tables offer them only there.
inline constexpr int kOneAndHalfStopBits = 3;
struct StopBits {
  int bits;
  int code;
  std::string_view label;  // the window's entry and the command line's choice
};
inline constexpr StopBits kStopBits[] = {
    {1, 0, "1"}, {2, 4, "2"}, {kOneAndHalfStopBits, 64, "1.5"}};

struct Parity {
  char letter;  // 'N', 'O', 'E', 'M', 'S'
  int code;
  std::string_view name;   // the command line's word
  std::string_view label;  // the window's entry, code page 936
};
// Mark and space hold the parity bit at 1 or 0 whatever the data: a ninth address bit on
// multidrop buses, and some old terminals' frame.
inline constexpr Parity kParities[] = {{'N', 0, "none", "无"},
                                       {'O', 8, "odd", "奇校验"},
                                       {'E', 24, "even", "偶校验"},
                                       {'M', 16, "mark", "标记校验"},
                                       {'S', 32, "space", "空格校验"}};

enum class Flow { None, RtsCts, XonXoff };
struct FlowControl {
  Flow flow;
  int code;
  std::string_view name;   // the command line's word
  std::string_view label;  // the window's entry, code page 936
};
inline constexpr FlowControl kFlows[] = {{Flow::None, 0, "none", "无"},
                                         {Flow::RtsCts, 128, "rtscts", "RTS/CTS"},
                                         {Flow::XonXoff, 256, "xonxoff", "XON/XOFF"}};

inline constexpr int kDataBitsMask = 3;
inline constexpr int kStopBitsMask = 4 | 64;
inline constexpr int kParityMask = 8 | 16 | 32;
inline constexpr int kFlowMask = 128 | 256;
// The bits of the settings beyond the written codes: a mode with any of them set names a
// setting an adapter may refuse, and the refusal is told (SerialSetRate's `why`).
inline constexpr int kBeyondWrittenCodes = 32 | 64 | kFlowMask;
constexpr bool BeyondWrittenCodes(int mode) {
  return (mode & kBeyondWrittenCodes) != 0 || (mode & kParityMask) == 16;
}

struct LineSettings {
  int baud = 115200;
  int dataBits = 8;   // 5..8
  int stopBits = 1;   // 1, 2 or kOneAndHalfStopBits (with 5 data bits only)
  char parity = 'N';  // 'N', 'O', 'E', 'M', 'S'
  Flow flow = Flow::None;
};
// What the window selects at start and the command line assumes.
inline constexpr LineSettings kDefaultSettings{};

// The row of a table whose field equals `value`, or -1.
template <class Row, std::size_t N, class Field, class Value>
constexpr int IndexOf(const Row (&table)[N], Field Row::*field, Value value) {
  for (std::size_t i = 0; i < N; ++i)
    if (table[i].*field == value) return static_cast<int>(i);
  return -1;
}

inline constexpr int kDefaultBaudIndex =
    IndexOf(kBaudRates, &BaudRate::baud, kDefaultSettings.baud);
inline constexpr int kDefaultDataBitsIndex =
    IndexOf(kDataBits, &DataBits::bits, kDefaultSettings.dataBits);
inline constexpr int kDefaultStopBitsIndex =
    IndexOf(kStopBits, &StopBits::bits, kDefaultSettings.stopBits);
inline constexpr int kDefaultParityIndex =
    IndexOf(kParities, &Parity::letter, kDefaultSettings.parity);
inline constexpr int kDefaultFlowIndex = IndexOf(kFlows, &FlowControl::flow, kDefaultSettings.flow);
static_assert(kDefaultBaudIndex >= 0 && kDefaultDataBitsIndex >= 0 && kDefaultStopBitsIndex >= 0 &&
              kDefaultParityIndex >= 0 && kDefaultFlowIndex >= 0);

// The baud rate a code names, or 0.
int BaudOfCode(int code);
// The code of a baud rate, or -1.
int CodeOfBaud(int baud);

inline constexpr int ModeOf(int dataBitsCode, int stopBitsCode, int parityCode, int flowCode = 0) {
  return flowCode | parityCode | stopBitsCode | dataBitsCode;
}

// Codes of settings, or nullopt when a value is not one the tables offer (1.5 stop bits
// with other than 5 data bits among them).
struct Codes {
  int baudCode;
  int mode;
};
std::optional<Codes> EncodeSettings(const LineSettings& s);
std::optional<LineSettings> DecodeSettings(int baudCode, int mode);
// The mode value alone, for SerialSetRate, with a rate of any value.
std::optional<int> EncodeMode(const LineSettings& s);
std::optional<LineSettings> DecodeMode(int baud, int mode);

// In English, for a message: the settings of `s` that the written codes do not have ("mark
// parity", "1.5 stop bits", "RTS/CTS flow control"), joined by " and "; empty for none.
std::string BeyondCodesText(const LineSettings& s);

}  // namespace serial
