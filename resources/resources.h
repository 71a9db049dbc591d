// The program's resources: dialog template 102 and the two icons.
#pragma once

#include "framework/afx.h"
#include "framework/dialog_template.h"

namespace res {

// Template 102, the one source of the main window's layout and initial data.
const fw::DialogTemplate& MainDialogTemplate();

// Icon 128 or 130; null for an id the program does not hold.
fw::HICON LoadIcon(int resourceId);

}  // namespace res
