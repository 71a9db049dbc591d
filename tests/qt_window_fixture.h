// The real Qt window (offscreen in the tests) on the serial test double, and waits on its
// events.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QThread>
#include <memory>

#include "app/tarvo_dlg.h"
#include "framework/qt/qt_host.h"
#include "framework/settings.h"
#include "serial/fake_serial.h"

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
