#include "app/window_backend.h"
#include "framework/win32/win32_host.h"

// The dialog manager takes no options from the command line.
void InstallWindowBackend(int&, char**) {
  fw::win32::Install();
}
