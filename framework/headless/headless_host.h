// The headless backend: every control's state in memory, modal dialogs answered from a
// script, and a virtual clock that Sleep advances and Advance runs timers on.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/dialog.h"
#include "framework/host.h"

namespace fw::headless {

struct Control {
  int id = -1;
  ControlKind kind = ControlKind::Label;
  std::string text;
  bool enabled = true;
  bool readOnly = false;
  std::vector<std::pair<std::string, std::intptr_t>> items;
  int curSel = -1;
  bool checked = false;
  int firstVisibleLine = 0;
  bool modified = false;
  std::size_t shown = 0;  // bytes of a growing text the box holds
  int lower = 0, upper = 100, step = 10, pos = 0;
  Rect written;  // where the template puts it, at the headless base units
  Anchors anchors;
  Rect rect;                     // where it stands in the window now
  std::vector<int> posRequests;  // every position the program asked for, unclamped
  bool busy = false;
  std::vector<TextRun> runs;  // the colours of a box's text, as last shown
  bool lit = false;           // lamps
  std::string toolTip;

  bool TakesFocus() const;
};

enum class ModalKind { MessageBox, FileOpen, FileSave, FileError, Folder, Question, TextInput };

struct ShownModal {
  ModalKind kind;
  std::string text;             // message text, or the dialog's title
  std::string caption;          // message caption
  FileDialogSettings settings;  // file dialogs
  std::string initial;          // text inputs: what the line starts as
};

// How the test answers the next modal dialog.
struct ModalAnswer {
  std::optional<FileChoice> file;  // file dialogs: confirmed with this choice, or cancelled
  UINT elapseMs = 0;               // virtual time that passes while it is open; timers run
  std::function<void()> whileOpen;
  bool yes = false;                 // questions: Yes, or No
  std::optional<std::string> line;  // text inputs: confirmed with this line, or cancelled
};

class HeadlessHost : public DialogHost {
 public:
  explicit HeadlessHost(CDialog& owner) : owner_(owner) {}
  static HeadlessHost& Of(CDialog& dlg) { return static_cast<HeadlessHost&>(dlg.Host()); }

  // What a user does.
  void Start();  // the dialog appears: the first control that takes the focus gets it
  void Click(int id);
  void Focus(int id);
  void Select(int id, int index);
  void DropDown(int id);  // opens a drop-down box's list (it takes the focus first)
  void Type(int id, std::string_view text);
  void PressEnter(int id);  // Enter, with the focus in that control
  void PressEscape();
  void Close();  // the close box
  void Advance(UINT ms);
  // The frame dragged to this client size (no smaller than the window takes), or maximized
  // to fill the work area; the controls follow by their anchors.
  void Resize(int width, int height);
  void Maximize();
  void ChooseMenuItem(int id);  // from the window's own menu

  // What a test looks at and sets up.
  Control& Ctl(int id);
  std::vector<ShownModal> modals;
  std::deque<ModalAnswer> answers;
  std::vector<std::string>* trace = nullptr;  // shared with other doubles for ordering
  std::map<UINT_PTR, UINT> TimersRunning() const;
  bool Ended() const { return ended_; }
  int Result() const { return result_; }
  int FocusedId() const { return focus_; }
  void SetTickBase(std::uint32_t tick) { tickBase_ = tick; }
  std::uint64_t Now() const { return now_; }
  // Sleep and the tick count on the real clock, for runs against a real device.
  bool realTime = false;
  bool iconic = false;
  Rect client{0, 0, 630, 668};      // the template at 8 and 16 pixels a base unit
  Rect workArea{0, 0, 1920, 1040};  // of the screen; set before the window is created
  int iconSize = 32;
  struct Drawn {
    int x, y;
    HICON icon;
  };
  std::vector<Drawn> drawnIcons;
  std::vector<std::pair<HICON, bool>> iconsSet;
  struct TaskbarShown {
    TaskbarState state;
    std::uint64_t done, total;
    bool operator==(const TaskbarShown&) const = default;
  };
  std::vector<TaskbarShown> taskbar;  // every state the task bar's button was given

  // DialogHost
  void Create(const DialogTemplate& tmpl) override;
  int RunModal() override;
  void Show() override { Start(); }
  void End(int result) override;
  void SetText(int id, std::string_view text) override;
  std::string GetText(int id) override;
  void Enable(int id, bool enable) override;
  bool IsEnabled(int id) override;
  bool IsChecked(int id) override { return Ctl(id).checked; }
  void SetCheck(int id, bool checked) override { Ctl(id).checked = checked; }
  void SetLamp(int id, bool lit) override { Ctl(id).lit = lit; }
  void SetToolTip(int id, std::string_view text) override { Ctl(id).toolTip = text; }
  void ComboReset(int id) override;
  int ComboAdd(int id, std::string_view text, std::intptr_t data) override;
  int ComboCount(int id) override;
  int ComboGetCurSel(int id) override;
  void ComboSetCurSel(int id, int index) override;
  std::string ComboItemText(int id, int index) override;
  std::intptr_t ComboItemData(int id, int index) override;
  void EditShowGrowingText(int id, std::string_view whole) override;
  void EditShowGrowingStyledText(int id, std::string_view whole,
                                 std::span<const TextRun> runs) override;
  int EditLineCount(int id) override;
  void EditLineScroll(int id, int lines) override;
  bool EditGetModify(int id) override;
  void EditSetModify(int id, bool modified) override;
  void ProgressSetRange(int id, int lower, int upper) override;
  void ProgressSetStep(int id, int step) override;
  void ProgressSetPos(int id, int pos) override;
  int ProgressGetPos(int id) override;
  void ProgressSetBusy(int id, bool busy) override;
  void TaskbarProgress(TaskbarState state, std::uint64_t done, std::uint64_t total) override {
    taskbar.push_back({state, done, total});
  }
  void SetTimer(UINT_PTR id, UINT ms) override;
  void KillTimer(UINT_PTR id) override;
  void SetIcon(HICON icon, bool big) override;
  Placement GetPlacement() override { return placement_; }
  void SetPlacement(const Placement& placement) override;
  bool IsIconic() override { return iconic; }
  Rect ClientRect() override { return client; }
  int SystemIconSize() override { return iconSize; }
  void DrawIcon(int x, int y, HICON icon) override;
  int MessageBox(std::string_view text, std::string_view caption) override;
  std::optional<FileChoice> FileDialog(const FileDialogSettings& settings) override;
  void FileErrorBox(std::string_view text, std::string_view caption) override;
  void Sleep(UINT ms) override;
  std::uint32_t TickCount() override;
  void KeepPainted() override {
    ++paints;
    if (whilePainted) whilePainted();
  }
  void WatchCancel(int id) override {
    cancelWatched_ = id;
    cancelAsked_ = false;
  }
  bool CancelAsked() override { return cancelAsked_; }
  bool AskYesNo(std::string_view text, std::string_view caption) override;
  std::optional<std::string> AskText(std::string_view text, std::string_view caption,
                                     std::string_view initial) override;
  void AddMenuCheckItem(int id, std::string_view text) override {
    menu[id] = {std::string(text), false, true};
  }
  void SetMenuCheck(int id, bool checked) override {
    MenuItem& item = menu.at(id);
    if (!item.checkable)
      throw std::logic_error("menu item " + std::to_string(id) + " has no check");
    item.checked = checked;
  }
  void AddMenuItem(int id, std::string_view text) override {
    menu[id] = {std::string(text), false, false};
  }

  // The window's own menu: its items by id.
  struct MenuItem {
    std::string text;
    bool checked;
    bool checkable;
  };
  std::map<int, MenuItem> menu;

  // How often a handler kept the window painted, and what the user does meanwhile (a Click
  // on the watched control or PressEscape then asks the run to stop).
  int paints = 0;
  std::function<void()> whilePainted;

  // A script for RunModal: what the user does once the dialog is up.
  static void SetSessionScript(std::function<void(HeadlessHost&)> script);

 private:
  struct Timer {
    UINT period;
    std::uint64_t due;
  };
  void Log(const std::string& line);
  void RunModalAnswer(ModalAnswer& answer);
  void Dispatch(const Msg& m);

  void LayOut();

  CDialog& owner_;
  Placement placement_;
  int writtenWidth_ = 0, writtenHeight_ = 0;
  int minWidth_ = 0, minHeight_ = 0;
  std::vector<Control> controls_;  // template order
  std::map<UINT_PTR, Timer> timers_;
  std::uint64_t now_ = 0;
  std::uint32_t tickBase_ = 0;
  int focus_ = -1;
  bool ended_ = false;
  int result_ = 0;
  int cancelWatched_ = 0;
  bool cancelAsked_ = false;
};

// Makes every new dialog headless.
void Install();

}  // namespace fw::headless
