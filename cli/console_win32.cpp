/*
 * Answers the console questions through the Windows API, keeping text in UTF-8 both ways:
 * arguments are converted from UTF-16, and the output code page is set to match.
 */
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>

#include "cli/console.h"

namespace cli {

bool StderrIsTerminal() {
  return _isatty(_fileno(stderr)) != 0;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // If the system's line cannot be split, main's own arguments serve, in the encoding they came
  // in.
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    // A failed conversion gives n = 0; one byte is still allotted, so the resize below leaves an
    // empty string instead of wrapping below zero.
    std::string a(n > 0 ? static_cast<std::size_t>(n) : 1u, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, a.data(), n, nullptr, nullptr);
    a.resize(a.size() - 1);  // the count included the terminating zero
    args.push_back(std::move(a));
  }
  LocalFree(wide);
  return args;
}

void PrepareConsole() {
  SetConsoleOutputCP(CP_UTF8);
}

}  // namespace cli
