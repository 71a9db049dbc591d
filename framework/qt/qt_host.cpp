#include "framework/qt/qt_host.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimerEvent>
#include <QTranslator>
#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "framework/dialog.h"
#include "framework/growing_text.h"
#include "framework/handler_gate.h"
#include "framework/host.h"
#include "framework/qt/byte_text_view.h"
#include "framework/qt/qt_text.h"
#include "framework/qt/widget_builder.h"
#include "system/clock.h"

namespace fw::qt {
namespace {

Options g_options;
// Lives to the end of the process: destroying it during static destruction, after the
// platform plugin's own statics, would crash on the way out.
QApplication* g_app = nullptr;

class QtHost;

class Window : public QDialog {
 public:
  explicit Window(QtHost& host) : host_(host) {}

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  QtHost& host_;
};

struct Item {
  int id;
  ControlKind kind;
  QWidget* widget;
  std::unique_ptr<GrowingText> growing;  // multi-line edits
};

// Swallows the user's input while a handler blocks the window: a click or a key made during
// a download is dropped, not replayed when it ends (three clicks would be three downloads).
class InputDiscarder : public QObject {
 public:
  // The control whose click, like Esc, asks a run to stop; null: none.
  QObject* cancelControl = nullptr;
  bool watching = false;
  bool cancelAsked = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watching) {
      if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape)
        cancelAsked = true;
      if (e->type() == QEvent::MouseButtonRelease && cancelControl && watched == cancelControl)
        cancelAsked = true;
    }
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Shortcut:
      case QEvent::ShortcutOverride:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
        return true;
      default:
        return QObject::eventFilter(watched, e);
    }
  }
};

// A box sized to its text alone is too narrow for its caption once the title bar's icon and
// buttons take their room: the caption shows as "..." or not at all. The box takes the
// window's font and is made wide enough for the caption beside that room.
void FitMessageBox(QMessageBox& box) {
  if (QWidget* owner = box.parentWidget()) box.setFont(owner->font());
  const QFontMetrics fm(box.font());
  const int titleBarRoom = 8 * fm.height();  // the icon and up to three buttons
  const int width =
      std::max(fm.horizontalAdvance(box.windowTitle()) + titleBarRoom, 12 * fm.height());
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

class QtHost : public QObject, public DialogHost {
 public:
  explicit QtHost(CDialog& owner) : owner_(owner) {}
  ~QtHost() override { delete window_; }

  void Dispatch(const Msg& m) {
    gate_.Dispatch(owner_, m, [this] { KeepPainted(); });
  }
  bool Busy() const { return gate_.Busy(); }
  void DeferClose() { gate_.DeferClose(); }
  bool Pumping() const { return gate_.Pumping(); }

  // DialogHost
  void Create(const DialogTemplate& tmpl) override;
  int RunModal() override;
  void Show() override;
  void End(int result) override {
    closedAt_ = GetPlacement();  // as the user left it, before the window goes
    window_->done(result);
  }

  void SetText(int id, std::string_view text) override;
  std::string GetText(int id) override;
  void Enable(int id, bool enable) override { W(id)->setEnabled(enable); }
  bool IsEnabled(int id) override { return W(id)->isEnabled(); }

  bool IsChecked(int id) override { return static_cast<QAbstractButton*>(W(id))->isChecked(); }
  void SetCheck(int id, bool checked) override {
    static_cast<QAbstractButton*>(W(id))->setChecked(checked);
  }

  void SetLamp(int id, bool lit) override {
    Item& it = ItemOf(id);
    if (it.kind == ControlKind::Lamp) static_cast<Lamp*>(it.widget)->SetLit(lit);
  }
  void SetToolTip(int id, std::string_view text) override { W(id)->setToolTip(FromGb(text)); }

  void ComboReset(int id) override { Combo(id)->clear(); }
  int ComboAdd(int id, std::string_view text, std::intptr_t data) override {
    QComboBox* c = Combo(id);
    c->addItem(FromGb(text), QVariant::fromValue<qlonglong>(data));
    // A new item must not become the selection by itself, as in a drop-down list.
    if (c->count() == 1) c->setCurrentIndex(-1);
    return c->count() - 1;
  }
  int ComboCount(int id) override { return Combo(id)->count(); }
  int ComboGetCurSel(int id) override { return Combo(id)->currentIndex(); }
  void ComboSetCurSel(int id, int index) override { Combo(id)->setCurrentIndex(index); }
  std::string ComboItemText(int id, int index) override { return ToGb(Combo(id)->itemText(index)); }
  std::intptr_t ComboItemData(int id, int index) override {
    return static_cast<std::intptr_t>(Combo(id)->itemData(index).toLongLong());
  }

  void EditShowGrowingText(int id, std::string_view whole) override;
  void EditShowGrowingStyledText(int id, std::string_view whole,
                                 std::span<const TextRun> runs) override {
    if (ByteTextView* view = View(id)) view->SetRuns(runs);
    EditShowGrowingText(id, whole);
  }
  int EditLineCount(int id) override {
    if (ByteTextView* view = View(id))
      return static_cast<int>(std::min<std::size_t>(view->LineCount(), INT_MAX));
    return Plain(id)->blockCount();
  }
  void EditLineScroll(int id, int lines) override {
    if (ByteTextView* view = View(id)) return view->ScrollLines(lines);
    QScrollBar* bar = Plain(id)->verticalScrollBar();
    bar->setValue(bar->value() + lines);
  }
  // A read-only box is never changed by the user.
  bool EditGetModify(int id) override { return !View(id) && Plain(id)->document()->isModified(); }
  void EditSetModify(int id, bool modified) override {
    if (!View(id)) Plain(id)->document()->setModified(modified);
  }

  void ProgressSetStep(int, int) override {}
  void ProgressSetRange(int id, int lower, int upper) override {
    if (auto it = busyBars_.find(id); it != busyBars_.end()) {
      it->second.lower = lower;
      it->second.upper = upper;
      return;
    }
    Progress(id)->setRange(lower, upper);
  }
  void ProgressSetPos(int id, int pos) override {
    // The bar takes a position past its ends as the end itself.
    if (auto it = busyBars_.find(id); it != busyBars_.end()) {
      it->second.pos = std::clamp(pos, it->second.lower, it->second.upper);
      return;
    }
    QProgressBar* p = Progress(id);
    p->setValue(std::clamp(pos, p->minimum(), p->maximum()));
  }
  int ProgressGetPos(int id) override {
    if (auto it = busyBars_.find(id); it != busyBars_.end()) return it->second.pos;
    return Progress(id)->value();
  }
  // An empty range is the toolkit's busy bar; what it showed before is kept aside.
  void ProgressSetBusy(int id, bool busy) override {
    QProgressBar* p = Progress(id);
    const auto it = busyBars_.find(id);
    if (busy && it == busyBars_.end()) {
      busyBars_[id] = {p->minimum(), p->maximum(), p->value()};
      p->setRange(0, 0);
    } else if (!busy && it != busyBars_.end()) {
      const BarState was = it->second;
      busyBars_.erase(it);
      p->setRange(was.lower, was.upper);
      p->setValue(was.pos);
    }
  }

  void SetTimer(UINT_PTR id, UINT ms) override {
    KillTimer(id);
    timers_[id] = startTimer(static_cast<int>(ms), Qt::PreciseTimer);
  }
  void KillTimer(UINT_PTR id) override {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    killTimer(it->second);
    timers_.erase(it);
  }

  void SetIcon(HICON icon, bool) override {
    if (!icon || !icon->png) return;
    QPixmap pm;
    pm.loadFromData(icon->png, static_cast<uint>(icon->pngSize), "PNG");
    window_->setWindowIcon(QIcon(pm));
  }
  Placement GetPlacement() override {
    // A window not yet shown stands where it is to be shown.
    if (pending_) return *pending_;
    if (closedAt_ && !window_->isVisible()) return *closedAt_;
    const QRect normal =
        window_->normalGeometry().isValid() ? window_->normalGeometry() : window_->geometry();
    return {{normal.left(), normal.top(), normal.left() + normal.width(),
             normal.top() + normal.height()},
            window_->isMaximized()};
  }
  void SetPlacement(const Placement& placement) override {
    pending_ = placement;
    if (window_->isVisible()) ApplyPlacement();
  }
  void LayOutControls() { LayOut(built_, window_->size()); }

  bool IsIconic() override { return window_->isMinimized(); }
  Rect ClientRect() override { return {0, 0, window_->width(), window_->height()}; }
  int SystemIconSize() override { return 32; }
  void DrawIcon(int x, int y, HICON icon) override {
    if (!icon || !icon->png || !painter_) return;
    QPixmap pm;
    pm.loadFromData(icon->png, static_cast<uint>(icon->pngSize), "PNG");
    painter_->drawPixmap(x, y, 32, 32, pm);
  }

  bool AskYesNo(std::string_view text, std::string_view caption) override {
    QMessageBox box(QMessageBox::Question, FromGb(caption), FromGb(text),
                    QMessageBox::Yes | QMessageBox::No, window_);
    box.setDefaultButton(QMessageBox::No);
    FitMessageBox(box);
    return box.exec() == QMessageBox::Yes;
  }
  std::optional<std::string> AskText(std::string_view text, std::string_view caption,
                                     std::string_view initial) override {
    QInputDialog box(window_);
    box.setObjectName("textInput");
    box.setWindowTitle(FromGb(caption));
    box.setLabelText(FromGb(text));
    box.setTextValue(FromGb(initial));
    if (box.exec() != QDialog::Accepted) return std::nullopt;
    return ToGb(box.textValue());
  }
  void WatchCancel(int id) override {
    discarder_.watching = id != 0;
    discarder_.cancelControl = id != 0 ? W(id) : nullptr;
    discarder_.cancelAsked = false;
  }
  bool CancelAsked() override { return discarder_.cancelAsked; }
  int MessageBox(std::string_view text, std::string_view caption) override {
    QMessageBox box(QMessageBox::NoIcon, FromGb(caption), FromGb(text), QMessageBox::Ok, window_);
    FitMessageBox(box);
    box.exec();
    return kIdOk;
  }
  std::optional<FileChoice> FileDialog(const FileDialogSettings& settings) override;
  void FileErrorBox(std::string_view text, std::string_view caption) override {
    QMessageBox box(QMessageBox::Critical, FromGb(caption), FromGb(text), QMessageBox::Ok, window_);
    FitMessageBox(box);
    box.exec();
  }

  void Sleep(UINT ms) override {
    sys::SleepInSlices(ms, kPaintSliceMs, [this] { KeepPainted(); });
  }
  std::uint32_t TickCount() override { return sys::SystemTickCount(); }
  void KeepPainted() override {
    // Paint and other window-system work goes on; the user's input is taken and dropped,
    // since the handler that blocks the window would otherwise see it replayed afterwards.
    // A close request is kept (see closeEvent) and honoured when the handler ends.
    gate_.BeginPump();
    qApp->installEventFilter(&discarder_);
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&discarder_);
    gate_.EndPump();
  }

  void AddMenuCheckItem(int id, std::string_view text) override { AddMenuAction(id, text, true); }
  void AddMenuItem(int id, std::string_view text) override { AddMenuAction(id, text, false); }
  void AddMenuAction(int id, std::string_view text, bool checkable) {
    // No system menu to extend here: the dialog's background and its progress bars offer the
    // item in their context menus.
    auto* action = new QAction(FromGb(text), window_);
    action->setCheckable(checkable);
    QObject::connect(action, &QAction::triggered, this, [this, id, action, checkable] {
      if (checkable) action->setChecked(!action->isChecked());  // the handler decides the check
      Dispatch({kWmCommand, kBnClicked, id});
    });
    window_->addAction(action);
    window_->setContextMenuPolicy(Qt::ActionsContextMenu);
    for (const Item& it : items_)
      if (it.kind == ControlKind::ProgressBar) {
        it.widget->addAction(action);
        it.widget->setContextMenuPolicy(Qt::ActionsContextMenu);
      }
    menuActions_[id] = action;
  }
  void SetMenuCheck(int id, bool checked) override { menuActions_.at(id)->setChecked(checked); }

  void Paint(QPainter& p) {
    painter_ = &p;
    Dispatch({kWmPaint});
    painter_ = nullptr;
  }

 protected:
  void timerEvent(QTimerEvent* e) override {
    for (const auto& [id, qtId] : timers_)
      if (qtId == e->timerId()) {
        // A blocked window takes no tick; the next one comes after the handler.
        if (!Pumping()) Dispatch({kWmTimer, 0, 0, id});
        return;
      }
  }
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QWidget* W(int id) {
    for (auto& it : items_)
      if (it.id == id) return it.widget;
    throw std::out_of_range("no control " + std::to_string(id));
  }
  Item& ItemOf(int id) {
    for (auto& it : items_)
      if (it.id == id) return it;
    throw std::out_of_range("no control " + std::to_string(id));
  }
  QComboBox* Combo(int id) { return static_cast<QComboBox*>(W(id)); }
  QPlainTextEdit* Plain(int id) { return static_cast<QPlainTextEdit*>(W(id)); }
  ByteTextView* View(int id) { return dynamic_cast<ByteTextView*>(W(id)); }
  QProgressBar* Progress(int id) { return static_cast<QProgressBar*>(W(id)); }

  void ApplyPlacement();

  CDialog& owner_;
  Window* window_ = nullptr;
  BuiltWindow built_;
  std::optional<Placement> pending_;   // where the window goes when it is shown
  std::optional<Placement> closedAt_;  // where it stood when it ended
  std::vector<Item> items_;
  std::map<UINT_PTR, int> timers_;
  QPainter* painter_ = nullptr;
  HandlerGate gate_;
  InputDiscarder discarder_;
  QWidget* firstFocus_ = nullptr;
  std::map<int, QAction*> menuActions_;
  struct BarState {
    int lower, upper, pos;
  };
  std::map<int, BarState> busyBars_;  // busy bars: what they show when no longer busy
};

void Window::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Escape:
      host_.Dispatch({kWmCommand, kBnClicked, kIdCancel});
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter never ends the dialog: an open session or an unsaved capture must not
      // vanish on a keystroke. A focused push button takes Enter itself.
      return;
    default:
      QDialog::keyPressEvent(e);
  }
}

void Window::closeEvent(QCloseEvent* e) {
  e->ignore();
  if (host_.Busy())
    host_.DeferClose();
  else
    host_.Dispatch({kWmClose});
}

void Window::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  host_.LayOutControls();
}

void Window::paintEvent(QPaintEvent* e) {
  QDialog::paintEvent(e);
  QPainter p(this);
  host_.Paint(p);
}

bool QtHost::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::FocusIn) {
    auto reason = static_cast<QFocusEvent*>(e)->reason();
    // The list closing its own drop-down hands the focus back to the box: that is no
    // new gain of the focus.
    if (reason != Qt::PopupFocusReason)
      for (const auto& it : items_)
        if (it.widget == watched) Dispatch({kWmCommand, kCbnSetFocus, it.id});
  }
  return QObject::eventFilter(watched, e);
}

void QtHost::Create(const DialogTemplate& tmpl) {
  window_ = new Window(*this);
  BuiltWindow built = BuildWidgets(*window_, tmpl, g_options, *this, [this](int id, UINT code) {
    Dispatch({kWmCommand, code, id});
  });
  firstFocus_ = built.firstFocus;
  for (const BuiltControl& c : built.controls) {
    Item item{c.id, c.kind, c.widget, nullptr};
    if (c.kind == ControlKind::MultiLineEdit) item.growing = std::make_unique<GrowingText>();
    items_.push_back(std::move(item));
  }
  built_ = std::move(built);
}

void QtHost::ApplyPlacement() {
  const Placement p = *pending_;
  pending_.reset();
  QRect r(p.normal.left, p.normal.top, p.normal.Width(), p.normal.Height());
  r.setSize(r.size().expandedTo(window_->minimumSize()));
  // A screen that has gone since (a second monitor unplugged) leaves the window on one
  // that is there, inside its work area as far as the window fits.
  const QScreen* screen = QGuiApplication::screenAt(r.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    const QRect area = screen->availableGeometry();
    r.moveLeft(std::clamp(r.left(), area.left(), std::max(area.left(), area.right() - r.width())));
    r.moveTop(std::clamp(r.top(), area.top(), std::max(area.top(), area.bottom() - r.height())));
  }
  window_->setGeometry(r);
  if (p.maximized) window_->setWindowState(window_->windowState() | Qt::WindowMaximized);
}

void QtHost::Show() {
  if (pending_) ApplyPlacement();
  window_->show();
  window_->activateWindow();
  if (firstFocus_) firstFocus_->setFocus(Qt::ActiveWindowFocusReason);
}

int QtHost::RunModal() {
  Show();
  return window_->exec();
}

void QtHost::SetText(int id, std::string_view text) {
  Item& it = ItemOf(id);
  const QString s = FromGb(text);
  switch (it.kind) {
    case ControlKind::Label:
    case ControlKind::Lamp:
      static_cast<QLabel*>(it.widget)->setText(s);
      break;
    case ControlKind::GroupBox:
      static_cast<QGroupBox*>(it.widget)->setTitle(s);
      break;
    case ControlKind::PushButton:
    case ControlKind::CheckBox:
      static_cast<QAbstractButton*>(it.widget)->setText(s);
      break;
    case ControlKind::Edit:
      static_cast<QLineEdit*>(it.widget)->setText(s);
      break;
    case ControlKind::MultiLineEdit: {
      if (auto* view = dynamic_cast<ByteTextView*>(it.widget)) {
        view->SetText(text);
        break;
      }
      auto* edit = static_cast<QPlainTextEdit*>(it.widget);
      it.growing->Reset();
      edit->setPlainText(s);
      edit->document()->setModified(false);
      break;
    }
    default:
      break;
  }
}

std::string QtHost::GetText(int id) {
  Item& it = ItemOf(id);
  switch (it.kind) {
    case ControlKind::Label:
    case ControlKind::Lamp:
      return ToGb(static_cast<QLabel*>(it.widget)->text());
    case ControlKind::GroupBox:
      return ToGb(static_cast<QGroupBox*>(it.widget)->title());
    case ControlKind::PushButton:
    case ControlKind::CheckBox:
      return ToGb(static_cast<QAbstractButton*>(it.widget)->text());
    case ControlKind::Edit:
      return ToGb(static_cast<QLineEdit*>(it.widget)->text());
    case ControlKind::DropDownList:
      return ToGb(static_cast<QComboBox*>(it.widget)->currentText());
    case ControlKind::MultiLineEdit: {
      if (auto* view = dynamic_cast<ByteTextView*>(it.widget)) return view->Text();
      // Lines are held with CR LF, as the system's edit control holds them.
      QString s = static_cast<QPlainTextEdit*>(it.widget)->toPlainText();
      s.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
      return ToGb(s);
    }
    default:
      return {};
  }
}

void QtHost::EditShowGrowingText(int id, std::string_view whole) {
  Item& it = ItemOf(id);
  // The view reads the dialog's own bytes; they only grow at the end until the next call.
  if (auto* view = dynamic_cast<ByteTextView*>(it.widget)) return view->ShowGrowing(whole);
  auto* edit = static_cast<QPlainTextEdit*>(it.widget);
  GrowingText& growing = *it.growing;
  if (growing.shown <= whole.size() && !edit->document()->isModified()) {
    const std::string utf8 = growing.Feed(whole.substr(growing.shown));
    if (!utf8.empty()) {
      QTextCursor cursor(edit->document());
      cursor.movePosition(QTextCursor::End);
      cursor.insertText(QString::fromStdString(utf8));
      edit->document()->setModified(false);
    }
  } else {
    SetText(id, whole);
  }
  growing.shown = whole.size();
}

std::optional<FileChoice> QtHost::FileDialog(const FileDialogSettings& settings) {
  QFileDialog dialog(window_, FromGb(settings.title));
  QStringList filters;
  for (const auto& [label, pattern] : settings.filters) {
    // A handler separates its patterns with ';', as the system's dialogs on Windows take
    // them; the toolkit reads them from the label's parentheses, separated by spaces.
    QString l = FromGb(label);
    const QString p = FromGb(pattern);
    const QString given = QLatin1Char('(') + p + QLatin1Char(')');
    if (l.endsWith(given))
      l.chop(given.size());
    else
      l += QLatin1Char(' ');
    filters << l + QLatin1Char('(') + QString(p).replace(QLatin1Char(';'), QLatin1Char(' ')) +
                   QLatin1Char(')');
  }
  dialog.setNameFilters(filters);
  dialog.setDefaultSuffix(FromGb(settings.defaultExt));
  if (!settings.folder.empty())
    dialog.setDirectory(QFile::decodeName(QByteArray::fromStdString(settings.folder)));
  if (settings.kind == FileDialogKind::Folder) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return FileChoice{
        QFile::encodeName(QFileInfo(dialog.selectedFiles().first()).absoluteFilePath())
            .toStdString(),
        {}};
  }
  if (settings.kind == FileDialogKind::Save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !settings.overwritePrompt);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(settings.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  QFileInfo info(dialog.selectedFiles().first());
  return FileChoice{QFile::encodeName(info.absolutePath()).toStdString(),
                    QFile::encodeName(info.fileName()).toStdString()};
}

}  // namespace

void Install(int& argc, char** argv, const Options& options) {
  g_options = options;
  if (!g_app) {
    g_app = new QApplication(argc, argv);
    // The toolkit's own texts (standard buttons, the file dialogs) in the window's language.
    auto* translator = new QTranslator(g_app);
    if (translator->load(QStringLiteral("qtbase_zh_CN"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
      QCoreApplication::installTranslator(translator);
  }
  QFont::insertSubstitution(QStringLiteral("MS Shell Dlg"),
                            QString::fromStdString(options.fontFamily));
  SetHostFactory([](CDialog& owner) -> DialogHost* { return new QtHost(owner); });
}

void ProcessEvents() {
  QCoreApplication::processEvents();
}

}  // namespace fw::qt
