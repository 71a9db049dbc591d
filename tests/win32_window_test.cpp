// The main window on the Win32 backend, driven in-process through the system's own
// controls: what a user sees and does, with the serial test double behind it.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <commctrl.h>
#include <dlgs.h>
#include <richedit.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/tarvo_app.h"
#include "app/tarvo_dlg.h"
#include "board/board_port.h"
#include "framework/settings.h"
#include "framework/win32/win32_host.h"
#include "framework/win32/win32_text.h"
#include "lost_port_rig.h"
#include "receive_view_support.h"
#include "resources/resource.h"
#include "resources/resources.h"
#include "scripted_bootloader.h"
#include "serial/fake_serial.h"
#include "serial/net/net_serial.h"
#include "serial/serial_library.h"
#include "settings_key_win32.h"
#include "temp_path.h"
#include "wait_until.h"
#include "zero_streams.h"

namespace {

using fw::win32::FromGb;

// The visible dialog of this thread; null when none is up. Other processes' windows are
// never looked at, so that tests run in parallel keep apart.
HWND VisibleDialog() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM param) -> BOOL {
        wchar_t cls[16] = {};
        GetClassNameW(hwnd, cls, 16);
        if (std::wstring(cls) == L"#32770" && IsWindowVisible(hwnd)) {
          *reinterpret_cast<HWND*>(param) = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

std::wstring TextOf(HWND hwnd) {
  std::wstring w(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  w.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, w.data(), static_cast<int>(w.size()))));
  return w;
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t cls[64] = {};
  GetClassNameW(hwnd, cls, 64);
  return cls;
}

std::wstring ComboText(HWND combo, int index) {
  std::wstring w(static_cast<std::size_t>(SendMessageW(combo, CB_GETLBTEXTLEN, index, 0)) + 1,
                 L'\0');
  w.resize(static_cast<std::size_t>(
      SendMessageW(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(w.data()))));
  return w;
}

LONG StyleOf(HWND hwnd) {
  return GetWindowLongW(hwnd, GWL_STYLE);
}

void Key(HWND target, WPARAM key) {
  PostMessageW(target, WM_KEYDOWN, key, 1);
  PostMessageW(target, WM_KEYUP, key, 0xC0000001);
  fw::win32::ProcessEvents();
}

void PostClick(HWND button) {
  PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
  PostMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
}

class Win32WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fw::win32::Install(); }
  void SetUp() override {
    fake.available = {3};
    dlg = std::make_unique<CTarvoDlg>(fake);
    dlg->Create();
    dlg->Host().Show();
    fw::win32::ProcessEvents();
    window = VisibleDialog();
    ASSERT_NE(window, nullptr);
    // A virtual display without a window manager activates a new process's window only
    // sometimes; the tests speak of the window as the user has it, in front.
    SetForegroundWindow(window);
    fw::win32::ProcessEvents();
  }
  void TearDown() override { dlg->DestroyWindow(); }

  HWND Control(int id) { return GetDlgItem(window, id); }
  LRESULT Send(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return SendMessageW(Control(id), message, wParam, lParam);
  }
  void Click(int id) { Send(id, BM_CLICK); }
  void Focus(HWND control) {
    SendMessageW(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
  }
  void OpenPort() {
    Send(IDC_PORT, CB_SETCURSEL, 0);
    Click(IDC_OPEN_PORT);
    ASSERT_TRUE(dlg->m_bPortOpen);
  }

  serial::FakeSerial fake;
  std::unique_ptr<CTarvoDlg> dlg;
  HWND window = nullptr;
};

TEST_F(Win32WindowTest, WindowFollowsTheTemplate) {
  EXPECT_EQ(TextOf(window), L"Tarvo");
  const LONG frame = StyleOf(window);
  EXPECT_TRUE(frame & WS_CAPTION);
  EXPECT_TRUE(frame & WS_SYSMENU);
  EXPECT_TRUE(frame & WS_MINIMIZEBOX);
  // A frame the user can size and maximize; it opens at the written size.
  EXPECT_TRUE(frame & WS_MAXIMIZEBOX);
  EXPECT_TRUE(frame & WS_THICKFRAME);
  const auto& tmpl = res::MainDialogTemplate();
  RECT size{0, 0, tmpl.width, tmpl.height};
  MapDialogRect(window, &size);
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, size.right);
  EXPECT_EQ(client.bottom, size.bottom);

  struct Expected {
    const wchar_t* cls;
    LONG style;  // bits that must be set
  };
  auto expected = [](const fw::ControlTemplate& c) -> Expected {
    const LONG readOnly = c.readOnly ? ES_READONLY : 0;
    switch (c.kind) {
      case fw::ControlKind::Label:
        return {L"Static", 0};
      case fw::ControlKind::Lamp:
        return {L"Static", SS_OWNERDRAW};
      case fw::ControlKind::GroupBox:
        return {L"Button", BS_GROUPBOX};
      case fw::ControlKind::DropDownList:
        return {L"ComboBox", CBS_DROPDOWNLIST | WS_TABSTOP};
      case fw::ControlKind::Edit:
        return {L"Edit", ES_AUTOHSCROLL | WS_TABSTOP | readOnly};
      case fw::ControlKind::MultiLineEdit:
        return {L"Edit", ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP |
                             readOnly};
      case fw::ControlKind::PushButton:
        return {L"Button", WS_TABSTOP};
      case fw::ControlKind::CheckBox:
        return {L"Button", BS_AUTOCHECKBOX | WS_TABSTOP};
      case fw::ControlKind::ProgressBar:
        return {PROGRESS_CLASSW, c.smooth ? PBS_SMOOTH : 0};
    }
    return {L"", 0};
  };
  int labels = 0;
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (GetDlgCtrlID(child) == 0xFFFF) ++labels;
  int templateLabels = 0;
  for (const auto& c : tmpl.controls) {
    if (c.id < 0) {
      ++templateLabels;
      continue;
    }
    HWND w = Control(c.id);
    ASSERT_NE(w, nullptr) << c.id;
    const Expected e = expected(c);
    EXPECT_EQ(_wcsicmp(ClassOf(w).c_str(), e.cls), 0) << c.id;
    EXPECT_EQ(StyleOf(w) & e.style, e.style) << c.id;
    // The boxes the user reads sit sunken, the rest flat.
    EXPECT_EQ((GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_STATICEDGE) != 0, c.staticEdge) << c.id;
    if (!c.readOnly &&
        (c.kind == fw::ControlKind::Edit || c.kind == fw::ControlKind::MultiLineEdit)) {
      EXPECT_FALSE(StyleOf(w) & ES_READONLY) << c.id;
    }
    EXPECT_FALSE(StyleOf(w) & ES_WANTRETURN && c.kind == fw::ControlKind::MultiLineEdit) << c.id;
    // The period of a timed send and the counters are the program's to fill at start.
    if (c.kind != fw::ControlKind::DropDownList && c.id != IDC_TIMED_SEND_PERIOD &&
        c.id != IDC_COUNTERS) {
      EXPECT_EQ(TextOf(w), FromGb(c.text)) << c.id;
    }
    // Placed as the dialog manager places an item: its origin and its size each mapped.
    RECT at{c.x, c.y, c.w, c.h};
    MapDialogRect(window, &at);
    RECT actual{};
    GetWindowRect(w, &actual);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&actual), 2);
    EXPECT_EQ(actual.left, at.left) << c.id;
    EXPECT_EQ(actual.top, at.top) << c.id;
    EXPECT_EQ(actual.right - actual.left, at.right) << c.id;
    // A drop-down list is one line high when closed; the template gives its open list.
    if (c.kind != fw::ControlKind::DropDownList) {
      EXPECT_EQ(actual.bottom - actual.top, at.bottom) << c.id;
    }
  }
  EXPECT_EQ(labels, templateLabels);
  // Disabled at start as the template says; port 3 was listed, which enabled it.
  EXPECT_TRUE(IsWindowEnabled(Control(IDC_OPEN_PORT)));
  // The first control took the focus when the window came up.
  EXPECT_EQ(GetFocus(), Control(IDC_PORT));
}

TEST_F(Win32WindowTest, CombosHoldTheirItemsAndDefaults) {
  // The coded rates, then those past the codes.
  EXPECT_EQ(Send(IDC_BAUD, CB_GETCOUNT), 14);
  EXPECT_EQ(ComboText(Control(IDC_BAUD), 8), L"230400");
  EXPECT_EQ(ComboText(Control(IDC_BAUD), 9), L"460800");
  EXPECT_EQ(ComboText(Control(IDC_BAUD), 13), L"2000000");
  EXPECT_EQ(ComboText(Control(IDC_BAUD), static_cast<int>(Send(IDC_BAUD, CB_GETCURSEL))),
            L"115200");
  EXPECT_EQ(TextOf(Control(IDC_BAUD)), L"115200");
  EXPECT_EQ(TextOf(Control(IDC_STOP_BITS)), L"1");
  EXPECT_EQ(TextOf(Control(IDC_DATA_BITS)), L"8");
  EXPECT_EQ(TextOf(Control(IDC_PARITY)), L"\u65E0");
  EXPECT_EQ(Send(IDC_PARITY, CB_GETCOUNT), 5);
  // 1.5 stop bits are offered with 5 data bits only.
  EXPECT_EQ(Send(IDC_STOP_BITS, CB_GETCOUNT), 2);
  // The start-up focus listed the ports, each with its number as the item's data; every
  // listing tries all 255 numbers (the window coming to the front lists them once more).
  EXPECT_GE(fake.CountOf("SerialOpen"), 255);
  EXPECT_EQ(fake.CountOf("SerialOpen") % 255, 0);
  EXPECT_EQ(Send(IDC_PORT, CB_GETCOUNT), 1);
  EXPECT_EQ(Send(IDC_PORT, CB_GETCURSEL), CB_ERR);
  EXPECT_EQ(Send(IDC_PORT, CB_GETITEMDATA, 0), 3);
  EXPECT_EQ(Send(IDC_PROGRESS, PBM_GETRANGE, FALSE), 1000);
  EXPECT_EQ(Send(IDC_PROGRESS, PBM_GETPOS), 0);
}

TEST_F(Win32WindowTest, TheOpenButtonOpensThePortAndLocksTheSettings) {
  OpenPort();
  EXPECT_EQ(fake.openPort, 3);
  EXPECT_EQ(TextOf(Control(IDC_OPEN_PORT)), FromGb("关闭串口"));
  EXPECT_FALSE(IsWindowEnabled(Control(IDC_BAUD)));
  Click(IDC_OPEN_PORT);
  EXPECT_FALSE(dlg->m_bPortOpen);
  EXPECT_EQ(TextOf(Control(IDC_OPEN_PORT)), FromGb("打开串口"));
  EXPECT_TRUE(IsWindowEnabled(Control(IDC_BAUD)));
}

TEST_F(Win32WindowTest, TheGrowingPromptTakesOnlyItsTail) {
  dlg->EditShowGrowingText(IDC_PROMPT, "ab\r");
  EXPECT_EQ(TextOf(Control(IDC_PROMPT)), L"ab");  // the CR waits to learn whether an LF follows
  // Only the tail is handed over: a changed beginning is not looked at again.
  dlg->EditShowGrowingText(IDC_PROMPT, "XY\r\ncd");
  EXPECT_EQ(TextOf(Control(IDC_PROMPT)), L"ab\r\ncd");
  EXPECT_EQ(Send(IDC_PROMPT, EM_GETLINECOUNT), 2);
  // A character split at the end waits for its second byte; clearing drops it, along
  // with the count of bytes shown.
  dlg->EditShowGrowingText(IDC_PROMPT, "XY\r\ncd\xB4");
  dlg->SetDlgItemText(IDC_PROMPT, "");
  dlg->EditShowGrowingText(IDC_PROMPT, "0123456789\r");
  dlg->EditShowGrowingText(IDC_PROMPT, "0123456789\r\n\xB4\xAE");
  EXPECT_EQ(TextOf(Control(IDC_PROMPT)), L"0123456789\r\n\u4E32");

  // The log through its handler: the box holds the whole of it, its end in view.
  dlg->OnBnClickedClearPrompt();
  for (int i = 0; i < 60; ++i) {
    dlg->m_strPrompt += "line " + std::to_string(i) + "\r\n";
    dlg->ShowPrompt();
  }
  EXPECT_EQ(dlg->GetDlgItemText(IDC_PROMPT), dlg->m_strPrompt);
  EXPECT_GT(Send(IDC_PROMPT, EM_GETFIRSTVISIBLELINE), 40);
  // What the user typed is replaced by the whole log at the next update.
  Send(IDC_PROMPT, EM_SETSEL, 0, 0);
  Send(IDC_PROMPT, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"typed"));
  Send(IDC_PROMPT, EM_SETMODIFY, TRUE);
  dlg->m_strPrompt += "选中bin文件\r\n";
  dlg->ShowPrompt();
  EXPECT_EQ(dlg->GetDlgItemText(IDC_PROMPT), dlg->m_strPrompt);
  EXPECT_FALSE(Send(IDC_PROMPT, EM_GETMODIFY));
}

TEST_F(Win32WindowTest, TheReceiveBoxShowsSplitCharactersAndLineEndsWhole) {
  OpenPort();
  // "串" split over two reads, and a CR LF split over two more.
  fake.arrivals = {"A\xB4",
                   "\xAE"
                   "b\r",
                   "\nc"};
  for (int i = 0; i < 3; ++i) dlg->Dispatch({fw::kWmTimer, 0, 0, RECEIVE_TIMER_ID});
  EXPECT_EQ(TextOf(Control(IDC_RECEIVED)), L"A\u4E32b\r\nc");
  EXPECT_EQ(Send(IDC_RECEIVED, EM_GETLINECOUNT), 2);
  Click(IDC_CLEAR_RECEIVED);
  EXPECT_EQ(TextOf(Control(IDC_RECEIVED)), L"");
}

TEST_F(Win32WindowTest, TheReceiveTextKeepsEveryByteButTheZerosInOrder) {
  OpenPort();
  for (const ZeroStream& stream : ZeroStreams()) {
    SCOPED_TRACE(stream.name);
    Click(IDC_CLEAR_RECEIVED);
    for (const std::string& read : stream.reads) {
      fake.arrivals = {read};
      dlg->Dispatch({fw::kWmTimer, 0, 0, RECEIVE_TIMER_ID});
    }
    EXPECT_EQ(dlg->m_strReceived, stream.WithoutZeros());
  }
}

TEST_F(Win32WindowTest, TheReceiveTimerTicksThroughTheMessageLoop) {
  OpenPort();
  fake.arrivals = {"tick"};
  WaitUntil([&] {
    fw::win32::ProcessEvents();
    return !TextOf(Control(IDC_RECEIVED)).empty();
  });
  EXPECT_EQ(TextOf(Control(IDC_RECEIVED)), L"tick");
}

// The window's own receive timer finds the device gone: one line in the prompt box, however
// many ticks follow.
TEST_F(Win32WindowTest, ALostPortIsSaidOnceInThePromptBox) {
  OpenPort();
  fake.probeResult = serial::kErrLost;
  const auto pumped = [](const std::function<bool()>& done) {
    return WaitUntil([&] {
      fw::win32::ProcessEvents();
      return done();
    });
  };
  EXPECT_TRUE(pumped([&] { return !TextOf(Control(IDC_PROMPT)).empty(); }));
  const int probes = fake.CountOf("SerialProbe");
  EXPECT_TRUE(pumped([&] { return fake.CountOf("SerialProbe") >= probes + 3; }));
  EXPECT_EQ(TextOf(Control(IDC_PROMPT)), FromGb(std::string(kPortLostNotice) + "\r\n"));
}

// The firmware dialog's filter list, read from the system's own dialog while it is open.
std::vector<std::wstring> g_filters;

void CALLBACK ReadFiltersAndCancel(HWND, UINT, UINT_PTR id, DWORD) {
  HWND dialog = GetActiveWindow();
  HWND list = dialog ? GetDlgItem(dialog, cmb1) : nullptr;
  if (!list) return;  // not up yet: the next tick looks again
  KillTimer(nullptr, id);
  const int count = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) g_filters.push_back(ComboText(list, i));
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
}

TEST_F(Win32WindowTest, TheFirmwareDialogOffersEveryImageFormatFirst) {
  g_filters.clear();
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, ReadFiltersAndCancel);
  Click(IDC_CHOOSE_FIRMWARE);
  KillTimer(nullptr, timer);
  EXPECT_EQ(g_filters, (std::vector<std::wstring>{
                           FromGb("固件文件 (*.bin;*.hex;*.ihex;*.s19;*.s28;*.s37;*.srec)"),
                           L"bin Files(*.bin)", L"ALL Files(*.*)"}));
  EXPECT_EQ(dlg->m_strPrompt, "取消bin文件选择\r\n");
}

TEST_F(Win32WindowTest, EnterClicksAFocusedButtonButNeverEndsTheDialogAndEscapeDoes) {
  SetWindowTextW(Control(IDC_SEND_TEXT_BOX), L"abc");
  // The focus moved as the Tab key moves it, which makes the button the default one.
  Focus(Control(IDC_CLEAR_SEND_TEXT));
  Key(Control(IDC_CLEAR_SEND_TEXT), VK_RETURN);
  EXPECT_EQ(TextOf(Control(IDC_SEND_TEXT_BOX)), L"");  // the button was clicked
  Focus(Control(IDC_BAUD));
  Key(Control(IDC_BAUD), VK_RETURN);
  Focus(Control(IDC_SEND_TEXT_BOX));
  Key(Control(IDC_SEND_TEXT_BOX), VK_RETURN);
  EXPECT_TRUE(IsWindowVisible(window));
  Key(Control(IDC_SEND_TEXT_BOX), VK_ESCAPE);
  EXPECT_FALSE(IsWindowVisible(window));
}

// The multi-line boxes are the system's own without a style for Enter, their long lines not
// wrapped but reached by a horizontal bar: Enter adds nothing to their text (Ctrl+Enter breaks
// the line, as the system's box does).
TEST_F(Win32WindowTest, MultiLineBoxesTakeNoEnterAndHaveAHorizontalBar) {
  for (int id : {IDC_RECEIVED, IDC_SEND_TEXT_BOX, IDC_PROMPT}) {
    const LONG style = GetWindowLongW(Control(id), GWL_STYLE);
    EXPECT_TRUE(style & ES_MULTILINE) << id;
    EXPECT_TRUE(style & WS_VSCROLL) << id;
    EXPECT_TRUE(style & ES_AUTOHSCROLL) << id;
    EXPECT_TRUE(style & WS_HSCROLL) << id;
    EXPECT_FALSE(style & ES_WANTRETURN) << id;
  }
  SetWindowTextW(Control(IDC_SEND_TEXT_BOX), L"AT");
  Focus(Control(IDC_SEND_TEXT_BOX));
  Key(Control(IDC_SEND_TEXT_BOX), VK_RETURN);
  EXPECT_EQ(TextOf(Control(IDC_SEND_TEXT_BOX)), L"AT");
  EXPECT_TRUE(IsWindowVisible(window));
}

// The window's pauses, painted through, end no sooner than their length on the steady
// clock: under, across and on the system tick, and the protocol's own.
TEST_F(Win32WindowTest, ItsPausesNeverEndEarly) {
  for (const unsigned ms : {1u, 7u, 16u, 50u}) {
    const auto start = std::chrono::steady_clock::now();
    dlg->Host().Sleep(ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms)) << ms;
  }
}

TEST_F(Win32WindowTest, AClosePressedWhileAHandlerRunsWaitsForItsEnd) {
  OpenPort();
  bool visibleAfterClose = false;
  fake.onWrite = [&](const std::string&) {
    SendMessageW(window, WM_CLOSE, 0, 0);  // the close box, in the middle of the command's write
    visibleAfterClose = IsWindowVisible(window);
  };
  Click(IDC_JUMP_TO_IAP);
  EXPECT_TRUE(visibleAfterClose);
  EXPECT_NE(dlg->m_strPrompt.find("iap"), std::string::npos);  // the handler ran to its end
  EXPECT_FALSE(IsWindowVisible(window));                       // then the window closed
}

// A download driven through the buttons: the scripted bootloader sees the expected bytes,
// the log reaches the box; clicks made while it blocks the window are dropped.
TEST_F(Win32WindowTest, ADownloadThroughTheButtonsWritesTheImageAndDropsClicksMadeMeanwhile) {
  OpenPort();
  const std::string image(700, 'x');
  const std::string path = TestTempPath(".bin");
  {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, image.data(), static_cast<DWORD>(image.size()), &written, nullptr);
    CloseHandle(h);
  }
  // The choice as the file dialog would leave it.
  dlg->m_bFileChosen = true;
  dlg->m_firmwareFile = path;
  ScriptedBootloader board;
  board.Attach(fake);
  const auto answer = fake.onWrite;
  int downloads = 0;
  fake.onWrite = [&](const std::string& bytes) {
    if (bytes == "iap\r\n") {
      ++downloads;
      for (int i = 0; i < 3; ++i) PostClick(Control(IDC_START_DOWNLOAD));  // impatient clicks
    }
    answer(bytes);
  };
  fake.calls.clear();
  Click(IDC_START_DOWNLOAD);
  for (int i = 0; i < 5; ++i) fw::win32::ProcessEvents();
  EXPECT_EQ(downloads, 1);
  EXPECT_EQ(fake.Writes(), DownloadWire(image));
  EXPECT_NE(dlg->m_strPrompt.find("iap_jump_app"), std::string::npos);
  EXPECT_EQ(dlg->GetDlgItemText(IDC_PROMPT), dlg->m_strPrompt);
  EXPECT_EQ(Send(IDC_PROGRESS, PBM_GETPOS), 0);
  // A click after the run is a click again.
  PostClick(Control(IDC_START_DOWNLOAD));
  for (int i = 0; i < 5 && downloads < 2; ++i) fw::win32::ProcessEvents();
  EXPECT_EQ(downloads, 2);
  DeleteFileA(path.c_str());
}

// The bar runs as a marquee while the board is given its time to answer "iap_down", and
// shows its position again once the answer is in.
TEST_F(Win32WindowTest, TheBarIsAMarqueeWhileTheAnswerIsAwaitedAndShowsItsPositionAfter) {
  OpenPort();
  const std::string path = TestTempPath(".bin");
  std::ofstream(path, std::ios::binary) << std::string(300, 'x');
  dlg->m_bFileChosen = true;
  dlg->m_firmwareFile = path;
  ScriptedBootloader board;
  board.answer = {"", kScriptedAnswer};  // a quiet poll first: the bar is looked at then
  board.Attach(fake);
  const HWND bar = Control(IDC_PROGRESS);
  const auto answer = fake.onWrite;
  bool waiting = false;
  std::vector<bool> marquee;  // at the wait's first poll, at the first packet
  fake.onRead = [&] {
    if (waiting) marquee.push_back((StyleOf(bar) & PBS_MARQUEE) != 0);
    waiting = false;
  };
  LRESULT barAtFirstPacket = -1;
  fake.onWrite = [&](const std::string& bytes) {
    waiting = bytes == "iap_down\r\n";
    if (bytes.size() == 129 && barAtFirstPacket < 0) {
      marquee.push_back((StyleOf(bar) & PBS_MARQUEE) != 0);
      barAtFirstPacket = SendMessageW(bar, PBM_GETPOS, 0, 0);
    }
    answer(bytes);
  };
  Click(IDC_START_DOWNLOAD);
  ASSERT_NE(dlg->m_strPrompt.find("iap_jump_app"), std::string::npos);
  EXPECT_EQ(marquee, (std::vector<bool>{true, false}));
  EXPECT_EQ(barAtFirstPacket, 1);
  EXPECT_EQ(Send(IDC_PROGRESS, PBM_GETPOS), 0);
  DeleteFileA(path.c_str());
}

// The dialog's tooltip window; null when it has none.
HWND TipsOf(HWND window) {
  std::pair<HWND, HWND> found{window, nullptr};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* f = reinterpret_cast<std::pair<HWND, HWND>*>(param);
        if (ClassOf(hwnd) == TOOLTIPS_CLASSW && GetWindow(hwnd, GW_OWNER) == f->first)
          f->second = hwnd;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found.second;
}

// The tooltip the dialog's tooltip window shows for `control`.
std::wstring TipOf(HWND window, HWND control) {
  const HWND tips = TipsOf(window);
  if (!tips) return L"(no tooltip window)";
  wchar_t text[256] = {};
  TTTOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.hwnd = window;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = text;
  SendMessageW(tips, TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&tool));
  return text;
}

// A long entry is readable: the open list is as wide as it, and the closed box, which clips
// it, shows it whole as its tooltip.
TEST_F(Win32WindowTest, ALongPortEntryIsShownWholeInTheListAndAsTheTooltip) {
  fake.available = {3, 4};
  fake.descriptions[4] = "USB-Serial Controller D on \\\\?\\FTDIBUS#VID_0403+PID_6011+FT4XYZD";
  dlg->ListPorts();
  const HWND ports = Control(IDC_PORT);
  ASSERT_EQ(Send(IDC_PORT, CB_GETCOUNT), 2);
  const std::wstring entry = ComboText(ports, 1);
  HDC dc = GetDC(ports);
  const HGDIOBJ was = SelectObject(dc, reinterpret_cast<HGDIOBJ>(Send(IDC_PORT, WM_GETFONT)));
  SIZE size{};
  GetTextExtentPoint32W(dc, entry.c_str(), static_cast<int>(entry.size()), &size);
  SelectObject(dc, was);
  ReleaseDC(ports, dc);
  RECT box{};
  GetWindowRect(ports, &box);
  EXPECT_LT(box.right - box.left, size.cx);
  EXPECT_GE(Send(IDC_PORT, CB_GETDROPPEDWIDTH), size.cx);

  dlg->ComboSetCurSel(IDC_PORT, 1);
  EXPECT_EQ(TipOf(window, ports), entry);
  // The user's choice through the list, as the box reports it.
  Send(IDC_PORT, CB_SETCURSEL, 0);
  SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_PORT, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(ports));
  EXPECT_EQ(TipOf(window, ports), L"COM3");
}

// A window on the serial double `fake` that takes its settings from `store` and stores them
// there when it is destroyed, shown.
std::unique_ptr<CTarvoDlg> ShownOnStore(serial::FakeSerial& fake, fw::SettingsStore* store) {
  auto dlg = std::make_unique<CTarvoDlg>(fake);
  dlg->m_pSettings = store;
  dlg->Create();
  dlg->Host().Show();
  fw::win32::ProcessEvents();
  return dlg;
}

RECT ClientRectOf(HWND parent, HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Whether the lamp `lamp` is drawn with a green light, as it paints itself into a bitmap.
bool DrawnGreen(HWND lamp) {
  RECT r{};
  GetClientRect(lamp, &r);
  const HDC screen = GetDC(lamp);
  const HDC dc = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateCompatibleBitmap(screen, r.right, r.bottom);
  const HGDIOBJ was = SelectObject(dc, bitmap);
  SendMessageW(lamp, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  bool green = false;
  // The light stands before the text, no wider than the lamp is high.
  for (int x = 0; x < std::min(r.right, r.bottom) && !green; ++x)
    for (int y = 0; y < r.bottom && !green; ++y) {
      const COLORREF c = GetPixel(dc, x, y);
      green = GetGValue(c) > GetRValue(c) + 60 && GetGValue(c) > GetBValue(c) + 60;
    }
  SelectObject(dc, was);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(lamp, screen);
  return green;
}

// A lamp is lit green for its line and dark otherwise; the row greyed for a device without
// modem lines says why, and the tip is found where a greyed control stands too (a disabled
// control leaves the pointer to the dialog).
TEST_F(Win32WindowTest, TheLampsLightForTheirLinesAndAGreyedRowSaysWhy) {
  fake.modemInputs = serial::SerialLibrary::kCts;
  OpenPort();
  EXPECT_TRUE(DrawnGreen(Control(IDC_CTS_LAMP)));
  EXPECT_FALSE(DrawnGreen(Control(IDC_DSR_LAMP)));
  Click(IDC_OPEN_PORT);
  EXPECT_FALSE(DrawnGreen(Control(IDC_CTS_LAMP)));

  fake.noModemLines = true;
  OpenPort();
  const std::wstring why =
      L"\u8BE5\u8BBE\u5907\u6CA1\u6709\u8C03\u5236\u89E3\u8C03\u5668\u63A7\u5236\u7EBF";
  for (int id : {IDC_DTR, IDC_RTS, IDC_SEND_BREAK, IDC_CTS_LAMP, IDC_RI_LAMP}) {
    EXPECT_FALSE(IsWindowEnabled(Control(id))) << id;
    EXPECT_EQ(TipOf(window, Control(id)), why) << id;
    RECT at = ClientRectOf(window, Control(id));
    TTHITTESTINFOW hit{};
    hit.hwnd = window;
    hit.pt = {(at.left + at.right) / 2, (at.top + at.bottom) / 2};
    hit.ti.cbSize = TTTOOLINFOW_V2_SIZE;
    wchar_t text[128] = {};
    hit.ti.lpszText = text;
    ASSERT_TRUE(SendMessageW(TipsOf(window), TTM_HITTESTW, 0, reinterpret_cast<LPARAM>(&hit)))
        << id;
    EXPECT_EQ(hit.ti.uId, static_cast<UINT_PTR>(id));
  }
}

// Made larger by the frame, the window gives the room to its three boxes: each grows by its
// share, the buttons at a box's right end move along, those at its left stay, and the
// settings keep their place. Maximized, the boxes take the screen.
TEST_F(Win32WindowTest, AFrameMadeLargerGrowsTheThreeBoxes) {
  const int boxes[] = {IDC_RECEIVED, IDC_SEND_TEXT_BOX, IDC_PROMPT};
  std::map<int, RECT> before;
  for (int id : {IDC_RECEIVED, IDC_SEND_TEXT_BOX, IDC_PROMPT, IDC_CLEAR_RECEIVED, IDC_SAVE_RECEIVED,
                 IDC_SEND_TEXT, IDC_CLEAR_PROMPT, IDC_BAUD})
    before[id] = ClientRectOf(window, Control(id));
  RECT frame{};
  GetWindowRect(window, &frame);
  // Within the virtual display, whose height bounds the frame.
  constexpr int kDx = 200, kDy = 120;
  SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left + kDx,
               frame.bottom - frame.top + kDy, SWP_NOMOVE | SWP_NOZORDER);
  fw::win32::ProcessEvents();
  for (int id : boxes) {
    const RECT now = ClientRectOf(window, Control(id));
    const fw::Rect expected =
        fw::Anchored({before[id].left, before[id].top, before[id].right, before[id].bottom},
                     res::MainDialogTemplate().Find(id)->anchors, kDx, kDy);
    EXPECT_EQ(now.left, expected.left) << id;
    EXPECT_EQ(now.top, expected.top) << id;
    EXPECT_EQ(now.right, expected.right) << id;
    EXPECT_EQ(now.bottom, expected.bottom) << id;
    // A third of the height each, the whole width.
    EXPECT_GE((now.bottom - now.top) - (before[id].bottom - before[id].top), kDy / 3 - 1) << id;
    EXPECT_EQ(now.right - before[id].right, kDx) << id;
  }
  EXPECT_EQ(ClientRectOf(window, Control(IDC_CLEAR_RECEIVED)).left,
            before[IDC_CLEAR_RECEIVED].left + kDx);
  EXPECT_EQ(ClientRectOf(window, Control(IDC_CLEAR_RECEIVED)).top,
            ClientRectOf(window, Control(IDC_RECEIVED)).bottom +
                (before[IDC_CLEAR_RECEIVED].top - before[IDC_RECEIVED].bottom));
  EXPECT_EQ(ClientRectOf(window, Control(IDC_SAVE_RECEIVED)).left, before[IDC_SAVE_RECEIVED].left);
  EXPECT_EQ(ClientRectOf(window, Control(IDC_SEND_TEXT)).left, before[IDC_SEND_TEXT].left + kDx);
  EXPECT_EQ(ClientRectOf(window, Control(IDC_CLEAR_PROMPT)).left,
            before[IDC_CLEAR_PROMPT].left + kDx);
  const RECT baud = ClientRectOf(window, Control(IDC_BAUD));
  EXPECT_EQ(baud.left, before[IDC_BAUD].left);
  EXPECT_EQ(baud.top, before[IDC_BAUD].top);

  // No smaller than the written size.
  SetWindowPos(window, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
  fw::win32::ProcessEvents();
  RECT small{};
  GetWindowRect(window, &small);
  EXPECT_EQ(small.right - small.left, frame.right - frame.left);
  EXPECT_EQ(small.bottom - small.top, frame.bottom - frame.top);
  for (int id : boxes) {
    const RECT now = ClientRectOf(window, Control(id));
    EXPECT_EQ(now.right - now.left, before[id].right - before[id].left) << id;
  }

  ShowWindow(window, SW_MAXIMIZE);
  fw::win32::ProcessEvents();
  EXPECT_TRUE(IsZoomed(window));
  for (int id : boxes) {
    const RECT now = ClientRectOf(window, Control(id));
    EXPECT_GT(now.bottom - now.top, before[id].bottom - before[id].top) << id;
  }
}

// Esc ends the window only while no port is open: an open session is not lost on a habitual
// key; the close box still ends it.
TEST_F(Win32WindowTest, EscapeIsIgnoredWhileAPortIsOpenAndTheCloseBoxStillEnds) {
  OpenPort();
  Key(Control(IDC_SEND_TEXT_BOX), VK_ESCAPE);
  EXPECT_TRUE(IsWindowVisible(window));
  PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  fw::win32::ProcessEvents();
  EXPECT_FALSE(IsWindowVisible(window));
}

// The real window on a registry store: where the user left it, larger and maximized or not,
// is where it comes up at the next start.
TEST(Win32WindowSettings, TheWindowComesBackAtItsSizeAndMaximized) {
  fw::win32::Install();
  const TestSettingsKey key("TarvoWindowPlace");
  const auto store = fw::UserSettingsStore(key.program());
  serial::FakeSerial fake;
  auto start = [&] { return ShownOnStore(fake, store.get()); };
  auto dlg = start();
  HWND window = VisibleDialog();
  ASSERT_NE(window, nullptr);
  RECT written{};
  GetWindowRect(window, &written);
  const RECT larger{40, 30, 40 + written.right - written.left + 200,
                    30 + written.bottom - written.top + 120};
  MoveWindow(window, larger.left, larger.top, larger.right - larger.left,
             larger.bottom - larger.top, TRUE);
  fw::win32::ProcessEvents();
  const RECT box = ClientRectOf(window, GetDlgItem(window, IDC_RECEIVED));
  dlg->DestroyWindow();

  dlg = start();
  window = VisibleDialog();
  ASSERT_NE(window, nullptr);
  RECT now{};
  GetWindowRect(window, &now);
  EXPECT_EQ(now.right - now.left, larger.right - larger.left);
  EXPECT_EQ(now.bottom - now.top, larger.bottom - larger.top);
  const RECT again = ClientRectOf(window, GetDlgItem(window, IDC_RECEIVED));
  EXPECT_EQ(again.right - again.left, box.right - box.left);
  EXPECT_EQ(again.bottom - again.top, box.bottom - box.top);
  EXPECT_FALSE(IsZoomed(window));
  ShowWindow(window, SW_MAXIMIZE);
  fw::win32::ProcessEvents();
  dlg->DestroyWindow();

  dlg = start();
  window = VisibleDialog();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsZoomed(window));
  // Restored, it has the size it had before it was maximized.
  ShowWindow(window, SW_RESTORE);
  fw::win32::ProcessEvents();
  GetWindowRect(window, &now);
  EXPECT_EQ(now.right - now.left, larger.right - larger.left);
  EXPECT_EQ(now.bottom - now.top, larger.bottom - larger.top);
  dlg->DestroyWindow();
}

// The real window on a registry store: what was chosen in the lists is found at the next
// start. A key of the test's own keeps the program's real key untouched.
TEST(Win32WindowSettings, TheListsAsLeftAreFoundAtTheNextStart) {
  fw::win32::Install();
  const TestSettingsKey key("TarvoWindowTest");
  const auto store = fw::UserSettingsStore(key.program());
  serial::FakeSerial fake;
  fake.available = {3, 4};
  auto start = [&] { return ShownOnStore(fake, store.get()); };
  auto dlg = start();
  HWND window = VisibleDialog();
  ASSERT_NE(window, nullptr);
  SendDlgItemMessageW(window, IDC_PORT, CB_SETCURSEL, 1, 0);
  SendDlgItemMessageW(window, IDC_BAUD, CB_SETCURSEL, 10, 0);  // 921600
  SendDlgItemMessageW(window, IDC_PARITY, CB_SETCURSEL, 2, 0);
  dlg->DestroyWindow();
  dlg = start();
  window = VisibleDialog();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(ComboText(GetDlgItem(window, IDC_PORT),
                      static_cast<int>(SendDlgItemMessageW(window, IDC_PORT, CB_GETCURSEL, 0, 0))),
            L"COM4");
  EXPECT_EQ(TextOf(GetDlgItem(window, IDC_BAUD)), L"921600");
  EXPECT_EQ(TextOf(GetDlgItem(window, IDC_PARITY)), FromGb("偶校验"));
  dlg->DestroyWindow();
}

// The pace's item sits in the system menu, off at start; choosing it switches the download to
// ack pace, which puts the same bytes on the wire.
TEST_F(Win32WindowTest, TheSystemMenuItemSwitchesThePace) {
  HMENU menu = GetSystemMenu(window, FALSE);
  wchar_t text[64] = {};
  ASSERT_GT(GetMenuStringW(menu, IDM_ACK_PACE, text, 64, MF_BYCOMMAND), 0);
  EXPECT_EQ(std::wstring(text), L"快速下载(收到应答即发送下一包)");
  EXPECT_FALSE(GetMenuState(menu, IDM_ACK_PACE, MF_BYCOMMAND) & MF_CHECKED);

  SendMessageW(window, WM_SYSCOMMAND, IDM_ACK_PACE, 0);
  EXPECT_TRUE(dlg->m_bAckPace);
  EXPECT_TRUE(GetMenuState(menu, IDM_ACK_PACE, MF_BYCOMMAND) & MF_CHECKED);

  OpenPort();
  const std::string image(300, 'y');
  const std::string path = TestTempPath(".bin");
  std::ofstream(path, std::ios::binary) << image;
  dlg->m_bFileChosen = true;
  dlg->m_firmwareFile = path;
  ScriptedBootloader board;
  board.Attach(fake);
  fake.calls.clear();
  Click(IDC_START_DOWNLOAD);
  EXPECT_EQ(fake.Writes(), DownloadWire(image));
  EXPECT_EQ(dlg->m_strPrompt.rfind(boot::kAckPaceNote, 0), 0u);
  DeleteFileA(path.c_str());

  SendMessageW(window, WM_SYSCOMMAND, IDM_ACK_PACE, 0);
  EXPECT_FALSE(dlg->m_bAckPace);
  EXPECT_FALSE(GetMenuState(menu, IDM_ACK_PACE, MF_BYCOMMAND) & MF_CHECKED);
}

// While a run watches its button, a click on it or Esc, taken by the pump that keeps the
// window painted, asks the run to stop; a click elsewhere does not, and none is handled.
TEST_F(Win32WindowTest, AWatchedButtonOrEscapeAsksARunToStop) {
  struct Case {
    const char* name;
    int clicked;  // 0: Esc
    bool asks;
  };
  for (const Case& c : {Case{"button", IDC_SEND_FILE, true}, Case{"escape", 0, true},
                        Case{"another", IDC_CLEAR_RECEIVED, false}}) {
    SCOPED_TRACE(c.name);
    dlg->m_strReceived = "kept";
    dlg->WatchCancel(IDC_SEND_FILE);
    EXPECT_FALSE(dlg->CancelAsked());
    if (c.clicked) {
      PostClick(Control(c.clicked));
    } else {
      PostMessageW(Control(IDC_SEND_TEXT_BOX), WM_KEYDOWN, VK_ESCAPE, 1);
      PostMessageW(Control(IDC_SEND_TEXT_BOX), WM_KEYUP, VK_ESCAPE, 0xC0000001);
    }
    dlg->KeepPainted();
    EXPECT_EQ(dlg->CancelAsked(), c.asks);
    dlg->WatchCancel(0);
    fw::win32::ProcessEvents();
    EXPECT_EQ(dlg->m_strReceived, "kept");  // the click on 显示清空 was dropped
  }
  // Unwatched, a click is not kept.
  PostClick(Control(IDC_RESET_COUNTERS));
  dlg->KeepPainted();
  EXPECT_FALSE(dlg->CancelAsked());
}

TEST_F(Win32WindowTest, TheIconsAreSetAndTheMinimizedWindowPaintsOne) {
  EXPECT_NE(SendMessageW(window, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(SendMessageW(window, WM_QUERYDRAGICON, 0, 0), 0);
  ShowWindow(window, SW_MINIMIZE);
  fw::win32::ProcessEvents();
  EXPECT_TRUE(dlg->IsIconic());
  InvalidateRect(window, nullptr, TRUE);
  UpdateWindow(window);  // paints the icon through OnPaint
  ShowWindow(window, SW_RESTORE);
  fw::win32::ProcessEvents();
  EXPECT_FALSE(dlg->IsIconic());
}

}  // namespace

namespace {

// The window on the system's serial layer against the Linux virtual board, which
// scripts/windows.sh puts behind a COM port (a link in the Wine prefix's dosdevices folder)
// and behind a network server on 127.0.0.1.
class WindowOnTheSystem : public ::testing::Test {
 protected:
  void TearDown() override {
    if (dlg_) dlg_->DestroyWindow();
  }

  void Start(serial::SerialLibrary& layer) {
    fw::win32::Install();
    dlg_ = std::make_unique<CTarvoDlg>(layer);
    dlg_->Create();
    dlg_->Host().Show();
    fw::win32::ProcessEvents();
    window_ = VisibleDialog();
    ASSERT_NE(window_, nullptr);
    EXPECT_EQ(TextOf(window_), L"Tarvo");
  }

  // Chooses the port named `port` in the list (its item is the name, then any description)
  // and clicks the open button. A listing made while the machine is busy may miss the port's
  // open deadline: the list is opened again, as a user would, until the port is in it.
  void ChooseAndOpen(const std::string& port) {
    HWND ports = GetDlgItem(window_, IDC_PORT);
    const std::wstring wanted = FromGb(port);
    const auto names = [&](const std::wstring& item) {
      return item == wanted || item.rfind(wanted + L"  ", 0) == 0;
    };
    int index = -1;
    WaitUntil(
        [&] {
          for (int i = 0; i < static_cast<int>(SendMessageW(ports, CB_GETCOUNT, 0, 0)); ++i)
            if (names(ComboText(ports, i))) index = i;
          if (index >= 0) return true;
          SendMessageW(ports, CB_SHOWDROPDOWN, TRUE, 0);
          SendMessageW(ports, CB_SHOWDROPDOWN, FALSE, 0);
          return false;
        },
        20000);
    ASSERT_GE(index, 0) << port << " is not in the port list";
    SendMessageW(ports, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    Click(IDC_OPEN_PORT);
    ASSERT_TRUE(dlg_->m_bPortOpen) << dlg_->m_strPrompt;
  }
  void Click(int id) { SendMessageW(GetDlgItem(window_, id), BM_CLICK, 0, 0); }

  // Downloads `image` through the open port with the download button: the prompt says it
  // ended well and the board's file of what it received (`received`) becomes the image.
  void DownloadArrivesIdentical(const std::string& image, const char* received) {
    const std::string path = TestTempPath(".bin");
    std::ofstream(path, std::ios::binary) << image;
    // The choice as the file dialog would leave it.
    dlg_->m_bFileChosen = true;
    dlg_->m_firmwareFile = path;
    Click(IDC_START_DOWNLOAD);
    EXPECT_NE(dlg_->m_strPrompt.find("下载成功完成"), std::string::npos) << dlg_->m_strPrompt;

    std::string got;
    WaitUntil([&] {  // the board writes the image once it is whole
      std::ifstream in(received, std::ios::binary);
      got.assign(std::istreambuf_iterator<char>(in), {});
      return got == image;
    });
    // Where they part, rather than both images in full.
    const auto apart = std::mismatch(got.begin(), got.end(), image.begin(), image.end());
    EXPECT_TRUE(got == image) << "the board received " << got.size() << " bytes of " << image.size()
                              << ", the first other at byte " << (apart.first - got.begin());
    std::remove(path.c_str());
  }

  std::unique_ptr<CTarvoDlg> dlg_;
  HWND window_ = nullptr;
};

class Win32WindowOnABoard : public WindowOnTheSystem {
 protected:
  void SetUp() override {
    com_ = std::getenv("TARVO_TEST_WINDOW_COM");
    if (!com_)
      GTEST_SKIP() << "needs a board behind a COM port, which scripts/windows.sh gives in "
                      "TARVO_TEST_WINDOW_COM";
    Start(serial::SystemLibrary());
  }
  void ChooseAndOpen() { WindowOnTheSystem::ChooseAndOpen(com_); }

  const char* com_ = nullptr;
};

TEST_F(Win32WindowOnABoard, ListsTheComPortOpensItAndADownloadArrivesIdentical) {
  const char* received = std::getenv("TARVO_TEST_BOARD_IMAGE");
  if (!received)
    GTEST_SKIP() << "needs the file of the board's received image, which scripts/windows.sh "
                    "gives in TARVO_TEST_BOARD_IMAGE";
  ASSERT_NO_FATAL_FAILURE(ChooseAndOpen());

  std::string image(20000, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 131) >> 3);
  DownloadArrivesIdentical(image, received);
}

// A board pulled while its port is open: once the user has closed the port and the board is
// back, the list that opens shows its port again, chosen, and the port opens.
TEST_F(Win32WindowOnABoard, APortLostAndClosedIsListedAgainAndOpensOnceItIsBack) {
  const char* control = std::getenv("TARVO_TEST_WINDOW_CONTROL");
  if (!control)
    GTEST_SKIP() << "needs a board that can be taken away, which scripts/windows.sh controls "
                    "through the folder in TARVO_TEST_WINDOW_CONTROL";
  std::unique_ptr<LossRig> board = ComBoardRig(com_, control);
  ASSERT_NO_FATAL_FAILURE(ChooseAndOpen());

  board->Remove();
  ASSERT_TRUE(WaitUntil([&] { return dlg_->IsPortLost(); }));
  Click(IDC_OPEN_PORT);
  EXPECT_FALSE(dlg_->m_bPortOpen);
  EXPECT_EQ(TextOf(GetDlgItem(window_, IDC_OPEN_PORT)), FromGb("打开串口"));

  board->Restore();
  HWND ports = GetDlgItem(window_, IDC_PORT);
  SendMessageW(ports, CB_SHOWDROPDOWN, TRUE, 0);
  SendMessageW(ports, CB_SHOWDROPDOWN, FALSE, 0);
  const int sel = static_cast<int>(SendMessageW(ports, CB_GETCURSEL, 0, 0));
  ASSERT_GE(sel, 0) << "nothing chosen after the list opened";
  EXPECT_EQ(ComboText(ports, sel), FromGb(com_));
  Click(IDC_OPEN_PORT);
  EXPECT_TRUE(dlg_->m_bPortOpen) << dlg_->m_strPrompt;
}

// With 自动重连 the same port is opened again by itself once its board is back, and said so.
TEST_F(Win32WindowOnABoard, WithAutoReconnectALostPortIsOpenedAgainOnceItIsBack) {
  const char* control = std::getenv("TARVO_TEST_WINDOW_CONTROL");
  if (!control)
    GTEST_SKIP() << "needs a board that can be taken away, which scripts/windows.sh controls "
                    "through the folder in TARVO_TEST_WINDOW_CONTROL";
  std::unique_ptr<LossRig> board = ComBoardRig(com_, control);
  Click(IDC_AUTO_RECONNECT);
  ASSERT_NO_FATAL_FAILURE(ChooseAndOpen());
  const auto pumped = [](const std::function<bool()>& done) {
    return WaitUntil(
        [&] {
          fw::win32::ProcessEvents();
          return done();
        },
        20000);
  };
  const auto said = [&](const char* words) {
    return dlg_->m_strPrompt.find(words) != std::string::npos;
  };
  board->Remove();
  ASSERT_TRUE(pumped([&] { return said("串口丢失, 等待重新连接"); })) << dlg_->m_strPrompt;
  board->Restore();
  ASSERT_TRUE(pumped([&] { return said((std::string("已重新打开 ") + com_).c_str()); }))
      << dlg_->m_strPrompt;
  EXPECT_FALSE(dlg_->IsPortLost());
  EXPECT_TRUE(dlg_->m_bPortOpen);
}

}  // namespace

namespace {

// The window as the program starts it, with and without --demo: the virtual board's port is
// listed last with it, and nothing of the board is listed without it.
class Win32WindowStarted : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    fw::win32::Install();
    theApp.m_demo = GetParam();
    dlg_ = std::make_unique<CTarvoDlg>(theApp.SerialLayer());
    dlg_->Create();
    dlg_->Host().Show();
    fw::win32::ProcessEvents();
    window_ = VisibleDialog();
    ASSERT_NE(window_, nullptr);
    ports_ = GetDlgItem(window_, IDC_PORT);
    // The list as it opens, built afresh.
    SendMessageW(ports_, CB_SHOWDROPDOWN, TRUE, 0);
    fw::win32::ProcessEvents();
    SendMessageW(ports_, CB_SHOWDROPDOWN, FALSE, 0);
    fw::win32::ProcessEvents();
  }
  void TearDown() override {
    if (dlg_) dlg_->DestroyWindow();
    theApp.m_demo = false;
  }

  int Count() { return static_cast<int>(SendMessageW(ports_, CB_GETCOUNT, 0, 0)); }
  int BoardIndex() {
    for (int i = 0; i < Count(); ++i)
      if (ComboText(ports_, i) == FromGb(board::kBoardPortName)) return i;
    return -1;
  }
  void Click(int id) { SendMessageW(GetDlgItem(window_, id), BM_CLICK, 0, 0); }

  std::unique_ptr<CTarvoDlg> dlg_;
  HWND window_ = nullptr;
  HWND ports_ = nullptr;
};

TEST_P(Win32WindowStarted, TheVirtualBoardIsListedLastWithDemoOnly) {
  EXPECT_EQ(BoardIndex(), GetParam() ? Count() - 1 : -1);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutDemo, Win32WindowStarted, ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "Demo" : "Plain");
                         });

using Win32WindowDemo = Win32WindowStarted;

// A whole download through the buttons on the board inside the program; the new
// application's banner in the receive box names the image's size and CRC-32.
TEST_P(Win32WindowDemo, ADownloadThroughTheButtonsEndsWithTheBoardsBanner) {
  ASSERT_GE(BoardIndex(), 0);
  SendMessageW(ports_, CB_SETCURSEL, static_cast<WPARAM>(BoardIndex()), 0);
  Click(IDC_OPEN_PORT);
  ASSERT_TRUE(dlg_->m_bPortOpen);
  const std::string image(3000, 'x');
  const std::string path = TestTempPath(".bin");
  std::ofstream(path, std::ios::binary) << image;
  dlg_->m_bFileChosen = true;
  dlg_->m_firmwareFile = path;
  Click(IDC_START_DOWNLOAD);

  std::string banner = board::AppBanner(image);
  banner.resize(banner.size() - 2);  // the line end is the box's to show
  const auto shown = [&] {
    fw::win32::ProcessEvents();  // the receive timer's ticks
    return dlg_->GetDlgItemText(IDC_RECEIVED).find(banner) != std::string::npos;
  };
  EXPECT_TRUE(WaitUntil(shown, 20000)) << dlg_->GetDlgItemText(IDC_RECEIVED);
  EXPECT_NE(dlg_->m_strPrompt.find("iap_jump_app"), std::string::npos);
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Demo, Win32WindowDemo, ::testing::Values(true));

}  // namespace

namespace {

// The receive box's options on the system's controls: check boxes and a list, by the mouse
// and the keyboard, and the colours in a rich edit box.
class Win32ReceiveViewTest : public Win32WindowTest {
 protected:
  void SetUp() override {
    Win32WindowTest::SetUp();
    if (HasFatalFailure()) return;
    OpenPort();
  }
  // One receive tick per read, as the timer gives them.
  void Ticks(const std::vector<std::string>& reads) {
    for (const std::string& r : reads) {
      fake.arrivals = {r};
      dlg->Dispatch({fw::kWmTimer, 0, 0, RECEIVE_TIMER_ID});
    }
  }
  bool Checked(int id) { return Send(id, BM_GETCHECK) == BST_CHECKED; }
  // Space on the focused control, as the user presses it.
  void PressSpace(int id) {
    Focus(Control(id));
    Key(Control(id), VK_SPACE);
  }
};

TEST_F(Win32ReceiveViewTest, TheHexViewShowsEveryByteAndASwitchMidStreamLosesNone) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  Ticks({"before "});
  PressSpace(IDC_HEX_VIEW);
  ASSERT_TRUE(Checked(IDC_HEX_VIEW));
  Ticks({all.substr(0, 100), all.substr(100, 156), "Z"});
  Click(IDC_HEX_VIEW);  // off again: the row begun is shown
  ASSERT_FALSE(Checked(IDC_HEX_VIEW));
  Ticks({"after"});
  const Seen seen = BytesShown(dlg->GetDlgItemText(IDC_RECEIVED));
  EXPECT_EQ(seen.bytes, "before " + all + "Zafter");
  ASSERT_EQ(seen.offsets.size(), 17u);
  EXPECT_EQ(seen.offsets.front(), 7u);
  EXPECT_EQ(seen.offsets.back(), 7u + 256u);
}

TEST_F(Win32ReceiveViewTest, ALineOverThreeTicksHasOneStamp) {
  VirtualClock clock;
  dlg->m_stampNow = [&] { return clock.Stamp(); };
  PressSpace(IDC_TIME_STAMPS);
  ASSERT_TRUE(Checked(IDC_TIME_STAMPS));
  const std::pair<long long, std::string> reads[] = {
      {3'723'004, "boot"}, {3'723'250, " ok, "}, {3'724'999, "ready\r"}, {3'725'010, "\n> "}};
  for (const auto& [at, bytes] : reads) {
    clock.ms = at;
    Ticks({bytes});
  }
  EXPECT_EQ(TextOf(Control(IDC_RECEIVED)), L"[01:02:03.004] boot ok, ready\r\n[01:02:05.010] > ");
}

TEST_F(Win32ReceiveViewTest, TheEncodingsShowACharacterSplitAcrossReads) {
  struct Row {
    int downs;  // how far down the list from the row before
    std::vector<std::string> reads;
    std::wstring afterFirst, atEnd;
  };
  const Row rows[] = {
      {1,
       {"A\xE4\xB8",
        "\xB2"
        "b"},
       L"A",
       L"A\u4E32b"},
      {0, {"\xF0\x9F", "\x98\x80!"}, L"", L"\U0001F600!"},
      {1, {std::string("A\xB4\x00", 3), "\xAE"}, L"A\\xB4\\x00", L"A\\xB4\\x00\\xAE"},
  };
  for (const Row& row : rows) {
    Click(IDC_CLEAR_RECEIVED);
    for (int i = 0; i < row.downs; ++i) {
      Focus(Control(IDC_ENCODING));
      Key(Control(IDC_ENCODING), VK_DOWN);
    }
    Ticks({row.reads.front()});
    EXPECT_EQ(TextOf(Control(IDC_RECEIVED)), row.afterFirst);
    Ticks(std::vector<std::string>(row.reads.begin() + 1, row.reads.end()));
    EXPECT_EQ(TextOf(Control(IDC_RECEIVED)), row.atEnd);
  }
  EXPECT_EQ(Send(IDC_ENCODING, CB_GETCURSEL), 2);  // 原始
}

// The colour of the character at `at` in a rich edit box, and whether it is bold.
std::pair<COLORREF, bool> ColourAt(HWND box, LONG at) {
  CHARRANGE one{at, at + 1};
  SendMessageW(box, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&one));
  CHARFORMAT2W f{};
  f.cbSize = sizeof f;
  SendMessageW(box, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&f));
  const COLORREF colour = (f.dwEffects & CFE_AUTOCOLOR) ? CLR_DEFAULT : f.crTextColor;
  return {colour, (f.dwEffects & CFE_BOLD) != 0};
}

TEST_F(Win32ReceiveViewTest, SgrColoursColourTheTextAndOtherSequencesLeaveNoLitter) {
  Click(IDC_COLOURS);
  ASSERT_TRUE(Checked(IDC_COLOURS));
  Ticks({"\x1B[31mred\x1B[", "0m plain \x1B[1;9", "2mbold\x1B[2Jx\x1B]0;title\a\x1B[m end"});
  HWND box = Control(IDC_RECEIVED);
  EXPECT_EQ(_wcsicmp(ClassOf(box).c_str(), MSFTEDIT_CLASS), 0);
  EXPECT_EQ(TextOf(box), L"red plain boldx end");
  const auto rgb = [](int index) {
    const fw::Rgb c = fw::TerminalColour(index);
    return RGB(c.r, c.g, c.b);
  };
  const std::pair<LONG, std::pair<COLORREF, bool>> expected[] = {
      {0, {rgb(1), false}},  {2, {rgb(1), false}},  {3, {CLR_DEFAULT, false}},
      {10, {rgb(10), true}}, {14, {rgb(10), true}}, {16, {CLR_DEFAULT, false}},
  };
  for (const auto& [at, style] : expected) EXPECT_EQ(ColourAt(box, at), style) << at;
  // The rich box stands where the edit box stood, in the tab order after it.
  EXPECT_EQ(GetWindow(Control(IDC_HEX_VIEW), GW_HWNDPREV), box);
  EXPECT_EQ(dlg->GetDlgItemText(IDC_RECEIVED), "red plain boldx end");
}

// The options are found as they were left at the next start, in the registry store.
TEST(Win32ReceiveViewSettings, TheOptionsAreFoundAtTheNextStart) {
  fw::win32::Install();
  const TestSettingsKey key("TarvoReceiveView");
  const auto store = fw::UserSettingsStore(key.program());
  serial::FakeSerial fake;
  fake.available = {3};
  auto start = [&] { return ShownOnStore(fake, store.get()); };
  const int checks[] = {IDC_HEX_VIEW, IDC_TIME_STAMPS, IDC_COLOURS};
  auto dlg = start();
  HWND window = VisibleDialog();
  ASSERT_NE(window, nullptr);
  for (int id : checks) SendDlgItemMessageW(window, id, BM_CLICK, 0, 0);
  SendDlgItemMessageW(window, IDC_ENCODING, CB_SETCURSEL, 1, 0);
  dlg->DestroyWindow();
  dlg = start();
  window = VisibleDialog();
  ASSERT_NE(window, nullptr);
  for (int id : checks) EXPECT_EQ(SendDlgItemMessageW(window, id, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(TextOf(GetDlgItem(window, IDC_ENCODING)), L"UTF-8");
  EXPECT_EQ(dlg->m_view.Options(),
            (term::ShowOptions{true, true, term::ShownEncoding::Utf8, true}));
  dlg->DestroyWindow();
}

// The send box's options through the system's own controls: check boxes clicked and
// switched by the keyboard, a line end chosen in its list, Enter in the box, a text sent
// lately chosen with the arrow key, a timed send on the window's own timer.
class Win32SendOptions : public Win32WindowTest {
 protected:
  void SetUp() override {
    Win32WindowTest::SetUp();
    OpenPort();
    fake.calls.clear();
  }
  void Type(const wchar_t* text) { SetWindowTextW(Control(IDC_SEND_TEXT_BOX), text); }
  std::wstring Status() { return TextOf(Control(IDC_STATUS)); }
};

TEST_F(Win32SendOptions, HexLineEndsAndEnterSendWhatTheyAreSet) {
  for (int id : {IDC_SEND_HEX, IDC_SEND_ON_ENTER, IDC_TIMED_SEND})
    EXPECT_EQ(Send(id, BM_GETCHECK), BST_UNCHECKED) << id;
  EXPECT_EQ(Send(IDC_LINE_END, CB_GETCOUNT), 4);
  EXPECT_EQ(TextOf(Control(IDC_LINE_END)), FromGb("无"));

  Click(IDC_SEND_HEX);
  ASSERT_EQ(Send(IDC_SEND_HEX, BM_GETCHECK), BST_CHECKED);
  Type(L"00 7f\r\n80FF");
  Click(IDC_SEND_TEXT);
  Type(L"01 0G");
  Click(IDC_SEND_TEXT);
  EXPECT_EQ(Status(), FromGb("未发送: 第 5 个字符不是十六进制数字"));
  Send(IDC_LINE_END, CB_SETCURSEL, 3);
  Type(L"41 54");
  Click(IDC_SEND_TEXT);
  EXPECT_EQ(Status(), FromGb("已发送 4 字节"));

  // The keyboard: Space switches a focused check box, Enter in the box then sends it.
  Focus(Control(IDC_SEND_HEX));
  Key(Control(IDC_SEND_HEX), VK_SPACE);
  ASSERT_EQ(Send(IDC_SEND_HEX, BM_GETCHECK), BST_UNCHECKED);
  Type(L"AT");
  Focus(Control(IDC_SEND_TEXT_BOX));
  Key(Control(IDC_SEND_TEXT_BOX), VK_RETURN);
  Focus(Control(IDC_SEND_ON_ENTER));
  Key(Control(IDC_SEND_ON_ENTER), VK_SPACE);
  ASSERT_EQ(Send(IDC_SEND_ON_ENTER, BM_GETCHECK), BST_CHECKED);
  Focus(Control(IDC_SEND_TEXT_BOX));
  Key(Control(IDC_SEND_TEXT_BOX), VK_RETURN);
  EXPECT_EQ(TextOf(Control(IDC_SEND_TEXT_BOX)), L"AT");
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(fake.Writes(),
            (std::vector<std::string>{std::string("\x00\x7F\x80\xFF", 4), "AT\r\n", "AT\r\n"}));
  EXPECT_EQ(TextOf(Control(IDC_COUNTERS)), FromGb("接收:0 发送:12"));
}

TEST_F(Win32SendOptions, AnArrowKeyInTheHistoryBringsATextBackIntoTheBox) {
  for (const wchar_t* text : {L"first", L"second"}) {
    Type(text);
    Click(IDC_SEND_TEXT);
  }
  ASSERT_EQ(Send(IDC_SEND_HISTORY, CB_GETCOUNT), 2);
  Type(L"");
  Focus(Control(IDC_SEND_HISTORY));
  Key(Control(IDC_SEND_HISTORY), VK_DOWN);  // from no entry to the newest
  EXPECT_EQ(TextOf(Control(IDC_SEND_TEXT_BOX)), L"second");
  Key(Control(IDC_SEND_HISTORY), VK_DOWN);
  EXPECT_EQ(TextOf(Control(IDC_SEND_TEXT_BOX)), L"first");
}

// On the system's own timer: sends come while it is on, and none once the port is closed.
TEST_F(Win32SendOptions, ATimedSendRunsOnTheWindowsTimerUntilThePortCloses) {
  Type(L"tick");
  SetWindowTextW(Control(IDC_TIMED_SEND_PERIOD), L"10");
  Click(IDC_TIMED_SEND);
  ASSERT_EQ(Send(IDC_TIMED_SEND, BM_GETCHECK), BST_CHECKED);
  EXPECT_FALSE(IsWindowEnabled(Control(IDC_TIMED_SEND_PERIOD)));
  EXPECT_TRUE(WaitUntil([&] {
    fw::win32::ProcessEvents();
    return fake.CountOf("SerialWrite") >= 5;
  }));
  Click(IDC_OPEN_PORT);
  EXPECT_EQ(Send(IDC_TIMED_SEND, BM_GETCHECK), BST_UNCHECKED);
  EXPECT_TRUE(IsWindowEnabled(Control(IDC_TIMED_SEND_PERIOD)));
  const int sent = fake.CountOf("SerialWrite");
  // Enough of the window's own ticks for a running timer to have sent again.
  const int probes = fake.CountOf("SerialProbe");
  Click(IDC_OPEN_PORT);
  EXPECT_TRUE(WaitUntil([&] {
    fw::win32::ProcessEvents();
    return fake.CountOf("SerialProbe") >= probes + 10;
  }));
  EXPECT_EQ(fake.CountOf("SerialWrite"), sent);
  for (const std::string& w : fake.Writes()) EXPECT_EQ(w, "tick");
}

// 添加网络端口 in the system menu: the box built in memory asks for the address, a bad one is
// refused with a notice and asked again, and the port typed is listed and chosen.
namespace net_menu {
// What the boxes are answered with, in turn, by a timer the modal loops run.
std::vector<std::wstring> g_lines;
std::vector<std::wstring> g_seen;

void CALLBACK AnswerBox(HWND, UINT, UINT_PTR timer, DWORD) {
  // The box up is the enabled dialog window: the window under it is disabled while it is.
  HWND box = nullptr;
  for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); w && !box; w = GetWindow(w, GW_HWNDNEXT)) {
    wchar_t cls[16] = {};
    GetClassNameW(w, cls, 16);
    if (std::wstring(cls) == L"#32770" && IsWindowVisible(w) && IsWindowEnabled(w) &&
        GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId())
      box = w;
  }
  wchar_t title[64] = {};
  GetWindowTextW(box, title, 64);
  if (!box || std::wstring(title) == L"Tarvo") return;  // not up yet
  if (HWND edit = GetDlgItem(box, 100)) {
    wchar_t line[128] = {};
    GetWindowTextW(edit, line, 128);
    g_seen.push_back(L"input " + std::wstring(line));
    if (g_lines.empty()) {  // asked more often than the test meant to answer
      PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
      return;
    }
    SetWindowTextW(edit, g_lines.front().c_str());
    g_lines.erase(g_lines.begin());
  } else {
    g_seen.push_back(std::wstring(L"notice ") + title);
  }
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  if (g_lines.empty() && g_seen.size() >= 3) KillTimer(nullptr, timer);
}
}  // namespace net_menu

TEST(Win32WindowNetPorts, TheSystemMenuAsksForTheAddressAndListsThePort) {
  fw::win32::Install();
  serial::FakeSerial fake;
  fake.available = {3};
  serial::net::WithNetPorts layer(fake);
  CTarvoDlg dlg(layer);
  dlg.Create();
  dlg.Host().Show();
  fw::win32::ProcessEvents();
  HWND window = VisibleDialog();
  ASSERT_NE(window, nullptr);
  wchar_t text[64] = {};
  ASSERT_GT(GetMenuStringW(GetSystemMenu(window, FALSE), IDM_ADD_NET_PORT, text, 64, MF_BYCOMMAND),
            0);
  EXPECT_EQ(std::wstring(text), L"添加网络端口");

  net_menu::g_lines = {L"socket://127.0.0.1", L"socket://127.0.0.1:4001"};
  net_menu::g_seen.clear();
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, net_menu::AnswerBox);
  SendMessageW(window, WM_SYSCOMMAND, IDM_ADD_NET_PORT, 0);
  KillTimer(nullptr, timer);
  EXPECT_EQ(net_menu::g_seen, (std::vector<std::wstring>{L"input rfc2217://", L"notice 提示",
                                                         L"input socket://127.0.0.1"}));
  HWND port = GetDlgItem(window, IDC_PORT);
  ASSERT_EQ(SendMessageW(port, CB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageW(port, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(ComboText(port, 1).rfind(L"socket://127.0.0.1:4001", 0), 0u);
  dlg.DestroyWindow();
}

// The window on the program's own layer, the system's ports with the network ports beside
// them, against the Linux virtual board behind ser2net on 127.0.0.1, which scripts/windows.sh
// starts: the port added through the system menu as a user types it, chosen, opened, and an
// image holding every byte value and long runs of 0xFF (which the telnet framing doubles)
// downloaded through the buttons at both paces.
class Win32WindowOnANetworkBoard : public WindowOnTheSystem {
 protected:
  void SetUp() override {
    url_ = std::getenv("TARVO_TEST_WINDOW_NET_URL");
    received_ = std::getenv("TARVO_TEST_NET_BOARD_IMAGE");
    if (!url_ || !received_)
      GTEST_SKIP() << "needs a board behind a network server and the file of its received "
                      "image, which scripts/windows.sh gives in TARVO_TEST_WINDOW_NET_URL and "
                      "TARVO_TEST_NET_BOARD_IMAGE";
    Start(layer_);
  }

  // As the program makes its layer; it outlives the window, closed in TearDown.
  serial::net::WithNetPorts layer_{serial::SystemLibrary()};
  const char* url_ = nullptr;
  const char* received_ = nullptr;
};

TEST_F(Win32WindowOnANetworkBoard, AddedThroughTheMenuItOpensAndADownloadArrivesIdentical) {
  net_menu::g_lines = {FromGb(url_)};
  net_menu::g_seen.clear();
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, net_menu::AnswerBox);
  SendMessageW(window_, WM_SYSCOMMAND, IDM_ADD_NET_PORT, 0);
  KillTimer(nullptr, timer);
  EXPECT_EQ(net_menu::g_seen, std::vector<std::wstring>{L"input rfc2217://"});
  ASSERT_NO_FATAL_FAILURE(ChooseAndOpen(url_));

  std::string image;
  for (int round = 0; round < 16; ++round) {
    for (int b = 0; b < 256; ++b) image += static_cast<char>(b);
    image.append(1024, '\xFF');
  }
  // At the window's own pace, then at the acknowledgement's, as the system menu switches it:
  // each block waits for the board's answer through the socket.
  for (const bool ack : {false, true}) {
    SCOPED_TRACE(ack ? "at the acknowledgement's pace" : "at the fixed pace");
    if (ack) SendMessageW(window_, WM_SYSCOMMAND, IDM_ACK_PACE, 0);
    ASSERT_EQ(dlg_->m_bAckPace, ack);
    DownloadArrivesIdentical(image, received_);
    std::reverse(image.begin(), image.end());  // so that the board's file is seen to change
  }
}

}  // namespace
