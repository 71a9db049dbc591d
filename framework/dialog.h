// The window framework: CDialog, a dialog built from a template, its controls reached by
// numeric id; the backends (qt/, headless/, chosen by the program) do the toolkit's work,
// and handlers never see a toolkit. Errors: control operations report nothing, as the
// controls they stand for do; an id the template lacks is a program error and throws
// std::out_of_range. File and serial failures belong to the layers below.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/afx.h"
#include "framework/dialog_template.h"
#include "framework/host.h"
#include "framework/message_map.h"

namespace fw {

class CDialog : public CCmdTarget {
 public:
  explicit CDialog(const DialogTemplate& tmpl);
  ~CDialog() override;
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  // Creates the window, runs OnInitDialog, shows it modally and destroys it when it
  // ends. Returns the value the dialog ended with.
  int DoModal();

  // The same in steps, for a caller that drives the dialog itself (the tests).
  void Create();
  void DestroyWindow();
  bool IsCreated() const { return host_ != nullptr; }

  void EndDialog(int result);
  DialogHost& Host() { return *host_; }
  const DialogTemplate& Template() const { return tmpl_; }

  virtual bool OnInitDialog();

  // Control access by id.
  void SetDlgItemText(int id, std::string_view text) { host_->SetText(id, text); }
  std::string GetDlgItemText(int id) { return host_->GetText(id); }
  void EnableDlgItem(int id, bool enable) { host_->Enable(id, enable); }
  bool IsDlgItemEnabled(int id) { return host_->IsEnabled(id); }

  bool IsDlgButtonChecked(int id) { return host_->IsChecked(id); }
  void CheckDlgButton(int id, bool checked) { host_->SetCheck(id, checked); }

  void SetLamp(int id, bool lit) { host_->SetLamp(id, lit); }
  void SetDlgItemToolTip(int id, std::string_view text) { host_->SetToolTip(id, text); }

  void ComboResetContent(int id) { host_->ComboReset(id); }
  int ComboAddString(int id, std::string_view text, std::intptr_t data = 0) {
    return host_->ComboAdd(id, text, data);
  }
  int ComboGetCount(int id) { return host_->ComboCount(id); }
  int ComboGetCurSel(int id) { return host_->ComboGetCurSel(id); }
  void ComboSetCurSel(int id, int index) { host_->ComboSetCurSel(id, index); }
  std::intptr_t ComboGetItemData(int id, int index) { return host_->ComboItemData(id, index); }

  int EditGetLineCount(int id) { return host_->EditLineCount(id); }
  void EditLineScroll(int id, int lines) { host_->EditLineScroll(id, lines); }
  bool EditGetModify(int id) { return host_->EditGetModify(id); }

  // Shows `whole` in a multi-line edit, a text that grows at its end: only the new tail
  // is handed over, unless the user has typed into the box meanwhile. Keeps the cost of
  // an update independent of how long the text has grown. Setting the box's text (""
  // to clear it) starts the text over. A read-only box reads `whole` in place: between
  // calls, change it only after setting the box's text.
  void EditShowGrowingText(int id, const ByteString& whole) {
    host_->EditShowGrowingText(id, whole);
  }
  void EditShowGrowingStyledText(int id, const ByteString& whole, std::span<const TextRun> runs) {
    host_->EditShowGrowingStyledText(id, whole, runs);
  }
  // Scrolls a multi-line edit by its own line count, so that its end is in view.
  void EditScrollToEnd(int id);

  void ProgressSetRange(int id, int lower, int upper) { host_->ProgressSetRange(id, lower, upper); }
  void ProgressSetStep(int id, int step) { host_->ProgressSetStep(id, step); }
  void ProgressSetPos(int id, int pos) { host_->ProgressSetPos(id, pos); }
  void ProgressSetBusy(int id, bool busy) { host_->ProgressSetBusy(id, busy); }
  void SetTaskbarProgress(TaskbarState state, std::uint64_t done = 0, std::uint64_t total = 0) {
    host_->TaskbarProgress(state, done, total);
  }

  void SetTimer(UINT_PTR id, UINT ms) { host_->SetTimer(id, ms); }
  void KillTimer(UINT_PTR id) { host_->KillTimer(id); }

  Placement GetWindowPlacement() { return host_->GetPlacement(); }
  void SetWindowPlacement(const Placement& placement) { host_->SetPlacement(placement); }

  void SetIcon(HICON icon, bool big) { host_->SetIcon(icon, big); }
  bool IsIconic() { return host_->IsIconic(); }

  // A modal message box with an OK button and no icon.
  int MessageBox(std::string_view text, std::string_view caption) {
    return host_->MessageBox(text, caption);
  }
  bool AskYesNo(std::string_view text, std::string_view caption) {
    return host_->AskYesNo(text, caption);
  }
  // One line of text asked for; none when the user cancelled.
  std::optional<std::string> AskText(std::string_view text, std::string_view caption,
                                     std::string_view initial = {}) {
    return host_->AskText(text, caption, initial);
  }
  std::optional<FileChoice> DoFileDialog(const FileDialogSettings& settings) {
    return host_->FileDialog(settings);
  }
  // The standard file-error box: stop icon, OK, the program's name as caption, a text
  // naming the file and the cause (errno value, or one of sys::File's own: for
  // sys::kLinkRefused, `link` names the link and its owner).
  void ReportFileError(FileOp op, std::string_view nativePath, int error,
                       const sys::RefusedLink& link = {});

  void Sleep(UINT ms) { host_->Sleep(ms); }
  std::uint32_t GetTickCount() { return host_->TickCount(); }
  void KeepPainted() { host_->KeepPainted(); }
  void WatchCancel(int id) { host_->WatchCancel(id); }
  bool CancelAsked() { return host_->CancelAsked(); }

  void AddMenuCheckItem(int id, std::string_view text) { host_->AddMenuCheckItem(id, text); }
  void SetMenuCheck(int id, bool checked) { host_->SetMenuCheck(id, checked); }
  void AddMenuItem(int id, std::string_view text) { host_->AddMenuItem(id, text); }

 protected:
  LRESULT DefaultProc(const Msg& m) override;

  // The base class's share of the messages a derived class maps.
  void OnPaint() {}
  void OnDestroy() {}
  void OnTimer(UINT_PTR) {}

 private:
  const DialogTemplate& tmpl_;
  std::unique_ptr<DialogHost> host_;
  int result_ = 0;
};

// The text of the standard file-error box, for a report that goes elsewhere (the prompt log).
std::string FileErrorMessage(FileOp op, std::string_view nativePath, int error,
                             const sys::RefusedLink& link = {});

// The dialog's standard paint position of the minimized icon: centred, with the
// signed division rounding toward zero as C does.
struct Point {
  int x, y;
};
inline Point CenteredIconOrigin(const Rect& client, int cx, int cy) {
  return {(client.Width() - cx + 1) / 2, (client.Height() - cy + 1) / 2};
}

}  // namespace fw
