/*
 * Plays a device with an application and a bootloader on the master side of a pseudo-terminal, so
 * that a host can send it an image. One loop, Run, reads bytes and passes them through Carry,
 * which times them, to Feed, which cuts them into text lines or length-prefixed packets according
 * to the mode. OnLine and OnPacket change that mode and answer through Reply or Write, while Tick
 * handles the receive timeout and the application's periodic output. The mutex guards the command
 * list and both images, which other threads may read while the loop runs.
 */
#include "tools/virtual_board.h"

#include <poll.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "tools/crc32.h"

namespace tools {
namespace {

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t NowNs() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

void SleepUntilNs(std::int64_t ns) {
  std::this_thread::sleep_until(
      std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)));
}

// The first byte is the packet length, 8, and the text after it is the body. Feed strips the
// length, so OnPacket compares from the second byte on.
constexpr std::string_view kEndMarker{"\x08iap_over", 9};
static_assert(VirtualBoard::kAnswer.size() == 26);
static_assert(VirtualBoard::kShortPacketReply.size() == 16);
static_assert(VirtualBoard::kEndMarkerReply.size() == 4);

}  // namespace

VirtualBoard::VirtualBoard(BoardOptions options) : options_(std::move(options)) {
  if (options_.startInBootloader) mode_ = BoardMode::Bootloader;
  // symlink refuses an existing name, so a link left by an earlier run is removed first.
  if (!options_.link.empty()) {
    ::unlink(options_.link.c_str());
    if (::symlink(pty_.slavePath().c_str(), options_.link.c_str()) != 0)
      std::perror(("cannot make the link " + options_.link).c_str());
  }
}

// The loop uses the members, so it must have ended before they are destroyed.
VirtualBoard::~VirtualBoard() {
  Stop();
  if (!options_.link.empty()) ::unlink(options_.link.c_str());
}

// Call Stop before starting again: assigning to a thread that is still joinable terminates the
// program.
void VirtualBoard::Start() {
  stop_ = false;
  thread_ = std::thread([this] { Run(stop_); });
}

void VirtualBoard::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string VirtualBoard::lastImage() const {
  std::lock_guard lock(mutex_);
  return lastImage_;
}

std::vector<std::string> VirtualBoard::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

void VirtualBoard::Run(const std::atomic<bool>& stop) {
#ifdef __linux__
  // An emulated line keeps time to the microsecond; the default timer slack would add 50 us
  // to every wait of the board, several times a packet.
  if (options_.baud > 0) prctl(PR_SET_TIMERSLACK, 1UL);
#endif
  nextLineMs_ = NowMs() + options_.appLineIntervalMs;
  char buffer[4096];
  std::int64_t nextLookMs = NowMs();
  while (!stop && !hungUp_) {
    // The short timeout lets Tick and the stop flag be looked at even when the host is silent.
    pollfd p{pty_.master(), POLLIN, 0};
    ::poll(&p, 1, 5);
    if (p.revents & POLLIN) {
      ssize_t n = ::read(pty_.master(), buffer, sizeof buffer);
      if (n > 0) Carry(buffer, static_cast<std::size_t>(n));
    }
    Tick();
    // A host that died holding the port must not keep the next one out.
    if (NowMs() >= nextLookMs) {
      nextLookMs = NowMs() + kAbandonedLookMs;
      pty_.FreeIfAbandoned();
    }
  }
}

// Ten bit times for each byte, so 115200 baud gives 86805 ns. Callers check first that the rate is
// above zero, since it is the divisor.
std::int64_t VirtualBoard::ByteNs() const {
  return 10'000'000'000LL / options_.baud;
}

void VirtualBoard::Carry(const char* data, std::size_t size) {
  if (options_.baud > 0) {
    // The line carries one byte after another: a chunk starts when the line is free, and the
    // board hears it when its last byte is in. It is taken now, and what the board says in
    // reply is timed from then (see Write), which is one wake-up less than waiting for it.
    const std::int64_t start = std::max(NowNs(), inboundFreeNs_);
    inboundFreeNs_ = start + static_cast<std::int64_t>(size) * ByteNs();
    heardNs_ = inboundFreeNs_;
  }
  lastByteMs_ = NowMs();
  Feed(data, size);
}

void VirtualBoard::Tick() {
  // Silence in the middle of a transfer drops the partial packet and returns to text lines. The
  // last finished image stays as it was.
  if (mode_ == BoardMode::Receiving && NowMs() - lastByteMs_ > kReceiveTimeoutMs) {
    mode_ = BoardMode::Bootloader;
    packetLength_ = -1;
    line_.clear();
  }
  if (mode_ != BoardMode::Application || options_.appLineIntervalMs <= 0) return;
  if (NowMs() < nextLineMs_) return;
  nextLineMs_ = NowMs() + options_.appLineIntervalMs;
  char line[128];
  if (started_) {
    std::lock_guard lock(mutex_);
    std::snprintf(line, sizeof line, "app: image %zu bytes, crc32 %08x, line %d\r\n",
                  lastImage_.size(), Crc32(lastImage_), ++appLines_);
  } else {
    std::snprintf(line, sizeof line, "app: running, line %d\r\n", ++appLines_);
  }
  Write(line);
}

void VirtualBoard::Feed(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size && !hungUp_; ++i) {
    const char c = data[i];
    // The mode is checked for each byte, because one chunk may hold a command that starts a
    // transfer and the first packet bytes behind it.
    if (mode_ != BoardMode::Receiving) {
      line_ += c;
      if (line_.size() >= 2 && line_.compare(line_.size() - 2, 2, "\r\n") == 0) {
        std::string line = line_.substr(0, line_.size() - 2);
        line_.clear();
        OnLine(line);
      } else if (line_.size() > 256) {
        line_.erase(0, line_.size() - 2);  // noise on the line: keep only a possible CR
      }
      continue;
    }
    if (packetLength_ < 0) {
      // The cast matters for a full packet: length 128 in a signed char would be -128 and read as
      // no length yet.
      packetLength_ = static_cast<unsigned char>(c);
      packet_.clear();
    } else {
      packet_ += c;
    }
    // A length of zero completes an empty packet at once, which OnPacket treats as a short one and
    // so ends the transfer.
    if (packetLength_ >= 0 && static_cast<int>(packet_.size()) == packetLength_) {
      std::string body = packet_;
      packetLength_ = -1;
      OnPacket(body);
    }
  }
}

void VirtualBoard::OnLine(const std::string& line) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(line);
  }
  if (mode_ == BoardMode::Application) {
    if (line == "iap") {
      mode_ = BoardMode::Bootloader;
      Write("app: entering the bootloader\r\n");
    }
    return;
  }
  if (line == "iap_down") {
    if (options_.hangUpBeforeAnswer) {
      HangUp();
      return;
    }
    if (options_.noAnswer) return;
    {
      std::lock_guard lock(mutex_);
      image_.clear();
    }
    packetNumber_ = 0;
    mode_ = BoardMode::Receiving;
    // The delay counts from the moment the command was fully heard. Write ignores this time when
    // no baud rate is set, hence the plain sleep below.
    const std::int64_t notBeforeNs = HeardNs() + options_.replyDelayMs * 1'000'000LL;
    if (options_.replyDelayMs && options_.baud <= 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(options_.replyDelayMs));
    if (options_.splitAnswer) {
      Write(kAnswer.substr(0, 10), notBeforeNs);
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
      Write(kAnswer.substr(10));
    } else {
      Write(kAnswer, notBeforeNs);
    }
  } else if (line == "iap_set_flag") {
    Reply("flag set\r\n");
  } else if (line == "iap_clear_flag") {
    Reply("flag cleared\r\n");
  } else if (line == "iap") {
    Reply("bootloader: already here\r\n");
  } else if (line == "iap_jump_app") {
    mode_ = BoardMode::Application;
    started_ = true;
    // A banner that is set but empty keeps the start silent; one that is not set gives the default
    // text.
    if (options_.banner) {
      if (!options_.banner->empty()) Write(*options_.banner + "\r\n");
    } else {
      std::string image = lastImage();
      char text[128];
      std::snprintf(text, sizeof text, "app: started, image %zu bytes, crc32 %08x\r\n",
                    image.size(), Crc32(image));
      Write(text);
    }
    nextLineMs_ = NowMs() + options_.appLineIntervalMs;
  }
}

void VirtualBoard::OnPacket(const std::string& data) {
  const int number = ++packetNumber_;
  packets_++;
  // The hang-up comes before the packet is stored or answered, so its data never joins the image.
  if (options_.hangUpAtPacket == number) {
    HangUp();
    return;
  }
  const bool endMarker = data.size() == 8 && data == kEndMarker.substr(1);
  if (!endMarker) {
    std::lock_guard lock(mutex_);
    image_ += data;
  }
  // Only a full packet keeps the transfer open. An image of 300 bytes ends with its 44-byte
  // packet, while one of 256 bytes needs the end marker.
  if (data.size() == 128) {
    Reply(kPacketAck, number);
  } else {
    // Finish runs before the reply, so a host that has seen the reply finds the image already
    // published.
    Finish();
    Reply(endMarker ? kEndMarkerReply : kShortPacketReply, number);
  }
}

void VirtualBoard::Finish() {
  mode_ = BoardMode::Bootloader;
  std::string image;
  {
    std::lock_guard lock(mutex_);
    lastImage_ = image_;
    // The copy lets the file be written without holding the mutex.
    image = image_;
  }
  if (!options_.imageOut.empty()) {
    std::ofstream out(options_.imageOut, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
  }
}

void VirtualBoard::Reply(std::string_view bytes, int packet) {
  std::int64_t delayMs = options_.replyDelayMs;
  // Packet number zero keeps the per-packet options out. With a delay of 20 ms and 500 ms extra at
  // packet 3, that packet's reply waits 520 ms.
  if (packet != 0 && packet == options_.replyDelayAtPacket)
    delayMs += options_.replyDelayAtPacketMs;
  // On an emulated line the latency and the line's time are one wait.
  const std::int64_t notBeforeNs = HeardNs() + delayMs * 1'000'000;
  if (options_.baud <= 0 && delayMs > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  if (packet != 0 && packet == options_.wrongReplyAtPacket) {
    std::string more(bytes);
    more += '!';
    Write(more, notBeforeNs);
    return;
  }
  Write(bytes, notBeforeNs);
}

void VirtualBoard::HangUp() {
  // The flag ends the loops in Run and Feed and makes later writes do nothing.
  hungUp_ = true;
  pty_.CloseMaster();
}

std::int64_t VirtualBoard::HeardNs() const {
  // With a baud rate set, bytes are handled before the line would have delivered them, so the time
  // heard can lie ahead of now.
  return std::max(NowNs(), heardNs_);
}

void VirtualBoard::Write(std::string_view bytes, std::int64_t notBeforeNs) {
  if (hungUp_) return;
  if (options_.baud > 0) {
    // The bytes reach the host once the line has carried the last of them.
    const std::int64_t start = std::max({NowNs(), notBeforeNs, outboundFreeNs_});
    // A 26-byte answer at 115200 baud holds the line for about 2.26 ms, and the next write cannot
    // start earlier than that.
    outboundFreeNs_ = start + static_cast<std::int64_t>(bytes.size()) * ByteNs();
    SleepUntilNs(outboundFreeNs_);
  }
  pty_.WriteAll(bytes);
  // The wait for the host's next bytes starts when the board has spoken, however long it
  // took to answer.
  lastByteMs_ = NowMs();
}

}  // namespace tools
