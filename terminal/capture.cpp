#include <ctime>

#include "framework/file_io.h"
#include "terminal/terminal.h"

namespace term {

fw::FileDialogSettings TerminalFileDialog(fw::FileDialogKind kind, const char* title) {
  fw::FileDialogSettings settings;
  settings.kind = kind;
  settings.title = title;
  settings.filters = {{"Text Files(*.txt)", "*.txt"}, {"ALL Files(*.*)", "*.*"}};
  settings.defaultExt = "txt";
  settings.hideReadOnly = true;
  settings.overwritePrompt = true;
  return settings;
}

std::string CaptureTrailer(const std::tm& local) {
  char buffer[128];
  const std::size_t n = std::strftime(
      buffer, sizeof buffer,
      "\r\n***************Receive Message At Time :%H_%M_%S**************************\r\n", &local);
  return std::string(buffer, n);
}

std::string CaptureTrailerNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  if (localtime_s(&local, &now) != 0) return {};
#else
  if (!localtime_r(&now, &local)) return {};
#endif
  return CaptureTrailer(local);
}

SaveError SaveCapture(const std::string& nativePath, std::string_view received,
                      std::string_view trailer) {
  fw::File file;
  if (int e = file.CreateWrite(nativePath)) return {fw::FileOp::Create, e};
  if (int e = file.WriteAll(received.data(), received.size())) return {fw::FileOp::Write, e};
  if (int e = file.WriteAll(trailer.data(), trailer.size())) return {fw::FileOp::Write, e};
  return {fw::FileOp::Write, 0};
}

}  // namespace term
