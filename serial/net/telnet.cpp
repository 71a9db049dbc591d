#include "serial/net/telnet.h"

#include <utility>

namespace serial::net {
namespace {

std::string Command(unsigned char verb, unsigned char option) {
  return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

// What this side takes of the server's offers and requests: binary transmission, which the
// line's bytes need, and the suppressed go-ahead that comes with it. The COM-PORT-OPTION is
// this side's to perform; the server's echo and the rest serve a person at a terminal.
bool WeDo(unsigned char option) {
  return option == kOptionBinary || option == kOptionSuppressGoAhead || option == kOptionComPort;
}
bool HeMay(unsigned char option) {
  return option == kOptionBinary || option == kOptionSuppressGoAhead;
}

}  // namespace

std::string TelnetCodec::Start(bool comPort) {
  us_[kOptionBinary] = Q::WantYes;
  him_[kOptionBinary] = Q::WantYes;
  std::string out = Command(kWill, kOptionBinary) + Command(kDo, kOptionBinary);
  if (comPort) {
    us_[kOptionComPort] = Q::WantYes;
    out += Command(kWill, kOptionComPort);
  }
  return out;
}

TelnetCodec::Answer TelnetCodec::ComPortAnswer() const {
  switch (us_[kOptionComPort]) {
    case Q::Yes:
      return Answer::Agreed;
    case Q::WantYes:
      return Answer::Pending;
    default:
      return Answer::Refused;
  }
}

// Each side answers a request only when it changes the option's state, so that two peers
// never echo each other's answers back and forth (RFC 854's rule against loops).
void TelnetCodec::Negotiate(unsigned char verb, unsigned char option, std::string& reply) {
  const bool asksUs = verb == kDo || verb == kDont;
  Q& q = asksUs ? us_[option] : him_[option];
  const bool on = verb == kDo || verb == kWill;
  const bool accept = asksUs ? WeDo(option) : HeMay(option);
  const unsigned char yes = asksUs ? kWill : kDo;
  const unsigned char no = asksUs ? kWont : kDont;
  if (on) {
    if (q == Q::WantYes) {
      q = Q::Yes;
    } else if (q != Q::Yes) {
      q = accept ? Q::Yes : Q::No;
      reply += Command(accept ? yes : no, option);
    }
  } else if (q == Q::WantYes) {
    q = Q::Refused;
  } else if (q == Q::Yes) {
    q = Q::No;
    reply += Command(no, option);
  }
}

void TelnetCodec::Data(unsigned char c, std::string& data) {
  // Outside binary mode a CR travels as CR NUL when no LF follows it: the NUL is framing.
  const bool dropped = c == 0 && lastCr_ && !ReceivesBinary();
  lastCr_ = c == '\r';
  if (!dropped) data.push_back(static_cast<char>(c));
}

void TelnetCodec::Feed(std::string_view in, std::string& data, std::string& reply) {
  for (const char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::Data:
        if (c == kIac) {
          state_ = State::Iac;
        } else {
          Data(c, data);
        }
        break;
      case State::Iac:
        state_ = State::Data;
        if (c == kIac) {
          Data(c, data);
        } else if (c >= kWill && c <= kDont) {
          verb_ = c;
          state_ = State::Verb;
        } else if (c == kSb) {
          sub_.clear();
          state_ = State::Sub;
        }  // the rest (NOP, GA, a stray SE) carries nothing for the line
        break;
      case State::Verb:
        Negotiate(verb_, c, reply);
        state_ = State::Data;
        break;
      case State::Sub:
        if (c == kIac) {
          state_ = State::SubIac;
        } else {
          sub_.push_back(ch);
        }
        break;
      case State::SubIac:
        if (c == kIac) {
          sub_.push_back(ch);
          state_ = State::Sub;
        } else {
          // SE ends it; anything else is a broken frame, ended here all the same.
          state_ = State::Data;
          if (sub_.size() >= 2 && static_cast<unsigned char>(sub_[0]) == kOptionComPort &&
              static_cast<unsigned char>(sub_[1]) >= kServerAnswer)
            notices_.push_back(
                {static_cast<unsigned char>(static_cast<unsigned char>(sub_[1]) - kServerAnswer),
                 sub_.substr(2)});
        }
        break;
    }
  }
}

std::vector<TelnetCodec::Notice> TelnetCodec::TakeNotices() {
  return std::exchange(notices_, {});
}

std::string TelnetCodec::Encode(std::string_view data) const {
  std::string out;
  out.reserve(data.size() + data.size() / 64 + 2);
  const bool binary = SendsBinary();
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    out.push_back(data[i]);
    if (c == kIac) out.push_back(data[i]);
    if (c == '\r' && !binary && (i + 1 >= data.size() || data[i + 1] != '\n')) out.push_back('\0');
  }
  return out;
}

std::string TelnetCodec::ComPort(unsigned char command, std::string_view value) {
  std::string out{static_cast<char>(kIac), static_cast<char>(kSb),
                  static_cast<char>(kOptionComPort), static_cast<char>(command)};
  for (const char c : value) {
    out.push_back(c);
    if (static_cast<unsigned char>(c) == kIac) out.push_back(c);
  }
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(kSe));
  return out;
}

}  // namespace serial::net
