#include "board/virtual_board.h"

#include <poll.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace board {
namespace {

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

VirtualBoard::VirtualBoard(BoardOptions options)
    : link_(options.link), line_(pty_, options.baud), model_(std::move(options), line_) {
  if (!link_.empty()) {
    ::unlink(link_.c_str());
    if (::symlink(pty_.slavePath().c_str(), link_.c_str()) != 0)
      std::perror(("cannot make the link " + link_).c_str());
  }
  watcher_ = std::thread([this] { WatchForAbandonedFlag(); });
}

VirtualBoard::~VirtualBoard() {
  model_.Stop();
  EndWatch();
  if (!link_.empty()) ::unlink(link_.c_str());
}

void VirtualBoard::WatchForAbandonedFlag() {
  std::unique_lock lock(watchMutex_);
  while (!watchWake_.wait_for(lock, std::chrono::milliseconds(kAbandonedLookMs),
                              [this] { return watchEnded_; })) {
    if (NowMs() - line_.heardMs() < kHostQuietMs) continue;
    // A host that died holding the port must not keep the next one out.
    lock.unlock();
    pty_.FreeIfAbandoned();
    lock.lock();
  }
}

void VirtualBoard::EndWatch() {
  {
    std::lock_guard lock(watchMutex_);
    watchEnded_ = true;
  }
  watchWake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void VirtualBoard::PtyLine::OnBoardThread(const std::atomic<bool>& stop) {
  stop_ = &stop;
#ifdef __linux__
  // An emulated line keeps time to the microsecond; the default timer slack would add 50 us
  // to every wait of the board, several times a packet.
  if (baud_ > 0) prctl(PR_SET_TIMERSLACK, 1UL);
#endif
}

int VirtualBoard::PtyLine::Receive(char* buffer, int size, int timeoutMs) {
  pollfd p{pty_.master(), POLLIN, 0};
  ::poll(&p, 1, timeoutMs);
  if (!(p.revents & POLLIN)) return 0;
  const ssize_t n = ::read(pty_.master(), buffer, static_cast<std::size_t>(size));
  if (n <= 0) return 0;
  heardMs_.store(NowMs(), std::memory_order_relaxed);
  return static_cast<int>(n);
}

}  // namespace board
