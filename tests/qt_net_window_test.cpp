// The real Qt window (offscreen) on the serial layer the program makes, downloading through a
// network port added from its menu as a user adds one, to a virtual board behind each server
// users have (net_servers.h).
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <ostream>
#include <string>
#include <vector>

#include "app/tarvo_dlg.h"
#include "framework/qt/qt_host.h"
#include "net_servers.h"
#include "qt_window_fixture.h"
#include "resources/resource.h"
#include "serial/net/net_serial.h"
#include "serial/serial_library.h"
#include "support.h"

namespace {

struct ServerRow {
  const char* name;
  bool pyserial;
  Accepter accepter;
};
void PrintTo(const ServerRow& r, std::ostream* os) {
  *os << r.name;
}

class QtWindowNetDownload : public ::testing::TestWithParam<ServerRow> {
 protected:
  static void SetUpTestSuite() { EnsureQt(); }
};

// The port is added through 添加网络端口, chosen in the list, opened with the open button; the
// image is chosen in the file dialog and sent with the download button. The image holds every
// byte value and long runs of 0xFF, which telnet doubles on the way out.
TEST_P(QtWindowNetDownload, AnAddedPortOpensAndTheBoardGetsTheImageUnchanged) {
  if (!ServersInstalled()) GTEST_SKIP() << "ser2net or python3-serial is not installed";
  Board board("board");
  ASSERT_TRUE(board.ready());
  const NetServer server(board.link(), GetParam().pyserial, GetParam().accepter);
  ASSERT_TRUE(server.ready());
  const std::string url = server.url();
  // As the program makes its layer without --demo (app/tarvo_app.cpp).
  serial::net::WithNetPorts layer(serial::SystemLibrary());
  CTarvoDlg dlg(layer);
  QDialog* window = Shown(dlg);
  ASSERT_NE(window, nullptr);
  const auto control = [&](int id) { return window->findChild<QWidget*>(QString::number(id)); };

  QAction* add = MenuItem(window, kAddNetPortMenuText);
  ASSERT_NE(add, nullptr);
  std::vector<std::string> seen;
  {
    const ModalAnswers answers({TypeOrAccept(url, seen)});
    add->trigger();
    EXPECT_TRUE(answers.done());
  }
  EXPECT_EQ(seen, std::vector<std::string>{"input rfc2217://"});
  auto* ports = qobject_cast<QComboBox*>(control(IDC_PORT));
  ASSERT_NE(ports, nullptr);
  EXPECT_TRUE(ports->currentText().startsWith(QString::fromStdString(url)))
      << ports->currentText().toStdString();

  qobject_cast<QPushButton*>(control(IDC_OPEN_PORT))->click();
  ASSERT_TRUE(dlg.m_bPortOpen) << dlg.m_strPrompt;

  const TempFile file(".bin");
  const std::string image = HardImage();
  WriteFile(file.path(), image);
  {
    const ModalAnswers answers({PickFile(file.path())});
    qobject_cast<QPushButton*>(control(IDC_CHOOSE_FIRMWARE))->click();
    EXPECT_TRUE(answers.done());
  }
  ASSERT_TRUE(dlg.m_bFileChosen) << dlg.m_strPrompt;
  EXPECT_EQ(dlg.m_firmwareFile, file.path());

  qobject_cast<QPushButton*>(control(IDC_START_DOWNLOAD))->click();
  EXPECT_NE(dlg.m_strPrompt.find("下载成功完成\r\n"), std::string::npos) << dlg.m_strPrompt;
  const auto got = board.Image();
  ASSERT_TRUE(got.has_value()) << dlg.m_strPrompt;
  EXPECT_TRUE(*got == image) << "the board got " << got->size() << " bytes of " << image.size();
  dlg.DestroyWindow();
}

INSTANTIATE_TEST_SUITE_P(Servers, QtWindowNetDownload,
                         ::testing::Values(ServerRow{"Ser2netRfc2217", false, Accepter::Rfc2217},
                                           ServerRow{"Pyserial", true, Accepter::Rfc2217},
                                           ServerRow{"Ser2netTelnet", false, Accepter::Telnet},
                                           ServerRow{"Ser2netRaw", false, Accepter::Raw}),
                         RowName());

}  // namespace
