// The real Qt window (offscreen in the tests) on the serial test double, and waits on its
// events.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/tarvo_dlg.h"
#include "framework/qt/qt_host.h"
#include "framework/settings.h"
#include "serial/fake_serial.h"
#include "system/codec.h"

inline void EnsureQt() {
  static int argc = 1;
  static char name[] = "qt_tests";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  fw::qt::Install(argc, argv);
}

// Runs the window's events until `done` holds, for at most five seconds: the receive box
// draws new data a frame or two later, and its scroll bar takes the exact line count once the
// data pauses.
template <class Done>
inline void SettleUntil(Done done) {
  for (int i = 0; i < 1000 && !done(); ++i) {
    fw::qt::ProcessEvents();
    QThread::msleep(5);
  }
}

// The window the program shows; null when none is up.
inline QDialog* VisibleDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) return d;
  return nullptr;
}

// Creates `dlg`'s window and shows it, as the program does: the window, or null when none
// came up.
inline QDialog* Shown(CTarvoDlg& dlg) {
  dlg.Create();
  dlg.Host().Show();
  fw::qt::ProcessEvents();
  return VisibleDialog();
}

// A click on `w` as the mouse makes one: queued, to reach the window only when its event loop
// runs again (while a handler blocks it, for instance).
inline void PostClick(QWidget* w) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  const QPointF global = w->mapToGlobal(at);
  QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                 Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                 Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// The item of the window's context menu whose text is `text` (code page 936); null when it
// has none.
inline QAction* MenuItem(QWidget* window, std::string_view text) {
  const QString wanted = QString::fromUtf8(sys::GbToUtf8(text).c_str());
  for (QAction* a : window->actions())
    if (a->text() == wanted) return a;
  return nullptr;
}

// Answers the modal boxes that come up from now on, one after the other, each by its step,
// which is given the box and says whether it was the box it answers. A box is looked for on
// the window's event loop until it is up, so that one still on its way is waited for; a box
// of another kind (the last one, still closing) is passed over, and a box its step answered
// that is still up (a file dialog whose model was not ready) is answered again, so that no
// step is spent on a box it did not close.
class ModalAnswers {
 public:
  using Step = std::function<bool(QWidget*)>;
  explicit ModalAnswers(std::vector<Step> steps) : steps_(std::move(steps)) { Next(); }
  ModalAnswers(const ModalAnswers&) = delete;
  ModalAnswers& operator=(const ModalAnswers&) = delete;

  // Every step has answered its box (the last one's may be closing still).
  bool done() const { return next_ + (answering_ ? 1 : 0) == steps_.size(); }

 private:
  void Next() {
    if (next_ == steps_.size()) return;
    // Tied to `owner_`: a box that never came leaves no timer behind this object.
    QTimer::singleShot(20, &owner_, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (answering_ && (!answered_ || answered_ != modal || !modal->isVisible())) {
        answering_ = false;
        ++next_;
      }
      if (next_ < steps_.size() && modal && modal->isVisible() && steps_[next_](modal)) {
        answered_ = modal;
        answering_ = true;
      }
      Next();
    });
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  // The box the current step answered, while it may still be up; a box deleted once closed
  // leaves `answered_` null.
  bool answering_ = false;
  QPointer<QWidget> answered_;
  QObject owner_;
};

// A step that types `text` into a line box and accepts it, or accepts a message box; `seen`
// collects what each box was: "input " and the text it offered, or "notice".
inline ModalAnswers::Step TypeOrAccept(std::string text, std::vector<std::string>& seen) {
  return [text = std::move(text), &seen](QWidget* modal) {
    if (auto* input = qobject_cast<QInputDialog*>(modal)) {
      seen.push_back("input " + input->textValue().toStdString());
      input->setTextValue(QString::fromStdString(text));
      input->accept();
      return true;
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      seen.push_back("notice");
      box->accept();
      return true;
    }
    return false;
  };
}

// Picks `path` in a file dialog and accepts it, as a user typing its name would. The name
// goes into the name box itself: selectFile leaves that box as it is once it has the focus,
// which a dialog that became active first has, and the dialog would then take no file.
inline void ChooseInFileDialog(QFileDialog* dialog, const std::string& path) {
  const QFileInfo file(QString::fromStdString(path));
  dialog->setDirectory(file.absolutePath());
  if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
    name->setText(file.fileName());
  else
    dialog->selectFile(file.absoluteFilePath());
  static_cast<QDialog*>(dialog)->accept();
}

// A step that picks `path` in a file dialog and accepts it.
inline ModalAnswers::Step PickFile(std::string path) {
  return [path = std::move(path)](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog) return false;
    ChooseInFileDialog(dialog, path);
    return true;
  };
}

// A window on the serial double `fake` that takes its settings from `store` and stores them
// there when it is destroyed, shown.
inline std::unique_ptr<CTarvoDlg> ShownOnStore(serial::FakeSerial& fake, fw::SettingsStore* store) {
  auto dlg = std::make_unique<CTarvoDlg>(fake);
  dlg->m_pSettings = store;
  dlg->Create();
  dlg->Host().Show();
  fw::qt::ProcessEvents();
  return dlg;
}

class QtWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureQt(); }
  void SetUp() override {
    fake.available = {3};
    dlg = std::make_unique<CTarvoDlg>(fake);
    dlg->Create();
    dlg->Host().Show();
    fw::qt::ProcessEvents();
    window = VisibleDialog();
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override { dlg->DestroyWindow(); }

  template <class W>
  W* Control(int id) {
    return window->findChild<W*>(QString::number(id));
  }

  serial::FakeSerial fake;
  std::unique_ptr<CTarvoDlg> dlg;
  QDialog* window = nullptr;
};
