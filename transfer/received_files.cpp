/*
 * Turns a received name into one that can be saved under, and grows the file beside its final
 * place until it is whole. Both sinks follow one path: Begin checks the name or path and the free
 * space and opens the part, Write appends to it, and Finish commits it by a rename. A PartFile
 * holds at most one temporary file, and a path_ that is not empty means that file is still to be
 * renamed or removed. Abandon, a failed commit and the destructor all end in Discard.
 */
#include "transfer/received_files.h"

#include <cerrno>
#include <random>

#include "system/codec.h"
#include "system/path.h"

namespace xfer {

namespace {

// Bytes count as UTF-8 when the trip to UTF-16 and back gives them again unchanged.
bool IsUtf8(std::string_view bytes) {
  return sys::Utf16ToUtf8(sys::Utf8ToUtf16(bytes)) == bytes;
}

// Where each part of a name begins after a separator, counting whole characters: GB18030's
// second bytes (0x40-0xFE) and four-byte forms are stepped over.
std::size_t LastPartStart(std::string_view name, bool gb) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size();) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b == '/' || b == '\\') {
      start = ++i;
      continue;
    }
    // For the bytes 81 5C 'a' '/' 'b' the first two are stepped over as one character, so the 5C
    // is no separator and the result is 4, where 'b' stands. A lead byte at the very end has no
    // partner and counts as one byte.
    if (gb && b >= 0x81 && b <= 0xFE && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      i += (next >= 0x30 && next <= 0x39 && i + 3 < name.size()) ? 4 : 2;
      continue;
    }
    ++i;
  }
  return start;
}

std::string Quoted(std::string_view bytes) {
  // Appended rather than summed: GCC 12's optimiser warns falsely on a literal plus a string.
  std::string quoted(1, '"');
  quoted += ShownName(bytes);
  quoted += '"';
  return quoted;
}

}  // namespace

std::string ShownName(std::string_view bytes) {
  return IsUtf8(bytes) ? std::string(bytes) : sys::GbToUtf8(bytes);
}

// The order matters: the path goes first, then the drive, and only what is left is judged.
// "C:\a\b.txt" becomes "b.txt" and "C:x" becomes "x", while "dir/" and "C:" leave nothing and are
// refused. A ':' that is still there after the drive is cut refuses the name.
SafeName MakeSafeName(std::string_view received) {
  SafeName s;
  std::string_view name = received.substr(LastPartStart(received, !IsUtf8(received)));
  // A drive, with or without a path after it ("C:x" is x in that drive's current folder).
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    name.remove_prefix(2);
  const auto refuse = [&](const std::string& why) {
    s.verdict = NameVerdict::Refused;
    s.why = "the name " + Quoted(received) + " was refused: " + why;
    return s;
  };
  if (name.empty() || name == "." || name == "..") return refuse("it names no file");
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == ':') return refuse("it holds a control character or ':'");
  if (name.size() > kMaxNameBytes)
    return refuse("it is " + std::to_string(name.size()) + " bytes long, more than the " +
                  std::to_string(kMaxNameBytes) + " a file name may have");
  s.name.assign(name);
  // The name has only ever been cut from the front, so a different length is proof that something
  // was dropped.
  if (name.size() != received.size()) {
    s.verdict = NameVerdict::Reduced;
    s.why = "the name " + Quoted(received) + " holds a path: saved as " + Quoted(name);
  }
  return s;
}

bool PartFile::Open(const std::string& folder, std::string& why) {
  // A part left from an earlier file goes first, so one object can serve a whole batch.
  Discard();
  std::random_device seed;
  std::mt19937 pick(seed());
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string path =
        sys::JoinDialogPath(folder, ".tarvo-" + std::to_string(pick() % 100000000) + ".part");
    // Only a name already taken is worth another draw; any other error would meet the next name
    // too. path_ is set after the file is created, so Discard cannot remove a file that belongs to
    // someone else.
    const int e = file_.OpenWrite(path, sys::WriteMode::New);
    if (e == 0) {
      path_ = path;
      return true;
    }
    if (e != EEXIST) {
      why = "cannot create a file in " + folder + ": " + sys::FileErrorText(e, file_.refusedLink());
      return false;
    }
  }
  why = "cannot find a free temporary name in " + folder;
  return false;
}

bool PartFile::Write(std::string_view bytes, std::string& why) {
  if (const int e = file_.WriteAll(bytes.data(), bytes.size())) {
    why = "cannot write " + path_ + ": " + sys::FileErrorText(e, {});
    return false;
  }
  return true;
}

bool PartFile::Commit(const std::string& final, bool replace, std::int64_t mtime,
                      std::string& why) {
  // The data is synced before the rename, so that the final name is not given to bytes the disk
  // has not yet taken.
  if (const int e = file_.Sync()) {
    why = "cannot write " + path_ + ": " + sys::FileErrorText(e, {});
    Discard();
    return false;
  }
  file_.Close();
  if (mtime > 0) sys::SetModifiedTime(path_, mtime);
  // Admit looked for an existing file when the transfer began, but one may have appeared since;
  // the rename is where that is settled.
  if (const int e = sys::RenameFile(path_, final, replace)) {
    why = e == EEXIST
              ? final + " is there already; it was kept"
              : "cannot rename " + path_ + " to " + final + ": " + sys::FileErrorText(e, {});
    Discard();
    return false;
  }
  // The temporary name is no longer ours: cleared, it gives a later Discard nothing to remove.
  path_.clear();
  return true;
}

void PartFile::Discard() {
  file_.Close();
  if (!path_.empty()) sys::RemoveFile(path_);
  path_.clear();
}

namespace {

// The checks before a file is begun: not over a file unless asked, and room for its size.
bool Admit(const std::string& final, bool replace, std::int64_t size, std::string& why) {
  if (!replace && sys::Exists(final)) {
    why = final + " is there already; it was kept";
    return false;
  }
  const std::string folder = sys::FolderOf(final);
  const std::int64_t free = sys::FreeSpace(folder);
  // An unannounced size (-1) and a negative free space both skip the check. A file that fits
  // exactly is let through.
  if (size > 0 && free >= 0 && size > free) {
    why = "the file's " + std::to_string(size) + " bytes do not fit in the " +
          std::to_string(free) + " bytes free in " + folder;
    return false;
  }
  return true;
}

}  // namespace

bool FolderSink::Begin(const IncomingFile& file, std::string& why, std::string& note) {
  const SafeName safe = MakeSafeName(file.name);
  if (safe.verdict == NameVerdict::Refused) {
    why = safe.why;
    return false;
  }
  if (safe.verdict == NameVerdict::Reduced) note = safe.why;
  final_ = sys::JoinDialogPath(folder_, sys::NameInSystem(safe.name));
  mtime_ = file.mtime;
  // The part is opened in the folder of the final file, so the commit is a rename within one
  // folder.
  return Admit(final_, replace_, file.size, why) && part_.Open(folder_, why);
}

bool FolderSink::Write(std::string_view bytes, std::string& why) {
  return part_.Write(bytes, why);
}

bool FolderSink::Finish(std::string& why) {
  if (!part_.Commit(final_, replace_, mtime_, why)) return false;
  saved_.push_back(final_);
  return true;
}

bool FileSink::Begin(const IncomingFile& file, std::string& why, std::string&) {
  if (begun_) {
    why = "a second file was offered where one was asked for";
    return false;
  }
  // Set before the checks, so even a refused first file uses up the one this sink takes.
  begun_ = true;
  mtime_ = file.mtime;
  return Admit(path_, replace_, file.size, why) && part_.Open(sys::FolderOf(path_), why);
}

bool FileSink::Write(std::string_view bytes, std::string& why) {
  return part_.Write(bytes, why);
}

bool FileSink::Finish(std::string& why) {
  saved_ = part_.Commit(path_, replace_, mtime_, why);
  return saved_;
}

}  // namespace xfer
