// A download host for programs without a window: the real clock, the log kept as text
// and handed out whenever it would be shown, the progress handed out as it changes.
#pragma once

#include <functional>
#include <string>

#include "bootloader/download.h"
#include "system/clock.h"

namespace boot {

class PlainDownloadHost : public DownloadHost {
 public:
  // What was added to the log since it was last shown (code page 936).
  std::function<void(std::string_view)> onShow;
  std::function<void(const Progress&)> onProgress;
  std::string log;

  void AppendLog(std::string_view text) override { log.append(text); }
  void ShowLog() override {
    if (onShow && shown_ < log.size()) onShow(std::string_view(log).substr(shown_));
    shown_ = log.size();
  }
  void SetProgress(const Progress& progress) override {
    if (onProgress) onProgress(progress);
  }
  // No receive timer runs beside a program without a window.
  void StopReceiveTimer() override {}
  void StartReceiveTimer() override {}
  void Sleep(std::uint32_t ms) override { sys::SystemSleep(ms); }
  std::uint32_t TickCount() override { return sys::SystemTickCount(); }

 private:
  std::size_t shown_ = 0;
};

}  // namespace boot
