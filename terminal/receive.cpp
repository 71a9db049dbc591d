#include <array>

#include "terminal/terminal.h"

namespace term {

namespace {

// One read of at most kReadChunk bytes into a zeroed buffer, added to the end of `chunk`:
// what the read returned.
int ReadChunk(serial::PortLink& link, std::string& chunk) {
  std::array<char, kReadChunk> buffer{};
  const int count = link.Read(buffer.data(), kReadChunk);
  if (count > 0) chunk.append(buffer.data(), static_cast<std::size_t>(count));
  return count;
}

PollStep Poll(serial::PortLink& link, std::string& chunk, std::string& received,
              std::size_t limit) {
  if (link.Lost()) return {true, 0};
  chunk.clear();
  // A full read says the port had more than it took; a short one, that it has no more now.
  while (ReadChunk(link, chunk) == kReadChunk && chunk.size() < limit) {
  }
  if (chunk.empty()) return {};
  const std::size_t before = received.size();
  AppendWithoutZeros(received, chunk);
  return {false, received.size() - before};
}

}  // namespace

PollStep PollOnce(serial::PortLink& link, std::string& chunk, std::string& received) {
  return Poll(link, chunk, received, kReadChunk);
}

PollStep PollDrain(serial::PortLink& link, std::string& chunk, std::string& received) {
  return Poll(link, chunk, received, kTickLimit);
}

}  // namespace term
