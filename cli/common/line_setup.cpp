#include "cli/common/line_setup.h"

#include "cli/common/status.h"
#include "serial/line_settings.h"

namespace cli {
namespace {

// What was asked of a port that refused its line: the rate where no code names it, and the
// settings beyond the codes, which are those a device may refuse.
std::string RefusedLineText(const PortOptions& o) {
  const serial::LineSettings settings = LineSettingsOf(o);
  const std::string beyond = serial::BeyondCodesText(settings);
  const std::string rate = std::to_string(settings.baud) + " baud";
  if (beyond.empty()) return rate;
  return serial::CodeOfBaud(settings.baud) < 0 ? rate + " with " + beyond : beyond;
}

}  // namespace

LineCodes LineCodesOf(const PortOptions& o) {
  const serial::LineSettings settings = LineSettingsOf(o);
  // The parser let through only what the tables offer, so the mode always encodes.
  return {settings.baud, serial::EncodeMode(settings).value_or(0)};
}

int SetUpLine(serial::SerialLibrary& lib, int port, const PortOptions& o) {
  const LineCodes line = LineCodesOf(o);
  return TellOpening(serial::SetUpOpenedLine(lib, port, line.baud, line.mode), o);
}

std::string OpeningText(const serial::PortOpening& opening, const PortOptions& o) {
  using Result = serial::PortOpening::Result;
  switch (opening.result) {
    case Result::Open:
      return {};
    case Result::LineNotTaken: {
      std::string text =
          "tarvo-cli: warning: the port " + o.port + " did not take the line settings";
      if (!opening.why.empty()) text.append(": ").append(opening.why);
      return text + "\n";
    }
    case Result::Refused:
      return "tarvo-cli: cannot open the port " + o.port + ": " + opening.reason + "\n";
    case Result::RateRefused:
      return "tarvo-cli: the port " + o.port + " does not take " + RefusedLineText(o) + ": " +
             opening.reason + "\n";
  }
  return {};
}

int TellOpening(const serial::PortOpening& opening, const PortOptions& o, const MessageSink& say) {
  if (const std::string text = OpeningText(opening, o); !text.empty()) say(text);
  return opening.open() ? kSuccess : kPortFailed;
}

}  // namespace cli
