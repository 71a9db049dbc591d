/*
 * Serves the program's two icons by resource id, each as a static record that points at PNG bytes
 * defined elsewhere.
 */
#include <cstddef>

#include "resources/resource.h"
#include "resources/resources.h"

extern const unsigned char kIcon128Png[];
extern const std::size_t kIcon128Png_size;
extern const unsigned char kIcon130Png[];
extern const std::size_t kIcon130Png_size;

namespace res {

fw::HICON LoadIcon(int resourceId) {
  // The record stays alive until the program ends, so callers may keep the pointer and never free
  // it.
  static const fw::Icon icon128{IDR_MAINFRAME, 128, 128, kIcon128Png, kIcon128Png_size};
  static const fw::Icon icon130{IDI_SMALL, 128, 128, kIcon130Png, kIcon130Png_size};
  switch (resourceId) {
    case IDR_MAINFRAME:
      return &icon128;
    case IDI_SMALL:
      return &icon130;
    default:
      return nullptr;
  }
}

}  // namespace res
