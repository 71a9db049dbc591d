// The real Qt window (offscreen) in a file transfer: the button it started from reads 取消
// and stops the run when clicked, as Esc does, though every other input is dropped meanwhile.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <string>

#include "qt_window_fixture.h"
#include "resources/resource.h"
#include "support.h"
#include "transfer/transfer.h"

namespace {

class QtTransferTest : public QtWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(QtTransferTest, TheButtonOrEscStopsTheSendWithCanCan) {
  const bool byEscape = GetParam();
  Control<QComboBox>(IDC_PORT)->setCurrentIndex(0);
  Control<QPushButton>(IDC_OPEN_PORT)->click();
  ASSERT_TRUE(dlg->m_bPortOpen);
  Control<QComboBox>(IDC_FILE_PROTOCOL)->setCurrentIndex(2);  // XMODEM-1K
  auto* button = Control<QPushButton>(IDC_SEND_FILE);
  auto* receive = Control<QPushButton>(IDC_RECEIVE_FILE);
  const TempFile file(".bin");
  WriteImageFile(file.path(), 40000);
  // The file dialog is answered as soon as it is up.
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QFileDialog*>(w)) ChooseInFileDialog(d, file.path());
  });
  int blocks = 0;
  // The receiver starts once the run waits: what comes while the file dialog is up goes to
  // the receive box, whose tick runs meanwhile.
  fake.onWait = [&](int) {
    if (blocks == 0 && fake.arrivals.empty()) fake.arrivals.push_back("C");
  };
  QString during;
  fake.onWrite = [&](const std::string& w) {
    if (w.empty() || w[0] != xfer::kStx) return;
    fake.arrivals.push_back("\x06");
    if (++blocks != 3) return;
    during = button->text();
    PostClick(receive);  // dropped: a receive does not start
    if (byEscape)
      QCoreApplication::postEvent(window,
                                  new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    else
      PostClick(button);
    QThread::msleep(50);  // the run lets the window paint at its next wait
  };
  button->click();
  EXPECT_EQ(during, QString::fromUtf16(u"取消"));
  ASSERT_FALSE(fake.Writes().empty());
  EXPECT_EQ(fake.Writes().back().substr(0, 2), "\x18\x18");
  EXPECT_LT(blocks, 40);
  EXPECT_NE(dlg->m_strPrompt.find("传输已取消"), std::string::npos);
  EXPECT_EQ(button->text(), QString::fromUtf16(u"发送文件"));
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(VisibleDialog(), window);  // no receive's dialog came up
}

INSTANTIATE_TEST_SUITE_P(ByTheUser, QtTransferTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Escape" : "Button"; });

}  // namespace
