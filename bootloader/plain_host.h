// A download host for programs without a window: the real clock, the log kept as text
// and handed out whenever it would be shown, the progress handed out as it changes.
#pragma once

#include <functional>
#include <string>

#include "bootloader/download.h"
#include "framework/tick.h"

namespace boot {

class PlainDownloadHost : public DownloadHost {
 public:
  PlainDownloadHost(serial::SerialLibrary& serial, int port) : serial_(serial), port_(port) {}

  // What was added to the log since it was last shown (code page 936).
  std::function<void(std::string_view)> onShow;
  std::function<void(int)> onProgress;
  std::string log;

  void SendCommand(const Command& command) override {
    serial_.SerialWrite(port_, command.bytes.data(), static_cast<int>(command.bytes.size()));
    Append(command.logLine);
    ShowPrompt();
  }
  void Append(std::string_view text) override { log.append(text); }
  void ShowPrompt() override {
    if (onShow && shown_ < log.size()) onShow(std::string_view(log).substr(shown_));
    shown_ = log.size();
  }
  void SetProgress(int position) override {
    if (onProgress) onProgress(position);
  }
  void StopReceiveTimer() override {}
  void StartReceiveTimer() override {}
  void Sleep(std::uint32_t ms) override { fw::SystemSleep(ms); }
  std::uint32_t TickCount() override { return fw::SystemTickCount(); }

 private:
  serial::SerialLibrary& serial_;
  int port_;
  std::size_t shown_ = 0;
};

}  // namespace boot
