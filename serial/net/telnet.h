// The telnet framing a network serial port speaks (RFC 854, options by RFC 855, binary
// transmission by RFC 856) and the COM-PORT-OPTION's messages (RFC 2217), without a socket:
// what goes out is built here, what comes in is taken apart here, and the serial layer moves
// the bytes. Errors: none; bytes that break the framing are taken as data or dropped, as a
// telnet peer would.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace serial::net {

inline constexpr unsigned char kIac = 255;
inline constexpr unsigned char kDont = 254;
inline constexpr unsigned char kDo = 253;
inline constexpr unsigned char kWont = 252;
inline constexpr unsigned char kWill = 251;
inline constexpr unsigned char kSb = 250;
inline constexpr unsigned char kSe = 240;

inline constexpr unsigned char kOptionBinary = 0;
inline constexpr unsigned char kOptionEcho = 1;
inline constexpr unsigned char kOptionSuppressGoAhead = 3;
inline constexpr unsigned char kOptionComPort = 44;

// The COM-PORT-OPTION's commands as the client sends them; the server answers each with the
// same number plus kServerAnswer.
enum ComPortCommand : unsigned char {
  kSignature = 0,
  kSetBaudRate = 1,
  kSetDataSize = 2,
  kSetParity = 3,
  kSetStopSize = 4,
  kSetControl = 5,
  kNotifyLineState = 6,
  kNotifyModemState = 7,
  kFlowControlSuspend = 8,
  kFlowControlResume = 9,
  kSetLineStateMask = 10,
  kSetModemStateMask = 11,
  kPurgeData = 12,
};
inline constexpr unsigned char kServerAnswer = 100;

// SET-PARITY's values, SET-STOPSIZE's and those of SET-CONTROL this program sends.
inline constexpr unsigned char kParityNone = 1, kParityOdd = 2, kParityEven = 3, kParityMark = 4,
                               kParitySpace = 5;
inline constexpr unsigned char kStopOne = 1, kStopTwo = 2, kStopOneAndHalf = 3;
inline constexpr unsigned char kFlowNone = 1, kFlowXonXoff = 2, kFlowHardware = 3, kBreakOn = 5,
                               kBreakOff = 6, kDtrOn = 8, kDtrOff = 9, kRtsOn = 11, kRtsOff = 12;
// PURGE-DATA: the server's buffer of bytes from its device (this side's input), of bytes to
// it (this side's output), or both.
inline constexpr unsigned char kPurgeReceive = 1, kPurgeTransmit = 2, kPurgeBoth = 3;
// NOTIFY-MODEMSTATE's bits for the four input lines.
inline constexpr unsigned char kModemCarrier = 0x80, kModemRing = 0x40, kModemDsr = 0x20,
                               kModemCts = 0x10;

class TelnetCodec {
 public:
  // A message of the COM-PORT-OPTION from the server: its command (less kServerAnswer) and
  // its value, unescaped.
  struct Notice {
    unsigned char command;
    std::string value;
  };
  enum class Answer { Pending, Agreed, Refused };

  // What opens the session: binary transmission both ways and, with `comPort`, this side's
  // offer of the COM-PORT-OPTION.
  std::string Start(bool comPort);
  // Takes bytes from the server: the line's bytes are appended to `data`, the answers owed to
  // the server's requests to `reply`, and the COM-PORT-OPTION's messages are kept for
  // TakeNotices. Framing split across calls is carried over.
  void Feed(std::string_view in, std::string& data, std::string& reply);
  std::vector<Notice> TakeNotices();
  // The line's bytes framed for the server: every 0xFF doubled, and a CR not followed by LF
  // given its NUL while this side does not send binary.
  std::string Encode(std::string_view data) const;
  // A COM-PORT-OPTION message with its value escaped.
  static std::string ComPort(unsigned char command, std::string_view value);

  // Whether the server took this side's offer of the COM-PORT-OPTION.
  Answer ComPortAnswer() const;
  bool SendsBinary() const { return us_[kOptionBinary] == Q::Yes; }
  bool ReceivesBinary() const { return him_[kOptionBinary] == Q::Yes; }

 private:
  enum class Q : unsigned char { No, Yes, WantYes, Refused };
  enum class State : unsigned char { Data, Iac, Verb, Sub, SubIac };
  void Negotiate(unsigned char verb, unsigned char option, std::string& reply);
  void Data(unsigned char c, std::string& data);

  std::array<Q, 256> us_{};   // options this side performs
  std::array<Q, 256> him_{};  // options the server performs
  State state_ = State::Data;
  unsigned char verb_ = 0;
  bool lastCr_ = false;
  std::string sub_;
  std::vector<Notice> notices_;
};

}  // namespace serial::net
