#include "framework/headless/headless_host.h"

#include <algorithm>
#include <stdexcept>

#include "system/clock.h"

namespace fw::headless {
namespace {
// The script is one per process and outlives any host; as a function-local static it is
// constructed on first use.
std::function<void(HeadlessHost&)>& SessionScript() {
  static std::function<void(HeadlessHost&)> script;
  return script;
}
}  // namespace

bool Control::TakesFocus() const {
  switch (kind) {
    case ControlKind::DropDownList:
    case ControlKind::Edit:
    case ControlKind::MultiLineEdit:
    case ControlKind::PushButton:
    case ControlKind::CheckBox:
      return enabled;
    default:
      return false;
  }
}

void Install() {
  SetHostFactory([](CDialog& owner) -> DialogHost* { return new HeadlessHost(owner); });
}

void HeadlessHost::SetSessionScript(std::function<void(HeadlessHost&)> script) {
  SessionScript() = std::move(script);
}

void HeadlessHost::Log(const std::string& line) {
  if (trace) trace->push_back(line);
}

void HeadlessHost::Dispatch(const Msg& m) {
  owner_.Dispatch(m);
}

Control& HeadlessHost::Ctl(int id) {
  for (auto& c : controls_)
    if (c.id == id) return c;
  // An unknown id throws, so a mistyped id in a test fails at once instead of being ignored.
  throw std::out_of_range("no control " + std::to_string(id));
}

void HeadlessHost::Create(const DialogTemplate& tmpl) {
  controls_.clear();
  for (const auto& t : tmpl.controls) {
    Control c;
    c.id = t.id;
    c.kind = t.kind;
    if (t.kind != ControlKind::Edit && t.kind != ControlKind::MultiLineEdit &&
        t.kind != ControlKind::DropDownList)
      c.text = t.text;
    c.enabled = !t.disabled;
    c.readOnly = t.readOnly;
    c.written = {t.x * 2, t.y * 2, (t.x + t.w) * 2, (t.y + t.h) * 2};
    c.anchors = t.anchors;
    c.rect = c.written;
    controls_.push_back(std::move(c));
  }
  // Opens at the template's size, or the work area's where that is smaller.
  writtenWidth_ = tmpl.width * 2;
  writtenHeight_ = tmpl.height * 2;
  minWidth_ = std::min(writtenWidth_, workArea.Width());
  minHeight_ = std::min(writtenHeight_, workArea.Height());
  placement_ = {{workArea.left, workArea.top, workArea.left + minWidth_, workArea.top + minHeight_},
                false};
  Resize(minWidth_, minHeight_);
}

void HeadlessHost::LayOut() {
  const int dx = client.Width() - writtenWidth_, dy = client.Height() - writtenHeight_;
  for (Control& c : controls_) c.rect = Anchored(c.written, c.anchors, dx, dy);
}

void HeadlessHost::Resize(int width, int height) {
  client = {0, 0, std::max(width, minWidth_), std::max(height, minHeight_)};
  placement_.normal.right = placement_.normal.left + client.Width();
  placement_.normal.bottom = placement_.normal.top + client.Height();
  placement_.maximized = false;
  LayOut();
}

void HeadlessHost::Maximize() {
  client = {0, 0, std::max(workArea.Width(), minWidth_), std::max(workArea.Height(), minHeight_)};
  placement_.maximized = true;
  LayOut();
}

void HeadlessHost::SetPlacement(const Placement& placement) {
  placement_.normal.left = placement.normal.left;
  placement_.normal.top = placement.normal.top;
  Resize(placement.normal.Width(), placement.normal.Height());
  if (placement.maximized) Maximize();
}

void HeadlessHost::Start() {
  for (const auto& c : controls_)
    if (c.TakesFocus()) {
      Focus(c.id);
      return;
    }
}

int HeadlessHost::RunModal() {
  Start();
  // Start can already run a handler, since focusing a drop-down list sends a message, so the
  // dialog may have ended before the script gets its turn.
  if (SessionScript() && !ended_) SessionScript()(*this);
  // A script that leaves the dialog open gets the close message. If no handler calls End, the
  // result stays 0.
  if (!ended_) Close();
  return result_;
}

void HeadlessHost::End(int result) {
  ended_ = true;
  result_ = result;
}

void HeadlessHost::ChooseMenuItem(int id) {
  Log("ChooseMenuItem " + std::to_string(id));
  if (!menu.count(id)) throw std::out_of_range("no menu item " + std::to_string(id));
  Dispatch({kWmCommand, kBnClicked, id});
}

void HeadlessHost::Click(int id) {
  Control& c = Ctl(id);
  if (!c.enabled) return;
  if (cancelWatched_ != 0 && cancelWatched_ == id) {
    cancelAsked_ = true;
    return;
  }
  Focus(id);
  if (c.kind == ControlKind::CheckBox) c.checked = !c.checked;
  Dispatch({kWmCommand, kBnClicked, id});
}

void HeadlessHost::Focus(int id) {
  if (focus_ == id) return;
  // Set before the message goes out, so a handler that focuses the same control again returns at
  // once instead of recursing.
  focus_ = id;
  if (Ctl(id).kind == ControlKind::DropDownList) Dispatch({kWmCommand, kCbnSetFocus, id});
}

void HeadlessHost::DropDown(int id) {
  if (!Ctl(id).enabled) return;
  Focus(id);
  Dispatch({kWmCommand, kCbnDropDown, id});
}

void HeadlessHost::Select(int id, int index) {
  Focus(id);
  Ctl(id).curSel = index;
  Dispatch({kWmCommand, kCbnSelChange, id});
}

void HeadlessHost::PressEnter(int id) {
  Focus(id);
  const Control& c = Ctl(id);
  if (c.kind == ControlKind::MultiLineEdit && !c.readOnly) Dispatch({kWmCommand, kEnReturn, id});
}

void HeadlessHost::Type(int id, std::string_view text) {
  Focus(id);
  Control& c = Ctl(id);
  // Typing replaces the whole text. The modified flag makes the next EditShowGrowingText replace
  // it in full rather than append.
  c.text = text;
  c.modified = true;
}

void HeadlessHost::PressEscape() {
  if (cancelWatched_ != 0) {
    cancelAsked_ = true;
    return;
  }
  Dispatch({kWmCommand, kBnClicked, kIdCancel});
}

void HeadlessHost::Close() {
  Dispatch({kWmClose});
}

void HeadlessHost::Advance(UINT ms) {
  const std::uint64_t target = now_ + ms;
  for (;;) {
    // Picks the earliest timer due by the target. On a tie the lowest id wins, because the map is
    // ordered by id and the comparison is strict. The search starts afresh each round since
    // handlers may set or kill timers.
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (it->second.due <= target && (next == timers_.end() || it->second.due < next->second.due))
        next = it;
    if (next == timers_.end()) break;
    // A handler that slept may have moved the clock past this due time; the maximum keeps an
    // overdue tick from turning it back.
    now_ = std::max(now_, next->second.due);
    // The id is copied and the due time renewed before the dispatch, because the handler may kill
    // this timer and so invalidate `next`. The new due time is at least now_ + 1, so even a period
    // of 0 lets the loop reach its target.
    const UINT_PTR id = next->first;
    // Ticks do not queue up: one tick, then the next period from now.
    next->second.due = std::max(next->second.due + next->second.period, now_ + 1);
    Dispatch({kWmTimer, 0, 0, id});
  }
  now_ = target;
}

std::map<UINT_PTR, UINT> HeadlessHost::TimersRunning() const {
  std::map<UINT_PTR, UINT> out;
  for (const auto& [id, t] : timers_) out[id] = t.period;
  return out;
}

void HeadlessHost::SetText(int id, std::string_view text) {
  Control& c = Ctl(id);
  c.text = text;
  c.modified = false;
  c.firstVisibleLine = 0;
  c.shown = 0;
  c.runs.clear();
}

std::string HeadlessHost::GetText(int id) {
  Control& c = Ctl(id);
  // A drop-down list's text is that of its selected item, or empty when nothing is selected.
  if (c.kind == ControlKind::DropDownList)
    return c.curSel >= 0 ? c.items[static_cast<std::size_t>(c.curSel)].first : std::string();
  return c.text;
}

void HeadlessHost::Enable(int id, bool enable) {
  Ctl(id).enabled = enable;
}
bool HeadlessHost::IsEnabled(int id) {
  return Ctl(id).enabled;
}

void HeadlessHost::ComboReset(int id) {
  Control& c = Ctl(id);
  c.items.clear();
  c.curSel = -1;
}

int HeadlessHost::ComboAdd(int id, std::string_view text, std::intptr_t data) {
  Control& c = Ctl(id);
  c.items.emplace_back(std::string(text), data);
  return static_cast<int>(c.items.size()) - 1;
}

int HeadlessHost::ComboCount(int id) {
  return static_cast<int>(Ctl(id).items.size());
}
int HeadlessHost::ComboGetCurSel(int id) {
  return Ctl(id).curSel;
}

void HeadlessHost::ComboSetCurSel(int id, int index) {
  Control& c = Ctl(id);
  // An index outside the list clears the selection instead of failing.
  c.curSel = index >= 0 && index < static_cast<int>(c.items.size()) ? index : -1;
}

std::string HeadlessHost::ComboItemText(int id, int index) {
  return Ctl(id).items.at(static_cast<std::size_t>(index)).first;
}
std::intptr_t HeadlessHost::ComboItemData(int id, int index) {
  return Ctl(id).items.at(static_cast<std::size_t>(index)).second;
}

void HeadlessHost::EditShowGrowingStyledText(int id, std::string_view whole,
                                             std::span<const TextRun> runs) {
  EditShowGrowingText(id, whole);
  Ctl(id).runs.assign(runs.begin(), runs.end());
}

void HeadlessHost::EditShowGrowingText(int id, std::string_view whole) {
  Control& c = Ctl(id);
  // With 3 bytes shown and a `whole` of 5, only the last 2 are appended. A shorter text or a
  // modified box goes through SetText, which zeroes `shown`, so the count is set after either
  // branch.
  if (c.shown <= whole.size() && !c.modified)
    c.text.append(whole.substr(c.shown));
  else
    SetText(id, whole);
  c.shown = whole.size();
}

int HeadlessHost::EditLineCount(int id) {
  // Lines end at CR LF, as in the system's edit control.
  const std::string& t = Ctl(id).text;
  // Counting starts at 1, so an empty text has one line and "a\r\n" has two, the last one empty.
  int lines = 1;
  for (std::size_t i = t.find("\r\n"); i != std::string::npos; i = t.find("\r\n", i + 2)) ++lines;
  return lines;
}

void HeadlessHost::EditLineScroll(int id, int lines) {
  Control& c = Ctl(id);
  // With three lines the first visible line stays within 0 to 2. EditLineCount is at least 1, so
  // the upper bound never falls below 0.
  c.firstVisibleLine = std::clamp(c.firstVisibleLine + lines, 0, EditLineCount(id) - 1);
}

bool HeadlessHost::EditGetModify(int id) {
  return Ctl(id).modified;
}
void HeadlessHost::EditSetModify(int id, bool modified) {
  Ctl(id).modified = modified;
}

void HeadlessHost::ProgressSetRange(int id, int lower, int upper) {
  Control& c = Ctl(id);
  c.lower = lower;
  c.upper = upper;
}
void HeadlessHost::ProgressSetStep(int id, int step) {
  Ctl(id).step = step;
}

void HeadlessHost::ProgressSetPos(int id, int pos) {
  Control& c = Ctl(id);
  // The request is kept as given and only the position is clamped: in the range 0 to 100, a
  // request for 120 is recorded as 120 and shown as 100.
  c.posRequests.push_back(pos);
  c.pos = std::clamp(pos, c.lower, c.upper);
  Log("Progress " + std::to_string(pos));
}
int HeadlessHost::ProgressGetPos(int id) {
  return Ctl(id).pos;
}
void HeadlessHost::ProgressSetBusy(int id, bool busy) {
  Ctl(id).busy = busy;
  Log(std::string("ProgressBusy ") + (busy ? "1" : "0"));
}

void HeadlessHost::SetTimer(UINT_PTR id, UINT ms) {
  // Setting a timer that already runs replaces its period and counts from now again.
  timers_[id] = {ms, now_ + ms};
  Log("SetTimer " + std::to_string(id) + " " + std::to_string(ms));
}

void HeadlessHost::KillTimer(UINT_PTR id) {
  timers_.erase(id);
  Log("KillTimer " + std::to_string(id));
}

void HeadlessHost::SetIcon(HICON icon, bool big) {
  iconsSet.emplace_back(icon, big);
}
void HeadlessHost::DrawIcon(int x, int y, HICON icon) {
  drawnIcons.push_back({x, y, icon});
}

void HeadlessHost::RunModalAnswer(ModalAnswer& answer) {
  // Time passes first, so timer handlers run while the box counts as open; whileOpen acts after
  // them.
  if (answer.elapseMs) Advance(answer.elapseMs);
  if (answer.whileOpen) answer.whileOpen();
}

int HeadlessHost::MessageBox(std::string_view text, std::string_view caption) {
  modals.push_back({ModalKind::MessageBox, std::string(text), std::string(caption), {}});
  Log("MessageBox " + std::string(text));
  if (!answers.empty()) {
    // The answer leaves the queue before it runs, because a timer handler or whileOpen may open
    // another modal, which then takes the next answer.
    ModalAnswer a = std::move(answers.front());
    answers.pop_front();
    RunModalAnswer(a);
  }
  return kIdOk;
}

bool HeadlessHost::AskYesNo(std::string_view text, std::string_view caption) {
  modals.push_back({ModalKind::Question, std::string(text), std::string(caption), {}});
  Log("Question " + std::string(text));
  if (answers.empty()) return false;
  ModalAnswer a = std::move(answers.front());
  answers.pop_front();
  RunModalAnswer(a);
  return a.yes;
}

std::optional<std::string> HeadlessHost::AskText(std::string_view text, std::string_view caption,
                                                 std::string_view initial) {
  modals.push_back(
      {ModalKind::TextInput, std::string(text), std::string(caption), {}, std::string(initial)});
  Log("AskText " + std::string(text));
  if (answers.empty()) return std::nullopt;
  ModalAnswer a = std::move(answers.front());
  answers.pop_front();
  RunModalAnswer(a);
  return a.line;
}

std::optional<FileChoice> HeadlessHost::FileDialog(const FileDialogSettings& settings) {
  const ModalKind kind = settings.kind == FileDialogKind::Open   ? ModalKind::FileOpen
                         : settings.kind == FileDialogKind::Save ? ModalKind::FileSave
                                                                 : ModalKind::Folder;
  modals.push_back({kind, settings.title, "", settings});
  Log("FileDialog " + settings.title);
  if (answers.empty()) return std::nullopt;
  ModalAnswer a = std::move(answers.front());
  answers.pop_front();
  RunModalAnswer(a);
  return a.file;
}

// Takes no answer from the queue, so a test must not prepare one for it.
void HeadlessHost::FileErrorBox(std::string_view text, std::string_view caption) {
  modals.push_back({ModalKind::FileError, std::string(text), std::string(caption), {}});
  Log("FileError " + std::string(text));
}

void HeadlessHost::Sleep(UINT ms) {
  // No timer fires here; those that came due meanwhile tick in the next Advance.
  now_ += ms;
  if (realTime) sys::SystemSleep(ms);
  Log("Sleep " + std::to_string(ms));
}

std::uint32_t HeadlessHost::TickCount() {
  if (realTime) return sys::SystemTickCount();
  // The sum wraps at 32 bits: a base of 0xFFFFFFF0 reads 0x10 after 32 ms, which lets a test cross
  // the wrap.
  return static_cast<std::uint32_t>(tickBase_ + static_cast<std::uint32_t>(now_));
}

}  // namespace fw::headless
