// Network serial ports as a user has them: tarvo-cli against ser2net's raw, telnet and
// telnet(RFC 2217) accepters and against pyserial's RFC 2217 server, each started here on
// 127.0.0.1 in front of a virtual board's pseudo-terminal (net_servers.h); and the framing
// below them.
#include <signal.h>
#include <termios.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/tarvo_dlg.h"
#include "board/pty.h"
#include "framework/headless/headless_host.h"
#include "line_rate.h"
#include "loopback_listener.h"
#include "net_servers.h"
#include "resources/resource.h"
#include "run_process.h"
#include "serial/line_settings.h"
#include "serial/net/net_serial.h"
#include "serial/net/net_url.h"
#include "serial/net/telnet.h"
#include "serial/serial_library.h"
#include "support.h"
#include "temp_path.h"
#include "wait_until.h"

namespace {

using serial::net::TelnetCodec;
using ::testing::HasSubstr;

const std::string kCli = TARVO_CLI_PATH;

// --- The framing, without a socket ---

TEST(TelnetFraming, EscapesEveryIacAndKeepsCrAsDataInBinaryMode) {
  TelnetCodec codec;
  std::string data, reply;
  codec.Start(true);
  // The server agrees to binary both ways.
  codec.Feed(std::string("\xff\xfd\x00\xff\xfb\x00", 6), data, reply);
  EXPECT_TRUE(codec.SendsBinary());
  EXPECT_TRUE(codec.ReceivesBinary());
  EXPECT_EQ(reply, "") << "an agreement answered again would loop";
  EXPECT_EQ(codec.Encode(std::string("a\xff\r\0b", 5)), std::string("a\xff\xff\r\0b", 6));
  // An IAC split across two reads, and a CR NUL that is data.
  codec.Feed(std::string("x\xff", 2), data, reply);
  codec.Feed(std::string("\xff\r\0y", 4), data, reply);
  EXPECT_EQ(data, std::string("x\xff\r\0y", 5));
}

TEST(TelnetFraming, OutsideBinaryModeACrTravelsWithItsNul) {
  TelnetCodec codec;
  std::string data, reply;
  codec.Start(false);
  codec.Feed(std::string("\xff\xfe\x00\xff\xfc\x00", 6), data, reply);  // refused both ways
  EXPECT_FALSE(codec.SendsBinary());
  EXPECT_EQ(codec.Encode("a\rb\r\n"), std::string("a\r\0b\r\n", 6));
  codec.Feed(std::string("a\r\0b\r\n", 6), data, reply);
  EXPECT_EQ(data, "a\rb\r\n");
}

TEST(TelnetFraming, RefusesWhatItDoesNotNeedAndTakesTheComPortAnswer) {
  TelnetCodec codec;
  std::string data, reply;
  codec.Start(true);
  EXPECT_EQ(codec.ComPortAnswer(), TelnetCodec::Answer::Pending);
  // ser2net's opening: WILL SGA, DO SGA, WILL ECHO, DONT ECHO, DO BINARY, WILL BINARY, DO 44.
  codec.Feed(std::string("\xff\xfb\x03\xff\xfd\x03\xff\xfb\x01\xff\xfe\x01\xff\xfd\x00\xff\xfb"
                         "\x00\xff\xfd\x2c",
                         21),
             data, reply);
  EXPECT_EQ(reply, std::string("\xff\xfd\x03\xff\xfb\x03\xff\xfe\x01", 9));
  EXPECT_EQ(codec.ComPortAnswer(), TelnetCodec::Answer::Agreed);
  // A rate answer whose value holds 0xFF, doubled on the wire.
  codec.Feed(std::string("\xff\xfa\x2c\x65\x00\x00\x00\xff\xff\xff\xf0", 11), data, reply);
  const auto notices = codec.TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].command, serial::net::kSetBaudRate);
  EXPECT_EQ(notices[0].value, std::string("\x00\x00\x00\xff", 4));
  EXPECT_EQ(data, "");
  EXPECT_EQ(TelnetCodec::ComPort(serial::net::kSetBaudRate, std::string("\x00\x00\x00\xff", 4)),
            std::string("\xff\xfa\x2c\x01\x00\x00\x00\xff\xff\xff\xf0", 11));
}

struct UrlRow {
  const char* text;
  bool valid;
  const char* host;
  int port;
};

TEST(NetUrl, NamesHostsAndPortsAsFlashersDo) {
  const UrlRow rows[] = {
      {"rfc2217://127.0.0.1:2217", true, "127.0.0.1", 2217},
      {"socket://[::1]:4000", true, "::1", 4000},
      {"RFC2217://lab-host.example:7000/", true, "lab-host.example", 7000},
      {"rfc2217://host:7000?logging=debug", true, "host", 7000},
      {"rfc2217://127.0.0.1", false, "", 0},
      {"rfc2217://::1:4000", false, "", 0},
      {"socket://host:0", false, "", 0},
      {"socket://host:65536", false, "", 0},
      {"socket://:80", false, "", 0},
  };
  for (const UrlRow& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_TRUE(serial::net::IsNetUrl(r.text));
    const auto a = serial::net::ParseNetUrl(r.text);
    ASSERT_EQ(a.has_value(), r.valid);
    if (!a) continue;
    EXPECT_EQ(a->host, r.host);
    EXPECT_EQ(a->port, r.port);
  }
  EXPECT_FALSE(serial::net::IsNetUrl("/dev/ttyUSB0"));
}

// --- tarvo-cli against the servers ---

struct FlashRow {
  const char* name;
  bool pyserial;
  Accepter accepter;
  const char* pace;
};
void PrintTo(const FlashRow& r, std::ostream* os) {
  *os << r.name;
}

class NetFlash : public ::testing::TestWithParam<FlashRow> {};

TEST_P(NetFlash, TheBoardGetsTheImageUnchanged) {
  if (!ServersInstalled()) GTEST_SKIP() << "ser2net or python3-serial is not installed";
  const FlashRow& row = GetParam();
  Board board("board");
  ASSERT_TRUE(board.ready());
  const NetServer server(board.link(), row.pyserial, row.accepter);
  ASSERT_TRUE(server.ready());
  const std::string url = server.url();
  const std::string image = HardImage();
  const std::string file = TestTempPath(".bin");
  WriteFile(file, image);
  const ProcessResult r = RunProcess({kCli, "flash", "-p", url, "--pace", row.pace, file});
  std::remove(file.c_str());
  EXPECT_EQ(r.status, 0) << r.err;
  const auto got = board.Image();
  ASSERT_TRUE(got.has_value()) << r.err;
  EXPECT_TRUE(*got == image) << "the board got " << got->size() << " bytes of " << image.size();
  // A port without the COM-PORT-OPTION has the server's settings, and says so.
  const bool settable = row.pyserial || row.accepter == Accepter::Rfc2217;
  EXPECT_EQ(r.err.find("are the server's own") == std::string::npos, settable) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, NetFlash,
    ::testing::Values(FlashRow{"RawAck", false, Accepter::Raw, "ack"},
                      FlashRow{"RawFixed", false, Accepter::Raw, "fixed"},
                      FlashRow{"TelnetAck", false, Accepter::Telnet, "ack"},
                      FlashRow{"TelnetFixed", false, Accepter::Telnet, "fixed"},
                      FlashRow{"Rfc2217Ack", false, Accepter::Rfc2217, "ack"},
                      FlashRow{"Rfc2217Fixed", false, Accepter::Rfc2217, "fixed"},
                      FlashRow{"PyserialAck", true, Accepter::Rfc2217, "ack"},
                      FlashRow{"PyserialFixed", true, Accepter::Rfc2217, "fixed"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LineRow {
  const char* name;
  std::vector<std::string> options;
  unsigned baud;
  tcflag_t size;
  tcflag_t parity;  // PARENB, PARODD and CMSPAR as set
  bool twoStops;
};
void PrintTo(const LineRow& r, std::ostream* os) {
  *os << r.name;
}

class NetLineSettings : public ::testing::TestWithParam<LineRow> {};

// The monitor holds the port open while the line is read at the pseudo-terminal.
TEST_P(NetLineSettings, ReachThePseudoTerminalThroughEachServer) {
  if (!ServersInstalled()) GTEST_SKIP() << "ser2net or python3-serial is not installed";
  const LineRow& row = GetParam();
  board::Pty pty;
  for (const bool pyserial : {false, true}) {
    SCOPED_TRACE(pyserial ? "pyserial" : "ser2net");
    const NetServer server(pty.slavePath(), pyserial);
    ASSERT_TRUE(server.ready());
    std::vector<std::string> args{kCli, "monitor", "-p", Url("rfc2217", server.port())};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const std::string log = TestTempPath(".monitor");
    Child monitor(args, {}, log);
    // The pseudo-terminal shows the rate; the frame is what the server asked the system for,
    // since a pseudo-terminal keeps none (the stand-in takes it, see modem_line_shim.cpp).
    unsigned frame = 0;
    const bool reached = WaitUntil(
        [&] {
          const std::string lines = server.lines();
          const std::size_t at = lines.rfind("CFLAG ");
          if (at == std::string::npos) return false;
          frame = static_cast<unsigned>(std::stoul(lines.substr(at + 6), nullptr, 16));
          return RateOf(pty.master()).out == row.baud && (frame & CSIZE) == row.size &&
                 (frame & (PARENB | PARODD | CMSPAR)) == row.parity &&
                 ((frame & CSTOPB) != 0) == row.twoStops;
        },
        10000);
    EXPECT_TRUE(reached) << "rate " << RateOf(pty.master()).out << ", frame " << std::hex << frame
                         << "; " << ReadFile(log);
    monitor.Kill();
    std::remove(log.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, NetLineSettings,
    ::testing::Values(
        LineRow{"Even7Two",
                {"-b", "57600", "--data-bits", "7", "--parity", "even", "--stop-bits", "2"},
                57600,
                CS7,
                PARENB,
                true},
        LineRow{"Odd8", {"-b", "9600", "--parity", "odd"}, 9600, CS8, PARENB | PARODD, false},
        LineRow{"Mark6",
                {"-b", "19200", "--data-bits", "6", "--parity", "mark"},
                19200,
                CS6,
                PARENB | PARODD | CMSPAR,
                false},
        LineRow{"SpaceAnyRate",
                {"-b", "250000", "--parity", "space"},
                250000,
                CS8,
                PARENB | CMSPAR,
                false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Faults, each with its message and status ---

struct FaultRow {
  const char* name;
  std::string url;
  std::vector<std::string> options;
  const char* said;
};

// Accepts connections (the system does, from its backlog) and never says a word.
using MuteServer = LoopbackListener;

TEST(NetFaults, EachRefusalIsToldWithItsReasonAndStatus3) {
  if (!ServersInstalled()) GTEST_SKIP() << "ser2net or python3-serial is not installed";
  MuteServer mute;
  const int nothing = FreePort();
  Ser2net missing(TestTempPath(".no-such-device"), {Accepter::Raw});
  ASSERT_TRUE(missing.ready());
  const FaultRow rows[] = {
      {"NothingListens", Url("rfc2217", nothing), {}, "the connection was refused"},
      {"UnknownHost", "rfc2217://no-such-host.invalid:2217", {}, "no such host"},
      {"MuteServer",
       Url("rfc2217", mute.port()),
       {"--connect-timeout", "1"},
       "accepted the connection but did not answer the telnet negotiation within 1 s"},
      {"DeviceMissing", Url("socket", missing.port(0)), {}, "cannot open its device"},
      {"NotAnAddress", "rfc2217://127.0.0.1", {}, "not a network port's address"},
  };
  const std::string file = TestTempPath(".bin");
  WriteFile(file, "abc");
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args{kCli, "flash", "-p", row.url, file};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const ProcessResult r = RunProcess(args);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_THAT(r.err, HasSubstr("cannot open the port " + row.url + ": "));
    EXPECT_THAT(r.err, HasSubstr(row.said));
  }
  std::remove(file.c_str());
}

// A port a client holds is refused to the next as busy, through the same accepter and
// through another of the same device (which ser2net refuses in other words, and which is
// tried once more).
TEST(NetFaults, ASecondClientIsRefusedAsBusy) {
  if (!ServersInstalled()) GTEST_SKIP() << "ser2net or python3-serial is not installed";
  Board board("board");
  ASSERT_TRUE(board.ready());
  Ser2net ser2net(board.link(), {Accepter::Raw, Accepter::Rfc2217});
  ASSERT_TRUE(ser2net.ready());
  const std::string held = TestTempPath(".held");
  Child first({kCli, "monitor", "-p", Url("socket", ser2net.port(0))}, {}, held);
  // The first holds it once its connection stands: ser2net then has the device open.
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(held).find("note") != std::string::npos; }, 10000))
      << ReadFile(held);
  for (const std::string& url : {Url("socket", ser2net.port(0)), Url("rfc2217", ser2net.port(1))}) {
    SCOPED_TRACE(url);
    const ProcessResult r = RunProcess({kCli, "jump-to-iap", "-p", url});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_THAT(r.err, HasSubstr("in use by another client"));
  }
  first.Kill();
  std::remove(held.c_str());
}

// A server that goes in the middle of a flash leaves a lost port, never a success.
TEST(NetFaults, AServerKilledMidFlashIsALostPort) {
  if (!ServersInstalled()) GTEST_SKIP() << "ser2net or python3-serial is not installed";
  for (const Accepter accepter : {Accepter::Raw, Accepter::Rfc2217}) {
    Board board("board");
    ASSERT_TRUE(board.ready());
    Ser2net ser2net(board.link(), {accepter});
    ASSERT_TRUE(ser2net.ready());
    const std::string file = TestTempPath(".bin");
    WriteFile(file, std::string(128 * 200, 'x'));
    const std::string url = Url(accepter == Accepter::Raw ? "socket" : "rfc2217", ser2net.port(0));
    // The fixed pace's pauses make the download last; the server goes once it has begun.
    const std::string log = TestTempPath(".flash");
    Child flash({kCli, "flash", "-p", url, file}, {}, log);
    EXPECT_TRUE(
        WaitUntil([&] { return ReadFile(log).find("iap_down") != std::string::npos; }, 10000));
    ser2net.Kill();
    EXPECT_EQ(flash.Wait(30000), 3) << ReadFile(log);
    EXPECT_THAT(ReadFile(log), HasSubstr("lost"));
    std::remove(file.c_str());
    std::remove(log.c_str());
  }
}

// The value a line was last set to in the stand-in's log ("DTR 1"), or -1.
int LastLine(const std::string& lines, const std::string& name) {
  const std::size_t at = lines.rfind(name + " ");
  return at == std::string::npos ? -1 : lines[at + name.size() + 1] - '0';
}

// DTR and RTS as the monitor's options set them, seen by each server at its device.
TEST(NetModemLines, TheMonitorsLinesReachTheServer) {
  if (!ServersInstalled()) GTEST_SKIP() << "ser2net or python3-serial is not installed";
  board::Pty pty;
  for (const bool pyserial : {false, true}) {
    for (const bool dtr : {true, false}) {
      SCOPED_TRACE(std::string(pyserial ? "pyserial" : "ser2net") +
                   (dtr ? ", DTR on" : ", RTS on"));
      const NetServer server(pty.slavePath(), pyserial);
      ASSERT_TRUE(server.ready());
      const int port = server.port();
      const std::string log = TestTempPath(".monitor");
      Child monitor({kCli, "monitor", "-p", Url("rfc2217", port), "--dtr", dtr ? "on" : "off",
                     "--rts", dtr ? "off" : "on"},
                    {}, log);
      const auto lines = [&] { return server.lines(); };
      EXPECT_TRUE(WaitUntil(
          [&] {
            return ReadFile(log).find("monitoring") != std::string::npos &&
                   LastLine(lines(), "DTR") == (dtr ? 1 : 0) &&
                   LastLine(lines(), "RTS") == (dtr ? 0 : 1);
          },
          10000))
          << lines() << ReadFile(log);
    }
  }
}

// DTR, RTS and a break from the monitor's keys (Ctrl+] then d, r, b), as a user types them,
// seen by each server at its device.
TEST(NetModemLines, TheMonitorsKeysReachTheServer) {
  if (!ServersInstalled()) GTEST_SKIP() << "ser2net or python3-serial is not installed";
  board::Pty pty;
  for (const bool pyserial : {false, true}) {
    SCOPED_TRACE(pyserial ? "pyserial" : "ser2net");
    const NetServer server(pty.slavePath(), pyserial);
    ASSERT_TRUE(server.ready());
    const auto lines = [&] { return server.lines(); };
    const int port = server.port();
    board::Pty terminal;
    const std::string log = TestTempPath(".monitor");
    Child monitor({kCli, "monitor", "-p", Url("rfc2217", port), "--dtr", "on", "--rts", "on"}, {},
                  log, &terminal);
    ASSERT_TRUE(WaitUntil(
        [&] {
          return ReadFile(log).find("monitoring") != std::string::npos &&
                 LastLine(lines(), "DTR") == 1 && LastLine(lines(), "RTS") == 1;
        },
        10000))
        << lines() << ReadFile(log);
    // What each key made the server do at its device, in the stand-in's log after the key.
    struct KeyStep {
      const char* keys;
      const char* done;
      const char* then = "";  // after `done`
    };
    // The escape key apart: "\x1Dd" would read as one hexadecimal escape.
    const std::string escape = "\x1D";
    for (const KeyStep& step : {KeyStep{"d", "DTR 0\n"}, KeyStep{"r", "RTS 0\n"},
                                KeyStep{"d", "DTR 1\n"}, KeyStep{"b", "BREAK 1\n", "BREAK 0\n"}}) {
      SCOPED_TRACE(step.keys);
      const std::size_t before = lines().size();
      ASSERT_TRUE(terminal.WriteAll(escape + step.keys));
      EXPECT_TRUE(WaitUntil(
          [&] {
            const std::string seen = lines();
            const std::size_t at = seen.find(step.done, before);
            return at != std::string::npos && seen.find(step.then, at) != std::string::npos;
          },
          10000))
          << lines() << ReadFile(log);
    }
    ASSERT_TRUE(terminal.WriteAll("\x1Dq"));
    EXPECT_EQ(monitor.Wait(10000), 0) << ReadFile(log);
  }
}

// The monitor told to reconnect waits for a server that went and goes on once it is back.
TEST(NetReconnect, TheMonitorWaitsForTheServerToComeBack) {
  if (!ServersInstalled()) GTEST_SKIP() << "ser2net or python3-serial is not installed";
  Board board("board");
  ASSERT_TRUE(board.ready());
  Ser2net ser2net(board.link(), {Accepter::Rfc2217});
  ASSERT_TRUE(ser2net.ready());
  // Not there at the start: waited for as well.
  ser2net.Kill();
  const std::string log = TestTempPath(".monitor");
  Child monitor({kCli, "monitor", "--reconnect", "-p", Url("rfc2217", ser2net.port(0))}, {}, log);
  const auto said = [&](const char* text) {
    return WaitUntil([&] { return ReadFile(log).find(text) != std::string::npos; }, 10000);
  };
  EXPECT_TRUE(said("is not there; waiting for it")) << ReadFile(log);
  ser2net.Start();
  ASSERT_TRUE(ser2net.ready());
  ASSERT_TRUE(said("monitoring")) << ReadFile(log);
  ser2net.Kill();
  EXPECT_TRUE(said("was lost; waiting for it to come back")) << ReadFile(log);
  ser2net.Start();
  ASSERT_TRUE(ser2net.ready());
  EXPECT_TRUE(said("is back")) << ReadFile(log);
}

// A gang of four boards behind two servers, as on two hosts of a rack, flashed at once.
TEST(NetGang, FourBoardsBehindTwoServersAtOnce) {
  if (!ServersInstalled()) GTEST_SKIP() << "ser2net or python3-serial is not installed";
  std::vector<std::unique_ptr<Board>> boards;
  for (int i = 0; i < 4; ++i) {
    boards.push_back(std::make_unique<Board>("board" + std::to_string(i)));
    ASSERT_TRUE(boards.back()->ready());
  }
  Ser2net first({{boards[0]->link(), Accepter::Raw}, {boards[1]->link(), Accepter::Rfc2217}},
                "first");
  Ser2net second({{boards[2]->link(), Accepter::Rfc2217}, {boards[3]->link(), Accepter::Telnet}},
                 "second");
  ASSERT_TRUE(first.ready());
  ASSERT_TRUE(second.ready());
  const std::string image = HardImage();
  const std::string file = TestTempPath(".bin");
  WriteFile(file, image);
  const ProcessResult r =
      RunProcess({kCli, "flash", "--pace", "ack", "-p", Url("socket", first.port(0)), "-p",
                  Url("rfc2217", first.port(1)), "-p", Url("rfc2217", second.port(0)), "-p",
                  Url("rfc2217", second.port(1)), file});
  std::remove(file.c_str());
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& b : boards) {
    const auto got = b->Image();
    ASSERT_TRUE(got.has_value()) << r.err;
    EXPECT_TRUE(*got == image);
  }
}

// A station given network ports: each server's board is one board, held while its connection
// stands and flashed again only once the server went and came back; a server there at the
// start is only held, and one not yet there is waited for.
TEST(NetStation, EachServersBoardIsFlashedOncePerAppearance) {
  if (!ServersInstalled()) GTEST_SKIP() << "ser2net or python3-serial is not installed";
  Board early("board0"), late("board1");
  ASSERT_TRUE(early.ready());
  ASSERT_TRUE(late.ready());
  Ser2net first({{early.link(), Accepter::Rfc2217}}, "first");
  Ser2net second({{late.link(), Accepter::Raw}}, "second");
  ASSERT_TRUE(first.ready());
  second.Kill();
  const std::string image = HardImage();
  const std::string file = TestTempPath(".bin");
  const std::string report = TestTempPath(".report");
  WriteFile(file, image);
  std::remove(report.c_str());
  const std::string log = TestTempPath(".station");
  const std::string firstUrl = Url("rfc2217", first.port(0));
  const std::string secondUrl = Url("socket", second.port(0));
  Child station({kCli, "flash", "--watch", "--pace", "ack", "--port-glob", firstUrl, "--port-glob",
                 secondUrl, "--report", report, file},
                {}, log);
  const auto lines = [&] {
    const std::string text = ReadFile(report);
    return std::count(text.begin(), text.end(), '\n');
  };
  // Held: ser2net has opened its device for the station's connection.
  ASSERT_TRUE(WaitUntil([&] { return !first.lines().empty(); }, 10000)) << ReadFile(log);
  second.Start();
  ASSERT_TRUE(second.ready());
  auto got = late.Image();
  ASSERT_TRUE(got.has_value()) << ReadFile(log);
  EXPECT_TRUE(*got == image);
  ASSERT_TRUE(WaitUntil([&] { return lines() == 1; }, 10000)) << ReadFile(log);
  EXPECT_FALSE(Exists(TestTempPath(".board0.image"))) << "a board there at the start was flashed";
  // Each time the server goes and comes back, its board is flashed once more.
  for (int round = 2; round <= 3; ++round) {
    SCOPED_TRACE(round);
    first.Kill();
    early.ForgetImage();
    first.Start();
    ASSERT_TRUE(first.ready());
    got = early.Image();
    ASSERT_TRUE(got.has_value()) << ReadFile(log);
    EXPECT_TRUE(*got == image);
    ASSERT_TRUE(WaitUntil([&] { return lines() == round; }, 10000)) << ReadFile(log);
  }
  station.Signal(SIGINT);
  EXPECT_EQ(station.Wait(10000), 0) << ReadFile(log);
  const std::string said = ReadFile(log);
  EXPECT_EQ(lines(), 3) << ReadFile(report);
  EXPECT_THAT(said, HasSubstr("boards behind " + firstUrl + ", " + secondUrl)) << said;
  const std::string text = ReadFile(report);
  EXPECT_EQ(text.find(secondUrl), text.rfind(secondUrl)) << text;
  std::remove(file.c_str());
  std::remove(report.c_str());
}

// The window lists a network port it was given without connecting to it (a connection made
// to look would take the port from whoever holds it), opens it and downloads through it.
TEST(NetWindow, ListsANamedPortWithoutConnectingAndDownloadsThroughIt) {
  if (!ServersInstalled()) GTEST_SKIP() << "ser2net or python3-serial is not installed";
  Board board("board");
  ASSERT_TRUE(board.ready());
  Ser2net ser2net(board.link(), {Accepter::Rfc2217});
  ASSERT_TRUE(ser2net.ready());
  const std::string url = Url("rfc2217", ser2net.port(0));
  serial::net::WithNetPorts layer(serial::SystemLibrary());
  const int port = layer.ListNetPort(url);
  fw::headless::Install();
  auto dlg = std::make_unique<CTarvoDlg>(layer);
  dlg->Create();
  auto& host = fw::headless::HeadlessHost::Of(*dlg);
  host.realTime = true;
  host.Show();
  int index = -1;
  for (int i = 0; i < host.ComboCount(IDC_PORT); ++i)
    if (host.ComboItemData(IDC_PORT, i) == port) index = i;
  ASSERT_GE(index, 0) << "the network port was not listed";
  EXPECT_THAT(host.ComboItemText(IDC_PORT, index), HasSubstr(url));
  // ser2net opens its device, and sets its lines, for each connection only.
  EXPECT_EQ(ser2net.lines(), "") << "the listing connected";
  host.Select(IDC_PORT, index);
  host.Click(IDC_OPEN_PORT);
  ASSERT_TRUE(dlg->m_bPortOpen);
  const std::string file = TestTempPath(".bin");
  WriteFile(file, HardImage());
  host.answers.push_back({ChoiceOf(file)});
  host.Click(IDC_CHOOSE_FIRMWARE);
  host.Click(IDC_START_DOWNLOAD);
  std::remove(file.c_str());
  EXPECT_NE(dlg->m_strPrompt.find("下载成功完成\r\n"), std::string::npos) << dlg->m_strPrompt;
  const auto got = board.Image();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(*got == HardImage());
  dlg->DestroyWindow();
}

// Through the layer itself: a break held and let go at the server, the input lines as the
// server tells them, and a setting the server leaves unconfirmed told in its words.
TEST(NetLineControls, BreakInputLinesAndAnUnconfirmedSetting) {
  if (!ServersInstalled()) GTEST_SKIP() << "ser2net or python3-serial is not installed";
  board::Pty pty;
  Ser2net ser2net(pty.slavePath(), {Accepter::Rfc2217});
  ASSERT_TRUE(ser2net.ready());
  serial::net::WithNetPorts lib(serial::SystemLibrary());
  const int port = lib.PortByName(Url("rfc2217", ser2net.port(0)));
  ASSERT_EQ(lib.SerialOpen(port), serial::kOk) << lib.OpenRefusal(port);
  EXPECT_EQ(lib.SerialSendBreak(port), serial::kOk);
  const std::string lines = ser2net.lines();
  const std::size_t on = lines.find("BREAK 1\n");
  EXPECT_NE(on, std::string::npos) << lines;
  EXPECT_NE(lines.find("BREAK 0\n", on), std::string::npos) << lines;
  // The stand-in's lines: CTS, DSR and the carrier up.
  constexpr int kUp =
      serial::SerialLibrary::kCts | serial::SerialLibrary::kDsr | serial::SerialLibrary::kDcd;
  EXPECT_TRUE(WaitUntil([&] { return lib.SerialModemLines(port) == kUp; }))
      << lib.SerialModemLines(port);
  // ser2net leaves 1.5 stop bits unanswered.
  serial::LineSettings s;
  s.dataBits = 5;
  s.stopBits = serial::kOneAndHalfStopBits;
  std::string why;
  EXPECT_LT(lib.SerialSetRate(port, s.baud, serial::EncodeMode(s).value_or(0), why), 0);
  EXPECT_THAT(why, HasSubstr("did not confirm 1.5 stop bits"));
  EXPECT_EQ(lib.SerialClose(port), serial::kOk);
}

}  // namespace
