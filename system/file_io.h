// System services: whole-file access for the units, the command line and the window.
// Paths are in the system's own form, and a file is held exclusively for as long as it is
// open, so that two programs never read and write one file at once.
// Errors: every call returns 0 or the errno value of its failure (on Windows, the errno
// value nearest to the system's error), or one of the two failures below that no system
// call has a number for; counts and sizes come back through out-parameters.
//
// Files opened for writing cannot be turned against the user running the program: the last
// part of the path is followed as a symbolic link only when the link belongs to this user
// or to the owner of the folder that holds it, told by the link that was opened through, not
// by a look taken before. A FIFO, a pipe, a terminal or a device is written as a stream:
// never emptied, never locked, its open never waits for a reader, and a write that waits for
// room ends once the program is asked to stop (SetOutputStop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace sys {

// What was being done to a file when it failed: the file-error box names it.
enum class FileOp { Open, Create, Read, Write };

// The last part of the path is a symbolic link of another user's, in a folder of yet another:
// it is not followed, and File::RefusedLink says which link and whose.
inline constexpr int kLinkRefused = 0x10001;
// A FIFO that nobody reads: opening it for writing would wait until someone does.
inline constexpr int kNoReader = 0x10002;

// The link that an open refused to follow: its path and its owner's user name (the number
// where the user has no name).
struct RefusedLink {
  std::string link;
  std::string owner;
};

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
  File(File&& other) noexcept
      : handle_(other.handle_), stream_(other.stream_), refused_(std::move(other.refused_)) {
    other.handle_ = kNone;
  }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file for reading.
  int OpenRead(const std::string& path);
  // Creates the file, or empties an existing one once it is open and checked, for writing.
  int CreateWrite(const std::string& path);
  // Opens the file for writing as `mode` says, held as CreateWrite holds it.
  int OpenWrite(const std::string& path, WriteMode mode);
  // Empties the file and writes from its start again; a stream goes on as it is.
  int Truncate();
  // Cuts the file back to its first `size` bytes, the next write going to that end: a write
  // that failed part of the way is taken back so.
  int TruncateTo(std::int64_t size);
  // The file's last byte, read through a look of its own at this same open file, since one
  // opened for writing alone cannot be read by its handle; `got` is false for an empty file.
  // For a file in a file system only.
  int ReadLastByte(char& byte, bool& got) const;
  // After an open that failed with kLinkRefused: the link it did not follow.
  const RefusedLink& refusedLink() const { return refused_; }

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
  // Writes all bytes. To a stream that has no room, EINTR once a stop is asked (whatever was
  // written before stays written).
  int WriteAll(const void* data, std::size_t count);
  // Has what was written reach the disk, so that a power failure keeps it. A device or a
  // pipe, which keeps nothing, succeeds.
  int Sync();
  void Close();

 private:
  int OpenOutput(const std::string& path, WriteMode mode, bool empty);

  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
  bool stream_ = false;  // opened for writing and not a file in a file system
  RefusedLink refused_;
};

// What ends a write that waits for a stream to take its bytes, on POSIX: a descriptor that
// turns readable at a stop (the stop signals' self-pipe), -1 for none; set once, before any
// output is written. A write that must wait after it turned readable ends at once; one that
// finds room still goes out. Windows needs no handle: see StopOutputs.
void SetOutputStop(std::intptr_t handle);
// Called where a stop is noticed (a signal handler, a console's handler thread). On Windows,
// where a pipe's write can wait on no event, it cancels from a thread of its own the write
// in progress on a stream, and any that starts later and still waits half a second after;
// elsewhere it does nothing. Async-signal-safe on POSIX.
void StopOutputs();

#ifndef _WIN32
// Until descriptor `fd` has room for more (0), or a stop was asked while it has none (EINTR):
// the wait of every write to a stream, the console's own too.
int WaitForRoom(int fd);
#endif

// The failure of a File call in words (English, for the command line): the system's text
// of an errno value, or what the two failures above mean, kLinkRefused with `link`.
std::string FileErrorText(int error, const RefusedLink& link);

// Removes a file; 0 or the errno value.
int RemoveFile(const std::string& path);
// Gives a file another name in the same file system, at once: nobody ever sees it half there.
// Without `replace`, a file already at `to` stays and the call fails with EEXIST, decided in
// the one system call (no look taken before it).
int RenameFile(const std::string& from, const std::string& to, bool replace);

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
