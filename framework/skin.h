// The skin engine: the program attaches a skin when its window starts and detaches it
// when the window goes. This engine keeps the look of the system; the two calls remain
// so that a restyling engine can be put behind them without touching the dialog.
#pragma once

#include <functional>
#include <string_view>

int SkinAttach(const char* skinFile, const char* reserved);
int SkinDetach();

namespace fw {
// Lets a test see the two calls in the order they are made.
void SetSkinObserver(std::function<void(std::string_view call)> observer);
}  // namespace fw
