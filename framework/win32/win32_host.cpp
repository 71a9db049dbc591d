#include "framework/win32/win32_host.h"

#include <windows.h>
// After windows.h, whose types they use.
#include <commctrl.h>
#include <commdlg.h>
#include <richedit.h>
#include <shobjidl.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "framework/dialog.h"
#include "framework/growing_text.h"
#include "framework/handler_gate.h"
#include "framework/host.h"
#include "framework/win32/dialog_builder.h"
#include "framework/win32/win32_text.h"
#include "system/clock.h"

namespace fw::win32 {
namespace {

// The dialogs up now: the message pump hands their keys to the dialog manager.
std::vector<HWND> g_dialogs;

bool IsMultiLineEdit(HWND hwnd) {
  wchar_t cls[16] = {};
  GetClassNameW(hwnd, cls, 16);
  return (_wcsicmp(cls, L"Edit") == 0 || _wcsicmp(cls, MSFTEDIT_CLASS) == 0) &&
         (GetWindowLongW(hwnd, GWL_STYLE) & ES_MULTILINE);
}

COLORREF ColourRef(int index) {
  const Rgb c = TerminalColour(index);
  return RGB(c.r, c.g, c.b);
}

// The character format of a run: the box's own colours where the run has none.
CHARFORMAT2W FormatOf(const TextRun& run) {
  CHARFORMAT2W f{};
  f.cbSize = sizeof f;
  f.dwMask = CFM_COLOR | CFM_BACKCOLOR | CFM_BOLD;
  if (run.foreground == kBoxColour)
    f.dwEffects |= CFE_AUTOCOLOR;
  else
    f.crTextColor = ColourRef(run.foreground);
  if (run.background == kBoxColour)
    f.dwEffects |= CFE_AUTOBACKCOLOR;
  else
    f.crBackColor = ColourRef(run.background);
  if (run.bold) f.dwEffects |= CFE_BOLD;
  return f;
}

void PumpOne(MSG& m) {
  const HWND root = m.hwnd ? GetAncestor(m.hwnd, GA_ROOT) : nullptr;
  const bool ours = root && std::find(g_dialogs.begin(), g_dialogs.end(), root) != g_dialogs.end();
  // A multi-line box takes Esc itself and asks its dialog to close, as the close box does.
  // From it as from every other control, Esc is the Cancel command, which the dialog may
  // refuse (an open port).
  if (ours && m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE && IsMultiLineEdit(m.hwnd)) {
    SendMessageW(root, WM_COMMAND, IDCANCEL, 0);
    return;
  }
  // Enter in an editable box without ES_WANTRETURN is its dialog's default command, which
  // nothing here is; the box's owner is told instead. Taken before the dialog manager, which
  // on Windows makes it that command and under Wine gives it to the box, which drops it.
  // Ctrl+Enter stays the box's line break.
  if (ours && m.message == WM_KEYDOWN && m.wParam == VK_RETURN && IsMultiLineEdit(m.hwnd) &&
      !(GetWindowLongW(m.hwnd, GWL_STYLE) & ES_READONLY) && GetKeyState(VK_CONTROL) >= 0) {
    SendMessageW(root, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(m.hwnd), kEnReturn),
                 reinterpret_cast<LPARAM>(m.hwnd));
    return;
  }
  if (ours && IsDialogMessageW(root, &m)) return;
  TranslateMessage(&m);
  DispatchMessageW(&m);
}

// A control of the template, each as placed for the template's size.
struct Placed {
  HWND hwnd;
  RECT written;  // client pixels
  Anchors anchors;
};

struct Item {
  int id;
  ControlKind kind;
  HWND hwnd;
  std::unique_ptr<GrowingText> growing;  // multi-line edits
  int widest = 0;                        // drop-down lists: the widest entry, in pixels
  bool rich = false;                     // a rich edit box now, which shows colours
  bool lit = false;                      // lamps
  bool tipped = false;                   // has tools in the tooltip control
};

class Win32Host : public DialogHost {
 public:
  explicit Win32Host(CDialog& owner) : owner_(owner) {}
  ~Win32Host() override;

  // DialogHost
  void Create(const DialogTemplate& tmpl) override;
  int RunModal() override;
  void Show() override;
  void End(int result) override {
    result_ = result;
    ended_ = true;
    closedAt_ = GetPlacement();  // as the user left it, before the window goes
    ShowWindow(hwnd_, SW_HIDE);
  }

  void SetText(int id, std::string_view text) override;
  std::string GetText(int id) override { return ToGb(WindowText(W(id))); }
  void Enable(int id, bool enable) override {
    EnableWindow(W(id), enable);
    if (ItemOf(id).kind == ControlKind::Lamp) InvalidateRect(W(id), nullptr, FALSE);
  }
  bool IsEnabled(int id) override { return IsWindowEnabled(W(id)); }

  bool IsChecked(int id) override { return Send(id, BM_GETCHECK) == BST_CHECKED; }
  void SetCheck(int id, bool checked) override {
    Send(id, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED);
  }

  void SetLamp(int id, bool lit) override {
    Item& it = ItemOf(id);
    if (it.kind != ControlKind::Lamp || it.lit == lit) return;
    it.lit = lit;
    InvalidateRect(it.hwnd, nullptr, FALSE);
  }
  void SetToolTip(int id, std::string_view text) override;

  // The widest width starts again from 0, so that the next entries set the list's width without
  // the old ones. With no selection left, the tooltip is emptied too.
  void ComboReset(int id) override {
    Item& it = ItemOf(id);
    SendMessageW(it.hwnd, CB_RESETCONTENT, 0, 0);
    it.widest = 0;
    ShowWholeEntry(it);
  }
  // The template gives the box no sorting style, so entries keep the order of the calls: the first
  // gets index 0, the next 1. A negative index is the control's error code; it goes to the caller
  // and no data is attached.
  int ComboAdd(int id, std::string_view text, std::intptr_t data) override {
    const std::wstring w = FromGb(text);
    const auto index = Send(id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(w.c_str()));
    if (index >= 0) Send(id, CB_SETITEMDATA, static_cast<WPARAM>(index), data);
    FitDropWidth(ItemOf(id), w);
    return static_cast<int>(index);
  }
  int ComboCount(int id) override { return static_cast<int>(Send(id, CB_GETCOUNT)); }
  int ComboGetCurSel(int id) override { return static_cast<int>(Send(id, CB_GETCURSEL)); }
  // A selection set by message brings no CBN_SELCHANGE, so the tooltip is refreshed here and not
  // in Proc.
  void ComboSetCurSel(int id, int index) override {
    Send(id, CB_SETCURSEL, static_cast<WPARAM>(index));
    ShowWholeEntry(ItemOf(id));
  }
  std::string ComboItemText(int id, int index) override {
    // The length leaves out the closing zero, hence the extra unit below. An index out of range
    // gives a negative length and comes back as an empty text, just like an empty entry.
    const auto length = Send(id, CB_GETLBTEXTLEN, static_cast<WPARAM>(index));
    if (length <= 0) return {};
    std::wstring w(static_cast<std::size_t>(length) + 1, L'\0');
    const auto got =
        Send(id, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(w.data()));
    w.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return ToGb(w);
  }
  std::intptr_t ComboItemData(int id, int index) override {
    return Send(id, CB_GETITEMDATA, static_cast<WPARAM>(index));
  }

  void EditShowGrowingText(int id, std::string_view whole) override;
  void EditShowGrowingStyledText(int id, std::string_view whole,
                                 std::span<const TextRun> runs) override;
  int EditLineCount(int id) override { return static_cast<int>(Send(id, EM_GETLINECOUNT)); }
  void EditLineScroll(int id, int lines) override { Send(id, EM_LINESCROLL, 0, lines); }
  bool EditGetModify(int id) override { return Send(id, EM_GETMODIFY) != 0; }
  void EditSetModify(int id, bool modified) override { Send(id, EM_SETMODIFY, modified); }

  void ProgressSetRange(int id, int lower, int upper) override {
    Send(id, PBM_SETRANGE32, static_cast<WPARAM>(lower), upper);
  }
  void ProgressSetStep(int id, int step) override {
    Send(id, PBM_SETSTEP, static_cast<WPARAM>(step));
  }
  void ProgressSetPos(int id, int pos) override {
    if (auto it = busyBars_.find(id); it != busyBars_.end()) {
      it->second = pos;  // shown once the bar is no longer busy
      return;
    }
    Send(id, PBM_SETPOS, static_cast<WPARAM>(pos));
  }
  // While the bar is busy the stored position is the answer, so a caller reads back what it set in
  // either mode.
  int ProgressGetPos(int id) override {
    if (auto it = busyBars_.find(id); it != busyBars_.end()) return it->second;
    return static_cast<int>(Send(id, PBM_GETPOS));
  }
  void ProgressSetBusy(int id, bool busy) override;
  void TaskbarProgress(TaskbarState state, std::uint64_t done, std::uint64_t total) override;

  void SetTimer(UINT_PTR id, UINT ms) override { ::SetTimer(hwnd_, id, ms, nullptr); }
  void KillTimer(UINT_PTR id) override { ::KillTimer(hwnd_, id); }

  void SetIcon(HICON icon, bool big) override {
    const ::HICON h = SystemIcon(icon, big);
    if (h)
      SendMessageW(hwnd_, WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(h));
  }
  Placement GetPlacement() override;
  void SetPlacement(const Placement& placement) override;
  bool IsIconic() override { return ::IsIconic(hwnd_); }
  Rect ClientRect() override {
    RECT r{};
    GetClientRect(hwnd_, &r);
    return {r.left, r.top, r.right, r.bottom};
  }
  int SystemIconSize() override { return GetSystemMetrics(SM_CXICON); }
  void DrawIcon(int x, int y, HICON icon) override {
    const ::HICON h = SystemIcon(icon, true);
    if (!h || !paintDc_) return;
    const int size = SystemIconSize();
    DrawIconEx(paintDc_, x, y, h, size, size, 0, nullptr, DI_NORMAL);
  }

  bool AskYesNo(std::string_view text, std::string_view caption) override {
    return MessageBoxW(hwnd_, FromGb(text).c_str(), FromGb(caption).c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
  }
  void WatchCancel(int id) override {
    cancelWatching_ = id != 0;
    cancelControl_ = id != 0 ? W(id) : nullptr;
    cancelAsked_ = false;
  }
  bool CancelAsked() override { return cancelAsked_; }
  int MessageBox(std::string_view text, std::string_view caption) override {
    MessageBoxW(hwnd_, FromGb(text).c_str(), FromGb(caption).c_str(), MB_OK);
    return kIdOk;
  }
  std::optional<FileChoice> FileDialog(const FileDialogSettings& settings) override;
  std::optional<FileChoice> FolderDialog(const FileDialogSettings& settings);
  void FileErrorBox(std::string_view text, std::string_view caption) override {
    MessageBoxW(hwnd_, FromGb(text).c_str(), FromGb(caption).c_str(), MB_OK | MB_ICONSTOP);
  }

  void Sleep(UINT ms) override {
    sys::SleepInSlices(ms, kPaintSliceMs, [this] { KeepPainted(); });
  }
  std::uint32_t TickCount() override { return sys::SystemTickCount(); }
  void KeepPainted() override;

  void AddMenuCheckItem(int id, std::string_view text) override { AddMenuItem(id, text); }
  void AddMenuItem(int id, std::string_view text) override {
    HMENU menu = GetSystemMenu(hwnd_, FALSE);
    if (menuIds_.empty()) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING | MF_UNCHECKED, static_cast<UINT_PTR>(id), FromGb(text).c_str());
    menuIds_.push_back(id);
  }
  std::optional<std::string> AskText(std::string_view text, std::string_view caption,
                                     std::string_view initial) override;
  void SetMenuCheck(int id, bool checked) override {
    CheckMenuItem(GetSystemMenu(hwnd_, FALSE), static_cast<UINT>(id),
                  MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
  }

  INT_PTR Proc(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  LRESULT Dispatch(const Msg& m);
  HWND W(int id) { return ItemOf(id).hwnd; }
  Item& ItemOf(int id) {
    for (auto& it : items_)
      if (it.id == id) return it;
    throw std::out_of_range("no control " + std::to_string(id));
  }
  LRESULT Send(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return SendMessageW(W(id), message, wParam, lParam);
  }
  static std::wstring WindowText(HWND hwnd) {
    std::wstring w(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    w.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, w.data(), static_cast<int>(w.size()))));
    return w;
  }
  ::HICON SystemIcon(HICON icon, bool big);
  // A drop-down list's entries are readable however narrow the box: the open list is as
  // wide as the longest, and the closed box shows its whole entry as a tooltip.
  void FitDropWidth(Item& it, const std::wstring& added);
  void ShowWholeEntry(Item& it);
  void DrawLamp(const Item& it, const DRAWITEMSTRUCT& d);
  // The tooltip's two tools of a control: the control itself, and its place in the dialog,
  // which takes the pointer instead while the control is disabled (or a label, which lets it
  // through).
  TTTOOLINFOW ControlTool(const Item& it);
  TTTOOLINFOW PlaceTool(const Item& it);
  void TakeLayout(const DialogTemplate& tmpl);
  void LayOut();
  // Puts a rich edit box in the place of a read-only multi-line edit, which cannot colour.
  bool MakeRich(Item& it);
  void AppendStyled(Item& it, std::string_view bytes, const TextRun& style);
  void FitToWorkArea();

  CDialog& owner_;
  HWND hwnd_ = nullptr;
  std::vector<Item> items_;
  bool cancelWatching_ = false;
  HWND cancelControl_ = nullptr;
  bool cancelAsked_ = false;
  std::map<std::pair<HICON, bool>, ::HICON> icons_;
  HDC paintDc_ = nullptr;
  int result_ = 0;
  bool ended_ = false;
  bool ready_ = false;  // created and initialised: messages reach the owner
  HandlerGate gate_;
  std::vector<int> menuIds_;  // our items in the system menu
  std::string fontFace_;      // the template's, for the boxes built beside it
  int fontPoints_ = 9;
  HWND tips_ = nullptr;          // the drop-down lists' tooltips, and those set
  std::map<int, int> busyBars_;  // busy (marquee) bars: the position they show afterwards
  ITaskbarList3* taskbar_ = nullptr;
  bool taskbarTried_ = false;
  std::vector<Placed> placed_;         // every control, for the layout; empty: none is laid out
  SIZE writtenClient_{};               // the template's client size in pixels
  SIZE smallest_{};                    // the frame's smallest size
  std::optional<Placement> pending_;   // where the window goes when it is shown
  std::optional<Placement> closedAt_;  // where it stood when it ended
};

// WM_INITDIALOG brings the host given to CreateDialogIndirectParamW, and it is kept in the window
// from then on. Messages sent earlier, or after the destructor has cleared the pointer, find null
// and are left to the system.
INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
  auto* host = reinterpret_cast<Win32Host*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (!host) return FALSE;
  return host->Proc(message, wParam, lParam);
}

Win32Host::~Win32Host() {
  if (hwnd_) {
    // CDialog::DestroyWindow has already dispatched the destroy to the owner.
    ready_ = false;
    // Unlisted and unlinked before the window is destroyed, so that the messages destruction sends
    // do not reach a host that is half gone. The icons follow later, as the window uses them to
    // the end.
    g_dialogs.erase(std::remove(g_dialogs.begin(), g_dialogs.end(), hwnd_), g_dialogs.end());
    SetWindowLongPtrW(hwnd_, DWLP_USER, 0);
    ::DestroyWindow(hwnd_);
  }
  for (const auto& [key, icon] : icons_) DestroyIcon(icon);
  if (taskbar_) taskbar_->Release();
}

void Win32Host::FitDropWidth(Item& it, const std::wstring& added) {
  // A fresh device context has the system's default font, so the box's own font is selected for
  // measuring and the old one put back before release. Only the new entry is measured, since
  // `widest` carries the maximum of the earlier ones. With edges of 2 and a scroll bar of 17, 200
  // pixels of text give a list of 200 + 4 + 17 + 8 = 229.
  HDC dc = GetDC(it.hwnd);
  const HGDIOBJ was =
      SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(it.hwnd, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32W(dc, added.c_str(), static_cast<int>(added.size()), &size);
  SelectObject(dc, was);
  ReleaseDC(it.hwnd, dc);
  it.widest = std::max(it.widest, static_cast<int>(size.cx));
  // The list's frame and scroll bar and the item's margins beside the text; never narrower
  // than the box, which the system sees to.
  const int beside = 2 * GetSystemMetrics(SM_CXEDGE) + GetSystemMetrics(SM_CXVSCROLL) + 8;
  SendMessageW(it.hwnd, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(it.widest + beside), 0);
}

void Win32Host::ShowWholeEntry(Item& it) {
  if (!tips_ || it.kind != ControlKind::DropDownList) return;
  // Negative when nothing is selected; the text then stays empty and the tooltip does not appear.
  const auto sel = SendMessageW(it.hwnd, CB_GETCURSEL, 0, 0);
  std::wstring text;
  if (sel >= 0) {
    text.resize(static_cast<std::size_t>(SendMessageW(it.hwnd, CB_GETLBTEXTLEN, sel, 0)) + 1);
    text.resize(static_cast<std::size_t>(
        SendMessageW(it.hwnd, CB_GETLBTEXT, sel, reinterpret_cast<LPARAM>(text.data()))));
  }
  // The tooltip finds its tool by `hwnd` and `uId` together, so both must be the same as when
  // Create added it.
  TTTOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.hwnd = hwnd_;
  tool.uId = reinterpret_cast<UINT_PTR>(it.hwnd);
  tool.lpszText = text.data();
  SendMessageW(tips_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

TTTOOLINFOW Win32Host::ControlTool(const Item& it) {
  TTTOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = hwnd_;
  tool.uId = reinterpret_cast<UINT_PTR>(it.hwnd);
  return tool;
}

TTTOOLINFOW Win32Host::PlaceTool(const Item& it) {
  TTTOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.uFlags = TTF_SUBCLASS;
  tool.hwnd = hwnd_;
  tool.uId = static_cast<UINT_PTR>(it.id);
  GetWindowRect(it.hwnd, &tool.rect);
  MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&tool.rect), 2);
  return tool;
}

void Win32Host::SetToolTip(int id, std::string_view text) {
  Item& it = ItemOf(id);
  if (!tips_) return;
  std::wstring w = FromGb(text);
  for (TTTOOLINFOW tool : {ControlTool(it), PlaceTool(it)}) {
    tool.lpszText = w.data();
    // An empty text shows no tip: the tools stay, for the next text.
    SendMessageW(tips_, it.tipped ? TTM_UPDATETIPTEXTW : TTM_ADDTOOLW, 0,
                 reinterpret_cast<LPARAM>(&tool));
  }
  it.tipped = true;
}

void Win32Host::DrawLamp(const Item& it, const DRAWITEMSTRUCT& d) {
  const HDC dc = d.hDC;
  const RECT& r = d.rcItem;
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  const HGDIOBJ oldFont =
      SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(hwnd_, WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  const int diameter = std::max(6, static_cast<int>(metrics.tmHeight) * 3 / 5);
  const bool enabled = IsWindowEnabled(it.hwnd);
  // Green lit, grey dark; paler while disabled.
  COLORREF light = it.lit ? RGB(40, 200, 40) : RGB(110, 110, 110);
  if (!enabled) light = it.lit ? RGB(140, 220, 140) : RGB(185, 185, 185);
  const HBRUSH brush = CreateSolidBrush(light);
  const HPEN pen =
      CreatePen(PS_SOLID, 1,
                RGB(GetRValue(light) * 2 / 3, GetGValue(light) * 2 / 3, GetBValue(light) * 2 / 3));
  const HGDIOBJ oldBrush = SelectObject(dc, brush);
  const HGDIOBJ oldPen = SelectObject(dc, pen);
  const int top = r.top + (r.bottom - r.top - diameter) / 2;
  Ellipse(dc, r.left + 1, top, r.left + 1 + diameter, top + diameter);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(pen);
  DeleteObject(brush);
  RECT text = r;
  text.left += 1 + diameter + diameter / 2;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  std::wstring label = WindowText(it.hwnd);
  DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &text,
            DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, oldFont);
}

// Repeating a call with the same state changes nothing, as the entry in busyBars_ tells whether
// the bar is busy already. A bar at 40 that goes busy, is then set to 60 and stops being busy
// shows 60.
void Win32Host::ProgressSetBusy(int id, bool busy) {
  const HWND bar = W(id);
  const LONG style = GetWindowLongW(bar, GWL_STYLE);
  const auto it = busyBars_.find(id);
  if (busy && it == busyBars_.end()) {
    // Read before the style changes, because a marquee bar shows no position that could be read
    // later.
    busyBars_[id] = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
    SetWindowLongW(bar, GWL_STYLE, style | PBS_MARQUEE);
    SendMessageW(bar, PBM_SETMARQUEE, TRUE, 0);  // 0: the control's own speed
  } else if (!busy && it != busyBars_.end()) {
    // Copied first, since the erase ends the iterator. The entry must be gone before normal calls
    // reach the bar again.
    const int pos = it->second;
    busyBars_.erase(it);
    SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
    SetWindowLongW(bar, GWL_STYLE, style & ~PBS_MARQUEE);
    SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
  }
}

// The task bar's button, through the shell's interface (Windows 7 on). Asked for when first
// needed, by then the button exists; where the shell offers none (an older system, a
// session without Explorer), the window shows its progress in the bar alone.
void Win32Host::TaskbarProgress(TaskbarState state, std::uint64_t done, std::uint64_t total) {
  if (!taskbarTried_) {
    // Set before the attempt, so that a failure is not tried again at each progress step.
    taskbarTried_ = true;
    // The window's thread is the program's one thread; a caller that set COM up already
    // keeps its own model.
    (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ITaskbarList3* list = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ITaskbarList3, reinterpret_cast<void**>(&list)))) {
      // The interface may be used only after HrInit succeeds; otherwise it is released at once and
      // taskbar_ stays null, which turns later calls into no-ops.
      if (SUCCEEDED(list->HrInit()))
        taskbar_ = list;
      else
        list->Release();
    }
  }
  if (!taskbar_) return;
  switch (state) {
    case TaskbarState::None:
      taskbar_->SetProgressState(hwnd_, TBPF_NOPROGRESS);
      break;
    case TaskbarState::Busy:
      taskbar_->SetProgressState(hwnd_, TBPF_INDETERMINATE);
      break;
    case TaskbarState::Normal:
    case TaskbarState::Error:
      // The value goes first: from the busy state it switches the button to Normal.
      taskbar_->SetProgressValue(hwnd_, done, total);
      taskbar_->SetProgressState(hwnd_, state == TaskbarState::Error ? TBPF_ERROR : TBPF_NORMAL);
      break;
  }
}

LRESULT Win32Host::Dispatch(const Msg& m) {
  // Messages that arrive while Create is still building the window, or during destruction, are
  // answered with 0 and never reach the owner.
  if (!ready_) return 0;
  return gate_.Dispatch(owner_, m, [this] { KeepPainted(); });
}

INT_PTR Win32Host::Proc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      // The focus goes to the first control when the dialog is shown, once its owner has
      // filled the controls.
      return FALSE;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const UINT code = HIWORD(wParam);
      if (id == IDOK && !lParam) return TRUE;  // Enter never ends the dialog
      if (id == IDCANCEL && !lParam) {         // Esc does
        Dispatch({kWmCommand, kBnClicked, kIdCancel});
        return TRUE;
      }
      for (Item& it : items_) {
        if (it.id != id || it.hwnd != reinterpret_cast<HWND>(lParam)) continue;
        if ((it.kind == ControlKind::PushButton || it.kind == ControlKind::CheckBox) &&
            code == BN_CLICKED)
          Dispatch({kWmCommand, kBnClicked, id});
        else if (it.kind == ControlKind::DropDownList && code == CBN_SETFOCUS)
          Dispatch({kWmCommand, kCbnSetFocus, id});
        else if (it.kind == ControlKind::MultiLineEdit && code == kEnReturn)
          Dispatch({kWmCommand, kEnReturn, id});
        else if (it.kind == ControlKind::DropDownList && code == CBN_DROPDOWN)
          Dispatch({kWmCommand, kCbnDropDown, id});
        else if (it.kind == ControlKind::DropDownList && code == CBN_SELCHANGE) {
          ShowWholeEntry(it);
          Dispatch({kWmCommand, kCbnSelChange, id});
        }
        return TRUE;
      }
      return FALSE;
    }
    case WM_SYSCOMMAND: {
      // The system keeps the low four bits of the id for itself.
      const int id = static_cast<int>(wParam & 0xFFF0);
      if (std::find(menuIds_.begin(), menuIds_.end(), id) == menuIds_.end()) return FALSE;
      if (!gate_.Busy()) Dispatch({kWmCommand, kBnClicked, id});
      return TRUE;
    }
    case WM_TIMER:
      // A blocked window takes no tick; the next one comes after the handler.
      if (!gate_.Pumping()) Dispatch({kWmTimer, 0, 0, static_cast<UINT_PTR>(wParam)});
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      paintDc_ = BeginPaint(hwnd_, &ps);
      Dispatch({kWmPaint});
      paintDc_ = nullptr;
      EndPaint(hwnd_, &ps);
      return TRUE;
    }
    case WM_DRAWITEM: {
      const auto* d = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      for (const Item& it : items_)
        if (it.kind == ControlKind::Lamp && it.hwnd == d->hwndItem) {
          DrawLamp(it, *d);
          return TRUE;
        }
      return FALSE;
    }
    case WM_QUERYDRAGICON: {
      const auto icon = reinterpret_cast<HICON>(Dispatch({kWmQueryDragIcon}));
      return reinterpret_cast<INT_PTR>(SystemIcon(icon, true));
    }
    case WM_GETMINMAXINFO:
      if (smallest_.cx > 0) {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = {smallest_.cx, smallest_.cy};
      }
      return TRUE;
    case WM_SIZE:
      if (wParam != SIZE_MINIMIZED) LayOut();
      return TRUE;
    case WM_CLOSE:
      if (gate_.Busy())
        gate_.DeferClose();
      else
        Dispatch({kWmClose});
      return TRUE;
    default:
      return FALSE;
  }
}

void Win32Host::Create(const DialogTemplate& tmpl) {
  fontFace_ = tmpl.fontFace;
  fontPoints_ = tmpl.fontPoints;
  const BuiltTemplate built(tmpl);
  hwnd_ = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), built.Get(), nullptr, DialogProc,
                                     reinterpret_cast<LPARAM>(this));
  if (!hwnd_) throw std::runtime_error("the dialog window could not be created");
  g_dialogs.push_back(hwnd_);
  tips_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_,
                          nullptr, GetModuleHandleW(nullptr), nullptr);
  for (const ControlTemplate& c : tmpl.controls) {
    if (c.id < 0) continue;
    Item item{c.id, c.kind, GetDlgItem(hwnd_, c.id), nullptr};
    if (c.kind == ControlKind::MultiLineEdit) item.growing = std::make_unique<GrowingText>();
    if (c.kind == ControlKind::DropDownList && tips_) {
      // The tool is the box itself; the tooltip watches its mouse through a subclass.
      TTTOOLINFOW tool{};
      tool.cbSize = TTTOOLINFOW_V2_SIZE;
      tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
      tool.hwnd = hwnd_;
      tool.uId = reinterpret_cast<UINT_PTR>(item.hwnd);
      tool.lpszText = const_cast<wchar_t*>(L"");
      SendMessageW(tips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    items_.push_back(std::move(item));
  }
  TakeLayout(tmpl);
  FitToWorkArea();
  ready_ = true;
}

// The dialog manager makes the controls in template order, which is the order of its child
// windows: each is paired with its template's anchors where it was placed.
void Win32Host::TakeLayout(const DialogTemplate& tmpl) {
  RECT client{};
  GetClientRect(hwnd_, &client);
  writtenClient_ = {client.right, client.bottom};
  RECT frame{};
  GetWindowRect(hwnd_, &frame);
  smallest_ = {frame.right - frame.left, frame.bottom - frame.top};
  std::size_t i = 0;
  for (HWND child = GetWindow(hwnd_, GW_CHILD); child && i < tmpl.controls.size();
       child = GetWindow(child, GW_HWNDNEXT), ++i) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&r), 2);
    placed_.push_back({child, r, tmpl.controls[i].anchors});
  }
  if (i != tmpl.controls.size()) placed_.clear();  // not the template's: left as made
}

void Win32Host::LayOut() {
  if (placed_.empty()) return;
  RECT client{};
  GetClientRect(hwnd_, &client);
  const int dx = client.right - writtenClient_.cx, dy = client.bottom - writtenClient_.cy;
  HDWP moves = BeginDeferWindowPos(static_cast<int>(placed_.size()));
  for (const Placed& p : placed_) {
    const Rect r = Anchored({p.written.left, p.written.top, p.written.right, p.written.bottom},
                            p.anchors, dx, dy);
    if (moves)
      moves = DeferWindowPos(moves, p.hwnd, nullptr, r.left, r.top, r.Width(), r.Height(),
                             SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (moves) EndDeferWindowPos(moves);
  // A disabled control's tip follows its place.
  for (const Item& it : items_)
    if (it.tipped) {
      TTTOOLINFOW tool = PlaceTool(it);
      SendMessageW(tips_, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
  // The group frames are drawn anew where they stand now.
  InvalidateRect(hwnd_, nullptr, TRUE);
}

// A window larger than the work area of its monitor (a high scale on a small screen) is made
// to fit it, its boxes smaller, rather than left running off the screen; that is then the
// smallest it takes.
void Win32Host::FitToWorkArea() {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor)) return;
  const RECT& work = monitor.rcWork;
  const LONG width = std::min(smallest_.cx, work.right - work.left);
  const LONG height = std::min(smallest_.cy, work.bottom - work.top);
  if (width == smallest_.cx && height == smallest_.cy) return;
  smallest_ = {width, height};
  SetWindowPos(hwnd_, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

Placement Win32Host::GetPlacement() {
  if (pending_) return *pending_;
  if (ended_ && closedAt_) return *closedAt_;
  WINDOWPLACEMENT wp{};
  wp.length = sizeof wp;
  GetWindowPlacement(hwnd_, &wp);
  const RECT& r = wp.rcNormalPosition;
  // A window minimized from maximized comes back maximized.
  const bool maximized = wp.showCmd == SW_SHOWMAXIMIZED ||
                         (wp.showCmd == SW_SHOWMINIMIZED && (wp.flags & WPF_RESTORETOMAXIMIZED));
  return {{r.left, r.top, r.right, r.bottom}, maximized};
}

void Win32Host::SetPlacement(const Placement& placement) {
  pending_ = placement;
  if (IsWindowVisible(hwnd_)) Show();
}

void Win32Host::Show() {
  if (pending_) {
    // The system moves a window that would stand off every monitor onto one; the smallest
    // size is the program's to keep.
    const Placement p = *pending_;
    pending_.reset();
    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    wp.showCmd = p.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    wp.rcNormalPosition = {p.normal.left, p.normal.top,
                           p.normal.left + std::max<LONG>(p.normal.Width(), smallest_.cx),
                           p.normal.top + std::max<LONG>(p.normal.Height(), smallest_.cy)};
    SetWindowPlacement(hwnd_, &wp);
  } else {
    ShowWindow(hwnd_, SW_SHOW);
  }
  SetForegroundWindow(hwnd_);
  for (HWND child = GetWindow(hwnd_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    if ((style & WS_TABSTOP) && !(style & WS_DISABLED)) {
      SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(child), TRUE);
      break;
    }
  }
  UpdateWindow(hwnd_);
}

int Win32Host::RunModal() {
  Show();
  MSG m;
  while (!ended_) {
    // 0 means WM_QUIT, which is posted again because this loop has consumed it; a negative value
    // is an error. Either way the result is still 0 unless End was called.
    const BOOL got = GetMessageW(&m, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(m.wParam));  // for the loop outside
      break;
    }
    if (got < 0) break;
    PumpOne(m);
  }
  return result_;
}

void Win32Host::SetText(int id, std::string_view text) {
  Item& it = ItemOf(id);
  // The text is replaced whole, so the record of what was appended starts over.
  if (it.growing) it.growing->Reset();
  SetWindowTextW(it.hwnd, FromGb(text).c_str());
  // The program's own text must not count as the user's edit, which EditShowGrowingText tells by
  // this flag.
  if (it.kind == ControlKind::MultiLineEdit) SendMessageW(it.hwnd, EM_SETMODIFY, FALSE, 0);
}

void Win32Host::EditShowGrowingText(int id, std::string_view whole) {
  Item& it = ItemOf(id);
  GrowingText& growing = *it.growing;
  // With 100 bytes shown and 130 given, only the last 30 are fed in. Only lengths are compared, so
  // `whole` must begin with the bytes shown before. A shorter text, or one the user has edited, is
  // set anew.
  if (growing.shown <= whole.size() && !SendMessageW(it.hwnd, EM_GETMODIFY, 0, 0)) {
    const std::wstring tail = Utf8ToWide(growing.Feed(whole.substr(growing.shown)));
    if (!tail.empty()) {
      const auto length = static_cast<std::size_t>(GetWindowTextLengthW(it.hwnd));
      // Text set as a whole knows no limit; an append must not meet one either.
      const auto limit = static_cast<std::size_t>(SendMessageW(it.hwnd, EM_GETLIMITTEXT, 0, 0));
      // An append is cut off at the limit: with a limit of 32767, a length of 32760 and a tail of
      // 10 would lose 3 characters. Setting 0 raises the limit to the control's maximum.
      if (length + tail.size() > limit) SendMessageW(it.hwnd, EM_SETLIMITTEXT, 0, 0);
      // An empty selection at the end turns the replacement into an append; FALSE in the next call
      // keeps it out of the undo buffer.
      SendMessageW(it.hwnd, EM_SETSEL, length, static_cast<LPARAM>(length));
      SendMessageW(it.hwnd, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(tail.c_str()));
      // The replacement has set the flag; left so, the next call would take the user's branch and
      // set the whole text again.
      SendMessageW(it.hwnd, EM_SETMODIFY, FALSE, 0);
    }
  } else {
    SetText(id, whole);
  }
  // Comes last on both paths, since SetText has reset the record.
  growing.shown = whole.size();
}

// A box is made rich once it first has colours to show; it stays so. The system's own edit
// box draws in one colour only.
bool Win32Host::MakeRich(Item& it) {
  if (it.rich) return true;
  static const HMODULE library = LoadLibraryW(L"Msftedit.dll");
  if (!library) return false;
  RECT r{};
  GetWindowRect(it.hwnd, &r);
  MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&r), 2);
  const auto style = static_cast<DWORD>(GetWindowLongW(it.hwnd, GWL_STYLE)) | ES_DISABLENOSCROLL;
  const auto exStyle = static_cast<DWORD>(GetWindowLongW(it.hwnd, GWL_EXSTYLE));
  HWND rich = CreateWindowExW(
      exStyle, MSFTEDIT_CLASS, L"", style, r.left, r.top, r.right - r.left, r.bottom - r.top, hwnd_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(it.id)), GetModuleHandleW(nullptr), nullptr);
  if (!rich) return false;
  // In the old box's place in the tab order, in its font, without the 32K limit of its text,
  // its scroll bars shown as the edit box shows them, on the window colour that the colours
  // are chosen for (and that a run without a background of its own is drawn on).
  SetWindowPos(rich, it.hwnd, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SendMessageW(rich, WM_SETFONT, SendMessageW(it.hwnd, WM_GETFONT, 0, 0), FALSE);
  SendMessageW(rich, EM_EXLIMITTEXT, 0, 0x7FFFFFFE);
  SendMessageW(rich, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(GetSysColor(COLOR_WINDOW)));
  for (Placed& p : placed_)
    if (p.hwnd == it.hwnd) p.hwnd = rich;
  const bool focused = GetFocus() == it.hwnd;
  DestroyWindow(it.hwnd);
  it.hwnd = rich;
  it.rich = true;
  if (focused) SetFocus(rich);
  it.growing->Reset();
  return true;
}

void Win32Host::AppendStyled(Item& it, std::string_view bytes, const TextRun& style) {
  const std::wstring tail = Utf8ToWide(it.growing->Feed(bytes));
  if (tail.empty()) return;
  // The end as the box counts it: its own line ends are one character, not two.
  GETTEXTLENGTHEX length{GTL_NUMCHARS | GTL_PRECISE, 1200};
  const auto end = static_cast<LONG>(
      SendMessageW(it.hwnd, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0));
  CHARRANGE at{end, end};
  SendMessageW(it.hwnd, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&at));
  CHARFORMAT2W format = FormatOf(style);
  SendMessageW(it.hwnd, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  SendMessageW(it.hwnd, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(tail.c_str()));
}

void Win32Host::EditShowGrowingStyledText(int id, std::string_view whole,
                                          std::span<const TextRun> runs) {
  Item& it = ItemOf(id);
  if (!it.rich && (runs.empty() || !MakeRich(it))) return EditShowGrowingText(id, whole);
  GrowingText& growing = *it.growing;
  if (growing.shown > whole.size()) {
    SetWindowTextW(it.hwnd, L"");
    growing.Reset();
  }
  // The new tail, cut where the runs start.
  std::size_t from = growing.shown;
  auto run = std::upper_bound(runs.begin(), runs.end(), from,
                              [](std::size_t at, const TextRun& r) { return at < r.offset; });
  TextRun style = run == runs.begin() ? TextRun{} : *(run - 1);
  while (from < whole.size()) {
    const std::size_t to = run == runs.end() ? whole.size() : std::min(run->offset, whole.size());
    AppendStyled(it, whole.substr(from, to - from), style);
    from = to;
    if (run != runs.end() && run->offset <= from) style = *run++;
  }
  SendMessageW(it.hwnd, EM_SETMODIFY, FALSE, 0);
  growing.shown = whole.size();
}

void Win32Host::KeepPainted() {
  // Paint goes on; the user's input is taken and dropped, since the handler that blocks
  // the window would otherwise see it replayed afterwards. A close request is kept (see
  // WM_CLOSE) and honoured when the handler ends.
  gate_.BeginPump();
  MSG m;
  while (PeekMessageW(&m, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE))
    if (cancelWatching_ && m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) cancelAsked_ = true;
  while (PeekMessageW(&m, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE))
    if (cancelWatching_ && m.message == WM_LBUTTONUP && m.hwnd == cancelControl_)
      cancelAsked_ = true;
  // A window that never validates would keep this loop going: a bound keeps it finite.
  for (int i = 0; i < 256 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT); ++i)
    DispatchMessageW(&m);
  gate_.EndPump();
}

::HICON Win32Host::SystemIcon(HICON icon, bool big) {
  if (!icon || !icon->png) return nullptr;
  const auto key = std::make_pair(icon, big);
  // A failed creation is cached as null too and not tried again. The caller must not destroy the
  // handle it gets.
  if (auto it = icons_.find(key); it != icons_.end()) return it->second;
  const int size = GetSystemMetrics(big ? SM_CXICON : SM_CXSMICON);
  // The icon's PNG as it is: the system takes PNG icon images since Vista.
  ::HICON h =
      CreateIconFromResourceEx(const_cast<BYTE*>(icon->png), static_cast<DWORD>(icon->pngSize),
                               TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
  icons_[key] = h;
  return h;
}

std::optional<FileChoice> Win32Host::FileDialog(const FileDialogSettings& settings) {
  if (settings.kind == FileDialogKind::Folder) return FolderDialog(settings);
  std::wstring filter;
  for (const auto& [label, pattern] : settings.filters) {
    filter += FromGb(label);
    filter += L'\0';
    filter += FromGb(pattern);
    filter += L'\0';
  }
  filter += L'\0';
  const std::wstring title = FromGb(settings.title);
  const std::wstring defaultExt = FromGb(settings.defaultExt);
  const std::wstring startFolder = Utf8ToWide(settings.folder);
  std::wstring file(32768, L'\0');

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = hwnd_;
  ofn.lpstrFilter = settings.filters.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
  ofn.lpstrInitialDir = startFolder.empty() ? nullptr : startFolder.c_str();
  ofn.lpstrDefExt = defaultExt.empty() ? nullptr : defaultExt.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING;
  if (settings.hideReadOnly) ofn.Flags |= OFN_HIDEREADONLY;
  if (settings.overwritePrompt) ofn.Flags |= OFN_OVERWRITEPROMPT;
  if (settings.fileMustExist) ofn.Flags |= OFN_FILEMUSTEXIST;
  if (settings.pathMustExist) ofn.Flags |= OFN_PATHMUSTEXIST;
  const BOOL ok =
      settings.kind == FileDialogKind::Save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  if (!ok) return std::nullopt;
  file.resize(wcslen(file.c_str()));
  const std::size_t split = std::min<std::size_t>(ofn.nFileOffset, file.size());
  std::wstring folder = file.substr(0, split);
  // The folder without its closing separator, but a drive's root keeps it ("C:\").
  if (!folder.empty() && folder.back() == L'\\' && !(folder.size() == 3 && folder[1] == L':'))
    folder.pop_back();
  return FileChoice{WideToUtf8(folder), WideToUtf8(file.substr(split))};
}

// The system's folder picker: the open dialog in its folder mode.
namespace {

constexpr int kTextInputEdit = 100;

// The line a text box holds: what it starts as, then what the user confirmed.
struct TextInput {
  std::wstring line;
  bool confirmed = false;
};

INT_PTR CALLBACK TextInputProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* input = reinterpret_cast<TextInput*>(GetWindowLongPtrW(box, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(box, DWLP_USER, lParam);
      input = reinterpret_cast<TextInput*>(lParam);
      HWND edit = GetDlgItem(box, kTextInputEdit);
      SetWindowTextW(edit, input->line.c_str());
      // The caret after what the line starts as (a scheme to go on from).
      SendMessageW(edit, EM_SETSEL, input->line.size(), input->line.size());
      SetFocus(edit);
      return FALSE;  // the focus is set here
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        HWND edit = GetDlgItem(box, kTextInputEdit);
        std::wstring line(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
        line.resize(static_cast<std::size_t>(
            GetWindowTextW(edit, line.data(), static_cast<int>(line.size()))));
        input->line = line;
        input->confirmed = true;
        EndDialog(box, IDOK);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(box, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

std::optional<std::string> Win32Host::AskText(std::string_view text, std::string_view caption,
                                              std::string_view initial) {
  // Built as the main window is, from a template in memory: the question, the line, OK and
  // Cancel.
  DialogTemplate tmpl{0, std::string(caption), 240, 64, fontFace_, fontPoints_, {}, {}};
  tmpl.controls = {
      {-1, ControlKind::Label, std::string(text), 7, 7, 226, 18},
      {kTextInputEdit, ControlKind::Edit, "", 7, 26, 226, 12},
      {IDOK, ControlKind::PushButton, "确定", 129, 44, 50, 14},
      {IDCANCEL, ControlKind::PushButton, "取消", 183, 44, 50, 14},
  };
  const BuiltTemplate built(tmpl, BuiltTemplate::Frame::Box);
  TextInput input{FromGb(initial)};
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr), built.Get(), hwnd_, TextInputProc,
                          reinterpret_cast<LPARAM>(&input));
  if (!input.confirmed) return std::nullopt;
  return ToGb(input.line);
}

std::optional<FileChoice> Win32Host::FolderDialog(const FileDialogSettings& settings) {
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IFileOpenDialog* dialog = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog))))
    return std::nullopt;
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  if (!settings.title.empty()) dialog->SetTitle(FromGb(settings.title).c_str());
  if (!settings.folder.empty()) {
    IShellItem* start = nullptr;
    if (SUCCEEDED(SHCreateItemFromParsingName(Utf8ToWide(settings.folder).c_str(), nullptr,
                                              IID_IShellItem, reinterpret_cast<void**>(&start)))) {
      dialog->SetFolder(start);
      start->Release();
    }
  }
  std::optional<FileChoice> choice;
  IShellItem* item = nullptr;
  if (SUCCEEDED(dialog->Show(hwnd_)) && SUCCEEDED(dialog->GetResult(&item))) {
    PWSTR path = nullptr;
    if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
      choice = FileChoice{WideToUtf8(path), {}};
      CoTaskMemFree(path);
    }
    item->Release();
  }
  dialog->Release();
  return choice;
}

}  // namespace

void Install() {
  // Comes before any dialog is made: without its class registered, the progress bar would make
  // creating the window fail.
  InitCommonControls();
  SetHostFactory([](CDialog& owner) -> DialogHost* { return new Win32Host(owner); });
}

void ProcessEvents() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    // Posted again for the outer loop, then left at once; going on would fetch the same quit
    // message for ever.
    if (m.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(m.wParam));
      return;
    }
    PumpOne(m);
  }
}

}  // namespace fw::win32
