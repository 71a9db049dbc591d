// Preloaded before umockdev's library in the tests that run in its test bed. umockdev 0.17's
// realpath() cuts the length of the test bed's folder off the front of every answer for a path
// it sent into the test bed, also off one that leads out of it again: a device node that the
// test bed backs with a pseudo-terminal resolves to /dev/pts/N, shorter than the folder's name,
// and the cut then runs past the answer's end and overwrites the caller's stack. This one
// resolves such a path itself and takes off the folder only where the answer lies inside it.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Realpath = char* (*)(const char*, char*);

Realpath SystemRealpath() {
  static const Realpath real = [] {
    void* libc = dlopen("libc.so.6", RTLD_LAZY);
    return libc ? reinterpret_cast<Realpath>(dlsym(libc, "realpath")) : nullptr;
  }();
  return real;
}

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// The path the test bed answers for `path`, as umockdev sends it there; `path` where it does not.
std::string InTestBed(const char* path, const std::string& root) {
  const std::string p = path;
  const auto under = [&](const char* folder) {
    const std::size_t n = std::strlen(folder);
    return p.compare(0, n, folder) == 0 && (p.size() == n || p[n] == '/');
  };
  if (Exists(root + "/disabled")) return p;
  if (under("/sys") || under("/run/udev/data")) return root + p;
  if ((under("/dev") || under("/proc")) && Exists(root + p)) return root + p;
  return p;
}

}  // namespace

extern "C" char* realpath(const char* path, char* resolved) {
  const Realpath real = SystemRealpath();
  const char* root = std::getenv("UMOCKDEV_DIR");
  if (!real || !root || !path || path[0] != '/') return real ? real(path, resolved) : nullptr;
  const std::string bed = root;
  char answer[PATH_MAX];
  if (!real(InTestBed(path, bed).c_str(), answer)) return nullptr;
  std::string result = answer;
  if (result.compare(0, bed.size(), bed) == 0 &&
      (result.size() == bed.size() || result[bed.size()] == '/'))
    result.erase(0, bed.size());
  if (!resolved) return strdup(result.c_str());
  std::memcpy(resolved, result.c_str(), result.size() + 1);
  return resolved;
}

extern "C" char* __realpath_chk(const char* path, char* resolved, std::size_t) {
  return realpath(path, resolved);
}
