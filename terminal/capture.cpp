#include <ctime>

#include "system/clock.h"
#include "system/file_io.h"
#include "terminal/terminal.h"

namespace term {

std::string CaptureTrailer(const std::tm& local) {
  char buffer[128];
  const std::size_t n = std::strftime(
      buffer, sizeof buffer,
      "\r\n***************Receive Message At Time :%H_%M_%S**************************\r\n", &local);
  // strftime returns 0 when the text does not fit, which gives an empty trailer.
  return std::string(buffer, n);
}

std::string CaptureTrailerNow() {
  std::tm local{};
  // Without a local time the trailer is empty, and the capture is still saved.
  if (!sys::LocalTimeNow(local)) return {};
  return CaptureTrailer(local);
}

SaveError SaveCapture(const std::string& nativePath, std::string_view received,
                      const std::function<std::string()>& makeTrailer) {
  sys::File file;
  if (int e = file.CreateWrite(nativePath)) return {sys::FileOp::Create, e, file.refusedLink()};
  if (int e = file.WriteAll(received.data(), received.size())) return {sys::FileOp::Write, e};
  const std::string text = makeTrailer();
  if (int e = file.WriteAll(text.data(), text.size())) return {sys::FileOp::Write, e};
  return {sys::FileOp::Write, 0, {}, received.size() + text.size()};
}

SaveError SaveCapture(const std::string& nativePath, std::string_view received,
                      std::string_view trailer) {
  return SaveCapture(nativePath, received, [trailer] { return std::string(trailer); });
}

SaveError SaveCaptureNow(const std::string& nativePath, std::string_view received) {
  return SaveCapture(nativePath, received, CaptureTrailerNow);
}

}  // namespace term
