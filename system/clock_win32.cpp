#include <ctime>

#include "system/clock.h"

namespace sys {

bool LocalTimeNow(std::tm& local) {
  const std::time_t now = std::time(nullptr);
  return localtime_s(&local, &now) == 0;
}

}  // namespace sys
