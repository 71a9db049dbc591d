// What the tests need again and again: image bytes and files, whole-file reads, a quiet
// virtual board and the file choice a confirmed dialog would report. Each helper has one
// home here so that every test file makes its files and boards the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "board/virtual_board.h"
#include "framework/host.h"
#include "temp_path.h"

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

// What differs between systems, defined in support_<platform>.cpp so that no test body
// needs to know which system it runs on.

// The separator with which this system's file dialogs join a folder and a name.
char PathSeparator();

// The folder, the separator and the name: the path a dialog's choice opens.
inline std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder + PathSeparator() + name;
}

// The cause the file-error box gives for a path through a folder that does not exist: POSIX
// says the file is not found, Windows that the path is invalid (ERROR_PATH_NOT_FOUND).
const char* MissingFolderCause();

// Makes `path` a file of `size` bytes that uses no disk (sparse); false if it could not.
bool MakeSparseFile(const std::string& path, std::int64_t size);

// Another program's hold on a file: while it lasts, this program cannot write the file.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path);
  ~HeldFile() { Release(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool held() const { return handle_ != kNone; }
  void Release();

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
};

// The choice a file dialog reports for `path`: its folder and its name.
inline fw::FileChoice ChoiceOf(const std::string& path) {
  const auto slash = path.rfind(PathSeparator());
  if (slash == std::string::npos) return {".", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// A virtual board, running, whose application never talks on its own: only what a test
// provokes crosses the line.
inline std::unique_ptr<board::VirtualBoard> QuietBoard(board::BoardOptions options = {}) {
  options.appLineIntervalMs = 0;
  auto board = std::make_unique<board::VirtualBoard>(std::move(options));
  board->Start();
  return board;
}
