// System services: whole-file access for the units, the command line and the window.
// Paths are in the system's own form, and a file is held exclusively for as long as it is
// open, so that two programs never read and write one file at once.
// Errors: every call returns 0 or the errno value of its failure (on Windows, the errno
// value nearest to the system's error); counts and sizes come back through out-parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sys {

// What was being done to a file when it failed: the file-error box names it.
enum class FileOp { Open, Create, Read, Write };

// How a file that is written as it grows is opened.
enum class WriteMode {
  New,     // created here; EEXIST when a file of that name is there
  Append,  // created when missing; every write goes to its end
  Keep,    // created when missing; what it holds stays until Truncate
};

class File {
 public:
  File() = default;
  ~File() { Close(); }
  File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file for reading.
  int OpenRead(const std::string& path);
  // Creates the file, or empties an existing one, for writing.
  int CreateWrite(const std::string& path);
  // Opens the file for writing as `mode` says, held as CreateWrite holds it.
  int OpenWrite(const std::string& path, WriteMode mode);
  // Empties the file and writes from its start again.
  int Truncate();
  // Cuts the file back to its first `size` bytes, the next write going to that end: a write
  // that failed part of the way is taken back so.
  int TruncateTo(std::int64_t size);
  // The file's last byte, read through a look of its own at this same open file, since one
  // opened for writing alone cannot be read by its handle; `got` is false for an empty file.
  // For a file in a file system only.
  int ReadLastByte(char& byte, bool& got) const;

  bool IsOpen() const { return handle_ != kNone; }
  // True for a file in a file system; false for a device, a pipe or a terminal.
  bool IsRegular() const;
  // True while `path` still names this open file: false once it was removed, renamed away
  // or its folder went, and another file (or none) stands at that name.
  bool IsAt(const std::string& path) const;
  // The file's size in bytes, as the system reports it.
  int Size(std::int64_t& size);
  int SeekToStart();
  // Reads up to `count` bytes; `got` is 0 at the end of the file.
  int Read(void* buffer, std::size_t count, std::size_t& got);
  // Reads exactly `count` bytes unless the file ends first (then `got` is less).
  int ReadFull(void* buffer, std::size_t count, std::size_t& got);
  // Writes all bytes.
  int WriteAll(const void* data, std::size_t count);
  // Has what was written reach the disk, so that a power failure keeps it. A device or a
  // pipe, which keeps nothing, succeeds.
  int Sync();
  void Close();

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
};

// Removes a file; 0 or the errno value.
int RemoveFile(const std::string& path);

// True when both paths name one file that exists now, however they are spelt (links, case,
// relative parts): the system's identity of the file, not its name, is compared.
bool SameFile(const std::string& a, const std::string& b);
// True when `path` names the file this process reads as its standard input (a file or a
// device given with `<`), compared as SameFile compares.
bool IsStandardInput(const std::string& path);

// Why a snapshot of a file was refused.
enum class SnapshotError {
  None,
  Open,        // the file would not open: `error` tells why
  NotRegular,  // a folder, a pipe, a FIFO, a device: nothing that holds a fixed content
  TooLarge,    // larger than the limit the caller gave; nothing was read
  Read,        // a read failed: `error` tells why
  Changed,     // the file changed while it was read (where locks are only advisory)
};
struct Snapshot {
  SnapshotError error = SnapshotError::None;
  int errnoValue = 0;  // for Open and Read
};

// Reads a regular file whole into `bytes`, once, as it stands at one moment. The open never
// blocks (a FIFO with no writer is refused at once), and the file is only shared for
// reading while it is read, so that any number of readers may take it at the same time but
// no writer can change it under them. On systems whose locks are advisory, a file whose size
// or modification time differ after the read from before it is refused as Changed.
Snapshot ReadSnapshot(const std::string& path, std::int64_t maxBytes, std::string& bytes);

}  // namespace sys
