// System services: joining what a file dialog reports into a path for opening, asking
// whether a folder is there, and what a received file needs of the file system. Cannot fail:
// what the system will not tell comes back as "not known".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sys {

// The folder, one separator of the system's own and the name, joined as they stand. A
// folder that already ends in a separator (the root of a drive) gives two in a row, which
// names the same file.
std::string JoinDialogPath(const std::string& folder, const std::string& name);

// True when `path` names a folder that exists now.
bool IsFolder(const std::string& path);

// True when something (a file, a folder, a link even to nothing) stands at `path` now.
bool Exists(const std::string& path);
// The folder part of a path ("." for a bare name), as the system separates them.
std::string FolderOf(const std::string& path);
// The bytes a user may still write in the folder's file system; -1 when not known.
std::int64_t FreeSpace(const std::string& folder);
// A file's modification time in seconds since 1970; 0 when not known.
std::int64_t ModifiedTime(const std::string& path);
// Sets it; false when the system refuses.
bool SetModifiedTime(const std::string& path, std::int64_t seconds);
// A file name received from elsewhere, as the system's paths hold it: its bytes on POSIX
// systems; on Windows, whose names are Unicode, UTF-8 as it is and any other bytes read as
// GB18030 (code page 936).
std::string NameInSystem(std::string_view received);

}  // namespace sys
