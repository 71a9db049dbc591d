// What tarvo-cli prints: the program's text (code page 936, CR LF) as this console wants it
// (UTF-8, LF), and whether standard error is a terminal. Errors: none; a write to a closed
// stream is lost, as any program's output would be.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Text of the program (code page 936) for this terminal: UTF-8, lines ended by LF.
std::string ForConsole(std::string_view gb);
// Appends UTF-8 text with every control character but CR, LF and tab shown escaped ("\x1B"),
// so that no byte of a board's can drive the user's terminal. Whole characters only.
void AppendShown(std::string& out, std::string_view utf8);
// Writes the program's text to standard output at once.
void Print(std::string_view gb);
// Writes text already in the console's form to standard output at once.
void WriteOut(std::string_view utf8);

// Defined per platform in console_<platform>.cpp.
bool StderrIsTerminal();
// The command line as UTF-8 strings, the program's name first. Windows hands `main` its
// arguments in the ANSI code page, which loses every character outside it (a Chinese file
// name on a Western system); the system's own UTF-16 command line is read instead.
std::vector<std::string> ProgramArguments(int argc, char** argv);
// Makes the console show the UTF-8 that the program writes.
void PrepareConsole();

}  // namespace cli
