// The programs in a Windows console as its users live it: tarvo-cli gives the console back as
// it found it, shows Chinese text in it whole (and writes it to a file as UTF-8) and redraws
// without escapes where the console takes none; tarvo shows --help and --version in the
// console it was started from; and, on a board at a COM port, the monitor writes the board's
// CR LF to a file without doubling the CR, and Ctrl+C, Ctrl+Break and the console's closing
// end a flash cleanly, with its summary and status, even where the parent ignores Ctrl+C.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "cli/common/console.h"
#include "support.h"
#include "tarvo_version.h"
#include "wait_until.h"

namespace {

// The folder of the programs, beside the tests' own.
std::string ProgramPath(const char* name) {
  char self[MAX_PATH];
  std::string dir(self, GetModuleFileNameA(nullptr, self, MAX_PATH));
  dir.resize(dir.rfind('\\'));
  return dir + "\\" TARVO_PROGRAMS_FROM_TESTS "\\" + name;
}

// Where a program's standard handles go.
enum class Handles {
  Console,  // the test's console, as a console program started from it has them
  None,     // none, as a window program started from a console has them
  Files,    // standard output and error to files, standard input from NUL
};

std::wstring Wide(const std::string& utf8) {
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(static_cast<std::size_t>(
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                          static_cast<int>(wide.size()))));
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  std::string utf8(wide.size() * 3, '\0');
  utf8.resize(static_cast<std::size_t>(
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(),
                          static_cast<int>(utf8.size()), nullptr, nullptr)));
  return utf8;
}

// A program of the build, started with a command line in UTF-8 and the creation flags given.
class Program {
 public:
  Program(const std::string& commandLine, Handles handles, const std::string& outPath = "",
          const std::string& errPath = "", DWORD creationFlags = 0) {
    STARTUPINFOW start{};
    start.cb = sizeof start;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE files[3] = {};
    if (handles != Handles::Console) start.dwFlags = STARTF_USESTDHANDLES;
    if (handles == Handles::Files) {
      files[0] = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
      const std::string* paths[2] = {&outPath, &errPath};
      for (int i = 0; i < 2; ++i)
        files[i + 1] = CreateFileA(paths[i]->c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                   CREATE_ALWAYS, 0, nullptr);
      start.hStdInput = files[0];
      start.hStdOutput = files[1];
      start.hStdError = files[2];
    }
    std::wstring line = Wide(commandLine);
    started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, handles == Handles::Files,
                              creationFlags, nullptr, nullptr, &start, &info_) != 0;
    for (HANDLE h : files)
      if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  ~Program() {
    if (!started_) return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info_.hProcess, 1);
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return started_; }

  // The exit status, or -1 when it has not ended within the time.
  int Wait(int timeoutMs = 30000) {
    if (!started_ || WaitForSingleObject(info_.hProcess, static_cast<DWORD>(timeoutMs)) != 0)
      return -1;
    DWORD status = 0;
    GetExitCodeProcess(info_.hProcess, &status);
    return static_cast<int>(status);
  }

  // Hands the program a console event as the console itself does: a thread of the program's
  // at the system's CtrlRoutine. Wine's GenerateConsoleCtrlEvent delivers nothing
  // (ERROR_INVALID_HANDLE), and no call at all sends the event of a closing console.
  bool Send(DWORD event) {
    HMODULE base = GetModuleHandleW(L"kernelbase.dll");
    FARPROC routine = base ? GetProcAddress(base, "CtrlRoutine") : nullptr;
    if (!routine) routine = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine");
    if (!routine) return false;
    HANDLE thread = CreateRemoteThread(
        info_.hProcess, nullptr, 0,
        reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine)),
        reinterpret_cast<void*>(static_cast<DWORD_PTR>(event)), 0, nullptr);
    if (!thread) return false;
    CloseHandle(thread);
    return true;
  }

 private:
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

std::string Quoted(const std::string& word) {
  return "\"" + word + "\"";
}

// A console of the test's own, new for each test, so that what it shows is that test's alone.
class WindowsConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeConsole();
    if (!AllocConsole() || GetConsoleOutputCP() == 0)
      GTEST_SKIP() << "no console could be made (Wine makes one only on a display)";
    screen_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(screen_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (screen_ != INVALID_HANDLE_VALUE) CloseHandle(screen_);
    FreeConsole();
  }

  // Every cell from the top down to the cursor's row, in one: a line the console wrapped
  // reads on whole. A console may give a full-width character once for each of its two
  // cells; it is taken once.
  std::wstring Cells() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(screen_, &info);
    std::wstring cells(static_cast<std::size_t>(info.dwSize.X) *
                           static_cast<std::size_t>(info.dwCursorPosition.Y + 1),
                       L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(screen_, cells.data(), static_cast<DWORD>(cells.size()), {0, 0},
                                &read);
    cells.resize(read);
    return Once(cells);
  }
  static std::wstring Once(const std::wstring& text) {
    std::wstring once;
    for (const wchar_t c : text)
      if (c < 0x80 || once.empty() || once.back() != c) once += c;
    return once;
  }

  // The text of screen row `row`, its trailing blanks dropped.
  std::string Row(int row) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(screen_, &info);
    std::wstring cells(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(screen_, cells.data(), static_cast<DWORD>(cells.size()),
                                {0, static_cast<SHORT>(row)}, &read);
    cells.resize(read);
    cells.erase(cells.find_last_not_of(L' ') + 1);
    return std::string(cells.begin(), cells.end());  // the tests' text is ASCII
  }
  // The rows down to the cursor's, one line each.
  std::string Shown() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(screen_, &info);
    std::string text;
    for (int row = 0; row <= info.dwCursorPosition.Y; ++row) text += Row(row) + "\n";
    return text;
  }
  COORD Cursor() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(screen_, &info);
    return info.dwCursorPosition;
  }
  void Write(const std::string& text) {
    DWORD written = 0;
    WriteConsoleA(screen_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }

  HANDLE screen_ = INVALID_HANDLE_VALUE;
};

// tarvo-cli switches the console to UTF-8 and turns on its escape sequences while it runs;
// the user's shell gets the console back as it was.
TEST_F(WindowsConsole, TarvoCliGivesTheCodePageAndTheModeBack) {
  ASSERT_TRUE(SetConsoleOutputCP(437));
  DWORD mode = 0;
  ASSERT_TRUE(GetConsoleMode(screen_, &mode));
  const DWORD plain = mode & ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  ASSERT_TRUE(SetConsoleMode(screen_, plain));

  Program cli(Quoted(ProgramPath("tarvo-cli.exe")) + " --version", Handles::Console);
  ASSERT_TRUE(cli.started());
  EXPECT_EQ(cli.Wait(), 0);
  EXPECT_EQ(GetConsoleOutputCP(), 437u);
  DWORD after = 0;
  GetConsoleMode(screen_, &after);
  EXPECT_EQ(after, plain);
  EXPECT_NE(Shown().find("tarvo-cli " TARVO_VERSION_TEXT), std::string::npos) << Shown();
}

struct WindowAnswer {
  const char* name;
  const char* option;
  const char* shown;
};

void PrintTo(const WindowAnswer& a, std::ostream* os) {
  *os << a.name;
}

class WindowProgramAnswers : public WindowsConsole,
                             public ::testing::WithParamInterface<WindowAnswer> {};

// Windows gives a window program no standard handles, even when a console started it.
TEST_P(WindowProgramAnswers, ShowInTheConsoleItWasStartedFrom) {
  Program window(Quoted(ProgramPath("tarvo.exe")) + " " + GetParam().option, Handles::None);
  ASSERT_TRUE(window.started());
  EXPECT_EQ(window.Wait(), 0);
  EXPECT_NE(Shown().find(GetParam().shown), std::string::npos) << Shown();
}

INSTANTIATE_TEST_SUITE_P(
    Options, WindowProgramAnswers,
    ::testing::Values(WindowAnswer{"Version", "--version", "tarvo " TARVO_VERSION_TEXT},
                      WindowAnswer{"Help", "--help",
                                   "Tarvo: firmware downloader and serial terminal"}),
    RowName());

// Chinese text that tarvo-cli writes, on standard output (the demo's board, "虚拟开发板", and
// the window's log, "正确响应") and on standard error (a file name): a console shows it whole,
// and a file gets its UTF-8 bytes.
struct ChineseRow {
  const char* name;
  std::wstring arguments;
  bool onError;  // standard error's, or standard output's
  std::vector<std::wstring> shown;
};

void PrintTo(const ChineseRow& r, std::ostream* os) {
  *os << r.name;
}

class ChineseText : public WindowsConsole, public ::testing::WithParamInterface<ChineseRow> {};

TEST_P(ChineseText, ShowsWholeInTheConsoleAndIsUtf8InAFile) {
  const ChineseRow& row = GetParam();
  const std::string command = Quoted(ProgramPath("tarvo-cli.exe")) + " " + Utf8(row.arguments);
  {
    Program cli(command, Handles::Console);
    ASSERT_TRUE(cli.started());
    EXPECT_NE(cli.Wait(60000), -1);
    const std::wstring cells = Cells();
    for (const std::wstring& text : row.shown)
      EXPECT_NE(cells.find(Once(text)), std::wstring::npos) << Utf8(text) << " in " << Utf8(cells);
  }
  TempFile out{".out"}, err{".err"};
  Program cli(command, Handles::Files, out.path(), err.path());
  ASSERT_TRUE(cli.started());
  EXPECT_NE(cli.Wait(60000), -1);
  const std::string written = ReadFile(row.onError ? err.path() : out.path());
  for (const std::wstring& text : row.shown)
    EXPECT_NE(written.find(Utf8(text)), std::string::npos) << Utf8(text) << " in " << written;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ChineseText,
    ::testing::Values(
        ChineseRow{"Output", L"demo", false, {L"at the port 虚拟开发板;", L"正确响应"}},
        ChineseRow{"Error",
                   L"flash --port COM99 不存在的固件.bin",
                   true,
                   {L"tarvo-cli: cannot read the image 不存在的固件.bin: "}}),
    RowName());

// A console that takes no escape sequences (before Windows 10) gets its progress lines
// redrawn by the console's own calls: no escape reaches the screen.
TEST_F(WindowsConsole, ProgressRedrawsWithoutEscapesAreBlanksAndCursorMoves) {
  HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, screen_);
  Write("kept\r\n[####      ]  40%");
  cli::EraseLine();
  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(Cursor().X, 0);
  EXPECT_EQ(Cursor().Y, 1);
  Write("board 1\r\nboard 2\r\n");
  cli::CursorUp(2);
  EXPECT_EQ(Cursor().Y, 1);
  cli::EraseDown();
  SetStdHandle(STD_ERROR_HANDLE, saved);
  EXPECT_EQ(Shown(), "kept\n\n");
  EXPECT_EQ(Cursor().X, 0);
}

// With no pseudo-terminals and no board at a COM port, the demo's board is the one inside the
// program: the whole download passes, and the new application's banner is shown.
TEST(WindowsDemo, PassesOnTheBoardInsideTheProgram) {
  TempFile out{".out"}, err{".err"};
  Program demo(Quoted(ProgramPath("tarvo-cli.exe")) + " demo", Handles::Files, out.path(),
               err.path());
  ASSERT_TRUE(demo.started());
  EXPECT_EQ(demo.Wait(60000), 0) << ReadFile(out.path()) << ReadFile(err.path());
  const std::string shown = ReadFile(out.path());
  EXPECT_NE(shown.find("\xE8\x99\x9A\xE6\x8B\x9F\xE5\xBC\x80\xE5\x8F\x91\xE6\x9D\xBF"),
            std::string::npos)
      << shown;  // the port's name, 虚拟开发板, in UTF-8
  EXPECT_NE(shown.find("The board says: app: started, image 20000 bytes"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("identical"), std::string::npos) << shown;
}

// On a board at the COM port TARVO_TEST_COM: scripts/windows.sh links the Linux virtual board
// there, a fresh one for each test, which talks every 100 ms in its application.
class ConsoleOnABoard : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* com = std::getenv("TARVO_TEST_COM");
    if (!com || !*com) GTEST_SKIP() << "TARVO_TEST_COM names no COM port with a board on it";
    port_ = com;
  }

  std::string Cli(const std::string& arguments) {
    return Quoted(ProgramPath("tarvo-cli.exe")) + " " + arguments + " --port " + port_;
  }

  std::string port_;
  TempFile out_{".out"}, err_{".err"};
};

// Redirected to a file, the monitor keeps the board's CR LF as it came: text mode would make
// each of them CR CR LF.
TEST_F(ConsoleOnABoard, MonitorToAFileKeepsTheBoardsLineEnds) {
  Program monitor(Cli("monitor"), Handles::Files, out_.path(), err_.path());
  ASSERT_TRUE(monitor.started());
  const auto lines = [&] {
    const std::string shown = ReadFile(out_.path());
    return std::count(shown.begin(), shown.end(), '\n');
  };
  ASSERT_TRUE(WaitUntil([&] { return lines() >= 3; }, 20000))
      << ReadFile(out_.path()) << ReadFile(err_.path());
  ASSERT_TRUE(monitor.Send(CTRL_BREAK_EVENT));
  EXPECT_EQ(monitor.Wait(), 0) << ReadFile(err_.path());
  const std::string shown = ReadFile(out_.path());
  EXPECT_NE(shown.find("app: running, line "), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\r\r\n"), std::string::npos) << shown;
  EXPECT_EQ(lines(), static_cast<std::ptrdiff_t>(std::count(shown.begin(), shown.end(), '\r')));
}

// How the test starts the flash: as a shell does, or as a parent that ignores Ctrl+C and
// hands that on (its own ignoring, or a new process group's).
enum class Parent { Plain, IgnoringCtrlC, NewProcessGroup };

struct Ending {
  const char* name;
  DWORD event;
  int status;
  const char* signal;
  Parent parent = Parent::Plain;
};

void PrintTo(const Ending& e, std::ostream* os) {
  *os << e.name;
}

class FlashEndings : public ConsoleOnABoard, public ::testing::WithParamInterface<Ending> {};

// Once the download runs, the event stops it after the packet in flight: the port is given
// back and the summary says how far it got, whatever the event. The console's closing leaves
// only a few seconds: the summary shows that the clean ending came within them. tarvo-cli
// takes Ctrl+C back from a parent that ignored it.
TEST_P(FlashEndings, StopTheDownloadWithTheSummary) {
  TempFile image(".bin");
  WriteImageFile(image.path(), 65536);
  const Parent parent = GetParam().parent;
  if (parent == Parent::IgnoringCtrlC) {
    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
  }
  Program flash(Cli("flash " + Quoted(image.path())), Handles::Files, out_.path(), err_.path(),
                parent == Parent::NewProcessGroup ? CREATE_NEW_PROCESS_GROUP : 0);
  if (parent == Parent::IgnoringCtrlC) SetConsoleCtrlHandler(nullptr, FALSE);
  ASSERT_TRUE(flash.started());
  // "正确响应" (a right answer): the board answered, and the packets go.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return ReadFile(out_.path()).find("\xE6\xAD\xA3\xE7\xA1\xAE\xE5\x93\x8D\xE5\xBA\x94") !=
               std::string::npos;
      },
      20000))
      << ReadFile(out_.path()) << ReadFile(err_.path());
  ASSERT_TRUE(flash.Send(GetParam().event));
  EXPECT_EQ(flash.Wait(), GetParam().status);
  const std::string err = ReadFile(err_.path());
  EXPECT_NE(err.find(std::string("tarvo-cli: stopped by ") + GetParam().signal + " after "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(" of 65536 bytes were acknowledged; the port is restored and closed"),
            std::string::npos)
      << err;
}

INSTANTIATE_TEST_SUITE_P(Events, FlashEndings,
                         ::testing::Values(Ending{"CtrlC", CTRL_C_EVENT, 130, "SIGINT"},
                                           Ending{"CtrlBreak", CTRL_BREAK_EVENT, 130, "SIGINT"},
                                           Ending{"ConsoleClosed", CTRL_CLOSE_EVENT, 129, "SIGHUP"},
                                           Ending{"CtrlCIgnoredByTheParent", CTRL_C_EVENT, 130,
                                                  "SIGINT", Parent::IgnoringCtrlC},
                                           Ending{"CtrlCInANewProcessGroup", CTRL_C_EVENT, 130,
                                                  "SIGINT", Parent::NewProcessGroup}),
                         RowName());

// The monitor's keys typed into the console it runs in, while its board talks: the help, then
// the end keys. Its wait for the port must give way to the keys.
class ConsoleKeysOnABoard : public WindowsConsole {
 protected:
  void SetUp() override {
    const char* com = std::getenv("TARVO_TEST_COM");
    if (!com || !*com) GTEST_SKIP() << "TARVO_TEST_COM names no COM port with a board on it";
    port_ = com;
    WindowsConsole::SetUp();
  }

  // Keys as the console hands them over when they are pressed and let go.
  static void Type(const std::wstring& keys) {
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<INPUT_RECORD> records;
    for (const wchar_t c : keys) {
      for (const BOOL down : {TRUE, FALSE}) {
        INPUT_RECORD r{};
        r.EventType = KEY_EVENT;
        r.Event.KeyEvent.bKeyDown = down;
        r.Event.KeyEvent.wRepeatCount = 1;
        r.Event.KeyEvent.uChar.UnicodeChar = c;
        records.push_back(r);
      }
    }
    DWORD written = 0;
    WriteConsoleInputW(in, records.data(), static_cast<DWORD>(records.size()), &written);
    CloseHandle(in);
  }

  std::string port_;
};

TEST_F(ConsoleKeysOnABoard, HelpThenTheEndKeys) {
  Program monitor(Quoted(ProgramPath("tarvo-cli.exe")) + " monitor --port " + port_,
                  Handles::Console);
  ASSERT_TRUE(monitor.started());
  ASSERT_TRUE(
      WaitUntil([&] { return Shown().find("Ctrl+] ? for help") != std::string::npos; }, 20000))
      << Shown();
  EXPECT_NE(Shown().find("monitoring " + port_ + " at 115200 8N1"), std::string::npos) << Shown();
  Type(L"\x1D?");
  EXPECT_TRUE(WaitUntil(
      [&] { return Shown().find("q       end the monitor") != std::string::npos; }, 20000))
      << Shown();
  Type(L"\x1Dq");
  EXPECT_EQ(monitor.Wait(), 0) << Shown();
}

}  // namespace
