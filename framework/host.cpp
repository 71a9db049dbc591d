#include "framework/host.h"

#include <stdexcept>

namespace fw {
namespace {
HostFactory g_factory = nullptr;
}

void SetHostFactory(HostFactory factory) {
  g_factory = factory;
}

DialogHost* MakeHost(CDialog& owner) {
  if (!g_factory) throw std::logic_error("no window backend installed");
  return g_factory(owner);
}

}  // namespace fw

namespace fw {

// Darker than a terminal's on black, so that the normal eight read on the boxes' white; the
// bright eight as terminals show them.
Rgb TerminalColour(int index) {
  static constexpr Rgb kColours[16] = {
      {0, 0, 0},     {170, 0, 0},     {0, 130, 0},   {150, 110, 0},   {0, 0, 190},   {160, 0, 160},
      {0, 130, 150}, {150, 150, 150}, {90, 90, 90},  {230, 40, 40},   {30, 180, 30}, {200, 170, 0},
      {60, 90, 255}, {220, 50, 220},  {0, 170, 190}, {255, 255, 255},
  };
  return index >= 0 && index < 16 ? kColours[index] : Rgb{0, 0, 0};
}

}  // namespace fw
