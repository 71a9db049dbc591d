// Received files on disk, safely: a name from the line is a name and never a path, an existing
// file stays unless replacing was asked for, and each file grows under a temporary name in its
// folder and takes its own name only once it has arrived whole. Errors: as Sink's, in English.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "system/file_io.h"
#include "transfer/sink.h"

namespace xfer {

// The longest file name the usual file systems take, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// What a name from the line becomes: kept as it is, reduced to its last part (a path, a drive),
// or refused (nothing of a name left, "." or "..", control bytes, too long).
enum class NameVerdict { Kept, Reduced, Refused };
struct SafeName {
  NameVerdict verdict = NameVerdict::Kept;
  std::string name;  // the bytes to save under (Kept, Reduced)
  std::string why;   // what was done or refused, in English
};
// '/' and '\' separate wherever they stand as characters: in a name that is not UTF-8, read as
// GB18030, a 0x5C that is the second byte of a character is part of it.
SafeName MakeSafeName(std::string_view received);

// A name as the user's messages show it: UTF-8 kept, other bytes read as GB18030.
std::string ShownName(std::string_view bytes);

// A file being received: a temporary file in its folder, renamed into place at the end.
class PartFile {
 public:
  PartFile() = default;
  ~PartFile() { Discard(); }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  bool Open(const std::string& folder, std::string& why);
  bool Write(std::string_view bytes, std::string& why);
  // Written through to the disk, then renamed to `final`; without `replace` a file already
  // there stays and the part goes. `mtime` above 0 is set first.
  bool Commit(const std::string& final, bool replace, std::int64_t mtime, std::string& why);
  void Discard();
  const std::string& path() const { return path_; }

 private:
  sys::File file_;
  std::string path_;
};

// YMODEM into a folder, each file under its own (safe) name.
class FolderSink : public Sink {
 public:
  FolderSink(std::string folder, bool replace) : folder_(std::move(folder)), replace_(replace) {}

  bool Begin(const IncomingFile& file, std::string& why, std::string& note) override;
  bool Write(std::string_view bytes, std::string& why) override;
  bool Finish(std::string& why) override;
  void Abandon() override { part_.Discard(); }

  // The paths of the files that arrived whole, in order.
  const std::vector<std::string>& saved() const { return saved_; }

 private:
  std::string folder_;
  bool replace_;
  PartFile part_;
  std::string final_;
  std::int64_t mtime_ = 0;
  std::vector<std::string> saved_;
};

// One file at a path the user named, whatever the line calls it (XMODEM names nothing).
class FileSink : public Sink {
 public:
  FileSink(std::string path, bool replace) : path_(std::move(path)), replace_(replace) {}

  bool Begin(const IncomingFile& file, std::string& why, std::string& note) override;
  bool Write(std::string_view bytes, std::string& why) override;
  bool Finish(std::string& why) override;
  void Abandon() override { part_.Discard(); }

  bool saved() const { return saved_; }

 private:
  std::string path_;
  bool replace_;
  PartFile part_;
  std::int64_t mtime_ = 0;
  bool begun_ = false;
  bool saved_ = false;
};

// Files kept in memory, for a caller that stores them elsewhere (a board's flash) and for tests.
class MemorySink : public Sink {
 public:
  struct File {
    IncomingFile info;
    std::string bytes;
    bool whole = false;
  };
  bool Begin(const IncomingFile& file, std::string&, std::string&) override {
    files.push_back({file, {}, false});
    return true;
  }
  bool Write(std::string_view bytes, std::string&) override {
    files.back().bytes += bytes;
    return true;
  }
  bool Finish(std::string&) override {
    files.back().whole = true;
    return true;
  }
  void Abandon() override {}

  std::vector<File> files;
};

}  // namespace xfer
