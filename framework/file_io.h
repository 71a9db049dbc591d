// Whole-file access for the handlers: paths in the system's own form, errors as errno
// values, and an exclusive hold on the file for as long as it is open, so that two
// programs never read and write one file at once.
#pragma once

#include <cstdint>
#include <string>

namespace fw {

class File {
 public:
  File() = default;
  ~File() { Close(); }
  File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file for reading. Returns 0 or the errno value of the failure.
  int OpenRead(const std::string& path);
  // Creates the file, or empties an existing one, for writing.
  int CreateWrite(const std::string& path);

  bool IsOpen() const { return handle_ != kNone; }
  // The file's size in bytes, or -1 with errno set.
  std::int64_t Size();
  int SeekToStart();
  // Reads up to `count` bytes; returns the count read, 0 at the end, or -1 (errno set).
  std::int64_t Read(void* buffer, std::size_t count);
  // Reads exactly `count` bytes unless the file ends or fails first.
  std::int64_t ReadFull(void* buffer, std::size_t count);
  // Writes all bytes. Returns 0 or the errno value of the failure.
  int WriteAll(const void* data, std::size_t count);
  void Close();

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
};

}  // namespace fw
