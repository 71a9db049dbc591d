// Pseudo-terminal pairs: the far end of a serial line for tests and the virtual board.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <string_view>

namespace board {

class Pty {
 public:
  // Opens a new pair in raw mode. Throws std::runtime_error when the system has none.
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int master() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }
  // Writes every byte from the master side, waiting while the line's buffer is full.
  // False when the pair is hung up, or when `stop` turns true first: a line nobody reads
  // stays full for ever, and the board must still end when asked.
  bool WriteAll(std::string_view bytes, const std::atomic<bool>* stop = nullptr);
  // Bytes written from the master side that no program on the device side has read yet.
  int Unread() const;
  // Hangs up: the device end reports the line lost once this returns.
  void CloseMaster();
  // A program that dies holding the device leaves its exclusive flag set for as long as this
  // pair lives, where a real port's flag ends with its last close; every ordinary user is then
  // refused the device as busy. Clears the flag once no descriptor of the device is open but
  // this pair's own. True when it cleared one. Called again and again from one thread while a
  // host holds the device: the holder it found last is looked at first, and every process
  // only once that one has let the device go.
  bool FreeIfAbandoned();

 private:
  // Whether the device end has been hung up.
  bool HungUp() const;
  // Whether the holder found last still has the device open.
  bool HolderStays(dev_t device) const;

  int master_ = -1;
  int slaveKeeper_ = -1;
  std::string slavePath_;
  pid_t holderPid_ = 0;
  int holderFd_ = -1;
};

}  // namespace board
