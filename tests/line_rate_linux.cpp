/*
 * Reads the kernel's termios2, whose speed fields hold plain numbers, not codes.
 */
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "line_rate.h"

ReportedRate RateOf(int fd) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return {};
  return {t.c_ispeed, t.c_ospeed};
}
