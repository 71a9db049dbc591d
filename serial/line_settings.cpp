/*
 * Translates line settings to and from the numeric codes of the serial layer by looking each value
 * up in its table. Encoding and decoding use the same rows and the same frame check, and a value
 * without a row gives an empty result. The rate has its own code, while data bits, stop bits,
 * parity and flow control share one mode number.
 */
#include "serial/line_settings.h"

namespace serial {
namespace {

// A UART makes 1.5 stop bits only at 5 data bits.
bool FrameExists(const LineSettings& s) {
  return s.stopBits != kOneAndHalfStopBits || s.dataBits == 5;
}

}  // namespace

int BaudOfCode(int code) {
  const int i = IndexOf(kBaudRates, &BaudRate::code, code);
  return i < 0 ? 0 : kBaudRates[i].baud;
}

int CodeOfBaud(int baud) {
  const int i = IndexOf(kBaudRates, &BaudRate::baud, baud);
  // The failure value is negative, which lets EncodeSettings tell it from a code of 0.
  return i < 0 ? -1 : kBaudRates[i].code;
}

std::optional<int> EncodeMode(const LineSettings& s) {
  const int data = IndexOf(kDataBits, &DataBits::bits, s.dataBits);
  const int stop = IndexOf(kStopBits, &StopBits::bits, s.stopBits);
  const int parity = IndexOf(kParities, &Parity::letter, s.parity);
  const int flow = IndexOf(kFlows, &FlowControl::flow, s.flow);
  if (data < 0 || stop < 0 || parity < 0 || flow < 0 || !FrameExists(s)) return std::nullopt;
  return ModeOf(kDataBits[data].code, kStopBits[stop].code, kParities[parity].code,
                kFlows[flow].code);
}

std::optional<Codes> EncodeSettings(const LineSettings& s) {
  const int code = CodeOfBaud(s.baud);
  const auto mode = EncodeMode(s);
  if (code < 0 || !mode) return std::nullopt;
  return Codes{code, *mode};
}

std::optional<LineSettings> DecodeMode(int baud, int mode) {
  // Stray bits are refused here because the masks below would silently drop them.
  if ((mode & ~(kDataBitsMask | kStopBitsMask | kParityMask | kFlowMask)) != 0) return std::nullopt;
  const int data = IndexOf(kDataBits, &DataBits::code, mode & kDataBitsMask);
  const int stop = IndexOf(kStopBits, &StopBits::code, mode & kStopBitsMask);
  const int parity = IndexOf(kParities, &Parity::code, mode & kParityMask);
  const int flow = IndexOf(kFlows, &FlowControl::code, mode & kFlowMask);
  if (data < 0 || stop < 0 || parity < 0 || flow < 0) return std::nullopt;
  // The rate is carried over unchecked, so one without a code can be decoded too.
  const LineSettings s{baud, kDataBits[data].bits, kStopBits[stop].bits, kParities[parity].letter,
                       kFlows[flow].flow};
  // Each field can have a row and the combination still not exist, such as 1.5 stop bits with 8
  // data bits.
  if (!FrameExists(s)) return std::nullopt;
  return s;
}

std::optional<LineSettings> DecodeSettings(int baudCode, int mode) {
  const int baud = BaudOfCode(baudCode);
  if (baud == 0) return std::nullopt;
  return DecodeMode(baud, mode);
}

// Names the settings in use from among mark or space parity, 1.5 stop bits and flow control,
// joined by "and"; the text is empty when none applies.
std::string BeyondCodesText(const LineSettings& s) {
  std::string text;
  const auto add = [&text](std::string_view word, std::string_view what) {
    if (!text.empty()) text += " and ";
    text.append(word).append(what);
  };
  if (s.parity == 'M' || s.parity == 'S')
    add(kParities[IndexOf(kParities, &Parity::letter, s.parity)].name, " parity");
  if (s.stopBits == kOneAndHalfStopBits) add("1.5", " stop bits");
  if (s.flow != Flow::None)
    add(kFlows[IndexOf(kFlows, &FlowControl::flow, s.flow)].label, " flow control");
  return text;
}

}  // namespace serial
