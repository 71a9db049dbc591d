#include <array>

#include "terminal/terminal.h"

namespace term {

PollStep PollOnce(serial::PortLink& link, std::string& chunk, std::string& received) {
  if (link.Lost()) return {true, 0};
  chunk.clear();
  std::array<char, kReadChunk> buffer{};
  const int count = link.Read(buffer.data(), kReadChunk);
  if (count <= 0) return {};
  chunk.append(buffer.data(), static_cast<std::size_t>(count));
  const std::size_t before = received.size();
  AppendWithoutZeros(received, chunk);
  return {false, received.size() - before};
}

}  // namespace term
