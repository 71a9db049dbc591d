// The demo: a virtual board on a pseudo-terminal takes a sample image through the same path a
// real board would, and the image it holds is compared with the one sent.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bootloader/image.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/status.h"
#include "system/clock.h"
#include "system/file_io.h"
#include "terminal/terminal.h"
#include "tools/crc32.h"
#include "tools/virtual_board.h"

namespace cli {

int Demo() {
  tools::BoardOptions options;
  options.appLineIntervalMs = 0;
  tools::VirtualBoard board(options);
  board.Start();
  std::string image(20000, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 131) >> 3);
  const std::string path = "/tmp/tarvo-demo-image-" + std::to_string(getpid()) + ".bin";
  {
    sys::File out;
    if (out.CreateWrite(path) != 0 || out.WriteAll(image.data(), image.size()) != 0) {
      std::fprintf(stderr, "tarvo-cli: cannot write the sample image %s\n", path.c_str());
      return kFileFailed;
    }
  }
  std::printf("A virtual board is on %s; downloading a sample image of %zu bytes to it.\n",
              board.path().c_str(), image.size());
  PortOptions o;
  o.port = board.path();
  serial::SerialLibrary& lib = serial::SystemLibrary();
  int port = 0;
  int status = OpenPort(lib, o, port);
  if (status == kSuccess) {
    status = Download(lib, port, boot::LoadImage(path));
    // What the new application prints, as the terminal would show it.
    std::string said;
    char buffer[term::kReadChunk];
    for (int i = 0; i < 30 && said.find('\n') == std::string::npos; ++i) {
      sys::SystemSleep(10);
      const int n = lib.SerialRead(port, buffer, sizeof buffer);
      if (n > 0) said.append(buffer, static_cast<std::size_t>(n));
    }
    if (!said.empty()) std::printf("The board says: %s", ForConsole(said).c_str());
    lib.SerialClose(port);
  }
  std::remove(path.c_str());
  const std::string got = board.lastImage();
  const bool same = status == kSuccess && got == image;
  std::printf("Sent %zu bytes, crc32 %08x; the board holds %zu bytes, crc32 %08x: %s\n",
              image.size(), tools::Crc32(image), got.size(), tools::Crc32(got),
              same ? "identical" : "DIFFERENT");
  return same ? kSuccess : (status ? status : kCheckFailed);
}

}  // namespace cli
