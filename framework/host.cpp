/*
 * Holds the one backend factory for all dialogs; MakeHost throws std::logic_error until
 * SetHostFactory has set one.
 */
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
