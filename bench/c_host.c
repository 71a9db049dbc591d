/* The least host that flashes a board as tarvo-cli does, the same bytes with the same pauses,
   at 115200 8N1: a yardstick for tarvo-cli's own time, not a tool. It checks only the reply
   counts; anything else wrong ends it with status 1.

   c_host [--fixed] DEVICE IMAGE   (an image of up to 16 MiB)
   Without --fixed it goes at the ack pace (the next packet as soon as the reply is in). */
#define _DEFAULT_SOURCE /* cfmakeraw, cfsetspeed */
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static int fd, fixed;

static void pause_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

static void put(const void* bytes, size_t n) {
  const char* p = bytes;
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    struct pollfd q = {fd, POLLOUT, 0};
    if (w > 0) {
      p += w;
      n -= (size_t)w;
    } else if (poll(&q, 1, 1000) <= 0) {
      return;
    }
  }
}

/* Exactly `want` bytes back within `ms` (after the pause, at the fixed pace). */
static int reply(int want, long pause, int ms) {
  char buffer[1024];
  int got = 0;
  if (fixed) pause_ms(pause);
  while (got < want) {
    struct pollfd q = {fd, POLLIN, 0};
    const ssize_t n = poll(&q, 1, ms) > 0 ? read(fd, buffer, sizeof buffer) : -1;
    if (n <= 0) return 0;
    got += (int)n;
  }
  return got == want;
}

int main(int argc, char** argv) {
  static unsigned char image[1 << 24], packet[129];
  fixed = argc > 1 && strcmp(argv[1], "--fixed") == 0;
  if (argc != 3 + fixed) {
    fprintf(stderr, "usage: c_host [--fixed] DEVICE IMAGE\n");
    return 2;
  }
  FILE* file = fopen(argv[2 + fixed], "rb");
  if (!file) return 1;
  const size_t length = fread(image, 1, sizeof image, file);
  fclose(file);
  fd = open(argv[1 + fixed], O_RDWR | O_NOCTTY | O_NONBLOCK);
  struct termios t;
  if (fd < 0 || tcgetattr(fd, &t) != 0) return 1;
  ioctl(fd, TIOCEXCL);
  cfmakeraw(&t);
  cfsetspeed(&t, B115200);
  t.c_cflag |= CLOCAL | CREAD;
  tcsetattr(fd, TCSANOW, &t);
  tcflush(fd, TCIOFLUSH);

  put("iap\r\n", 5);
  pause_ms(200);
  char dropped[1024];
  (void)!read(fd, dropped, sizeof dropped); /* the application's last words */
  put("iap_down\r\n", 10);
  int ok = reply(26, 50, 10000);
  size_t sent = 0;
  for (; ok && length - sent >= 128; sent += 128) {
    packet[0] = 0x80;
    memcpy(packet + 1, image + sent, 128);
    put(packet, 129);
    ok = reply(1, 50, 1000);
  }
  if (ok && length > sent) {
    packet[0] = (unsigned char)(length - sent);
    memcpy(packet + 1, image + sent, length - sent);
    put(packet, 1 + length - sent);
    ok = reply(16, 100, 1000);
  } else if (ok) {
    put("\x08iap_over", 9);
    ok = reply(4, 50, 1000);
  }
  if (ok) {
    pause_ms(100);
    put("iap_jump_app\r\n", 14);
    tcdrain(fd);
  }
  ioctl(fd, TIOCNXCL);
  close(fd);
  return ok ? 0 : 1;
}
