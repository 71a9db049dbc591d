// Builds the in-memory dialog template the dialog manager creates a window from: the
// template's frame, font and controls, in dialog units and in tab order. Internal to the
// Win32 backend.
#pragma once

#include <windows.h>

#include <vector>

#include "framework/dialog_template.h"

namespace fw::win32 {

// A DLGTEMPLATE followed by its items, DWORD-aligned as the dialog manager reads it.
class BuiltTemplate {
 public:
  // A box: a fixed frame with no boxes but the close box, that the dialog manager runs modally
  // over its owner; else the main window's sizeable frame.
  enum class Frame { Window, Box };
  explicit BuiltTemplate(const DialogTemplate& tmpl, Frame frame = Frame::Window);
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  std::vector<WORD> words_;
};

// Whether the user reaches controls of this kind with the Tab key.
bool TakesFocus(ControlKind kind);

}  // namespace fw::win32
