#include "framework/winapp.h"

namespace fw {

// The toolkits elsewhere register their widgets themselves.
void InitCommonControls() {}

}  // namespace fw
