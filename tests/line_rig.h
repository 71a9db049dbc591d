// A serial line between two programs made of two pseudo-terminal pairs and a relay between
// their master sides, which can damage the traffic as a bad cable or a far end would: flip a
// byte, drop a run of bytes, stall, or hang up. Each side's device path is opened by one
// program (Tarvo's serial layer, or lrzsz on its standard input and output).
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "board/pty.h"

struct LineFault {
  enum Kind { None, Flip, Drop, Stall, HangUp };
  Kind kind = None;
  bool towardA = false;   // the direction it strikes: B -> A, else A -> B
  std::int64_t at = 0;    // the count of bytes passed that way before it strikes
  std::int64_t size = 0;  // Drop: bytes dropped; Stall: milliseconds held
};

class LineRig {
 public:
  explicit LineRig(LineFault fault = {}) : fault_(fault), a_(new board::Pty), b_(new board::Pty) {
    relay_ = std::thread([this] { Relay(); });
  }
  ~LineRig() {
    stop_ = true;
    relay_.join();
  }
  LineRig(const LineRig&) = delete;
  LineRig& operator=(const LineRig&) = delete;

  const std::string& a() const { return a_->slavePath(); }
  const std::string& b() const { return b_->slavePath(); }
  bool struck() const { return struck_; }
  // Bytes passed from A to B so far: a test cancels once a transfer is under way.
  std::int64_t passedToB() const { return passed_[0]; }

 private:
  void Relay() {
    char buf[4096];
    while (!stop_ && !hungUp_) {
      pollfd fds[2] = {{a_->master(), POLLIN, 0}, {b_->master(), POLLIN, 0}};
      if (poll(fds, 2, 20) <= 0) continue;
      for (int from = 0; from < 2 && !hungUp_; ++from) {
        if (!(fds[from].revents & POLLIN)) continue;
        const ssize_t n = read(fds[from].fd, buf, sizeof buf);
        if (n <= 0) continue;
        Pass(from, std::string(buf, static_cast<std::size_t>(n)));
      }
    }
  }

  // Bytes read from side `from` (0 = A), on their way to the other side.
  void Pass(int from, std::string bytes) {
    board::Pty& to = from == 0 ? *b_ : *a_;
    const bool mine = fault_.kind != LineFault::None && (from == 1) == fault_.towardA;
    const std::int64_t start = passed_[from];
    passed_[from] += static_cast<std::int64_t>(bytes.size());
    if (mine && !struck_ && fault_.at < passed_[from]) {
      const auto i = static_cast<std::size_t>(fault_.at - start);
      switch (fault_.kind) {
        case LineFault::Flip:
          bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
          struck_ = true;
          break;
        case LineFault::Drop: {
          std::string kept;
          for (std::size_t k = 0; k < bytes.size(); ++k) {
            const std::int64_t at = start + static_cast<std::int64_t>(k);
            if (at < fault_.at || at >= fault_.at + fault_.size) kept += bytes[k];
          }
          bytes = kept;
          if (passed_[from] >= fault_.at + fault_.size) struck_ = true;
          break;
        }
        case LineFault::Stall:
          to.WriteAll(bytes.substr(0, i), &stop_);
          bytes.erase(0, i);
          std::this_thread::sleep_for(std::chrono::milliseconds(fault_.size));
          struck_ = true;
          break;
        case LineFault::HangUp:
          to.WriteAll(bytes.substr(0, i), &stop_);
          // Told before the hang-up: both ends see it at once, and a test may ask at once.
          hungUp_ = true;
          struck_ = true;
          a_->CloseMaster();
          b_->CloseMaster();
          return;
        case LineFault::None:
          break;
      }
    }
    to.WriteAll(bytes, &stop_);
  }

  LineFault fault_;
  std::unique_ptr<board::Pty> a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> struck_{false};
  bool hungUp_ = false;
  std::atomic<std::int64_t> passed_[2] = {0, 0};
  std::thread relay_;
};
