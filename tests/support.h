// What the tests need again and again: image bytes and files, whole-file reads, a quiet
// virtual board and the file choice a confirmed dialog would report. Each helper has one
// home here so that every test file makes its files and boards the same way.
#pragma once

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "framework/host.h"
#include "temp_path.h"
#include "tools/virtual_board.h"

// Names each row of a table test by its `name` field, so that a failure says which row.
struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return info.param.name;
  }
};

// Byte i of an image. The default steps through every byte value, so that a packet that
// went out twice or out of order shows in a comparison.
using ImagePattern = char (*)(std::size_t i);
inline char SteppedByte(std::size_t i) {
  return static_cast<char>((i * 7 + 3) & 0xFF);
}

inline std::string ImageBytes(std::size_t size, ImagePattern byteAt = SteppedByte) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = byteAt(i);
  return bytes;
}

// Writes the bytes as the whole file, replacing what stood there.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes an image of `size` bytes to `path` and returns its bytes.
inline std::string WriteImageFile(const std::string& path, std::size_t size,
                                  ImagePattern byteAt = SteppedByte) {
  std::string bytes = ImageBytes(size, byteAt);
  WriteFile(path, bytes);
  return bytes;
}

// A file of the running test's own, removed again when the test is done with it.
class TempFile {
 public:
  explicit TempFile(const std::string& suffix) : path_(TestTempPath(suffix)) {}
  ~TempFile() { std::remove(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The choice a file dialog reports for `path`: its folder and its name.
inline fw::FileChoice ChoiceOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// A virtual board, running, whose application never talks on its own: only what a test
// provokes crosses the line.
inline std::unique_ptr<tools::VirtualBoard> QuietBoard(tools::BoardOptions options = {}) {
  options.appLineIntervalMs = 0;
  auto board = std::make_unique<tools::VirtualBoard>(std::move(options));
  board->Start();
  return board;
}
