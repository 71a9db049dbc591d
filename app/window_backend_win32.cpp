#include <windows.h>

#include <cstdio>

#include "app/window_backend.h"
#include "framework/win32/win32_host.h"

// The dialog manager takes no options from the command line.
void InstallWindowBackend(int&, char**) {
  fw::win32::Install();
}

namespace {

// Whether the system handed the program somewhere to write: a file or a pipe when the user
// redirected it, nothing when a window program was started from a console.
bool Handed(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void ShowTextOnStartingConsole() {
  const bool out = Handed(STD_OUTPUT_HANDLE), err = Handed(STD_ERROR_HANDLE);
  if ((out && err) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // What the user redirected stays redirected.
  if (!out) std::freopen("CONOUT$", "w", stdout);
  if (!err) std::freopen("CONOUT$", "w", stderr);
}
