// What a backend does for one dialog. The Qt backend shows a real window; the headless
// backend keeps the same state in memory for tests. Handlers never see this interface:
// they go through CDialog.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/afx.h"
#include "framework/dialog_template.h"
#include "system/file_io.h"

namespace fw {

class CDialog;

// How long a window's pause sleeps at most before it repaints what changed.
inline constexpr std::uint32_t kPaintSliceMs = 5;

// Folder: a folder is chosen, reported as FileChoice's folder with an empty name.
enum class FileDialogKind { Open, Save, Folder };

// What the window's button in the system's task bar shows of a long run.
enum class TaskbarState {
  None,    // nothing: no run, or a run that has ended well
  Busy,    // under way, its length unknown (a wait for an answer)
  Normal,  // under way: done of total
  Error,   // the run failed
};

// The settings a handler gives a file dialog; texts in code page 936.
struct FileDialogSettings {
  FileDialogKind kind = FileDialogKind::Open;
  std::string title;
  std::vector<std::pair<std::string, std::string>> filters;  // (label, pattern)
  std::string folder;  // where the dialog opens, in the system's own form; empty: its choice
  std::string defaultExt;
  bool hideReadOnly = false;
  bool overwritePrompt = false;
  bool fileMustExist = false;
  bool pathMustExist = false;
};

// What a confirmed file dialog reports: the folder and the file's name, in the system's
// own form (bytes as the file system takes them).
struct FileChoice {
  std::string folder;
  std::string name;
};

using sys::FileOp;

// A colour of the 16 of a terminal (0-7 normal, 8-15 bright, in the order black, red, green,
// yellow, blue, magenta, cyan, white), or the box's own.
inline constexpr int kBoxColour = -1;
// How a multi-line box draws its text from byte `offset` on.
struct TextRun {
  std::size_t offset = 0;
  int foreground = kBoxColour;
  int background = kBoxColour;
  bool bold = false;
  bool operator==(const TextRun&) const = default;
};
// The colours a terminal shows for the 16, as red, green, blue.
struct Rgb {
  int r, g, b;
};
Rgb TerminalColour(int index);

// Where a window stands on the screen, as the user left it: its frame's rectangle when
// neither minimized nor maximized (screen pixels of the backend's system), and whether it
// is maximized.
struct Placement {
  Rect normal;
  bool maximized = false;
};

class DialogHost {
 public:
  virtual ~DialogHost() = default;

  // Builds the controls of the template; the dialog is not shown yet.
  virtual void Create(const DialogTemplate& tmpl) = 0;
  // Shows the dialog and gives the focus to the first control that takes it; returns
  // when the dialog has ended, with the value it ended with.
  virtual int RunModal() = 0;
  // Shows the dialog without a modal loop of its own (a caller that drives it).
  virtual void Show() = 0;
  virtual void End(int result) = 0;

  virtual void SetText(int id, std::string_view text) = 0;
  virtual std::string GetText(int id) = 0;
  virtual void Enable(int id, bool enable) = 0;
  virtual bool IsEnabled(int id) = 0;

  virtual bool IsChecked(int id) = 0;  // check boxes
  virtual void SetCheck(int id, bool checked) = 0;

  virtual void SetLamp(int id, bool lit) = 0;  // lamps
  // What the control tells when the pointer rests on it, enabled or not; empty: nothing.
  virtual void SetToolTip(int id, std::string_view text) = 0;

  virtual void ComboReset(int id) = 0;
  virtual int ComboAdd(int id, std::string_view text, std::intptr_t data) = 0;
  virtual int ComboCount(int id) = 0;
  virtual int ComboGetCurSel(int id) = 0;  // -1 when nothing is selected
  virtual void ComboSetCurSel(int id, int index) = 0;
  virtual std::string ComboItemText(int id, int index) = 0;
  virtual std::intptr_t ComboItemData(int id, int index) = 0;

  // Shows `whole`, a text that grows at its end, in a multi-line edit. The box keeps
  // how much of it it holds and takes only the new tail, unless the text is shorter than
  // that or the user has typed into the box: then it takes the whole text. Setting the
  // box's text starts the count over. A read-only box may read `whole` in place until the
  // next call for it or until its text is set: the caller keeps those bytes where they are
  // and unchanged until then.
  virtual void EditShowGrowingText(int id, std::string_view whole) = 0;
  // The same with the colours of the text: each run styles `whole` from its offset up to the
  // next run's (none: all in the box's own). `runs` grows at its end like the text, its last
  // run's style may change while its text has not come yet, and it is read in place as
  // `whole` is. A box that cannot colour shows the text alone.
  virtual void EditShowGrowingStyledText(int id, std::string_view whole,
                                         std::span<const TextRun> runs) {
    (void)runs;
    EditShowGrowingText(id, whole);
  }
  virtual int EditLineCount(int id) = 0;
  virtual void EditLineScroll(int id, int lines) = 0;
  virtual bool EditGetModify(int id) = 0;
  virtual void EditSetModify(int id, bool modified) = 0;

  virtual void ProgressSetRange(int id, int lower, int upper) = 0;
  virtual void ProgressSetStep(int id, int step) = 0;
  virtual void ProgressSetPos(int id, int pos) = 0;
  virtual int ProgressGetPos(int id) = 0;
  // Busy, the bar shows work under way whose length it cannot tell (a wait for an answer);
  // no longer busy, it shows its range and position again, with any position set meanwhile.
  virtual void ProgressSetBusy(int id, bool busy) = 0;
  // The window's button in the task bar, where the system has one; elsewhere nothing.
  virtual void TaskbarProgress(TaskbarState /*state*/, std::uint64_t /*done*/,
                               std::uint64_t /*total*/) {}

  virtual void SetTimer(UINT_PTR id, UINT ms) = 0;
  virtual void KillTimer(UINT_PTR id) = 0;

  // The window can be made larger than the template, and maximized: the controls follow by
  // their anchors. It opens at the template's size, the smallest it takes, unless the
  // screen's work area is smaller: then it fits the work area and its boxes shrink.
  virtual Placement GetPlacement() = 0;
  // Puts the window where `placement` says once it is shown (at once when it is up): no
  // smaller than it takes, and moved onto the screen when it would stand off it.
  virtual void SetPlacement(const Placement& placement) = 0;

  virtual void SetIcon(HICON icon, bool big) = 0;
  virtual bool IsIconic() = 0;
  virtual Rect ClientRect() = 0;
  virtual int SystemIconSize() = 0;
  virtual void DrawIcon(int x, int y, HICON icon) = 0;

  virtual int MessageBox(std::string_view text, std::string_view caption) = 0;
  virtual std::optional<FileChoice> FileDialog(const FileDialogSettings& settings) = 0;
  // The framework's standard file-error box; the text is already formed.
  virtual void FileErrorBox(std::string_view text, std::string_view caption) = 0;
  // A modal question with Yes and No buttons; true for Yes.
  virtual bool AskYesNo(std::string_view text, std::string_view caption) = 0;
  // A modal box that asks for one line of text, which starts as `initial`: the line (code
  // page 936) on OK, none on Cancel.
  virtual std::optional<std::string> AskText(std::string_view text, std::string_view caption,
                                             std::string_view initial) = 0;

  // Blocks the dialog's thread for `ms` at least; the window is kept painted (every
  // kPaintSliceMs), input waits.
  virtual void Sleep(UINT ms) = 0;
  virtual std::uint32_t TickCount() = 0;
  // Repaints what changed without handling input; called during long blocking work.
  virtual void KeepPainted() = 0;
  // For a long run that the user may stop: from now on, until WatchCancel(0), a click on
  // control `id` or Esc that KeepPainted takes is kept as a request to stop (and still not
  // handled as input); CancelAsked tells whether one came since the watch began.
  virtual void WatchCancel(int id) = 0;
  virtual bool CancelAsked() = 0;

  // A checkable item of the window's own menu, beside the controls of the template: the
  // system menu where the platform gives one, else a context menu of the dialog's
  // background and its progress bars. Choosing it sends WM_COMMAND (BN_CLICKED) with `id`,
  // as a button does; it is unchecked until SetMenuCheck. An id is a multiple of 16 below
  // 0xF000, as system menus need.
  virtual void AddMenuCheckItem(int id, std::string_view text) = 0;
  virtual void SetMenuCheck(int id, bool checked) = 0;
  // The same, an item that is only chosen, never checked.
  virtual void AddMenuItem(int id, std::string_view text) = 0;
};

// Makes the host for a new dialog. The program installs the Qt factory; tests install
// the headless one.
using HostFactory = DialogHost* (*)(CDialog& owner);
void SetHostFactory(HostFactory factory);
DialogHost* MakeHost(CDialog& owner);

}  // namespace fw
