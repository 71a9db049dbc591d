// A bootloader played by the serial test double: it answers the download's writes as a
// board would, and each of its replies can be changed to stage a failure.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bootloader/download.h"
#include "serial/fake_serial.h"

// The answer to "iap_down": only its length counts.
inline const std::string kScriptedAnswer(26, 'A');

struct ScriptedBootloader {
  // The chunks that answer "iap_down", one read each; an empty chunk is a quiet read.
  std::vector<std::string> answer = {kScriptedAnswer};
  // The reply to packet k (from 1, the end marker included).
  std::function<std::string(int packet, const std::string& bytes)> reply =
      [](int, const std::string& bytes) -> std::string {
    if (bytes.size() == 129 && bytes[0] == '\x80') return "K";
    if (bytes == boot::kEndMarker) return "OK\r\n";
    return "image received\r\n";
  };
  int packets = 0;

  void Attach(serial::FakeSerial& fake) {
    fake.onWrite = [this, &fake](const std::string& bytes) {
      if (bytes == "iap\r\n") {
        fake.arrivals.push_back("bootloader\r\n");
      } else if (bytes == "iap_down\r\n") {
        for (const auto& a : answer) fake.arrivals.push_back(a);
      } else if (boot::FindCommand(bytes) == nullptr) {
        fake.arrivals.push_back(reply(++packets, bytes));
      }
    };
  }

  // Replaces the reply to packet `bad` with `bytes`; the others stay as they were.
  void SpoilReply(int bad, std::string bytes) {
    reply = [bad, bytes = std::move(bytes), inner = reply](int packet, const std::string& sent) {
      return packet == bad ? bytes : inner(packet, sent);
    };
  }
};

// The bytes a run of `image` puts on the wire: the two commands, the full packets, the
// short packet or the end marker, then the jump.
inline std::vector<std::string> DownloadWire(const std::string& image) {
  std::vector<std::string> wire = {"iap\r\n", "iap_down\r\n"};
  std::size_t sent = 0;
  for (; image.size() - sent >= 128; sent += 128) {
    std::string packet(1, '\x80');
    packet.append(image, sent, 128);
    wire.push_back(std::move(packet));
  }
  const std::size_t rest = image.size() - sent;
  if (rest) {
    std::string packet(1, static_cast<char>(rest));
    packet.append(image, sent, rest);
    wire.push_back(std::move(packet));
  } else {
    wire.emplace_back(boot::kEndMarker);
  }
  wire.emplace_back("iap_jump_app\r\n");
  return wire;
}

// The pauses of a successful run of `size` bytes, in milliseconds: after "iap", the one
// answer poll, one a full packet, then the short packet's or the end marker's, and the
// one before the jump.
inline std::vector<unsigned> DownloadPauses(std::size_t size) {
  std::vector<unsigned> pauses = {200, 50};
  for (std::size_t i = 0; i < size / 128; ++i) pauses.push_back(50);
  pauses.push_back(size % 128 ? 100 : 50);
  pauses.push_back(100);
  return pauses;
}
