// 添加网络端口 and 移除网络端口 in the window's menu, against a server of the test's own on
// 127.0.0.1: the port listed and chosen with no connection made, a text that is no network
// port's address refused, the port kept for the next start, and bytes both ways once opened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/tarvo_dlg.h"
#include "framework/headless/headless_host.h"
#include "loopback_listener.h"
#include "memory_store.h"
#include "resources/resource.h"
#include "serial/fake_serial.h"
#include "serial/net/net_serial.h"

namespace {

using fw::headless::HeadlessHost;
using fw::headless::ModalKind;
using ::testing::HasSubstr;

class NetPortMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    fw::headless::Install();
    ASSERT_GT(server.port(), 0);
    fake.available = {3};
  }
  void TearDown() override { Close(); }

  void Start() {
    dlg = std::make_unique<CTarvoDlg>(layer);
    dlg->m_pSettings = &store;
    dlg->Create();
    host = &HeadlessHost::Of(*dlg);
    host->realTime = true;
    host->Show();
  }
  void Close() {
    if (dlg && dlg->IsCreated()) dlg->DestroyWindow();
  }
  // 添加网络端口 answered with these lines in turn (none: cancelled), each but the last
  // refused with a notice.
  void Add(std::initializer_list<std::optional<std::string>> lines) {
    for (const auto& line : lines) {
      if (!host->answers.empty()) host->answers.push_back({});  // the notice before it
      fw::headless::ModalAnswer answer;
      answer.line = line;
      host->answers.push_back(answer);
    }
    host->ChooseMenuItem(IDM_ADD_NET_PORT);
    EXPECT_TRUE(host->answers.empty()) << "fewer questions than answers";
  }
  std::string Chosen() { return host->ComboGetCurSel(IDC_PORT) < 0 ? "" : host->GetText(IDC_PORT); }
  std::size_t Listed() { return static_cast<std::size_t>(host->ComboCount(IDC_PORT)); }

  LoopbackListener server;
  serial::FakeSerial fake;
  serial::net::WithNetPorts layer{fake};
  MemoryStore store;
  std::unique_ptr<CTarvoDlg> dlg;
  HeadlessHost* host = nullptr;
};

// Added, the port is listed after the system's and chosen, and the open button is there for
// it; the server sees no connection until the user opens it.
TEST_F(NetPortMenu, AddsAndChoosesThePortWithoutConnecting) {
  Start();
  ASSERT_EQ(host->menu.at(IDM_ADD_NET_PORT).text, kAddNetPortMenuText);
  const std::string url = server.Url("socket");
  Add({"  " + url + " "});
  ASSERT_EQ(host->modals.size(), 1u);
  EXPECT_EQ(host->modals[0].kind, ModalKind::TextInput);
  EXPECT_EQ(host->modals[0].caption, "添加网络端口");
  EXPECT_EQ(host->modals[0].initial, "rfc2217://");
  EXPECT_THAT(host->modals[0].text, HasSubstr("rfc2217://主机:端口 或 socket://主机:端口"));
  ASSERT_EQ(Listed(), 2u);
  EXPECT_EQ(host->ComboItemText(IDC_PORT, 0), "COM3");
  EXPECT_THAT(Chosen(), HasSubstr(url));
  EXPECT_TRUE(host->IsEnabled(IDC_OPEN_PORT));
  // Listed again, as a drop-down does, and added twice: still one item, still no connection.
  host->DropDown(IDC_PORT);
  Add({url});
  EXPECT_EQ(Listed(), 2u);
  EXPECT_THAT(Chosen(), HasSubstr(url));
  EXPECT_FALSE(server.ConnectionWaiting()) << "the listing connected";

  // Opened: the bytes go both ways through the server.
  host->Click(IDC_OPEN_PORT);
  ASSERT_TRUE(dlg->m_bPortOpen) << (host->modals.empty() ? "" : host->modals.back().text);
  ASSERT_TRUE(server.Accept());
  server.Send("hello\xFF\r\n");
  ASSERT_TRUE(WaitUntil([&] {
    host->Advance(kReceiveTimerPeriodMs);
    return dlg->m_strReceived.find("hello") != std::string::npos;
  }));
  host->SetText(IDC_SEND_TEXT_BOX, "ping");
  host->Click(IDC_SEND_TEXT);
  EXPECT_EQ(server.Received(4), "ping");
}

// What is no network port's address is refused with the form expected, and asked again with
// the text as typed; Cancel leaves the list as it was.
TEST_F(NetPortMenu, RefusesWhatIsNoNetworkAddressAndAsksAgain) {
  Start();
  for (const char* typed :
       {"COM7", "rfc2217://127.0.0.1", "tcp://127.0.0.1:4001", "socket://127.0.0.1:70000", ""}) {
    SCOPED_TRACE(typed);
    host->modals.clear();
    Add({typed, std::nullopt});
    ASSERT_EQ(host->modals.size(), 3u);
    EXPECT_EQ(host->modals[1].kind, ModalKind::MessageBox);
    EXPECT_EQ(host->modals[1].caption, "提示");
    EXPECT_THAT(host->modals[1].text, HasSubstr(typed));
    EXPECT_THAT(host->modals[1].text, HasSubstr("应为 rfc2217://主机:端口 或 socket://主机:端口"));
    EXPECT_EQ(host->modals[2].kind, ModalKind::TextInput);
    EXPECT_EQ(host->modals[2].initial, typed);
    EXPECT_EQ(Listed(), 1u);
  }
  // Mended at the second try: taken.
  Add({"rfc2217:/127.0.0.1:1", server.Url("rfc2217")});
  EXPECT_EQ(Listed(), 2u);
}

// Kept with the settings: listed and chosen again at the next start, still without a
// connection; removed, it is gone from the list and from the store.
TEST_F(NetPortMenu, IsKeptForTheNextStartUntilRemoved) {
  Start();
  const std::string first = server.Url("rfc2217"), second = server.Url("socket");
  Add({first});
  Add({second});
  Close();
  EXPECT_EQ(store.values.at("net_port_01"), first);
  EXPECT_EQ(store.values.at("net_port_02"), second);

  // The next run, in a process of its own: a layer that has not been told of them.
  serial::net::WithNetPorts fresh{fake};
  dlg = std::make_unique<CTarvoDlg>(fresh);
  dlg->m_pSettings = &store;
  dlg->Create();
  host = &HeadlessHost::Of(*dlg);
  host->Show();
  ASSERT_EQ(Listed(), 3u);
  EXPECT_THAT(host->ComboItemText(IDC_PORT, 1), HasSubstr(first));
  EXPECT_THAT(Chosen(), HasSubstr(second));
  EXPECT_FALSE(server.ConnectionWaiting()) << "the start connected";

  host->ChooseMenuItem(IDM_REMOVE_NET_PORT);
  EXPECT_EQ(Listed(), 2u);
  EXPECT_EQ(Chosen(), "");
  // Only a network port is removed.
  host->Select(IDC_PORT, 0);
  host->ChooseMenuItem(IDM_REMOVE_NET_PORT);
  EXPECT_EQ(Listed(), 2u);
  EXPECT_EQ(host->modals.back().text, "请先在串口列表中选择要移除的网络端口");
  Close();
  EXPECT_EQ(store.values.at("net_port_01"), first);
  EXPECT_EQ(store.values.count("net_port_02"), 0u);
  EXPECT_EQ(store.values.at("port"), "COM3");
}

// While a port is open its list stays as it is: the entry says to close it first.
TEST_F(NetPortMenu, WaitsForTheOpenPortToClose) {
  Start();
  host->Select(IDC_PORT, 0);
  host->Click(IDC_OPEN_PORT);
  ASSERT_TRUE(dlg->m_bPortOpen);
  host->ChooseMenuItem(IDM_ADD_NET_PORT);
  ASSERT_EQ(host->modals.size(), 1u);
  EXPECT_EQ(host->modals[0].text, "请先关闭串口,再添加网络端口");
  EXPECT_EQ(Listed(), 1u);
}

// A window on a layer without network ports does not offer them.
TEST(NetPortMenuOffered, OnlyWhereTheLayerHasNetworkPorts) {
  fw::headless::Install();
  serial::FakeSerial fake;
  fake.available = {3};
  CTarvoDlg dlg(fake);
  dlg.Create();
  auto& host = HeadlessHost::Of(dlg);
  host.Show();
  EXPECT_EQ(host.menu.count(IDM_ADD_NET_PORT), 0u);
  EXPECT_EQ(host.menu.count(IDM_REMOVE_NET_PORT), 0u);
  dlg.DestroyWindow();
}

}  // namespace
