#include <windows.h>
// After windows.h, whose types it uses.
#include <commctrl.h>

#include "framework/winapp.h"

namespace fw {

void InitCommonControls() {
  // The template's lists, buttons and boxes, its progress bar, and the tooltips that show a
  // drop list's whole entry.
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
  InitCommonControlsEx(&icc);
}

}  // namespace fw
