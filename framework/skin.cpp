#include "framework/skin.h"

#include <string>

namespace {
std::function<void(std::string_view)>& Observer() {
  static std::function<void(std::string_view)> observer;
  return observer;
}
bool g_attached = false;
}  // namespace

namespace fw {
void SetSkinObserver(std::function<void(std::string_view)> observer) {
  Observer() = std::move(observer);
}
}  // namespace fw

int SkinAttach(const char* skinFile, const char*) {
  if (Observer()) Observer()(std::string("SkinAttach ") + (skinFile ? skinFile : ""));
  // A missing or unreadable skin file leaves the system's look in place.
  g_attached = true;
  return 0;
}

int SkinDetach() {
  if (Observer()) Observer()("SkinDetach");
  g_attached = false;
  return 0;
}
