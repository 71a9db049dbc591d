/*
 * Runs the demo from sample image to verdict. RunDemo writes a generated image to a temporary
 * file, sends it with FlashOne, and compares what the board then holds with the copy still in
 * memory. That copy lets the file be removed as soon as the flash returns, whatever its status.
 */
#include "cli/demo.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "bootloader/image.h"
#include "cli/common/console.h"
#include "cli/common/status.h"
#include "cli/flash/flash.h"
#include "system/clock.h"
#include "system/crc32.h"
#include "system/file_io.h"
#include "terminal/terminal.h"

namespace cli {
namespace {

// A name of this run's own in the user's folder for temporary files, in UTF-8 as the file
// layer takes it (a Windows user's folder often has a Chinese name).
std::string SampleImagePath() {
  // With an error_code the lookup reports failure instead of throwing; the current folder then
  // stands in.
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) folder = ".";
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::u8string path =
      (folder / ("tarvo-demo-image-" + std::to_string(stamp) + ".bin")).u8string();
  return std::string(path.begin(), path.end());
}

}  // namespace

int RunDemo(const DemoBoard& board) {
  std::string image(20000, '\0');
  // A fixed pattern, the same in each run, cut to 8 bits: the first four bytes are 0, 16, 32 and
  // 49.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 131) >> 3);
  const std::string path = SampleImagePath();
  {
    // The inner scope ends `out` before LoadImage opens the same path.
    sys::File out;
    if (out.CreateWrite(path) != 0 || out.WriteAll(image.data(), image.size()) != 0) {
      ErrPrintf("tarvo-cli: cannot write the sample image %s\n", path.c_str());
      return kFileFailed;
    }
  }
  OutPrintf("A virtual board is %s; downloading a sample image of %zu bytes to it.\n",
            board.where.c_str(), image.size());
  // Standard output may be buffered; flushed, the line appears before the download starts.
  std::fflush(stdout);
  // What the new application prints, as the terminal would show it.
  const auto showWhatTheBoardSays = [](serial::SerialLibrary& lib, int port) {
    std::string said;
    char buffer[term::kReadChunk];
    // At most 30 waits of 10 ms, so a silent board costs about 0.3 s; the first LF ends the loop
    // sooner.
    for (int i = 0; i < 30 && said.find('\n') == std::string::npos; ++i) {
      lib.SerialWaitInput(port, 10);
      const int n = lib.SerialRead(port, buffer, sizeof buffer);
      if (n > 0) said.append(buffer, static_cast<std::size_t>(n));
    }
    if (!said.empty()) OutPrintf("The board says: %s", ForConsole(said).c_str());
  };
  const int status =
      FlashOne(board.lib, board.port, FlashOptions{}, boot::LoadImage(path), showWhatTheBoardSays)
          .status;
  sys::RemoveFile(path);
  const std::string got = board.lastImage();
  const bool same = status == kSuccess && got == image;
  OutPrintf("Sent %zu bytes, crc32 %s; the board holds %zu bytes, crc32 %s: %s\n", image.size(),
            sys::Crc32Text(image).c_str(), got.size(), sys::Crc32Text(got).c_str(),
            same ? "identical" : "DIFFERENT");
  // A failed flash keeps its own status; kCheckFailed is left for a flash that succeeded while the
  // images differ.
  return same ? kSuccess : (status ? status : kCheckFailed);
}

}  // namespace cli
