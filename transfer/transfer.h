// File transfer by XMODEM (checksum, CRC, 1K) and YMODEM batch, sending and receiving, on an
// open port of the serial layer: the window, the monitor, the command line and the flash run
// this one unit. Waits go through SerialWaitInput (never a poll), time through a clock the
// caller may replace, and every block leaves in one write.
// Errors: a run ends with a Result; its status says what ended it and `detail` the words.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/serial_library.h"
#include "transfer/sink.h"

namespace xfer {

enum class Protocol {
  Xmodem,     // 128-byte blocks, arithmetic checksum
  XmodemCrc,  // 128-byte blocks, CRC-16; checksum if the receiver asks for it
  Xmodem1k,   // 1 KiB blocks with CRC-16; 128-byte blocks with the checksum if asked for it
  Ymodem,     // batches: block 0 names each file, 1 KiB and 128-byte blocks, CRC-16
};

// The names the command line and the reports give them: "xmodem", "xmodem-crc", ...
const char* ProtocolName(Protocol p);
bool ProtocolByName(std::string_view name, Protocol& p);

// The control bytes.
inline constexpr unsigned char kSoh = 0x01;
inline constexpr unsigned char kStx = 0x02;
inline constexpr unsigned char kEot = 0x04;
inline constexpr unsigned char kAck = 0x06;
inline constexpr unsigned char kNak = 0x15;
inline constexpr unsigned char kCan = 0x18;
inline constexpr unsigned char kSub = 0x1A;
inline constexpr unsigned char kCrcStart = 'C';

// Time-outs in milliseconds. The defaults are the protocols' usual ones.
struct Timeouts {
  std::uint32_t startMs = 60000;      // a sender's wait for the receiver's first start byte
  std::uint32_t startRetryMs = 3000;  // a receiver's pause between its start bytes
  std::uint32_t blockMs = 10000;      // a receiver's wait for a block to begin
  std::uint32_t byteMs = 1000;        // between the bytes of one block
  std::uint32_t replyMs = 10000;      // a sender's wait for the answer to a block
};
inline constexpr int kTries = 10;  // per block, per EOT, per start
// A receiver asking for CRC sends this many 'C's before it falls back to NAK (the checksum).
inline constexpr int kCrcStartTries = 3;

enum class Status {
  Success,
  Cancelled,     // the caller asked to stop; CAN CAN was sent
  FarCancelled,  // the far end sent CAN CAN
  NoStart,       // the far end never started (a sender waiting for 'C'/NAK, a receiver's starts)
  Retries,       // one block (or the EOT) failed every try
  OutOfStep,     // a block number neither the next nor a repeat; a file short of its size
  PortLost,      // the serial layer says the port is gone, or a write failed
  Refused,       // the receiving side would not take a file (its name, an existing file, space)
  PastSize,      // a block past the size block 0 announced
  WriteFailed,   // the received bytes could not be stored
};
const char* StatusName(Status s);

struct Progress {
  std::int64_t done = 0;   // bytes of the batch acknowledged (sending) or stored (receiving)
  std::int64_t total = 0;  // the batch's bytes; while receiving, the sizes announced so far
                           // (0 for XMODEM, which announces none)
  int file = 0;            // which file of the batch, from 0
  std::string name;        // its name as the line carries it (empty for XMODEM)
};

// What the caller gives a run; every member may stay empty.
struct Hooks {
  std::function<void(const Progress&)> progress;
  // Asked between blocks and during every wait; true ends the run with CAN CAN.
  std::function<bool()> cancel;
  // Things the run tells along the way (a name reduced, a fallback to the checksum), in
  // English, one line each without its line ending.
  std::function<void(std::string_view)> note;
  // Milliseconds, wrapping as sys::SystemTickCount does; that clock when empty.
  std::function<std::uint32_t()> now;
};

struct Result {
  Status status = Status::Success;
  std::string detail;  // why, in English; empty for a success
  std::int64_t bytes = 0;
  int files = 0;  // files that ended well
};

// A file to send: its bytes, the name block 0 gives it and its modification time (seconds
// since 1970, 0 for none). Only YMODEM carries the last two.
struct OutgoingFile {
  std::string name;
  std::string bytes;
  std::int64_t mtime = 0;
};

struct Endpoint {
  serial::SerialLibrary& lib;
  int port;
  Timeouts timeouts = {};
  Hooks hooks = {};
};

// Sends `files` (exactly one for the XMODEMs) by `protocol`, waiting first for the
// receiver's start.
Result Send(Endpoint& end, Protocol protocol, const std::vector<OutgoingFile>& files);

// Receives by `protocol` into `sink`: one file for the XMODEMs (which all receive alike: CRC
// asked for first, then the checksum, both block sizes taken), a batch for YMODEM.
Result Receive(Endpoint& end, Protocol protocol, Sink& sink);

// CRC-16 as the protocols use it (polynomial 0x1021, initial value 0) and the checksum.
std::uint16_t Crc16(std::string_view data);
unsigned char Checksum(std::string_view data);
// One block as it goes on the line: SOH (128 data bytes) or STX (1024), the number and its
// complement, the data, and its CRC-16 (high byte first) or checksum.
std::string BlockFrame(unsigned char seq, std::string_view data, bool crc);

// Block 0 of YMODEM: the name, NUL, the size in decimal, a space and the modification time in
// octal. Empty name: the block that ends a batch. Decode returns false for a block that holds
// no NUL-ended name.
struct BlockZero {
  std::string name;
  std::int64_t size = -1;  // -1: not given
  std::int64_t mtime = 0;
};
std::string EncodeBlockZero(const OutgoingFile* file);  // nullptr: the batch's end
bool DecodeBlockZero(std::string_view data, BlockZero& out);

}  // namespace xfer
