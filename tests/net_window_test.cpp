// 添加网络端口 and 移除网络端口 in the window's menu, against a server of the test's own on
// 127.0.0.1: the port listed and chosen with no connection made, a text that is no network
// port's address refused, the port kept for the next start, and bytes both ways once opened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/tarvo_dlg.h"
#include "cli/common/port_open.h"
#include "cli/common/status.h"
#include "framework/headless/headless_host.h"
#include "loopback_listener.h"
#include "memory_store.h"
#include "resources/resource.h"
#include "serial/fake_serial.h"
#include "serial/net/net_serial.h"
#include "serial/net/telnet.h"
#include "serial/port_open.h"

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

// A refused open is told with the host's reason, as the command line tells it.
TEST_F(NetPortMenu, ARefusedOpenSaysTheHostsReason) {
  std::string url;
  {
    const LoopbackListener gone;  // a port that was free a moment ago and listens no more
    url = gone.Url("rfc2217");
  }
  Start();
  Add({url});
  host->Click(IDC_OPEN_PORT);
  EXPECT_FALSE(dlg->m_bPortOpen);
  ASSERT_FALSE(host->modals.empty());
  EXPECT_EQ(host->modals.back().text,
            "串口打开失败\ncannot connect to 127.0.0.1 port " + url.substr(url.rfind(':') + 1) +
                ": the connection was refused (nothing listens at that port)");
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

// A server of the COM-PORT-OPTION that takes every setting but the rate, which it confirms as
// 9600 whatever was asked: a server whose device cannot make the rate chosen.
class RateBoundServer {
 public:
  RateBoundServer() {
    thread_ = std::thread([this] {
      while (!stop_ && !listener_.ConnectionWaiting(20)) {
      }
      if (stop_ || !listener_.Accept()) return;
      std::string in;
      while (!stop_) {
        const std::optional<std::string> more = listener_.Take(20);
        if (!more) return;
        in += *more;
        Answer(in);
      }
    });
  }
  ~RateBoundServer() {
    stop_ = true;
    thread_.join();
  }
  std::string Url() const { return listener_.Url("rfc2217"); }

 private:
  // Answers each whole request at the front of `in` and leaves what is not whole yet.
  void Answer(std::string& in) {
    using namespace serial::net;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
    const auto reply = [&](unsigned char verb, unsigned char option) {
      listener_.Send(
          std::string{static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)});
    };
    while (in.size() >= 3 && byte(0) == kIac) {
      const unsigned char verb = byte(1), option = byte(2);
      if (verb == kWill || verb == kDo) {
        const bool agreed = option == kOptionBinary || option == kOptionComPort;
        if (verb == kWill)
          reply(agreed ? kDo : kDont, option);
        else
          reply(agreed ? kWill : kWont, option);
        in.erase(0, 3);
        continue;
      }
      if (verb != kSb) {
        in.erase(0, 3);
        continue;
      }
      const std::size_t end = in.find(std::string{static_cast<char>(kIac), static_cast<char>(kSe)});
      if (end == std::string::npos) return;
      const unsigned char command = byte(3);
      std::string value = in.substr(4, end - 4);
      if (command == kSetBaudRate) value = std::string("\0\0\x25\x80", 4);
      listener_.Send(
          TelnetCodec::ComPort(static_cast<unsigned char>(command + kServerAnswer), value));
      in.erase(0, end + 2);
    }
    if (!in.empty() && byte(0) != kIac) in.erase(0, 1);  // the line's bytes: nobody listens
  }

  LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A line the server set otherwise is told with what it set, and the port is used all the
// same, as a device whose setter failed is.
TEST(NetLineWords, TheCommandLineWarnsWithWhatTheServerSet) {
  RateBoundServer server;
  serial::FakeSerial fake;
  serial::net::WithNetPorts layer{fake};
  cli::PortOptions options;
  options.port = server.Url();
  int port = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(cli::OpenNamedPort(layer, options, port), cli::kSuccess);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tarvo-cli: warning: the port " + server.Url() +
                " did not take the line settings: the server set 9600 baud in place of 115200 "
                "baud\n");
  EXPECT_EQ(layer.SerialProbe(port), serial::kOk);
  EXPECT_EQ(layer.SerialClose(port), serial::kOk);
}

// The window says once, at the open, that the line is not the one its settings show: a server
// that set another rate, and a raw port whose line is the server's own.
TEST_F(NetPortMenu, SaysAtTheOpenWhenTheLineIsNotTheChosenOne) {
  RateBoundServer rateBound;
  struct Row {
    const char* name;
    std::string url;
    std::string said;
  };
  const Row rows[] = {
      {"ServerSetAnotherRate", rateBound.Url(),
       "未接受所选的线路设置:the server set 9600 baud in place of 115200 baud\r\n"},
      {"RawPort", server.Url("socket"),
       "的线路设置由服务器决定:a raw TCP port carries the bytes alone"},
  };
  Start();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Add({row.url});
    dlg->m_strPrompt.clear();
    host->Click(IDC_OPEN_PORT);
    ASSERT_TRUE(dlg->m_bPortOpen) << (host->modals.empty() ? "" : host->modals.back().text);
    EXPECT_THAT(dlg->m_strPrompt, HasSubstr("端口 " + row.url));
    EXPECT_THAT(dlg->m_strPrompt, HasSubstr(row.said));
    host->Click(IDC_OPEN_PORT);
    ASSERT_FALSE(dlg->m_bPortOpen);
  }
}

}  // namespace
