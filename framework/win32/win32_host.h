// The Win32 backend: the dialog as a window of the system's own dialog manager.
#pragma once

namespace fw::win32 {

// Registers the common control classes the dialog uses and makes every new dialog a
// Win32 window.
void Install();

// Runs the pending window messages once, as the modal loop would (tests and tools that
// drive a window without a modal loop of their own).
void ProcessEvents();

}  // namespace fw::win32
