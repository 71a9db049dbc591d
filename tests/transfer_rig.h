// Tarvo's end of a test line: a pseudo-terminal's device opened through a serial layer of its
// own, so that two ends run on two threads; and what a test needs to judge a received file.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serial/line_settings.h"
#include "serial/port.h"
#include "serial/serial_library.h"
#include "temp_path.h"
#include "transfer/transfer.h"

class TarvoEnd {
 public:
  explicit TarvoEnd(const std::string& path) {
    serial::AddUserPort(path);
    lib_ = serial::NewSystemLibrary();
    port_ = lib_->PortByName(path);
    opened_ = port_ > 0 && lib_->SerialOpen(port_) == 0;
    if (opened_) serial::ConfigureOpenedPort(*lib_, port_, 16, 3);  // 115200 8N1
  }
  ~TarvoEnd() {
    if (opened_) serial::CloseUnlessLost(*lib_, port_);
  }
  TarvoEnd(const TarvoEnd&) = delete;
  TarvoEnd& operator=(const TarvoEnd&) = delete;

  bool opened() const { return opened_; }
  xfer::Endpoint End(const xfer::Timeouts& t = {}, xfer::Hooks hooks = {}) {
    return xfer::Endpoint{*lib_, port_, t, std::move(hooks)};
  }

 private:
  std::unique_ptr<serial::SerialLibrary> lib_;
  int port_ = 0;
  bool opened_ = false;
};

// Short time-outs for runs between two ends of ours, so that a fault costs seconds, not minutes.
// The receiver waits twice as long as the sender for its next block, so that on a loaded
// machine the two never give up in the same instant and a NAK does not meet a block already
// resent. A sender's wait for the 'C' that follows block 0 spans three of the receiver's
// repeats, as the protocol's own time-outs do, so that one 'C' lost or damaged and a stalled
// machine do not end the batch.
inline xfer::Timeouts QuickTimeouts() {
  xfer::Timeouts t;
  t.startMs = 10000;
  t.startRetryMs = 1000;
  t.blockMs = 7000;
  t.byteMs = 500;
  t.replyMs = 3500;
  return t;
}

// The names in a folder, "." and ".." left out, sorted.
inline std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// XMODEM carries no size: what arrives is the file and then 0x1A up to the end of its block,
// which a receiver may also cut; a file that itself ends in 0x1A loses those bytes alike.
inline ::testing::AssertionResult SameUpToPadding(const std::string& sent, const std::string& got) {
  const auto bare = [](std::string s) {
    while (!s.empty() && s.back() == '\x1A') s.pop_back();
    return s;
  };
  if (bare(sent) != bare(got))
    return ::testing::AssertionFailure()
           << "the file's own bytes differ (" << got.size() << " bytes for " << sent.size() << ")";
  if (got.size() >= sent.size() + 1024)
    return ::testing::AssertionFailure() << got.size() << " bytes is more than a last block";
  return ::testing::AssertionSuccess();
}

// A folder of the running test's own, removed with all it holds when the test is done.
class TempFolder {
 public:
  explicit TempFolder(const std::string& suffix = "_dir") : path_(TestTempPath(suffix)) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
