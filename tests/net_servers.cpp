/*
 * Starts serial servers and a virtual board as child processes for tests and reports when each can
 * be used. Child does the fork, exec and reaping; Board, Ser2net and PyserialServer each hold one
 * and add their files, ports and a readiness poll, and NetServer picks one of the two servers.
 * Constructors return even when the poll times out, so a caller checks ready() before going on.
 * Processes and callers share state through files: the board's image, the server's log and the log
 * of line requests.
 */
#include "net_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "board/pty.h"
#include "support.h"
#include "temp_path.h"
#include "wait_until.h"

namespace {

const std::string kBoard = TARVO_BOARD_PATH;
const std::string kShim = TARVO_MODEM_SHIM_PATH;
const std::string kSer2net = TARVO_SER2NET_PATH;
const std::string kPython = "/usr/bin/python3";
const std::string kPyserialServer = "/usr/share/doc/python3-serial/examples/rfc2217_server.py";

// Where the modem-line stand-in writes what the server was asked to do with its lines.
std::vector<std::string> ShimEnvironment(const std::string& log) {
  return {"LD_PRELOAD=" + kShim, "TARVO_SHIM_LOG=" + log};
}

std::vector<Ser2net::Line> LinesOf(const std::string& device,
                                   const std::vector<Accepter>& accepters) {
  std::vector<Ser2net::Line> lines;
  for (const Accepter a : accepters) lines.emplace_back(device, a);
  return lines;
}

}  // namespace

// stat follows symbolic links, so a link whose target is gone counts as absent.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  // The zeroed sin_port makes bind pick an unused port, which getsockname then reads back. If
  // either call fails, 0 is returned.
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

bool Listening(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // 0A is the listening state; connections already accepted on the same port show another state
    // and are passed over.
    if (local == wanted && state == "0A") return true;
  }
  return false;
}

std::string Url(const char* scheme, int port) {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

bool ServersInstalled() {
  return !kSer2net.empty() && Exists(kSer2net) && Exists(kPyserialServer);
}

std::string HardImage() {
  std::string image;
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) image.push_back(static_cast<char>(b));
  image += std::string(700, '\xff');
  // The explicit length 5 keeps the NUL, at which a plain literal would end. In all the image has
  // 768 + 700 + 200 + 300 + 3 = 1971 bytes.
  for (int i = 0; i < 40; ++i) image += std::string("\r\0\r\n\r", 5);
  image += std::string(300, '\xff');
  image += "end";
  return image;
}

// --- Child ---

Child::Child(std::vector<std::string> args, std::vector<std::string> env, const std::string& log,
             const board::Pty* terminal)
    : log_(log) {
  // Both arrays are built before the fork, so the child need not allocate. They point into args
  // and env, which live until the constructor ends, and execve needs the closing null in each.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string device = terminal ? terminal->slavePath() : "/dev/null";
  pid_ = ::fork();
  if (pid_ == 0) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Only a session leader without a terminal can gain a controlling one, so this has to come
    // before the open.
    if (terminal) ::setsid();
    // The session's first terminal opened becomes its controlling terminal.
    const int in = ::open(device.c_str(), terminal ? O_RDWR : O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    ::execve(argv[0], argv.data(), envp.data());
    // Reached only if execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process, and Wait then returns 127.
    _exit(127);
  }
}

Child::~Child() {
  Kill();
  std::remove(log_.c_str());
}

int Child::Wait(int ms) {
  int raw = 0;
  if (pid_ <= 0 || !WaitUntil([&] { return ::waitpid(pid_, &raw, WNOHANG) == pid_; }, ms))
    return -1;
  // The process is reaped, so its number may be reused: clearing it keeps Signal and Kill from
  // hitting a stranger. A death by signal is reported shell-style, SIGKILL (9) as 137.
  pid_ = -1;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

void Child::Signal(int number) {
  if (pid_ > 0) ::kill(pid_, number);
}

void Child::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// --- Board ---

Board::Board(const std::string& name)
    : link_(TestTempPath("." + name)),
      image_(TestTempPath("." + name + ".image")),
      child_({kBoard, "--link", link_, "--app-interval", "0", "--image-out", image_}, {},
             TestTempPath("." + name + ".log")) {
  std::remove(image_.c_str());
  ready_ = WaitUntil([&] { return Exists(link_); }, 10000);
}

Board::~Board() {
  // Killed before its files are removed, so that it cannot write them again; the member's own
  // destructor then finds nothing to do.
  child_.Kill();
  std::remove(link_.c_str());
  std::remove(image_.c_str());
}

std::optional<std::string> Board::Image() const {
  std::string got;
  // An empty file counts as not yet received. The text is read inside the condition, so what is
  // returned is the very content that passed the test.
  if (!WaitUntil([&] { return Exists(image_) && !(got = ReadFile(image_)).empty(); }, 5000))
    return std::nullopt;
  return got;
}

void Board::ForgetImage() {
  // Without this, Image() would return at once with the file of an earlier transfer.
  std::remove(image_.c_str());
}

// --- Ser2net ---

Ser2net::Ser2net(const std::string& device, const std::vector<Accepter>& accepters)
    : Ser2net(LinesOf(device, accepters)) {}

Ser2net::Ser2net(const std::vector<Line>& lines, const std::string& name)
    : config_(TestTempPath("." + name + ".yaml")),
      lines_(TestTempPath("." + name + ".lines")),
      log_(TestTempPath("." + name + ".log")) {
  std::string yaml;
  for (const auto& [device, a] : lines) {
    const int port = FreePort();
    ports_.push_back(port);
    const char* kind = a == Accepter::Raw      ? "tcp"
                       : a == Accepter::Telnet ? "telnet,tcp"
                                               : "telnet(rfc2217),tcp";
    yaml += "connection: &c" + std::to_string(port) + "\n  accepter: " + kind + ",127.0.0.1," +
            std::to_string(port) + "\n  connector: serialdev," + device +
            ",115200n81,local\n  options:\n    chardelay: false\n";
  }
  WriteFile(config_, yaml);
  std::remove(lines_.c_str());
  Start();
}

Ser2net::~Ser2net() {
  child_.reset();
  std::remove(config_.c_str());
  std::remove(lines_.c_str());
}

void Ser2net::Start() {
  // On a restart emplace first destroys the old Child, which kills and reaps it, so the new server
  // can bind the same ports from the unchanged configuration.
  child_.emplace(std::vector<std::string>{kSer2net, "-n", "-d", "-c", config_},
                 ShimEnvironment(lines_), log_);
  // Ready means that one pass found every port listening; a single missing one makes the poll try
  // again, for up to 10 seconds.
  ready_ = WaitUntil(
      [&] {
        for (int p : ports_)
          if (!Listening(p)) return false;
        return true;
      },
      10000);
}

std::string Ser2net::lines() const {
  return ReadFile(lines_);
}

// --- PyserialServer ---

PyserialServer::PyserialServer(const std::string& device)
    : port_(FreePort()),
      lines_(TestTempPath(".pylines")),
      child_({kPython, "-c",
              "import runpy, socket, sys\n"
              "bind = socket.socket.bind\n"
              "socket.socket.bind = lambda s, a: bind(s, ('127.0.0.1', a[1]))\n"
              "sys.argv = ['rfc2217_server.py', '-p', '" +
                  std::to_string(port_) + "', '" + device +
                  "']\n"
                  "runpy.run_path('" +
                  kPyserialServer + "', run_name='__main__')\n"},
             ShimEnvironment(lines_), TestTempPath(".pyserial.log")) {
  ready_ = WaitUntil([&] { return Listening(port_); }, 10000);
}

PyserialServer::~PyserialServer() {
  std::remove(lines_.c_str());
}

std::string PyserialServer::lines() const {
  return ReadFile(lines_);
}

// --- NetServer ---

NetServer::NetServer(const std::string& device, bool pyserial, Accepter accepter)
    : raw_(!pyserial && accepter == Accepter::Raw) {
  // Exactly one of the two optionals is filled: the accessors test py_ and otherwise dereference
  // ser2net_ unchecked. With pyserial the accepter is ignored.
  if (pyserial)
    py_.emplace(device);
  else
    ser2net_.emplace(device, std::vector<Accepter>{accepter});
}
