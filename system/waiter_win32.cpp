#include <windows.h>

#include "system/waiter.h"

namespace sys {

// An auto-reset event: the wait that it ends takes the wake with it.
Waiter::Waiter() {
  if (HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr))
    read_ = reinterpret_cast<std::intptr_t>(event);
}

Waiter::~Waiter() {
  if (read_ != -1) CloseHandle(reinterpret_cast<HANDLE>(read_));
}

void Waiter::Wake() {
  if (read_ != -1) SetEvent(reinterpret_cast<HANDLE>(read_));
}

void Waiter::Wait(const std::vector<std::intptr_t>& handles, int timeoutMs) {
  std::vector<HANDLE> all;
  if (read_ != -1) all.push_back(reinterpret_cast<HANDLE>(read_));
  for (const std::intptr_t h : handles)
    if (h != -1 && all.size() < MAXIMUM_WAIT_OBJECTS) all.push_back(reinterpret_cast<HANDLE>(h));
  const DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  if (all.empty()) {
    Sleep(wait);
    return;
  }
  WaitForMultipleObjects(static_cast<DWORD>(all.size()), all.data(), FALSE, wait);
}

}  // namespace sys
