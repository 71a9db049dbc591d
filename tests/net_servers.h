// The network serial servers users have, started by a test on 127.0.0.1 in front of a device:
// ser2net with its raw, telnet and telnet(RFC 2217) accepters and pyserial's RFC 2217 server;
// and the virtual board on a pseudo-terminal for them to serve. Both servers ask a
// pseudo-terminal for modem lines it does not have: they run with a preloaded stand-in of
// those calls (modem_line_shim.cpp), which also logs what they were asked to do with the line.
// Everything a test starts here is its own: its files are named after the running test, its
// ports are free loopback ports, its programs are killed when the object goes.
// The executable that uses them defines TARVO_BOARD_PATH, TARVO_MODEM_SHIM_PATH and
// TARVO_SER2NET_PATH (empty where ser2net is not installed) for net_servers.cpp.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace board {
class Pty;
}

bool Exists(const std::string& path);
// A port on 127.0.0.1 that nothing listens at now.
int FreePort();
// Whether something listens at the loopback port, as the system's table shows it: a server is
// ready without a connection made to look, which would take its device.
bool Listening(int port);
std::string Url(const char* scheme, int port);
// Whether ser2net and pyserial's server are installed; the tests that need them are skipped
// where they are not.
bool ServersInstalled();

// Every byte value, long runs of 0xFF (telnet's escape), CR NUL and lone CRs (telnet's line
// ends outside binary mode), ending in a short packet.
std::string HardImage();

// A program started here, its output to a file, ended with SIGKILL at the latest when the
// test is done with it.
class Child {
 public:
  // With `terminal`, its device is the program's controlling terminal and standard input, as
  // a user's is: the keys the test types there reach it as keys.
  Child(std::vector<std::string> args, std::vector<std::string> env, const std::string& log,
        const board::Pty* terminal = nullptr);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Its exit status once it has ended within the deadline, else -1.
  int Wait(int ms);
  void Signal(int number);
  void Kill();

 private:
  std::string log_;
  pid_t pid_ = -1;
};

// A virtual board (tarvo-board) on a pseudo-terminal behind a link of the test's own, writing
// each image it receives to a file.
class Board {
 public:
  explicit Board(const std::string& name);
  // A board killed leaves its link: taken away here.
  ~Board();

  bool ready() const { return ready_; }
  const std::string& link() const { return link_; }
  // The last image received, once one has come.
  std::optional<std::string> Image() const;
  void ForgetImage();

 private:
  std::string link_, image_;
  Child child_;
  bool ready_ = false;
};

enum class Accepter { Raw, Telnet, Rfc2217 };

// ser2net with one accepter per row, each on a free loopback port in front of `device`.
class Ser2net {
 public:
  using Line = std::pair<std::string, Accepter>;  // a device and the accepter in front of it
  Ser2net(const std::string& device, const std::vector<Accepter>& accepters);
  explicit Ser2net(const std::vector<Line>& lines, const std::string& name = "ser2net");
  ~Ser2net();

  void Start();
  void Kill() { child_.reset(); }

  bool ready() const { return ready_; }
  int port(std::size_t i) const { return ports_[i]; }
  // What the server was asked to do with its devices' lines ("DTR 1", "CFLAG 8b0", ...).
  std::string lines() const;

 private:
  std::string config_, lines_, log_;
  std::vector<int> ports_;
  std::optional<Child> child_;
  bool ready_ = false;
};

// pyserial's RFC 2217 server example on `device`, kept to the loopback address (the script
// itself binds every address).
class PyserialServer {
 public:
  explicit PyserialServer(const std::string& device);
  ~PyserialServer();

  bool ready() const { return ready_; }
  std::string lines() const;
  int port() const { return port_; }

 private:
  int port_;
  std::string lines_;
  Child child_;
  bool ready_ = false;
};

// One server in front of `device`, as a row of a table names it: pyserial's, or ser2net with
// one accepter.
class NetServer {
 public:
  NetServer(const std::string& device, bool pyserial, Accepter accepter = Accepter::Rfc2217);
  bool ready() const { return py_ ? py_->ready() : ser2net_->ready(); }
  int port() const { return py_ ? py_->port() : ser2net_->port(0); }
  std::string lines() const { return py_ ? py_->lines() : ser2net_->lines(); }
  // The address a user gives for it: socket:// for a raw accepter, else rfc2217://.
  std::string url() const { return Url(raw_ ? "socket" : "rfc2217", port()); }

 private:
  bool raw_;
  std::optional<Ser2net> ser2net_;
  std::optional<PyserialServer> py_;
};
