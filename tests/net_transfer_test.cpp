// tarvo-cli send and receive over a network port: through ser2net's RFC 2217 accepter to and
// from lrzsz on the far side of the pseudo-terminal it serves, as a board's own loader would
// sit there. A file of every byte value and long runs of 0xFF, which telnet doubles on the
// wire and whose blocks' checks hold such bytes too, arrives unchanged both ways.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "line_rig.h"
#include "lrzsz_program.h"
#include "net_servers.h"
#include "run_process.h"
#include "support.h"
#include "transfer_rig.h"
#include "wait_until.h"

namespace {

const std::string kCli = TARVO_CLI_PATH;

struct NetTransferRow {
  const char* name;
  bool tarvoSends;                // else Tarvo receives
  const char* protocol;           // tarvo-cli's --protocol
  std::vector<std::string> peer;  // lrzsz's program, in the folder it sends from or takes to
};
void PrintTo(const NetTransferRow& r, std::ostream* os) {
  *os << r.name;
}

// Whether a client's purge has reached the device after it set the line: the server flushed
// it after the last line setting a client asks for.
bool PurgedAfterSetting(const std::string& lines) {
  const std::size_t set = lines.rfind("RTS 0\n");
  return set != std::string::npos && lines.find("FLUSH ", set) != std::string::npos;
}

class NetTransfer : public ::testing::TestWithParam<NetTransferRow> {
 protected:
  void SetUp() override {
    if (!ServersInstalled()) GTEST_SKIP() << "ser2net or python3-serial is not installed";
    if (!HaveLrzsz()) GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
  }
};

TEST_P(NetTransfer, TheFileArrivesUnchanged) {
  const NetTransferRow& row = GetParam();
  const bool ymodem = std::string(row.protocol) == "ymodem";
  // ser2net serves one end of the line; lrzsz sits at the other.
  LineRig rig;
  Ser2net ser2net(rig.a(), {Accepter::Rfc2217});
  ASSERT_TRUE(ser2net.ready());
  TempFolder from("_from"), to("_to"), logs("_logs");
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += HardImage() + ImageBytes(1000 + 300 * i);
  WriteFile(from / "f.bin", bytes);
  const std::string url = Url("rfc2217", ser2net.port(0));
  std::vector<std::string> args{
      kCli, row.tarvoSends ? "send" : "receive", "--protocol", row.protocol, "-p", url};
  if (row.tarvoSends)
    args.push_back(from / "f.bin");
  else if (ymodem)
    args.insert(args.end(), {"--dir", to.path()});
  else
    args.insert(args.end(), {"--output", to / "f.bin"});
  std::unique_ptr<LrzszProgram> peer;
  const auto startPeer = [&] {
    peer = std::make_unique<LrzszProgram>(
        row.peer, rig.b(), row.tarvoSends ? to.path() : from.path(), logs / "peer.log");
  };
  // A sender waits to be asked; a receiver asks at once, and Tarvo's open purges the line:
  // it starts once that purge has reached the device.
  if (!row.tarvoSends) startPeer();
  const ProcessResult r = RunProcess(args, [&](pid_t) {
    if (!row.tarvoSends) return;
    EXPECT_TRUE(WaitUntil([&] { return PurgedAfterSetting(ser2net.lines()); }, 10000))
        << ser2net.lines();
    startPeer();
  });
  EXPECT_EQ(r.status, 0) << r.err << ser2net.lines();
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->Wait(), 0) << ReadFile(logs / "peer.log");
  EXPECT_EQ(FolderNames(to.path()), std::vector<std::string>{"f.bin"});
  const std::string got = ReadFile(to / "f.bin");
  if (ymodem)
    EXPECT_TRUE(got == bytes) << got.size() << " bytes for " << bytes.size();
  else
    EXPECT_TRUE(SameUpToPadding(bytes, got));
}

INSTANTIATE_TEST_SUITE_P(
    Lrzsz, NetTransfer,
    ::testing::Values(
        NetTransferRow{"SendYmodem", true, "ymodem", {"rb", "-q"}},
        NetTransferRow{"SendXmodem", true, "xmodem", {"rx", "-q", "f.bin"}},
        NetTransferRow{"SendXmodem1k", true, "xmodem-1k", {"rx", "-q", "-c", "f.bin"}},
        NetTransferRow{"ReceiveYmodem", false, "ymodem", {"sb", "-q", "f.bin"}},
        NetTransferRow{"ReceiveXmodem", false, "xmodem", {"sx", "-q", "f.bin"}},
        NetTransferRow{"ReceiveXmodem1k", false, "xmodem", {"sx", "-q", "-k", "f.bin"}}),
    RowName());

}  // namespace
