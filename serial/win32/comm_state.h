// The device control block as the Win32 layer sets it: every field that changes what goes
// over the line is set, none left as the driver or the last program had it.
#pragma once

#include <windows.h>

#include "serial/line_settings.h"

namespace serial {

// `dtr` and `rts` are the modem lines as the caller last set them, kept by the new state.
void FillDcb(DCB& dcb, const LineSettings& settings, bool dtr, bool rts);

}  // namespace serial
