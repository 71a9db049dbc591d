#include "board/board_model.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "board/block_receiver.h"
#include "system/crc32.h"
#include "system/file_io.h"

namespace board {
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

// How long the board waits for the host's bytes before it looks at its clock again: the
// application's lines and a bootloader's give-up are timed in these steps.
constexpr int kListenSliceMs = 5;

constexpr std::string_view kEndMarker{"\x08iap_over", 9};
static_assert(BoardModel::kAnswer.size() == 26);
static_assert(BoardModel::kShortPacketReply.size() == 16);
static_assert(BoardModel::kEndMarkerReply.size() == 4);

std::string Printed(const char* format, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

}  // namespace

std::string AppRunningLine(int line) {
  return Printed("app: running, line %d\r\n", line);
}

std::string AppImageLine(std::string_view image, int line) {
  return Printed("app: image %zu bytes, crc32 %s, line %d\r\n", image.size(),
                 sys::Crc32Text(image).c_str(), line);
}

std::string AppBanner(std::string_view image) {
  return Printed("app: started, image %zu bytes, crc32 %s\r\n", image.size(),
                 sys::Crc32Text(image).c_str());
}

std::string BootMenu(BootProtocol protocol) {
  const char* by = protocol == BootProtocol::Xmodem ? "XMODEM" : "YMODEM";
  return Printed(
      "\r\n"
      "======== Bootloader: in-application programming ========\r\n"
      "  %c: download image by %s\r\n"
      "  %c: run the application\r\n"
      "========================================================\r\n",
      kMenuDownloadKey, by, kMenuRunKey);
}

BoardModel::BoardModel(BoardOptions options, BoardLine& line)
    : options_(std::move(options)), line_(line) {
  // A board whose bootloader has a menu is found at it, as after a reset.
  if (options_.startInBootloader || options_.protocol != BootProtocol::Iap)
    mode_ = BoardMode::Bootloader;
}

BoardModel::~BoardModel() {
  Stop();
}

void BoardModel::Start() {
  stop_ = false;
  thread_ = std::thread([this] { Run(stop_); });
}

void BoardModel::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string BoardModel::lastImage() const {
  std::lock_guard lock(mutex_);
  return lastImage_;
}

std::vector<std::string> BoardModel::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::string BoardModel::heard() const {
  std::lock_guard lock(mutex_);
  return heard_;
}

void BoardModel::Run(const std::atomic<bool>& stop) {
  line_.OnBoardThread(stop);
  nextLineMs_ = NowMs() + options_.appLineIntervalMs;
  if (mode_ == BoardMode::Bootloader && options_.protocol != BootProtocol::Iap)
    Write(BootMenu(options_.protocol));
  char buffer[4096];
  while (!stop && !hungUp_) {
    const int n = line_.Receive(buffer, sizeof buffer, kListenSliceMs);
    if (n > 0) Carry(buffer, static_cast<std::size_t>(n));
    Tick();
  }
}

std::int64_t BoardModel::ByteNs() const {
  return 10'000'000'000LL / options_.baud;
}

void BoardModel::Carry(const char* data, std::size_t size) {
  if (options_.baud > 0) {
    // The line carries one byte after another: a chunk starts when the line is free, and the
    // board hears it when its last byte is in. It is taken now, and what the board says in
    // reply is timed from then (see Write), which is one wake-up less than waiting for it.
    const std::int64_t start = std::max(NowNs(), inboundFreeNs_);
    inboundFreeNs_ = start + static_cast<std::int64_t>(size) * ByteNs();
    heardNs_ = inboundFreeNs_;
  }
  lastByteMs_ = NowMs();
  if (options_.keepHeard) {
    std::lock_guard lock(mutex_);
    heard_.append(data, size);
  }
  Feed(data, size);
}

void BoardModel::Tick() {
  if (receiver_) {
    Answer(receiver_->Tick(NowMs()));
  } else if (mode_ == BoardMode::Receiving && NowMs() - lastByteMs_ > kReceiveTimeoutMs) {
    mode_ = BoardMode::Bootloader;
    packetLength_ = -1;
    text_.clear();
  }
  if (mode_ != BoardMode::Application || options_.appLineIntervalMs <= 0) return;
  if (NowMs() < nextLineMs_) return;
  nextLineMs_ = NowMs() + options_.appLineIntervalMs;
  // A board given a banner of its own never names the image it received: a check of what
  // the application says must not pass on a later line.
  Write(started_ && !options_.banner ? AppImageLine(lastImage(), ++appLines_)
                                     : AppRunningLine(++appLines_));
}

void BoardModel::Feed(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size && !hungUp_; ++i) {
    const char c = data[i];
    if (receiver_) {
      std::string answer = receiver_->Feed(c, NowMs());
      if (receiver_->blocks() != packets_) {
        packets_ = receiver_->blocks();
        if (options_.hangUpAtPacket == packets_) {
          HangUp();
          return;
        }
      }
      Answer(answer);
      continue;
    }
    if (mode_ == BoardMode::Bootloader && options_.protocol != BootProtocol::Iap) {
      OnMenuKey(c);
      continue;
    }
    if (mode_ != BoardMode::Receiving) {
      text_ += c;
      if (text_.size() >= 2 && text_.compare(text_.size() - 2, 2, "\r\n") == 0) {
        std::string line = text_.substr(0, text_.size() - 2);
        text_.clear();
        OnLine(line);
      } else if (text_.size() > 256) {
        text_.erase(0, text_.size() - 2);  // noise on the line: keep only a possible CR
      }
      continue;
    }
    if (packetLength_ < 0) {
      packetLength_ = static_cast<unsigned char>(c);
      packet_.clear();
    } else {
      packet_ += c;
    }
    if (packetLength_ >= 0 && static_cast<int>(packet_.size()) == packetLength_) {
      std::string body = packet_;
      packetLength_ = -1;
      OnPacket(body);
    }
  }
}

void BoardModel::OnLine(const std::string& line) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(line);
  }
  if (mode_ == BoardMode::Application) {
    if (line == "iap") {
      mode_ = BoardMode::Bootloader;
      Write("app: entering the bootloader\r\n");
      if (options_.protocol != BootProtocol::Iap) Write(BootMenu(options_.protocol));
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
    Jump();
  }
}

void BoardModel::Jump() {
  mode_ = BoardMode::Application;
  started_ = true;
  if (!options_.banner)
    Write(AppBanner(lastImage()));
  else if (!options_.banner->empty())
    Write(*options_.banner + "\r\n");
  nextLineMs_ = NowMs() + options_.appLineIntervalMs;
}

void BoardModel::OnMenuKey(char c) {
  // What a sender still had on its way when a transfer failed is not taken for keys: the
  // menu listens again once the line has been quiet for a while.
  if (NowMs() < drainUntilMs_) {
    drainUntilMs_ = NowMs() + BlockReceiver::kSilenceMs;
    return;
  }
  if (c == kMenuDownloadKey) {
    const bool x = options_.protocol == BootProtocol::Xmodem;
    receiver_ = std::make_unique<BlockReceiver>(
        x ? BlockReceiver::Protocol::Xmodem : BlockReceiver::Protocol::Ymodem, options_.flashSize);
    receiver_->RefuseOnce(options_.nakAtBlock);
    receiver_->CancelAt(options_.cancelAtBlock);
    packets_ = 0;
    mode_ = BoardMode::Receiving;
    Write(x ? "bootloader: waiting for the image by XMODEM\r\n"
            : "bootloader: waiting for the image by YMODEM\r\n");
    Answer(receiver_->Start(NowMs()));
  } else if (c == kMenuRunKey) {
    Jump();
  } else if (c == '\r') {
    Write(BootMenu(options_.protocol));
  } else if (c != '\n' && c != ' ') {
    Write("bootloader: no such key\r\n");
  }
}

void BoardModel::Answer(const std::string& bytes) {
  // The image is the board's before its last ACK goes: a host that has heard it may look.
  if (receiver_->state() == BlockReceiver::State::Done) Store(receiver_->image());
  if (!bytes.empty()) Reply(bytes, packets_);
  if (receiver_->state() != BlockReceiver::State::Running) AfterTransfer();
}

void BoardModel::AfterTransfer() {
  const std::unique_ptr<BlockReceiver> receiver = std::move(receiver_);
  if (receiver->state() == BlockReceiver::State::Done) {
    Write(Printed("bootloader: received %s, %zu bytes\r\n", receiver->name().substr(0, 300).c_str(),
                  receiver->image().size()));
    Jump();
    return;
  }
  mode_ = BoardMode::Bootloader;
  drainUntilMs_ = NowMs() + BlockReceiver::kSilenceMs;
  Write("bootloader: the transfer failed: " + receiver->reason() + "\r\n" +
        BootMenu(options_.protocol));
}

void BoardModel::OnPacket(const std::string& data) {
  const int number = ++packetNumber_;
  packets_++;
  if (options_.hangUpAtPacket == number) {
    HangUp();
    return;
  }
  const bool endMarker = data.size() == 8 && data == kEndMarker.substr(1);
  if (!endMarker) {
    std::lock_guard lock(mutex_);
    image_ += data;
  }
  if (data.size() == 128) {
    Reply(kPacketAck, number);
  } else {
    Finish();
    Reply(endMarker ? kEndMarkerReply : kShortPacketReply, number);
  }
}

void BoardModel::Finish() {
  mode_ = BoardMode::Bootloader;
  std::string image;
  {
    std::lock_guard lock(mutex_);
    image = image_;
  }
  Store(image);
}

void BoardModel::Store(const std::string& image) {
  {
    std::lock_guard lock(mutex_);
    lastImage_ = image;
  }
  if (!options_.imageOut.empty()) {
    // Opened as every output of Tarvo's is: a link planted by another user is not followed,
    // a FIFO is written as a stream.
    sys::File out;
    int e = out.CreateWrite(options_.imageOut);
    if (e == 0) e = out.WriteAll(image.data(), image.size());
    if (e != 0)
      std::fprintf(stderr, "tarvo-board: cannot write the image to %s: %s\n",
                   options_.imageOut.c_str(), sys::FileErrorText(e, out.refusedLink()).c_str());
  }
}

void BoardModel::Reply(std::string_view bytes, int packet) {
  std::int64_t delayMs = options_.replyDelayMs;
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

void BoardModel::HangUp() {
  hungUp_ = true;
  line_.HangUp();
}

std::int64_t BoardModel::HeardNs() const {
  return std::max(NowNs(), heardNs_);
}

void BoardModel::Write(std::string_view bytes, std::int64_t notBeforeNs) {
  if (hungUp_) return;
  if (options_.baud > 0) {
    // The bytes reach the host once the line has carried the last of them.
    const std::int64_t start = std::max({NowNs(), notBeforeNs, outboundFreeNs_});
    outboundFreeNs_ = start + static_cast<std::int64_t>(bytes.size()) * ByteNs();
    SleepUntilNs(outboundFreeNs_);
  }
  line_.Send(bytes);
  // The wait for the host's next bytes starts when the board has spoken, however long it
  // took to answer.
  lastByteMs_ = NowMs();
}

}  // namespace board
