/*
 * Turns the calling thread's last Win32 error code into UTF-8 text from the system's message
 * table, or into its number when no text is found.
 */
#include <windows.h>

#include <string>

#include "system/codec.h"
#include "system/error_text.h"

namespace sys {

std::string LastErrorText() {
  // Taken first, because the calls below may overwrite the thread's last error.
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = n && text ? std::wstring(text, n) : std::wstring();
  if (text) LocalFree(text);
  // A message of nothing but blanks ends up empty here and gets the numeric form.
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
    wide.pop_back();
  if (wide.empty()) return "system error " + std::to_string(code);
  return Utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

}  // namespace sys
